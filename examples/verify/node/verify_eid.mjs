#!/usr/bin/env node
// Checks, on the web application's server, that the reply of ordivex's
// /eid/signed comes from a genuine Belgian eID: that the National Register
// signed the identity and address files, that the photo belongs to them, and
// that the "eid" record says what the files say. The same checks, command
// line and verdicts as the Python verifier; Node's own crypto only.
//
//     verify_eid.mjs SIGNED_JSON ROOT_CERTIFICATE [ROOT_CERTIFICATE...]
//
// SIGNED_JSON is the reply's body ("-" for standard input); each root
// certificate (PEM or DER) is one the server trusts. Prints one line per
// check and a verdict; exits 0 when every check passes, 1 when one fails, 2
// when an input cannot be read.
import crypto from "node:crypto";
import fs from "node:fs";
import { fileURLToPath } from "node:url";

const USAGE = `verify_eid.mjs SIGNED_JSON ROOT_CERTIFICATE [ROOT_CERTIFICATE...]

SIGNED_JSON is the reply's body ("-" for standard input); each root
certificate (PEM or DER) is one the server trusts. Prints one line per check
and a verdict; exits 0 when every check passes, 1 when one fails, 2 when an
input cannot be read. Needs Node.js 20 or later.`;

export const FILES = ["identity", "identitySignature", "address", "addressSignature", "photo",
                      "nationalRegisterCertificate"];

// The photo's hash in the identity file, by its length.
const PHOTO_HASHES = { 20: "sha1", 32: "sha256", 48: "sha384" };
const PHOTO_HASH_TAG = 0x11;
const HASH_NAMES = { sha1: "SHA-1", sha256: "SHA-256", sha384: "SHA-384", sha512: "SHA-512" };

export class Failure extends Error {}

// --- The record, derived from the files as the service derives it ---------

// The characters with the Unicode White_Space property, in UTF-8.
const WHITE_SPACE = [0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2028, 0x2029,
                     0x202f, 0x205f, 0x3000];
for (let c = 0x2000; c <= 0x200a; c += 1) WHITE_SPACE.push(c);
const WHITE_SPACE_BYTES = WHITE_SPACE.map((c) => Buffer.from(String.fromCodePoint(c), "utf8"));

// Removes white space from both ends of the bytes read as UTF-8; a byte that
// is not valid UTF-8 stops the trimming at its end.
export function trim(value) {
  let v = value;
  for (let again = true; again;) {
    again = false;
    for (const w of WHITE_SPACE_BYTES) {
      if (v.length >= w.length && v.subarray(0, w.length).equals(w)) {
        v = v.subarray(w.length);
        again = true;
      }
    }
  }
  for (let again = true; again;) {
    again = false;
    for (const w of WHITE_SPACE_BYTES) {
      if (v.length >= w.length && v.subarray(v.length - w.length).equals(w)) {
        v = v.subarray(0, v.length - w.length);
        again = true;
      }
    }
  }
  return v;
}

// The entries of a card file: tag, length and value of one byte, one byte
// and length bytes; a tag 0 or an entry cut short ends them, a later entry
// replaces an earlier one of the same tag.
export function parseTlv(data, trimmed = true) {
  const table = new Map();
  let pos = 0;
  while (pos + 2 <= data.length) {
    const tag = data[pos];
    const length = data[pos + 1];
    if (tag === 0 || pos + 2 + length > data.length) break;
    const value = data.subarray(pos + 2, pos + 2 + length);
    table.set(tag, trimmed ? trim(value) : value);
    pos += 2 + length;
  }
  return table;
}

const strict = new TextDecoder("utf-8", { fatal: true });

// The text as a JSON writer gives it: each byte that does not begin a valid
// UTF-8 sequence stands for U+FFFD.
export function decodeUtf8(value) {
  let out = "";
  let pos = 0;
  while (pos < value.length) {
    let taken = 0;
    for (const size of [1, 2, 3, 4]) {
      if (pos + size > value.length) break;
      let char;
      try {
        char = strict.decode(value.subarray(pos, pos + size));
      } catch {
        continue;
      }
      if ([...char].length === 1) {
        out += char;
        taken = size;
        break;
      }
    }
    if (taken === 0) {
      out += "\ufffd";
      taken = 1;
    }
    pos += taken;
  }
  return out;
}

