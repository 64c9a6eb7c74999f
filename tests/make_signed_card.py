#!/usr/bin/env python3
"""Makes the files of a signed test eID: a throw-away test root CA, a test
"National Register" certificate issued by it, and the card files that the
National Register signs, as raw card files for testing/virtual_eid's --file.

    make_signed_card.py --out DIR (--virtual-eid BINARY | --identity F --address F)
                        [--key rsa|ecdsa] [--signature-hash sha1|sha256|sha384]
                        [--photo-hash sha1|sha256|sha384] [--ecdsa-form raw|der]
                        [--photo JPEG]

DIR receives, each file named by its full path on the card:

    3F00DF014031  identity, the base identity with its photo hash (tag 0x11)
    3F00DF014032  identity signature, over the identity file as it stands
    3F00DF014033  address, the base address unchanged
    3F00DF014034  address signature, over the address file without its
                  trailing 0x00 bytes followed by the identity signature
    3F00DF014035  photo (JPEG)
    3F00DF00503C  the National Register's certificate (DER)
    root.pem      the test root CA's certificate, to trust when verifying

The keys live in memory only and are dropped at the end: nothing written is
secret, and every run makes new keys.

The two kinds of card:
- rsa: RSA 2048 keys, PKCS#1 v1.5 signatures with SHA-256 (--signature-hash
  sha1 for the oldest cards), a SHA-1 photo hash (20 bytes), as on cards
  before the move to elliptic curves;
- ecdsa: ECDSA P-384 keys, signatures with SHA-384 written as r and s of 48
  bytes each, big-endian (96 bytes; --ecdsa-form der writes the DER
  ECDSA-Sig-Value instead), a SHA-256 photo hash (32 bytes).

Used as a module by the tests, which also forge material (make_card with
their own keys or root).
"""

import argparse
import datetime
import hashlib
import os
import subprocess
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.x509.oid import NameOID

IDENTITY = "3F00DF014031"
IDENTITY_SIGNATURE = "3F00DF014032"
ADDRESS = "3F00DF014033"
ADDRESS_SIGNATURE = "3F00DF014034"
PHOTO = "3F00DF014035"
NATIONAL_REGISTER_CERTIFICATE = "3F00DF00503C"

PHOTO_HASH_TAG = 0x11
DEFAULT_PHOTO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                             "holder_photo.jpg")

HASHES = {"sha1": hashes.SHA1, "sha256": hashes.SHA256, "sha384": hashes.SHA384}
DEFAULTS = {  # kind: (signature hash, photo hash)
    "rsa": ("sha256", "sha1"),
    "ecdsa": ("sha384", "sha256"),
}


def new_key(kind):
    if kind == "rsa":
        return rsa.generate_private_key(public_exponent=65537, key_size=2048)
    return ec.generate_private_key(ec.SECP384R1())


def _certificate_hash(key):
    return hashes.SHA256() if isinstance(key, rsa.RSAPrivateKey) else hashes.SHA384()


def _name(common_name):
    return x509.Name([
        x509.NameAttribute(NameOID.COUNTRY_NAME, "BE"),
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, "ordivex tests"),
        x509.NameAttribute(NameOID.COMMON_NAME, common_name),
    ])


def _validity(builder):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    return builder.not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(
        now + datetime.timedelta(days=3650))


class Root:
    """A throw-away test root CA."""

    def __init__(self, kind, common_name="Test eID Root CA"):
        self.key = new_key(kind)
        name = _name(common_name)
        builder = _validity(x509.CertificateBuilder().subject_name(name).issuer_name(name))
        builder = (builder.public_key(self.key.public_key()).serial_number(
            x509.random_serial_number()).add_extension(
                x509.BasicConstraints(ca=True, path_length=None), critical=True).add_extension(
                    x509.KeyUsage(digital_signature=False, content_commitment=False,
                                  key_encipherment=False, data_encipherment=False,
                                  key_agreement=False, key_cert_sign=True, crl_sign=True,
                                  encipher_only=False, decipher_only=False), critical=True))
        self.certificate = builder.sign(self.key, _certificate_hash(self.key))

    def issue(self, public_key, common_name="Test National Register"):
        """A certificate for a signing key of the National Register."""
        builder = _validity(x509.CertificateBuilder().subject_name(
            _name(common_name)).issuer_name(self.certificate.subject))
        builder = (builder.public_key(public_key).serial_number(
            x509.random_serial_number()).add_extension(
                x509.BasicConstraints(ca=False, path_length=None), critical=True).add_extension(
                    x509.KeyUsage(digital_signature=True, content_commitment=True,
                                  key_encipherment=False, data_encipherment=False,
                                  key_agreement=False, key_cert_sign=False, crl_sign=False,
                                  encipher_only=False, decipher_only=False), critical=True))
        return builder.sign(self.key, _certificate_hash(self.key))

    def pem(self):
        return self.certificate.public_bytes(serialization.Encoding.PEM)


