#!/usr/bin/env python3
"""Makes the keys and certificates of a test eID that proves its holder and
signs: a throw-away test root CA, a citizen CA issued by it, and the card's
authentication and signing keys with their certificates, for
tools/virtual_eid's --auth-key, --sign-key and --file.

    make_pin_card.py --out DIR --kind rsa|ec [--national-number NN]

DIR receives:

    3F00DF005038  the authentication certificate (DER)
    3F00DF005039  the signing (non-repudiation) certificate (DER)
    3F00DF00503A  the citizen CA's certificate (DER)
    3F00DF00503B  the root CA's certificate (DER)
    3F00DF00503C  a National Register certificate issued by the root (DER)
    auth.pem      the authentication key (PKCS #8, unencrypted: test only)
    sign.pem      the signing key
    root.pem      the root's certificate, to pin when verifying
    ca.pem        the citizen CA's certificate

rsa: RSA 2048 keys, as on applet 1.7 cards; ec: EC P-384 keys, as on
applet 1.8 cards. The certificates' subject holds the holder's national
number as its serialNumber, as the real cards' do. Every run makes new keys.
"""

import argparse
import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID


def new_key(kind):
    if kind == "rsa":
        return rsa.generate_private_key(public_exponent=65537, key_size=2048)
    return ec.generate_private_key(ec.SECP384R1())


def _hash(key):
    return hashes.SHA256() if isinstance(key, rsa.RSAPrivateKey) else hashes.SHA384()


def _usage(**on):
    names = ["digital_signature", "content_commitment", "key_encipherment", "data_encipherment",
             "key_agreement", "key_cert_sign", "crl_sign", "encipher_only", "decipher_only"]
    return x509.KeyUsage(**{n: on.get(n, False) for n in names})


def certificate(subject, public_key, issuer_name, issuer_key, ca, usage):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name)
               .public_key(public_key).serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(days=1))
               .not_valid_after(now + datetime.timedelta(days=3650))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
               .add_extension(usage, critical=True))
    return builder.sign(issuer_key, _hash(issuer_key))


def name(common_name, national_number=None):
    parts = [x509.NameAttribute(NameOID.COUNTRY_NAME, "BE")]
    if national_number is None:
        parts.append(x509.NameAttribute(NameOID.ORGANIZATION_NAME, "ordivex tests"))
    parts.append(x509.NameAttribute(NameOID.COMMON_NAME, common_name))
    if national_number is not None:
        parts.append(x509.NameAttribute(NameOID.SERIAL_NUMBER, national_number))
    return x509.Name(parts)


def make(kind, national_number):
    """The files of a card, by name."""
    root_key, ca_key = new_key(kind), new_key(kind)
    root_name = name("Test eID Root CA")
    root = certificate(root_name, root_key.public_key(), root_name, root_key, True,
                       _usage(key_cert_sign=True, crl_sign=True))
    ca_name = name("Test Citizen CA")
    ca = certificate(ca_name, ca_key.public_key(), root_name, root_key, True,
                     _usage(key_cert_sign=True, crl_sign=True))
    auth_key, sign_key, nr_key = new_key(kind), new_key(kind), new_key(kind)
    auth = certificate(name("Élise Lemaître (Authentication)", national_number),
                       auth_key.public_key(), ca_name, ca_key, False,
                       _usage(digital_signature=True))
    sign = certificate(name("Élise Lemaître (Signature)", national_number),
                       sign_key.public_key(), ca_name, ca_key, False,
                       _usage(content_commitment=True))
    nr = certificate(name("Test National Register"), nr_key.public_key(), root_name, root_key,
                     False, _usage(digital_signature=True, content_commitment=True))
    der = serialization.Encoding.DER
    pem = serialization.Encoding.PEM

    def key_pem(key):
        return key.private_bytes(pem, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption())

    return {
        "3F00DF005038": auth.public_bytes(der),
        "3F00DF005039": sign.public_bytes(der),
        "3F00DF00503A": ca.public_bytes(der),
        "3F00DF00503B": root.public_bytes(der),
        "3F00DF00503C": nr.public_bytes(der),
        "auth.pem": key_pem(auth_key),
        "sign.pem": key_pem(sign_key),
        "root.pem": root.public_bytes(pem),
        "ca.pem": ca.public_bytes(pem),
    }


def main(argv):
    p = argparse.ArgumentParser(description="Makes the keys and certificates of a test eID.")
    p.add_argument("--out", required=True)
    p.add_argument("--kind", choices=["rsa", "ec"], default="rsa")
    p.add_argument("--national-number", default="85072312351")
    a = p.parse_args(argv)
    os.makedirs(a.out, exist_ok=True)
    for file_name, content in make(a.kind, a.national_number).items():
        with open(os.path.join(a.out, file_name), "wb") as f:
            f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