const EMPTY = Buffer.alloc(0);
const onlyDigits = (value) => Buffer.from([...value].filter((b) => b >= 0x30 && b <= 0x39));

function nissToDob(value) {
  const digits = onlyDigits(value).toString("latin1");
  if (digits.length !== 11) return EMPTY;
  const n = Number(digits.slice(0, 9));
  const c = Number(digits.slice(9));
  let century;
  if (c === 97 - (n % 97)) century = "19";
  else if (c === 97 - ((n + 2000000000) % 97)) century = "20";
  else return EMPTY;
  const month = Number(digits.slice(2, 4));
  const day = Number(digits.slice(4, 6));
  if (month < 1 || month > 12 || day < 1 || day > 31) return EMPTY;
  return Buffer.from(`${century}${digits.slice(0, 2)}-${digits.slice(2, 4)}-${digits.slice(4, 6)}`,
                     "latin1");
}

function normalizeDotDate(value) {
  const v = trim(value);
  if (v.length === 10 && v[2] === 0x2e && v[5] === 0x2e) {
    return Buffer.concat([v.subarray(6, 10), Buffer.from("-"), v.subarray(3, 5), Buffer.from("-"),
                          v.subarray(0, 2)]);
  }
  return EMPTY;
}

function normalizeGender(value) {
  // ASCII letters alone are lowered, as Python's bytes.lower().
  const lowered = Buffer.from([...trim(value)].map((b) => (b >= 0x41 && b <= 0x5a ? b + 32 : b)))
                      .toString("latin1");
  return Buffer.from({ f: "female", female: "female", m: "male", male: "male" }[lowered] || "");
}

// The "eid" record, key by key in its order, from the two files: [key, text].
export function deriveRecord(identity, address) {
  const i = parseTlv(identity);
  const a = parseTlv(address);
  const get = (t, tag) => t.get(tag) || EMPTY;
  const fields = [
    ["nationalNumber", onlyDigits(get(i, 6))],
    ["lastName", get(i, 7)],
    ["firstName", get(i, 8)],
    ["dateOfBirth", nissToDob(get(i, 6))],
    ["gender", normalizeGender(get(i, 13))],
    ["nationality", get(i, 10)],
    ["placeOfBirth", get(i, 11)],
    ["street", get(a, 1)],
    ["postalCode", get(a, 2)],
    ["locality", get(a, 3)],
    ["cardNumber", get(i, 1)],
    ["validityEnd", normalizeDotDate(get(i, 4))],
  ];
  return fields.map(([key, value]) => [key, decodeUtf8(value)]);
}

// --- Certificates and signatures -------------------------------------------

// The length of the DER element at the start of data when only zero bytes
// follow it, else 0.
function derLength(data) {
  if (data.length < 2 || data[0] !== 0x30) return 0;
  let end;
  if (data[1] < 0x80) {
    end = 2 + data[1];
  } else {
    const count = data[1] & 0x7f;
    if (count === 0 || count > 4 || data.length < 2 + count) return 0;
    end = 2 + count + data.readUIntBE(2, count);
  }
  if (end > data.length || data.subarray(end).some((b) => b !== 0)) return 0;
  return end;
}

export function loadCertificate(data, what) {
  const text = data.toString("latin1").trimStart();
  if (text.startsWith("-----BEGIN")) {
    try {
      return new crypto.X509Certificate(data);
    } catch (e) {
      throw new Failure(`${what} is not a PEM certificate: ${e.message}`);
    }
  }
  // A card file may hold zero bytes after the certificate.
  const end = derLength(data);
  try {
    return new crypto.X509Certificate(end ? data.subarray(0, end) : data);
  } catch (e) {
    throw new Failure(`${what} is not a DER certificate: ${e.message}`);
  }
}

const oneLine = (name) => name.split("\n").join(", ");

export function checkValidNow(cert, what) {
  const begin = new Date(cert.validFrom);
  const end = new Date(cert.validTo);
  const now = new Date();
  if (!(begin <= now && now <= end)) {
    throw new Failure(`${what} is valid from ${begin.toISOString()} to ${end.toISOString()}, not now`);
  }
}

