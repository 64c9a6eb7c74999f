#!/usr/bin/env python3
"""The verifiers of examples/verify (Python, and Node's when node is given)
against signed test cards made by tests/make_signed_card.py: they accept
genuine material, RSA and ECDSA, and reject forged or altered material, each
case in a row of its own, both with the same verdict and the same checks
failing.

    verify_signed_test.py --virtual-eid BINARY [--node NODE]
"""

import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
VERIFIER = os.path.join(HERE, "..", "examples", "verify", "python", "verify_eid.py")
NODE_VERIFIER = os.path.join(HERE, "..", "examples", "verify", "node", "verify_eid.mjs")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(VERIFIER))

import make_signed_card as card  # noqa: E402
import verify_eid  # noqa: E402

VIRTUAL_EID = None
NODE = None

# The record of the virtual card's default holder, as /eid gives it.
HOLDER = {
    "nationalNumber": "85072312351",
    "lastName": "Lemaître",
    "firstName": "Élise Anaïs",
    "dateOfBirth": "1985-07-23",
    "gender": "female",
    "nationality": "Belge",
    "placeOfBirth": "Liège",
    "street": "Rue de l'Église 12",
    "postalCode": "4000",
    "locality": "Liège",
    "cardNumber": "592123456789",
    "validityEnd": "2031-07-23",
}

JSON_NAMES = {
    "identity": card.IDENTITY,
    "identitySignature": card.IDENTITY_SIGNATURE,
    "address": card.ADDRESS,
    "addressSignature": card.ADDRESS_SIGNATURE,
    "photo": card.PHOTO,
    "nationalRegisterCertificate": card.NATIONAL_REGISTER_CERTIFICATE,
}


def signed_json(files, eid=None):
    """The body of /eid/signed for these card files."""
    return json.dumps({
        "eid": HOLDER if eid is None else eid,
        "files": {k: base64.b64encode(files[v]).decode() for k, v in JSON_NAMES.items()},
    })


def verdict(output):
    """A verifier's checks, passed or failed, and its verdict, without the
    details (each library words a certificate's name its own way)."""
    return [line.split(":", 1)[0] for line in output.splitlines()]


def flip(data, index):
    return data[:index] + bytes([data[index] ^ 0x01]) + data[index + 1:]


class Material:
    """A genuine signed card of one kind, and the pieces to forge others."""

    def __init__(self, kind, **options):
        self.kind = kind
        self.identity = subprocess.run([VIRTUAL_EID, "--print-identity"], check=True,
                                       stdout=subprocess.PIPE).stdout
        self.address = subprocess.run([VIRTUAL_EID, "--print-address"], check=True,
                                      stdout=subprocess.PIPE).stdout
        with open(card.DEFAULT_PHOTO, "rb") as f:
            self.photo = f.read()
        self.files, self.root, self.key = card.make_card(self.identity, self.address, self.photo,
                                                         kind, **options)


