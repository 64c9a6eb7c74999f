#!/usr/bin/env python3
"""Checks, on the web application's server, a reply of ordivex's
POST /eid/authenticate: that the holder's card signed this origin and the
challenge this server issued, with a certificate that chains to the pinned
roots, and, when the page also sent /eid/signed, that both come from the
same holder.

    verify_auth.py AUTH_JSON --origin ORIGIN --challenge CHALLENGE
                   --challenges FILE --ca CERTIFICATE --root CERTIFICATE
                   [--signed SIGNED_JSON]

AUTH_JSON is the reply's body ("-" for standard input). ORIGIN is the
origin of the web application's own pages, as the server knows it (never
taken from the request). CHALLENGE is the one the server issued to this
page's session (base64, as sent); FILE holds the challenges it issued and
has not seen used yet, one a line: CHALLENGE is taken out of it whatever
the verdict, so that no reply passes twice. --ca (repeatable) are the citizen CA certificates and --root the
root certificates the server trusts (PEM or DER). SIGNED_JSON is a reply
of /eid/signed sent with it, whose check verify_eid.py makes; here its
national number must be the one of the authentication certificate.

Prints one line per check and a verdict; exits 0 when every check passes,
1 when one fails, 2 when an input cannot be read. Needs Python 3 and the
"cryptography" package.
"""

import argparse
import base64
import binascii
import hashlib
import json
import os
import sys

from cryptography import x509
from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import NameOID

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import verify_eid as eid  # noqa: E402

FORMAT = "web-eid:1.0"
ALGORITHMS = {"RS256": (rsa.RSAPublicKey, hashes.SHA256),
              "ES384": (ec.EllipticCurvePublicKey, hashes.SHA384)}
MEMBERS = ("certificate", "algorithm", "signature", "origin", "format")

Failure = eid.Failure


def b64(text, what):
    if not isinstance(text, str):
        raise Failure(f"{what} is not a text")
    try:
        return base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        raise Failure(f"{what} is not base64")


def take_challenge(path, challenge):
    """Takes the challenge out of the file of issued ones; fails when it is
    not there (never issued, or used already)."""
    with open(path, "r", encoding="ascii") as f:
        issued = [line.strip() for line in f if line.strip()]
    if challenge not in issued:
        raise Failure("not a challenge this server issued, or one used already")
    issued.remove(challenge)
    temporary = path + ".new"
    with open(temporary, "w", encoding="ascii") as f:
        f.write("".join(line + "\n" for line in issued))
    os.replace(temporary, path)


def check_chain(cert, cas, roots):
    """The certificate is valid now, issued by one of the CAs, itself valid
    now and issued by one of the roots."""
    eid._check_valid_now(cert, "the certificate")
    reasons = []
    for ca in cas:
        try:
            eid._check_valid_now(ca, "the CA " + ca.subject.rfc4514_string())
            eid.check_issued_by(cert, ca)
            eid.check_chain(ca, roots)
            return ca
        except Failure as e:
            reasons.append(str(e))
    raise Failure("; ".join(reasons) or "no CA given")


def national_number(cert):
    values = cert.subject.get_attributes_for_oid(NameOID.SERIAL_NUMBER)
    if not values:
        raise Failure("the certificate names no national number")
    return values[0].value


def check_signature(reply, cert, origin, challenge):
    """The signature covers hash(origin) followed by hash(challenge), with
    the algorithm's hash, by the certificate's key."""
    algorithm = reply["algorithm"]
    if algorithm not in ALGORITHMS:
        raise Failure(f"unknown algorithm {algorithm!r}")
    kind, hash_class = ALGORITHMS[algorithm]
    key = cert.public_key()
    if not isinstance(key, kind):
        raise Failure(f"{algorithm} with a key of another kind")
    name = hash_class.name
    data = hashlib.new(name, origin.encode()).digest() + \
        hashlib.new(name, challenge.encode()).digest()
    signature = b64(reply["signature"], "the signature")
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(signature, data, padding.PKCS1v15(), hash_class())
            return
        for form in eid.ec_signature_forms(signature, key):
            try:
                key.verify(form, data, ec.ECDSA(hash_class()))
                return
            except (InvalidSignature, ValueError):
                pass
    except (InvalidSignature, UnsupportedAlgorithm, ValueError):
        pass
    raise Failure("the signature does not cover this origin and this challenge")