// The certificate is issued by the root: the names chain, the root is a
// certificate authority, and its key made the certificate's signature.
export function checkIssuedBy(cert, root) {
  if (cert.issuer !== root.subject) {
    throw new Failure(`issued by ${oneLine(cert.issuer)}, not by ${oneLine(root.subject)}`);
  }
  if (!root.ca) throw new Failure(`${oneLine(root.subject)} is not a certificate authority`);
  const type = root.publicKey.asymmetricKeyType;
  if (type !== "rsa" && type !== "ec") {
    throw new Failure("the root's key is neither RSA nor elliptic-curve");
  }
  let ok = false;
  try {
    ok = cert.verify(root.publicKey);
  } catch {
    ok = false;
  }
  if (!ok) throw new Failure(`its signature was not made by ${oneLine(root.subject)}`);
}

// The certificate is valid now and issued by one of the roots, valid now
// too. Returns that root.
export function checkChain(cert, roots) {
  checkValidNow(cert, "the certificate");
  const reasons = [];
  for (const root of roots) {
    try {
      checkValidNow(root, `the root ${oneLine(root.subject)}`);
      checkIssuedBy(cert, root);
      return root;
    } catch (e) {
      if (!(e instanceof Failure)) throw e;
      reasons.push(e.message);
    }
  }
  throw new Failure(reasons.join("; "));
}

const EC_CURVES = { prime256v1: [32, "sha256"], secp384r1: [48, "sha384"], secp521r1: [66, "sha512"] };

// A signature of the National Register over data. RSA: PKCS#1 v1.5 with
// SHA-256, or SHA-1 on the oldest cards (the signature names its hash).
// Elliptic curves: ECDSA with the curve's hash (SHA-384 for P-384), the
// signature as r and s side by side, or in DER. Returns what matched.
export function checkSignature(key, signature, data) {
  const verify = (hash, options) => {
    try {
      return crypto.verify(hash, data, { key, ...options }, signature);
    } catch {
      return false;
    }
  };
  const type = key.asymmetricKeyType;
  if (type === "rsa") {
    for (const hash of ["sha256", "sha1", "sha384", "sha512"]) {
      if (verify(hash, { padding: crypto.constants.RSA_PKCS1_PADDING })) {
        return `RSA PKCS#1 v1.5 with ${HASH_NAMES[hash]}`;
      }
    }
    throw new Failure("the signature does not match the data and the National Register's key");
  }
  if (type === "ec") {
    const curve = key.asymmetricKeyDetails.namedCurve;
    const known = EC_CURVES[curve];
    if (!known) throw new Failure(`unexpected curve ${curve}`);
    const [size, hash] = known;
    const forms = signature.length === 2 * size ? ["ieee-p1363", "der"] : ["der"];
    for (const dsaEncoding of forms) {
      if (verify(hash, { dsaEncoding })) return `ECDSA ${curve} with ${HASH_NAMES[hash]}`;
    }
    throw new Failure("the signature does not match the data and the National Register's key");
  }
  throw new Failure("the National Register's key is neither RSA nor elliptic-curve");
}

// --- The checks -------------------------------------------------------------

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
const isObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);

export function readReply(text) {
  let reply;
  try {
    reply = JSON.parse(Buffer.isBuffer(text) ? text.toString("utf8") : text);
  } catch (e) {
    throw new Failure(`the reply is not JSON: ${e.message}`);
  }
  if (!isObject(reply) || !isObject(reply.eid) || !isObject(reply.files)) {
    throw new Failure('the reply is not an object with the objects "eid" and "files"');
  }
  const files = {};
  for (const name of FILES) {
    const value = reply.files[name];
    if (typeof value !== "string") throw new Failure(`the file "${name}" is missing`);
    if (!BASE64.test(value)) throw new Failure(`the file "${name}" is not base64`);
    files[name] = Buffer.from(value, "base64");
  }
  return { eid: reply.eid, files };
}

const stripZeros = (b) => {
  let end = b.length;
  while (end > 0 && b[end - 1] === 0) end -= 1;
  return b.subarray(0, end);
};

