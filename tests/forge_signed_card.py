#!/usr/bin/env python3
"""Writes the files of a signed test card, genuine or forged in one way, for
the virtual card to serve (tests/make_signed_card.py makes the material).

    forge_signed_card.py --out DIR --virtual-eid BINARY --key rsa|ecdsa CASE...

All the cases come from one genuine card (one root, one National Register
key). CASE is one of:

    genuine        the card as the National Register would sign it
    identity-byte  a byte of the identity file changed after signing
    address-byte   a byte of the address file changed after signing
    photo-byte     a byte of the photo changed after signing
    other-key      signatures by another key, beside the genuine certificate
    other-root     the whole card signed and certified under another root
    address-alone  the address signature over the address alone, without the
                   identity signature that ties it to the identity

DIR/CASE receives the card files named by their path and root.pem, the root
to trust (for other-root, the genuine root, which did not certify the card).
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_signed_card as card  # noqa: E402


def flip(data, index):
    return data[:index] + bytes([data[index] ^ 0x01]) + data[index + 1:]


CASES = ["genuine", "identity-byte", "address-byte", "photo-byte", "other-key", "other-root",
         "address-alone"]


def forge(case, kind, genuine, root, key, identity, address, photo):
    """The card files of the case, made from the genuine card's."""
    files = dict(genuine)
    if case == "identity-byte":
        files[card.IDENTITY] = flip(files[card.IDENTITY], 40)
    elif case == "address-byte":
        files[card.ADDRESS] = flip(files[card.ADDRESS], 5)
    elif case == "photo-byte":
        files[card.PHOTO] = flip(files[card.PHOTO], 1500)
    elif case == "other-key":
        other, _, _ = card.make_card(identity, address, photo, kind, root=root,
                                     key=card.new_key(kind))
        files = {**other, card.NATIONAL_REGISTER_CERTIFICATE:
                 genuine[card.NATIONAL_REGISTER_CERTIFICATE]}
    elif case == "other-root":
        files, _, _ = card.make_card(identity, address, photo, kind)
    elif case == "address-alone":
        files[card.ADDRESS_SIGNATURE] = card.sign(key, address.rstrip(b"\0"),
                                                  card.DEFAULTS[kind][0])
    return files


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", required=True)
    p.add_argument("--virtual-eid", required=True)
    p.add_argument("--key", choices=sorted(card.DEFAULTS), default="rsa")
    p.add_argument("cases", nargs="+", choices=CASES, metavar="CASE")
    a = p.parse_args(argv)
    identity = subprocess.run([a.virtual_eid, "--print-identity"], check=True,
                              stdout=subprocess.PIPE).stdout
    address = subprocess.run([a.virtual_eid, "--print-address"], check=True,
                             stdout=subprocess.PIPE).stdout
    with open(card.DEFAULT_PHOTO, "rb") as f:
        photo = f.read()
    genuine, root, key = card.make_card(identity, address, photo, a.key)
    for case in a.cases:
        files = forge(case, a.key, genuine, root, key, identity, address, photo)
        out = os.path.join(a.out, case)
        os.makedirs(out, exist_ok=True)
        for name, content in list(files.items()) + [("root.pem", root.pem())]:
            with open(os.path.join(out, name), "wb") as f:
                f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
