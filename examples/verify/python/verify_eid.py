#!/usr/bin/env python3
"""Checks, on the web application's server, that the reply of ordivex's
/eid/signed comes from a genuine Belgian eID: that the National Register
signed the identity and address files, that the photo belongs to them, and
that the "eid" record says what the files say.

    verify_eid.py SIGNED_JSON ROOT_CERTIFICATE [ROOT_CERTIFICATE...]

SIGNED_JSON is the reply's body ("-" for standard input); each root
certificate (PEM or DER) is one the server trusts. Prints one line per check
and a verdict; exits 0 when every check passes, 1 when one fails, 2 when an
input cannot be read. Needs Python 3 and the "cryptography" package.
"""

import base64
import binascii
import datetime
import hashlib
import json
import sys

from cryptography import x509
from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

FILES = ("identity", "identitySignature", "address", "addressSignature", "photo",
         "nationalRegisterCertificate")

# The photo's hash in the identity file, by its length.
PHOTO_HASHES = {20: "sha1", 32: "sha256", 48: "sha384"}
PHOTO_HASH_TAG = 0x11


class Failure(Exception):
    pass


# --- The record, derived from the files as the service derives it ---------

# The characters with the Unicode White_Space property, in UTF-8.
WHITE_SPACE_BYTES = [
    chr(c).encode() for c in (0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2028,
                              0x2029, 0x202F, 0x205F, 0x3000, *range(0x2000, 0x200B))
]


def trim(value):
    """Removes white space from both ends of the bytes read as UTF-8; a byte
    that is not valid UTF-8 stops the trimming at its end."""
    trimmed = True
    while trimmed:
        trimmed = False
        for w in WHITE_SPACE_BYTES:
            if value.startswith(w):
                value, trimmed = value[len(w):], True
    trimmed = True
    while trimmed:
        trimmed = False
        for w in WHITE_SPACE_BYTES:
            if value.endswith(w):
                value, trimmed = value[:-len(w)], True
    return value


def parse_tlv(data, trimmed=True):
    """The entries of a card file: tag, length and value of one byte, one
    byte and length bytes; a tag 0 or an entry cut short ends them, a later
    entry replaces an earlier one of the same tag."""
    table, pos = {}, 0
    while pos + 2 <= len(data):
        tag, length = data[pos], data[pos + 1]
        if tag == 0 or pos + 2 + length > len(data):
            break
        value = data[pos + 2:pos + 2 + length]
        table[tag] = trim(value) if trimmed else value
        pos += 2 + length
    return table


def decode_utf8(value):
    """The text as a JSON writer gives it: each byte that does not begin a
    valid UTF-8 sequence stands for U+FFFD."""
    out, pos = [], 0
    while pos < len(value):
        for size in (1, 2, 3, 4):
            try:
                char = value[pos:pos + size].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(char) == 1:
                out.append(char)
                pos += size
                break
        else:
            out.append("\ufffd")
            pos += 1
    return "".join(out)


def only_digits(value):
    return bytes(b for b in value if 0x30 <= b <= 0x39)


def niss_to_dob(value):
    digits = only_digits(value)
    if len(digits) != 11:
        return b""
    n, c = int(digits[:9]), int(digits[9:])
    if c == 97 - n % 97:
        century = b"19"
    elif c == 97 - (n + 2000000000) % 97:
        century = b"20"
    else:
        return b""
    if not 1 <= int(digits[2:4]) <= 12 or not 1 <= int(digits[4:6]) <= 31:
        return b""
    return century + digits[0:2] + b"-" + digits[2:4] + b"-" + digits[4:6]


def normalize_dot_date(value):
    value = trim(value)
    if len(value) == 10 and value[2:3] == b"." and value[5:6] == b".":
        return value[6:10] + b"-" + value[3:5] + b"-" + value[0:2]
    return b""


def normalize_gender(value):
    return {b"f": b"female", b"female": b"female", b"m": b"male", b"male": b"male"}.get(
        trim(value).lower(), b"")


def derive_record(identity, address):
    """The "eid" record, key by key in its order, from the two files."""
    i, a = parse_tlv(identity), parse_tlv(address)
    fields = [
        ("nationalNumber", only_digits(i.get(6, b""))),
        ("lastName", i.get(7, b"")),
        ("firstName", i.get(8, b"")),
        ("dateOfBirth", niss_to_dob(i.get(6, b""))),
        ("gender", normalize_gender(i.get(13, b""))),
        ("nationality", i.get(10, b"")),
        ("placeOfBirth", i.get(11, b"")),
        ("street", a.get(1, b"")),
        ("postalCode", a.get(2, b"")),
        ("locality", a.get(3, b"")),
        ("cardNumber", i.get(1, b"")),
        ("validityEnd", normalize_dot_date(i.get(4, b""))),
    ]
    return [(key, decode_utf8(value)) for key, value in fields]