// Each check of a signed reply: [name, check(reply) → detail]. A later kind
// of reply adds its own table.
export const EID_CHECKS = [
  ["the National Register certificate chains to a trusted root", ({ cert, roots }) => {
    const root = checkChain(cert, roots);
    return `${oneLine(cert.subject)} issued by ${oneLine(root.subject)}`;
  }],
  ["the identity signature, by the certificate's key, covers the identity file",
   ({ key, files }) => checkSignature(key, files.identitySignature, files.identity)],
  ["the address signature, by the certificate's key, covers the address file and the " +
   "identity signature",
   ({ key, files }) => checkSignature(key, files.addressSignature,
                                      Buffer.concat([stripZeros(files.address),
                                                     files.identitySignature]))],
  ["the photo matches the identity file's photo hash", ({ files }) => {
    const field = parseTlv(files.identity, false).get(PHOTO_HASH_TAG);
    if (field === undefined) throw new Failure("the identity file has no photo hash");
    const name = PHOTO_HASHES[field.length];
    if (!name) {
      throw new Failure(`a photo hash of ${field.length} bytes is not SHA-1, SHA-256 or SHA-384`);
    }
    if (!crypto.createHash(name).update(files.photo).digest().equals(field)) {
      throw new Failure(`the photo's ${HASH_NAMES[name]} differs from the identity file's`);
    }
    return HASH_NAMES[name];
  }],
  ["the record matches the identity and address files", ({ eid, files }) => {
    const derived = deriveRecord(files.identity, files.address);
    const wrong = [];
    for (const [name, value] of derived) {
      const given = eid[name];
      if (value === "" && given !== undefined) {
        wrong.push(`${name} is ${JSON.stringify(given)} but the files have none`);
      } else if (value !== "" && given !== value) {
        wrong.push(`${name} is ${JSON.stringify(given)} but the files say ${JSON.stringify(value)}`);
      }
    }
    const known = new Set(derived.map(([k]) => k));
    for (const k of Object.keys(eid)) if (!known.has(k)) wrong.push(`${k} is not in the files`);
    if (wrong.length) throw new Failure(wrong.join("; "));
    return "";
  }],
];

// Runs every check; returns [{ name, passed, detail }].
export function verify(replyText, roots) {
  const results = [];
  const run = (name, check) => {
    try {
      results.push({ name, passed: true, detail: check() || "" });
      return true;
    } catch (e) {
      if (!(e instanceof Failure)) throw e;
      results.push({ name, passed: false, detail: e.message });
      return false;
    }
  };
  let reply;
  const parsed = () => {
    const { eid, files } = readReply(replyText);
    const cert = loadCertificate(files.nationalRegisterCertificate,
                                 "the National Register certificate");
    reply = { eid, files, cert, key: cert.publicKey, roots };
  };
  if (!run("the reply holds the record, the six files and a certificate", parsed)) return results;
  for (const [name, check] of EID_CHECKS) run(name, () => check(reply));
  return results;
}

export function main(argv, out = process.stdout, err = process.stderr) {
  if (argv.length < 2 || argv[0] === "-h" || argv[0] === "--help") {
    (argv.length < 2 ? err : out).write(`${USAGE}\n`);
    return argv.length < 2 ? 2 : 0;
  }
  let replyText;
  const roots = [];
  try {
    replyText = argv[0] === "-" ? fs.readFileSync(0) : fs.readFileSync(argv[0]);
    for (const file of argv.slice(1)) roots.push(loadCertificate(fs.readFileSync(file), file));
  } catch (e) {
    if (e instanceof Failure) err.write(`${e.message}\n`);
    else err.write(`cannot read ${e.path || argv[0]}: ${e.message}\n`);
    return 2;
  }
  const results = verify(replyText, roots);
  for (const { name, passed, detail } of results) {
    out.write(`${passed ? "ok  " : "FAIL"} ${name}${detail ? `: ${detail}` : ""}\n`);
  }
  const failed = results.filter((r) => !r.passed);
  if (failed.length) {
    out.write(`REJECTED: ${failed.length} check(s) failed; do not trust this card data\n`);
    return 1;
  }
  out.write("GENUINE: the data was signed by the National Register and belongs together\n");
  return 0;
}

// Run as a program (also through the package's bin link), not imported.
const invoked = (() => {
  try {
    return fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url);
  } catch {
    return false;
  }
})();
if (invoked) process.exitCode = main(process.argv.slice(2));