def sign(key, data, hash_name, ecdsa_form="raw"):
    """The National Register's signature over data, as the card stores it."""
    if isinstance(key, rsa.RSAPrivateKey):
        return key.sign(data, padding.PKCS1v15(), HASHES[hash_name]())
    der = key.sign(data, ec.ECDSA(HASHES[hash_name]()))
    if ecdsa_form == "der":
        return der
    r, s = decode_dss_signature(der)
    size = (key.curve.key_size + 7) // 8
    return r.to_bytes(size, "big") + s.to_bytes(size, "big")


def with_tag(tlv_file, tag, value):
    """The file with the value of tag replaced, in place, or added after the
    last entry; what follows the entries (the padding) stays."""
    entries, pos = [], 0
    while pos + 2 <= len(tlv_file) and tlv_file[pos] != 0:
        length = tlv_file[pos + 1]
        if pos + 2 + length > len(tlv_file):
            break
        entries.append((tlv_file[pos], tlv_file[pos + 2:pos + 2 + length]))
        pos += 2 + length
    rest = tlv_file[pos:]
    if any(t == tag for t, _ in entries):
        entries = [(t, value if t == tag else v) for t, v in entries]
    else:
        entries.append((tag, value))
    return b"".join(bytes([t, len(v)]) + v for t, v in entries) + rest


def make_card(identity_base, address_base, photo, kind="rsa", root=None, key=None,
              signature_hash=None, photo_hash=None, ecdsa_form="raw"):
    """The card files, by path, of a card signed by key (a new National
    Register key when None) certified by root (a new root when None).
    Returns (files, root, key)."""
    signature_hash = signature_hash or DEFAULTS[kind][0]
    photo_hash = photo_hash or DEFAULTS[kind][1]
    root = root or Root(kind)
    key = key or new_key(kind)
    identity = with_tag(identity_base, PHOTO_HASH_TAG, hashlib.new(photo_hash, photo).digest())
    identity_signature = sign(key, identity, signature_hash, ecdsa_form)
    address_signature = sign(key, address_base.rstrip(b"\0") + identity_signature,
                             signature_hash, ecdsa_form)
    certificate = root.issue(key.public_key()).public_bytes(serialization.Encoding.DER)
    files = {
        IDENTITY: identity,
        IDENTITY_SIGNATURE: identity_signature,
        ADDRESS: address_base,
        ADDRESS_SIGNATURE: address_signature,
        PHOTO: photo,
        NATIONAL_REGISTER_CERTIFICATE: certificate,
    }
    return files, root, key


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def main(argv):
    p = argparse.ArgumentParser(description="Makes the files of a signed test eID.")
    p.add_argument("--out", required=True, help="folder for the card files (made if missing)")
    p.add_argument("--key", choices=sorted(DEFAULTS), default="rsa")
    p.add_argument("--virtual-eid", help="takes the base files from virtual_eid --print-*")
    p.add_argument("--identity", help="base identity file (instead of --virtual-eid)")
    p.add_argument("--address", help="base address file (instead of --virtual-eid)")
    p.add_argument("--photo", default=DEFAULT_PHOTO, help="JPEG photo")
    p.add_argument("--signature-hash", choices=sorted(HASHES))
    p.add_argument("--photo-hash", choices=sorted(HASHES))
    p.add_argument("--ecdsa-form", choices=["raw", "der"], default="raw")
    a = p.parse_args(argv)
    if a.virtual_eid:
        identity = subprocess.run([a.virtual_eid, "--print-identity"], check=True,
                                  stdout=subprocess.PIPE).stdout
        address = subprocess.run([a.virtual_eid, "--print-address"], check=True,
                                 stdout=subprocess.PIPE).stdout
    elif a.identity and a.address:
        identity, address = _read(a.identity), _read(a.address)
    else:
        p.error("give --virtual-eid, or --identity and --address")
    files, root, _ = make_card(identity, address, _read(a.photo), a.key,
                               signature_hash=a.signature_hash, photo_hash=a.photo_hash,
                               ecdsa_form=a.ecdsa_form)
    os.makedirs(a.out, exist_ok=True)
    for name, content in list(files.items()) + [("root.pem", root.pem())]:
        with open(os.path.join(a.out, name), "wb") as f:
            f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