def verify(reply_text, origin, challenge, cas, roots, signed_text=None):
    """The checks of the reply, but the challenge's own (take_challenge)."""
    results = []
    state = {}

    def run(name, check):
        try:
            detail = check()
            results.append((name, True, detail))
            return True
        except Failure as e:
            results.append((name, False, str(e)))
            return False

    def parse():
        try:
            reply = json.loads(reply_text)
        except (ValueError, UnicodeDecodeError) as e:
            raise Failure(f"not JSON: {e}")
        if not isinstance(reply, dict) or any(not isinstance(reply.get(m), str)
                                              for m in MEMBERS):
            raise Failure("not an object with the members " + ", ".join(MEMBERS))
        if reply["format"] != FORMAT:
            raise Failure(f"format {reply['format']!r}, not {FORMAT!r}")
        state["reply"] = reply
        state["cert"] = eid.load_certificate(b64(reply["certificate"], "the certificate"),
                                             "the certificate")
        return None

    def same_origin():
        if state["reply"]["origin"] != origin:
            raise Failure(f"signed for {state['reply']['origin']!r}")

    if not run("the reply is an authentication token", parse):
        return results
    reply, cert = state["reply"], state["cert"]
    run("the origin is this server's", same_origin)
    run("the certificate chains to a trusted root",
        lambda: "issued by " + check_chain(cert, cas, roots).subject.rfc4514_string())
    run("the signature covers the origin and the challenge",
        lambda: check_signature(reply, cert, origin, challenge))
    if signed_text is not None:
        def same_holder():
            _, files = eid.read_reply(signed_text)
            number = eid.only_digits(eid.parse_tlv(files["identity"]).get(6, b"")).decode()
            if number != national_number(cert):
                raise Failure("the certificate is another holder's than the signed data's")
        run("the certificate is the signed card's holder's", same_holder)
    return results


def main(argv):
    p = argparse.ArgumentParser(description="Checks a reply of POST /eid/authenticate.")
    p.add_argument("reply")
    p.add_argument("--origin", required=True)
    p.add_argument("--challenge", required=True,
                   help="the challenge this server issued for the page's session")
    p.add_argument("--challenges", required=True)
    p.add_argument("--ca", action="append", default=[])
    p.add_argument("--root", action="append", default=[])
    p.add_argument("--signed")
    a = p.parse_args(argv)
    try:
        if a.reply == "-":
            reply_text = sys.stdin.buffer.read()
        else:
            with open(a.reply, "rb") as f:
                reply_text = f.read()
        signed_text = None
        if a.signed:
            with open(a.signed, "rb") as f:
                signed_text = f.read()
        cas, roots = [], []
        for paths, out in ((a.ca, cas), (a.root, roots)):
            for path in paths:
                with open(path, "rb") as f:
                    out.append(eid.load_certificate(f.read(), path))
    except OSError as e:
        print(f"cannot read {e.filename}: {e.strerror}", file=sys.stderr)
        return 2
    except Failure as e:
        print(str(e), file=sys.stderr)
        return 2

    results = []
    try:
        take_challenge(a.challenges, a.challenge)
        results.append(("the challenge was issued here and not used yet", True, None))
    except OSError as e:
        print(f"cannot read {e.filename}: {e.strerror}", file=sys.stderr)
        return 2
    except Failure as e:
        results.append(("the challenge was issued here and not used yet", False, str(e)))
    results += verify(reply_text, a.origin, a.challenge, cas, roots, signed_text)
    for name, passed, detail in results:
        print(f"{'ok  ' if passed else 'FAIL'} {name}" + (f": {detail}" if detail else ""))
    failed = [name for name, passed, _ in results if not passed]
    if failed:
        print(f"REJECTED: {len(failed)} check(s) failed; do not trust this authentication")
        return 1
    print("AUTHENTICATED: the holder's card signed this origin and this challenge")
    return 0


def run():
    """The package's command, ordivex-verify-auth."""
    sys.exit(main(sys.argv[1:]))


if __name__ == "__main__":
    run()
