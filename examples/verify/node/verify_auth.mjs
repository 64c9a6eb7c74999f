#!/usr/bin/env node
// Checks, on the web application's server, a reply of ordivex's
// POST /eid/authenticate: that the holder's card signed this origin and the
// challenge this server issued, with a certificate that chains to the pinned
// roots, and, when the page also sent /eid/signed, that both come from the
// same holder. The same checks, command line and verdicts as the Python
// verifier (verify_auth.py); Node's own crypto only.
//
//     verify_auth.mjs AUTH_JSON --origin ORIGIN --challenge CHALLENGE
//                     --challenges FILE --ca CERTIFICATE --root CERTIFICATE
//                     [--signed SIGNED_JSON]
import crypto from "node:crypto";
import fs from "node:fs";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import {
  Failure,
  checkChain,
  checkIssuedBy,
  checkValidNow,
  loadCertificate,
  parseTlv,
  readReply,
} from "./verify_eid.mjs";

const USAGE = `verify_auth.mjs AUTH_JSON --origin ORIGIN --challenge CHALLENGE
                --challenges FILE --ca CERTIFICATE --root CERTIFICATE
                [--signed SIGNED_JSON]

AUTH_JSON is the reply's body ("-" for standard input). ORIGIN is the origin
of the web application's own pages, as the server knows it. CHALLENGE is the
one the server issued to this page's session (base64, as sent); FILE holds
the challenges it issued and has not seen used yet, one a line: CHALLENGE is
taken out of it whatever the verdict. --ca (repeatable) are the citizen CA
certificates and --root the root certificates the server trusts (PEM or DER).
Exits 0 when every check passes, 1 when one fails, 2 when an input cannot be
read. Needs Node.js 20 or later.`;

export const FORMAT = "web-eid:1.0";
const ALGORITHMS = { RS256: ["rsa", "sha256"], ES384: ["ec", "sha384"] };
const MEMBERS = ["certificate", "algorithm", "signature", "origin", "format"];
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
const oneLine = (name) => name.split("\n").join(", ");

function b64(text, what) {
  if (typeof text !== "string") throw new Failure(`${what} is not a text`);
  if (!BASE64.test(text)) throw new Failure(`${what} is not base64`);
  return Buffer.from(text, "base64");
}

// Takes the challenge out of the file of issued ones; fails when it is not
// there (never issued, or used already).
export function takeChallenge(path, challenge) {
  const issued = fs
    .readFileSync(path, "ascii")
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l);
  const at = issued.indexOf(challenge);
  if (at < 0) throw new Failure("not a challenge this server issued, or one used already");
  issued.splice(at, 1);
  fs.writeFileSync(`${path}.new`, issued.map((l) => `${l}\n`).join(""));
  fs.renameSync(`${path}.new`, path);
}

// The certificate is valid now, issued by one of the CAs, itself valid now
// and issued by one of the roots.
function checkCaChain(cert, cas, roots) {
  checkValidNow(cert, "the certificate");
  const reasons = [];
  for (const ca of cas) {
    try {
      checkValidNow(ca, `the CA ${oneLine(ca.subject)}`);
      checkIssuedBy(cert, ca);
      checkChain(ca, roots);
      return ca;
    } catch (e) {
      if (!(e instanceof Failure)) throw e;
      reasons.push(e.message);
    }
  }
  throw new Failure(reasons.join("; ") || "no CA given");
}

// The national number in the certificate's subject (its serialNumber).
function nationalNumber(cert) {
  const line = cert.subject.split("\n").find((l) => l.startsWith("serialNumber="));
  if (!line) throw new Failure("the certificate names no national number");
  return line.slice("serialNumber=".length);
}

// The signature covers hash(origin) followed by hash(challenge), with the
// algorithm's hash, by the certificate's key.
function checkSignature(reply, cert, origin, challenge) {
  const known = ALGORITHMS[reply.algorithm];
  if (!known) throw new Failure(`unknown algorithm '${reply.algorithm}'`);
  const [type, hash] = known;
  const key = cert.publicKey;
  if (key.asymmetricKeyType !== type) {
    throw new Failure(`${reply.algorithm} with a key of another kind`);
  }
  const digest = (text) => crypto.createHash(hash).update(text, "utf8").digest();
  const data = Buffer.concat([digest(origin), digest(challenge)]);
  const signature = b64(reply.signature, "the signature");
  const forms =
    type === "rsa"
      ? [{ padding: crypto.constants.RSA_PKCS1_PADDING }]
      : [{ dsaEncoding: "ieee-p1363" }, { dsaEncoding: "der" }];
  for (const options of forms) {
    try {
      if (crypto.verify(hash, data, { key, ...options }, signature)) return;
    } catch {
      // another form
    }
  }
  throw new Failure("the signature does not cover this origin and this challenge");
}