# --- Certificates and signatures -------------------------------------------


def load_certificate(data, what):
    if data.lstrip().startswith(b"-----BEGIN"):
        try:
            return x509.load_pem_x509_certificate(data)
        except ValueError as e:
            raise Failure(f"{what} is not a PEM certificate: {e}")
    # A card file may hold zero bytes after the certificate.
    data = data[:_der_length(data)] if _der_length(data) else data
    try:
        return x509.load_der_x509_certificate(data)
    except ValueError as e:
        raise Failure(f"{what} is not a DER certificate: {e}")


def _der_length(data):
    """The length of the DER element at the start of data when only zero
    bytes follow it, else 0."""
    if len(data) < 2 or data[0] != 0x30:
        return 0
    if data[1] < 0x80:
        end = 2 + data[1]
    else:
        count = data[1] & 0x7F
        if count == 0 or count > 4 or len(data) < 2 + count:
            return 0
        end = 2 + count + int.from_bytes(data[2:2 + count], "big")
    if end > len(data) or any(data[end:]):
        return 0
    return end


def _now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


def _validity(cert):
    """The certificate's validity in naive UTC times."""
    if hasattr(cert, "not_valid_before_utc"):  # newer versions of the package
        return (cert.not_valid_before_utc.replace(tzinfo=None),
                cert.not_valid_after_utc.replace(tzinfo=None))
    return cert.not_valid_before, cert.not_valid_after


def _check_valid_now(cert, what):
    begin, end = _validity(cert)
    if not begin <= _now() <= end:
        raise Failure(f"{what} is valid from {begin} to {end} UTC, not now")


def check_issued_by(cert, root):
    """The certificate is issued by the root: the names chain, the root is a
    certificate authority, and its key made the certificate's signature."""
    if cert.issuer != root.subject:
        raise Failure(f"issued by {cert.issuer.rfc4514_string()}, "
                      f"not by {root.subject.rfc4514_string()}")
    try:
        constraints = root.extensions.get_extension_for_class(x509.BasicConstraints).value
    except x509.ExtensionNotFound:
        constraints = None
    if constraints is None or not constraints.ca:
        raise Failure(f"{root.subject.rfc4514_string()} is not a certificate authority")
    key = root.public_key()
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(cert.signature, cert.tbs_certificate_bytes, padding.PKCS1v15(),
                       cert.signature_hash_algorithm)
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(cert.signature, cert.tbs_certificate_bytes,
                       ec.ECDSA(cert.signature_hash_algorithm))
        else:
            raise Failure("the root's key is neither RSA nor elliptic-curve")
    except (InvalidSignature, UnsupportedAlgorithm, ValueError, TypeError):
        raise Failure(f"its signature was not made by {root.subject.rfc4514_string()}")


def check_chain(cert, roots):
    """The certificate is valid now and issued by one of the roots, valid now
    too. Returns that root."""
    _check_valid_now(cert, "the certificate")
    reasons = []
    for root in roots:
        try:
            _check_valid_now(root, "the root " + root.subject.rfc4514_string())
            check_issued_by(cert, root)
            return root
        except Failure as e:
            reasons.append(str(e))
    raise Failure("; ".join(reasons))


def ec_signature_forms(signature, key):
    """The DER forms to try for an ECDSA signature: cards store r and s side
    by side, each as long as the curve's order, big-endian; a signature in
    DER is taken as it is."""
    size = (key.curve.key_size + 7) // 8
    forms = []
    if len(signature) == 2 * size:
        forms.append(encode_dss_signature(int.from_bytes(signature[:size], "big"),
                                          int.from_bytes(signature[size:], "big")))
    return forms + [signature]


HASH_NAMES = {"sha1": "SHA-1", "sha256": "SHA-256", "sha384": "SHA-384", "sha512": "SHA-512"}
EC_HASHES = {256: hashes.SHA256, 384: hashes.SHA384, 521: hashes.SHA512}


def check_signature(key, signature, data):
    """A signature of the National Register over data. RSA: PKCS#1 v1.5 with
    SHA-256, or SHA-1 on the oldest cards (the signature names its hash).
    Elliptic curves: ECDSA with the curve's hash (SHA-384 for P-384).
    Returns the name of the hash."""
    if isinstance(key, rsa.RSAPublicKey):
        for algorithm in (hashes.SHA256, hashes.SHA1, hashes.SHA384, hashes.SHA512):
            try:
                key.verify(signature, data, padding.PKCS1v15(), algorithm())
                return "RSA PKCS#1 v1.5 with " + HASH_NAMES[algorithm.name]
            except (InvalidSignature, UnsupportedAlgorithm):
                pass
        raise Failure("the signature does not match the data and the National Register's key")
    if isinstance(key, ec.EllipticCurvePublicKey):
        algorithm = EC_HASHES.get(key.curve.key_size)
        if algorithm is None:
            raise Failure(f"unexpected curve {key.curve.name}")
        for form in ec_signature_forms(signature, key):
            try:
                key.verify(form, data, ec.ECDSA(algorithm()))
                return f"ECDSA {key.curve.name} with {HASH_NAMES[algorithm.name]}"
            except (InvalidSignature, ValueError):
                pass
        raise Failure("the signature does not match the data and the National Register's key")
    raise Failure("the National Register's key is neither RSA nor elliptic-curve")