class Verifier(unittest.TestCase):
    materials = {}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        for kind in ("rsa", "ecdsa"):
            cls.materials[kind] = Material(kind)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_verifier(self, body, root):
        """Runs the verifier program; returns its status and output."""
        json_path = os.path.join(self.tmp.name, "signed.json")
        root_path = os.path.join(self.tmp.name, "root.pem")
        with open(json_path, "w", encoding="utf-8") as f:
            f.write(body)
        with open(root_path, "wb") as f:
            f.write(root.pem())
        r = subprocess.run([sys.executable, VERIFIER, json_path, root_path],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if NODE:
            n = subprocess.run([NODE, NODE_VERIFIER, json_path, root_path],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertEqual((n.returncode, verdict(n.stdout)), (r.returncode, verdict(r.stdout)),
                             f"Node:\n{n.stdout}{n.stderr}\nPython:\n{r.stdout}{r.stderr}")
        return r.returncode, r.stdout + r.stderr

    def test_accepts_genuine_cards(self):
        rows = [
            ("RSA, SHA-256, SHA-1 photo hash", "rsa", {}),
            ("RSA, SHA-1 (oldest cards)", "rsa", {"signature_hash": "sha1"}),
            ("ECDSA P-384, r and s side by side, SHA-256 photo hash", "ecdsa", {}),
            ("ECDSA P-384 in DER, SHA-384 photo hash", "ecdsa",
             {"ecdsa_form": "der", "photo_hash": "sha384"}),
        ]
        for name, kind, options in rows:
            with self.subTest(name):
                m = self.materials[kind] if not options else Material(kind, **options)
                status, out = self.run_verifier(signed_json(m.files), m.root)
                self.assertEqual(status, 0, out)
                self.assertNotIn("FAIL", out)
                self.assertIn("GENUINE", out)

    def test_rejects_forged_or_altered_material(self):
        def changed(path, index):
            return lambda m: ({**m.files, path: flip(m.files[path], index)}, None)

        def other_key(m):
            other = card.new_key(m.kind)
            files, _, _ = card.make_card(m.identity, m.address, m.photo, m.kind, root=m.root,
                                         key=other)
            # The other key's signatures beside the genuine certificate.
            return {**files, card.NATIONAL_REGISTER_CERTIFICATE:
                    m.files[card.NATIONAL_REGISTER_CERTIFICATE]}, None

        def other_root(m):
            files, _, _ = card.make_card(m.identity, m.address, m.photo, m.kind)
            return files, None

        def address_alone(m):
            signature = card.sign(m.key, m.address.rstrip(b"\0"),
                                  card.DEFAULTS[m.kind][0])
            return {**m.files, card.ADDRESS_SIGNATURE: signature}, None

        def record(**fields):
            return lambda m: (m.files, {**HOLDER, **fields})

        # (case, forgery, the check that must fail)
        rows = [
            ("a byte of the identity file", changed(card.IDENTITY, 40), "identity signature"),
            ("a byte of the address file", changed(card.ADDRESS, 5), "address signature"),
            ("a byte of the photo", changed(card.PHOTO, 1500), "photo"),
            ("signatures from another key", other_key, "identity signature"),
            ("a certificate from another root", other_root, "chains to a trusted root"),
            ("an address signature over the address alone", address_alone,
             "address signature"),
            ("a record naming another holder", record(lastName="Dupont"), "record"),
            ("a record with a field the files lack", record(email="a@b.be"), "record"),
        ]
        for kind in ("rsa", "ecdsa"):
            m = self.materials[kind]
            for name, forge, failing in rows:
                with self.subTest(kind=kind, case=name):
                    files, eid = forge(m)
                    status, out = self.run_verifier(signed_json(files, eid), m.root)
                    self.assertEqual(status, 1, out)
                    self.assertIn("REJECTED", out)
                    failed = [line for line in out.splitlines() if line.startswith("FAIL")]
                    self.assertTrue(any(failing in line for line in failed), out)

    def test_unreadable_replies_are_rejected(self):
        m = self.materials["ecdsa"]
        genuine = json.loads(signed_json(m.files))
        missing = json.loads(signed_json(m.files))
        del missing["files"]["photo"]
        not_base64 = json.loads(signed_json(m.files))
        not_base64["files"]["identity"] = "not base64!"
        rows = [
            ("not JSON", "{"),
            ("no files", json.dumps({"eid": genuine["eid"]})),
            ("a missing file", json.dumps(missing)),
            ("a file not in base64", json.dumps(not_base64)),
        ]
        for name, body in rows:
            with self.subTest(name):
                status, out = self.run_verifier(body, m.root)
                self.assertEqual(status, 1, out)
                self.assertIn("REJECTED", out)


class RecordDerivation(unittest.TestCase):
    """The verifier derives the record as the service does."""

    def test_fields_from_the_files(self):
        def tlv(*entries):
            return b"".join(bytes([t, len(v)]) + v for t, v in entries)

        rows = [
            # (case, identity file, address file, expected record)
            ("dotted national number, 21st century, trimmed texts",
             tlv((6, b"08.01.01-001.76"), (7, b" \xc2\xa0Dupont\xe3\x80\x80"), (13, b" m ")),
             tlv((2, b"\t1000\n")),
             {"nationalNumber": "08010100176", "lastName": "Dupont", "dateOfBirth": "2008-01-01",
              "gender": "male", "postalCode": "1000"}),
            ("check digits that fit neither century",
             tlv((6, b"85072312352"), (4, b"31.12.2030")), b"",
             {"nationalNumber": "85072312352", "validityEnd": "2030-12-31"}),
            ("a byte that is not UTF-8 stops the trimming and reads as U+FFFD",
             tlv((7, b"Jean \xff "), (13, b"V"), (4, b"31/12/2030")), b"",
             {"lastName": "Jean \ufffd"}),
            ("a tag 0 ends the entries; a later entry replaces an earlier one",
             tlv((8, b"Anne"), (8, b"Marie")) + b"\x00\x00" + tlv((7, b"Hidden")), b"",
             {"firstName": "Marie"}),
            ("an entry cut short is dropped with what follows", b"\x01\x03592\x07\x09Dup",
             b"", {"cardNumber": "592"}),
        ]
        for name, identity, address, expected in rows:
            with self.subTest(name):
                derived = {k: v for k, v in verify_eid.derive_record(identity, address) if v}
                self.assertEqual(derived, expected)
                if NODE:
                    script = ("import { deriveRecord } from " + json.dumps(NODE_VERIFIER) + ";"
                              "const [i, a] = process.argv.slice(1).map((h) => Buffer.from(h, 'hex'));"
                              "console.log(JSON.stringify(Object.fromEntries("
                              "deriveRecord(i, a).filter(([, v]) => v))));")
                    out = subprocess.run([NODE, "--input-type=module", "-e", script,
                                          identity.hex(), address.hex()], check=True,
                                         stdout=subprocess.PIPE, text=True).stdout
                    self.assertEqual(json.loads(out), expected, "Node")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--virtual-eid", required=True)
    parser.add_argument("--node")
    args, rest = parser.parse_known_args()
    VIRTUAL_EID = args.virtual_eid
    NODE = args.node
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