// The checks of the reply, but the challenge's own (takeChallenge).
export function verify(replyText, origin, challenge, cas, roots, signedText = null) {
  const results = [];
  const run = (name, check) => {
    try {
      const detail = check();
      results.push({ name, passed: true, detail });
      return true;
    } catch (e) {
      if (!(e instanceof Failure)) throw e;
      results.push({ name, passed: false, detail: e.message });
      return false;
    }
  };
  let reply;
  let cert;
  const parse = () => {
    try {
      reply = JSON.parse(Buffer.isBuffer(replyText) ? replyText.toString("utf8") : replyText);
    } catch (e) {
      throw new Failure(`not JSON: ${e.message}`);
    }
    if (
      typeof reply !== "object" ||
      reply === null ||
      Array.isArray(reply) ||
      MEMBERS.some((m) => typeof reply[m] !== "string")
    ) {
      throw new Failure(`not an object with the members ${MEMBERS.join(", ")}`);
    }
    if (reply.format !== FORMAT) throw new Failure(`format '${reply.format}', not '${FORMAT}'`);
    cert = loadCertificate(b64(reply.certificate, "the certificate"), "the certificate");
    return null;
  };
  if (!run("the reply is an authentication token", parse)) return results;
  run("the origin is this server's", () => {
    if (reply.origin !== origin) throw new Failure(`signed for '${reply.origin}'`);
    return null;
  });
  run(
    "the certificate chains to a trusted root",
    () => `issued by ${oneLine(checkCaChain(cert, cas, roots).subject)}`,
  );
  run("the signature covers the origin and the challenge", () => {
    checkSignature(reply, cert, origin, challenge);
    return null;
  });
  if (signedText !== null) {
    run("the certificate is the signed card's holder's", () => {
      const { files } = readReply(signedText);
      const field = parseTlv(files.identity).get(6) || Buffer.alloc(0);
      const number = Buffer.from([...field].filter((b) => b >= 0x30 && b <= 0x39)).toString();
      if (number !== nationalNumber(cert)) {
        throw new Failure("the certificate is another holder's than the signed data's");
      }
      return null;
    });
  }
  return results;
}

export function main(argv, out = process.stdout, err = process.stderr) {
  let args;
  try {
    args = parseArgs({
      args: argv,
      allowPositionals: true,
      options: {
        origin: { type: "string" },
        challenge: { type: "string" },
        challenges: { type: "string" },
        ca: { type: "string", multiple: true, default: [] },
        root: { type: "string", multiple: true, default: [] },
        signed: { type: "string" },
        help: { type: "boolean", short: "h" },
      },
    });
  } catch (e) {
    err.write(`${e.message}\n${USAGE}\n`);
    return 2;
  }
  const { values, positionals } = args;
  if (values.help) {
    out.write(`${USAGE}\n`);
    return 0;
  }
  if (positionals.length !== 1 || !values.origin || !values.challenge || !values.challenges) {
    err.write(`${USAGE}\n`);
    return 2;
  }
  let replyText;
  let signedText = null;
  const cas = [];
  const roots = [];
  try {
    replyText = positionals[0] === "-" ? fs.readFileSync(0) : fs.readFileSync(positionals[0]);
    if (values.signed) signedText = fs.readFileSync(values.signed);
    for (const file of values.ca) cas.push(loadCertificate(fs.readFileSync(file), file));
    for (const file of values.root) roots.push(loadCertificate(fs.readFileSync(file), file));
  } catch (e) {
    if (e instanceof Failure) err.write(`${e.message}\n`);
    else err.write(`cannot read ${e.path || positionals[0]}: ${e.message}\n`);
    return 2;
  }
  const results = [];
  const name = "the challenge was issued here and not used yet";
  try {
    takeChallenge(values.challenges, values.challenge);
    results.push({ name, passed: true, detail: null });
  } catch (e) {
    if (!(e instanceof Failure)) {
      err.write(`cannot read ${e.path || values.challenges}: ${e.message}\n`);
      return 2;
    }
    results.push({ name, passed: false, detail: e.message });
  }
  results.push(...verify(replyText, values.origin, values.challenge, cas, roots, signedText));
  for (const { name: n, passed, detail } of results) {
    out.write(`${passed ? "ok  " : "FAIL"} ${n}${detail ? `: ${detail}` : ""}\n`);
  }
  const failed = results.filter((r) => !r.passed);
  if (failed.length) {
    out.write(`REJECTED: ${failed.length} check(s) failed; do not trust this authentication\n`);
    return 1;
  }
  out.write("AUTHENTICATED: the holder's card signed this origin and this challenge\n");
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