# --- The checks -------------------------------------------------------------


def read_reply(text):
    try:
        reply = json.loads(text)
    except ValueError as e:
        raise Failure(f"the reply is not JSON: {e}")
    if not isinstance(reply, dict) or not isinstance(reply.get("eid"), dict) or \
            not isinstance(reply.get("files"), dict):
        raise Failure('the reply is not an object with the objects "eid" and "files"')
    files = {}
    for name in FILES:
        value = reply["files"].get(name)
        if not isinstance(value, str):
            raise Failure(f'the file "{name}" is missing')
        try:
            files[name] = base64.b64decode(value, validate=True)
        except (binascii.Error, ValueError):
            raise Failure(f'the file "{name}" is not base64')
    return reply["eid"], files


def verify(reply_text, roots):
    """Runs every check; returns a list of (check, passed, detail)."""
    results = []

    def run(name, check):
        try:
            detail = check()
            results.append((name, True, detail or ""))
            return True
        except Failure as e:
            results.append((name, False, str(e)))
            return False

    parsed = {}

    def parse():
        parsed["eid"], parsed["files"] = read_reply(reply_text)
        parsed["cert"] = load_certificate(parsed["files"]["nationalRegisterCertificate"],
                                          "the National Register certificate")

    if not run("the reply holds the record, the six files and a certificate", parse):
        return results
    eid, files, cert = parsed["eid"], parsed["files"], parsed["cert"]
    key = cert.public_key()

    def chain():
        root = check_chain(cert, roots)
        return (f"{cert.subject.rfc4514_string()} issued by {root.subject.rfc4514_string()}")

    def photo():
        field = parse_tlv(files["identity"], trimmed=False).get(PHOTO_HASH_TAG)
        if field is None:
            raise Failure("the identity file has no photo hash")
        name = PHOTO_HASHES.get(len(field))
        if name is None:
            raise Failure(f"a photo hash of {len(field)} bytes is not SHA-1, SHA-256 or SHA-384")
        if hashlib.new(name, files["photo"]).digest() != field:
            raise Failure(f"the photo's {HASH_NAMES[name]} differs from the identity file's")
        return HASH_NAMES[name]

    def record():
        derived = derive_record(files["identity"], files["address"])
        wrong = []
        for key_name, value in derived:
            given = eid.get(key_name)
            if value == "" and given is not None:
                wrong.append(f"{key_name} is {given!r} but the files have none")
            elif value != "" and given != value:
                wrong.append(f"{key_name} is {given!r} but the files say {value!r}")
        known = {k for k, _ in derived}
        wrong += [f"{k} is not in the files" for k in eid if k not in known]
        if wrong:
            raise Failure("; ".join(wrong))

    run("the National Register certificate chains to a trusted root", chain)
    run("the identity signature, by the certificate's key, covers the identity file",
        lambda: check_signature(key, files["identitySignature"], files["identity"]))
    run("the address signature, by the certificate's key, covers the address file and the "
        "identity signature",
        lambda: check_signature(key, files["addressSignature"],
                                files["address"].rstrip(b"\0") + files["identitySignature"]))
    run("the photo matches the identity file's photo hash", photo)
    run("the record matches the identity and address files", record)
    return results


def main(argv):
    if len(argv) < 2 or argv[0] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stderr if len(argv) < 2 else sys.stdout)
        return 2 if len(argv) < 2 else 0
    try:
        if argv[0] == "-":
            reply_text = sys.stdin.buffer.read()
        else:
            with open(argv[0], "rb") as f:
                reply_text = f.read()
        roots = []
        for path in argv[1:]:
            with open(path, "rb") as f:
                roots.append(load_certificate(f.read(), path))
    except OSError as e:
        print(f"cannot read {e.filename}: {e.strerror}", file=sys.stderr)
        return 2
    except Failure as e:
        print(str(e), file=sys.stderr)
        return 2

    results = verify(reply_text, roots)
    for name, passed, detail in results:
        print(f"{'ok  ' if passed else 'FAIL'} {name}" + (f": {detail}" if detail else ""))
    failed = [name for name, passed, _ in results if not passed]
    if failed:
        print(f"REJECTED: {len(failed)} check(s) failed; do not trust this card data")
        return 1
    print("GENUINE: the data was signed by the National Register and belongs together")
    return 0


def run():
    """The command ordivex-verify-eid of the installed package."""
    sys.exit(main(sys.argv[1:]))


if __name__ == "__main__":
    run()
