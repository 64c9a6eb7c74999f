// What the browser tests of a public https page share: the checks, waits on
// conditions, child processes, the virtual card, the service with a stand-in
// zenity, an https server for the example page, and the connections that
// reached the service's port.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import path from "node:path";
import { parseArgs } from "node:util";

export const SERVICE_PORT = 8788;
// The photo on the virtual card.
export const PHOTO = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "fixtures",
                               "holder_photo.jpg");
// The virtual card's default holder, as the page shows it (the last name).
export const HOLDER_LAST_NAME = "Lemaître";

// Stands in for zenity: records its arguments, waits for the file "answer"
// and exits with the status written in it (0 approves).
const FAKE_ZENITY = `#!/bin/sh
ctl="$FAKE_DIALOG_DIR"
n=$(ls "$ctl" | grep -c '^shown\\.' || true)
printf '%s\\n' "$@" > "$ctl/args.$n"
: > "$ctl/shown.$n"
while ! mv "$ctl/answer" "$ctl/taken.$n" 2>/dev/null; do sleep 0.02; done
read -r code < "$ctl/taken.$n"
exit "$code"
`;

// The options every browser test takes (--binary, --virtual-eid, --pages,
// --out, all required) and its own `extra` ones; exits with a usage line when
// one is missing.
export function testOptions(extra = {}) {
  const { values } = parseArgs({
    options: {
      binary: { type: "string" },
      "virtual-eid": { type: "string" },
      pages: { type: "string" },
      out: { type: "string" },
      ...extra,
    },
  });
  for (const name of ["binary", "virtual-eid", "pages", "out"]) {
    if (!values[name]) {
      console.error(`usage: --binary, --virtual-eid, --pages and --out are required (${name})`);
      process.exit(2);
    }
  }
  return values;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let failures = 0;
export const failed = () => failures;

export function check(ok, what, detail = "") {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}${!ok && detail ? `\n     ${detail}` : ""}`);
  if (!ok) failures += 1;
  return ok;
}

// Runs a test's scenario, then prints the verdict and exits 0 (every check
// passed), 1 (one failed, or the scenario stopped short) or the scenario's
// own status (77: skipped).
export async function runScenario(main) {
  let outcome = 0;
  try {
    outcome = (await main()) ?? 0;
  } catch (e) {
    check(false, "the scenario ran to its end", e.stack || String(e));
  }
  console.log(`${failed() === 0 ? "passed" : `${failed()} check(s) failed`}`);
  process.exit(failed() !== 0 ? 1 : outcome);
}

export async function until(pred, limitMs, what) {
  const end = Date.now() + limitMs;
  for (;;) {
    if (await pred()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const children = [];

export function start(program, args, env, name) {
  const child = spawn(program, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  child.stderrText = "";
  child.stderr.on("data", (d) => (child.stderrText += d));
  child.label = name;
  children.push(child);
  return child;
}

// SIGTERM, then SIGKILL after 10 s.
export async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
  await gone;
  clearTimeout(timer);
}

export async function stopAll() {
  for (const c of children) await stop(c);
}

export function childLogs() {
  return children.filter((c) => c.stderrText).map((c) => `--- ${c.label}:\n${c.stderrText}`);
}

// Stands in for another user's service on a port: accepts each connection
// and closes it at once, as a service does to a peer of another user
// (which, over https, also meets a certificate it does not trust).
export function closingListener(port) {
  const server = net.createServer((socket) => socket.destroy());
  return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(server)));
}

export function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1");
    s.once("connect", () => (s.destroy(), resolve(true)));
    s.once("error", () => resolve(false));
  });
}

// Counts, in this network namespace, what reaches the service's port: plain
// HTTP requests (a packet whose data begins with an upper-case letter, the
// method) and TLS handshakes (a packet whose data begins with 0x16). A
// browser that withholds a request may still open the TCP connection, and
// Chromium makes the TLS handshake of an https request before it checks its
// permission, but then sends nothing more.
// Needs nft (Debian package nftables) and the namespace's CAP_NET_ADMIN.
export function countServiceData() {
  const rules = `table ip ordivex_test {
  chain input {
    type filter hook input priority 0; policy accept;
    tcp dport ${SERVICE_PORT} @ih,0,8 0x41-0x5a counter
    tcp dport ${SERVICE_PORT} @ih,0,8 0x16 counter
  }
}
`;
  execFileSync("nft", ["-f", "-"], { input: rules });
}

// The packets counted so far: { http, tls }.
export function serviceTraffic() {
  const out = execFileSync("nft", ["list", "table", "ip", "ordivex_test"], { encoding: "utf8" });
  const counts = [...out.matchAll(/counter packets (\d+)/g)].map((m) => Number(m[1]));
  if (counts.length !== 2) throw new Error(`no counters in: ${out}`);
  return { http: counts[0], tls: counts[1] };
}

// A key and a self-signed certificate for the page's host names, made with
// openssl into dir; returns the paths.
export function makePageCertificate(dir, names) {
  const key = path.join(dir, "page.key");
  const crt = path.join(dir, "page.crt");
  const san = names.map((n) => (/^[\d.]+$/.test(n) ? `IP:${n}` : `DNS:${n}`)).join(",");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                           "-nodes", "-keyout", key, "-out", crt, "-days", "2", "-subj",
                           `/CN=${names[0]}`, "-addext", `subjectAltName=${san}`],
               { stdio: ["ignore", "ignore", "pipe"] });
  return { key, crt };
}

// The SHA-256 of a certificate's public key, base64: Chromium's
// --ignore-certificate-errors-spki-list takes it.
export function spkiHash(crt) {
  const pub = execFileSync("openssl", ["x509", "-in", crt, "-pubkey", "-noout"]);
  const der = execFileSync("openssl", ["pkey", "-pubin", "-outform", "der"], { input: pub });
  return execFileSync("openssl", ["dgst", "-sha256", "-binary"], { input: der }).toString("base64");
}

// Answers with the example page's files. pages: the folder; overrides:
// file name → text served instead of the folder's file.
function pageFiles(pages, overrides) {
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };
  return (req, res) => {
    const name = req.url === "/" ? "index.html" : path.basename(req.url.slice(1).split("?")[0]);
    const type = types[path.extname(name)];
    const file = path.join(pages, name);
    const body = overrides[name] ?? (type && fs.existsSync(file) ? fs.readFileSync(file) : null);
    if (!type || body === null) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" });
    res.end(body);
  };
}

// The example page's files over https on one port.
export function servePagesHttps(port, pages, { key, crt }, overrides = {}) {
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(crt) },
                                    pageFiles(pages, overrides));
  return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(server)));
}

// The example page's files over plain http on one port.
export function servePagesHttp(port, pages, overrides = {}) {
  const server = http.createServer(pageFiles(pages, overrides));
  return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(server)));
}

// The virtual card in reader 0, with its photo; resolves once it is in.
export async function startCard(virtualEid, dir, name = "card") {
  const ready = path.join(dir, `${name}.ready`);
  const card = start(virtualEid, ["--reader", "0", "--log", path.join(dir, `${name}.log`),
                                  "--ready", ready, "--file", `3F00DF014035=${PHOTO}`],
                     process.env, `virtual_eid ${name}`);
  await until(() => fs.existsSync(ready), 15000, "the virtual card in the reader");
  return card;
}

// The service on SERVICE_PORT with a home of its own under dir, allowing
// origin, its dialogs answered through dialog(); resolves once it listens.
export async function startService(binary, dir, origin, extraEnv = {}) {
  const home = path.join(dir, "home");
  const bin = path.join(dir, "bin");
  const ctl = path.join(dir, "dialog");
  for (const d of [home, bin, ctl]) fs.mkdirSync(d, { recursive: true });
  fs.writeFileSync(path.join(bin, "zenity"), FAKE_ZENITY, { mode: 0o755 });
  const env = {
    HOME: home,
    PATH: `${bin}:/usr/bin:/bin`,
    TZ: "UTC",
    FAKE_DIALOG_DIR: ctl,
    ORDIVEX_PORT: String(SERVICE_PORT),
    ORDIVEX_ALLOWED_ORIGINS: origin,
    ...extraEnv,
  };
  for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
    if (process.env[name]) env[name] = process.env[name];
  }
  const process_ = start(binary, [], env, "ordivex");
  await until(() => portOpen(Number(env.ORDIVEX_PORT)), 15000, "the service listening");
  const configDir = path.join(home, ".config", "zentavolta-ordivex");
  return {
    process: process_,
    configDir,
    token: extraEnv.ORDIVEX_ALLOW_NO_TOKEN ? "" : fs.readFileSync(path.join(configDir, "token"), "utf8"),
    dialogsShown: () => fs.readdirSync(ctl).filter((f) => f.startsWith("shown.")).length,
    answer: (code) => {
      fs.writeFileSync(path.join(ctl, "answer.tmp"), `${code}\n`);
      fs.renameSync(path.join(ctl, "answer.tmp"), path.join(ctl, "answer"));
    },
  };
}

// Whether the service completes a TLS handshake on its port (the https of
// this installation, with its certificate in <configuration folder>/loopback.crt).
export function serviceAnswersTls(limitMs = 5000) {
  return new Promise((resolve) => {
    const s = net.connect(SERVICE_PORT, "127.0.0.1");
    let done = false;
    const end = (v) => {
      if (done) return;
      done = true;
      s.destroy();
      resolve(v);
    };
    s.setTimeout(limitMs, () => end(false));
    s.once("error", () => end(false));
    s.once("connect", async () => {
      const tls = await import("node:tls");
      const t = tls.connect({ socket: s, servername: undefined, rejectUnauthorized: false,
                              ALPNProtocols: ["http/1.1"] });
      t.once("secureConnect", () => (t.destroy(), end(true)));
      t.once("error", () => end(false));
    });
  });
}

// Headless Chromium with a profile of its own at profileDir, that resolves
// the page's host to 127.0.0.1, counts the page's port as a public address
// (as the production site is) and accepts the page's own certificate only
// (not the service's).
export async function launchPublicChromium(executablePath, profileDir, { host, port, crt }) {
  const { chromium } = await import("playwright-core");
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath,
    headless: true,
    locale: "fr-BE",
    viewport: { width: 900, height: 760 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      `--host-resolver-rules=MAP ${host} 127.0.0.1`,
      `--ip-address-space-overrides=127.0.0.1:${port}=public`,
      `--ignore-certificate-errors-spki-list=${spkiHash(crt)}`,
    ],
  });
  context.setDefaultTimeout(20000);
  return context;
}

// A certificate authority of the test and the page's certificate issued by
// it, made with openssl into dir (Firefox takes no self-signed server
// certificate as trusted, only an authority); returns the paths.
export function makeCaPageCertificate(dir, names) {
  const run = (args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  const file = (name) => path.join(dir, name);
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  run(["req", "-x509", ...ec, "-keyout", file("ca.key"), "-out", file("ca.crt"), "-days", "2",
       "-subj", "/CN=ordivex test authority", "-addext", "basicConstraints=critical,CA:TRUE",
       "-addext", "keyUsage=critical,keyCertSign"]);
  run(["req", ...ec, "-keyout", file("page.key"), "-out", file("page.csr"), "-subj",
       `/CN=${names[0]}`]);
  const san = names.map((n) => (/^[\d.]+$/.test(n) ? `IP:${n}` : `DNS:${n}`)).join(",");
  fs.writeFileSync(file("page.ext"),
                   `basicConstraints=CA:FALSE\nsubjectAltName=${san}\nextendedKeyUsage=serverAuth\n`);
  run(["x509", "-req", "-in", file("page.csr"), "-CA", file("ca.crt"), "-CAkey", file("ca.key"),
       "-CAcreateserial", "-out", file("page.crt"), "-days", "2", "-extfile", file("page.ext")]);
  return { ca: file("ca.crt"), key: file("page.key"), crt: file("page.crt") };
}

// The card reads in a virtual card's log: each read of the record selects
// the identity file (3F00 DF01 4031) once.
export function recordReads(cardLog) {
  if (!fs.existsSync(cardLog)) return 0;
  return fs.readFileSync(cardLog, "utf8").split("\n")
    .filter((l) => /^00A4/i.test(l) && /DF014031/i.test(l.split(" ")[0])).length;
}
