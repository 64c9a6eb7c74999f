// The example page from a public https origin in WebKit, the engine of
// Safari: WebKitGTK's MiniBrowser driven through WebKitWebDriver, on an Xvfb
// display. The page is on https://127.0.0.1:3443, the service on
// 127.0.0.1:8788.
//
// - Plain http from the https page is blocked by WebKit (mixed content):
//   fetch fails and not one request reaches the service.
// - A service whose certificate is not trusted (another home, so another
//   certificate): https fails and http is blocked; the page says that the
//   certificate is not trusted or the service not running, and to run
//   ordivex doctor, never to restart the computer.
// - https to the service, its certificate (<configuration folder>/loopback.crt)
//   trusted inside this test only: the page finds the service over https,
//   pairs through the stand-in dialog, reads the virtual card and follows the
//   reader through GET /events. Skipped (exit 77, after the first half) when
//   the service does not answer TLS on its port.
//
// The trust is private to the test: it runs in the mount namespace of
// tests/with_pcscd.sh, where the system's bundle
// /etc/ssl/certs/ca-certificates.crt (which WebKitGTK's TLS, GnuTLS through
// glib-networking, reads) is covered by a copy holding also the page's and
// the service's certificates.
//
//   node webkit_https_test.mjs --binary ORDIVEX --virtual-eid VIRTUAL_EID
//        --pages examples/web --out BUILD_DIR
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { WebDriver } from "./drivers/webdriver.mjs";
import {
  HOLDER_LAST_NAME, check, childLogs, countServiceData, failed, makePageCertificate, portOpen,
  servePagesHttps, serviceAnswersTls, serviceTraffic, sleep, start, startCard, startService, stop,
  stopAll, testOptions, until,
} from "./harness.mjs";

const opts = testOptions({
  driver: { type: "string", default: "/usr/bin/WebKitWebDriver" },
  minibrowser: { type: "string", default: "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser" },
});

// WebKitGTK's network process finds no host name of /etc/hosts in a network
// namespace with loopback alone, so the page is on the address itself.
const PAGE_HOST = "127.0.0.1";
const PAGE_PORT = 3443;
const ORIGIN = `https://${PAGE_HOST}:${PAGE_PORT}`;
const DRIVER_PORT = 4444;
const SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

const driver = new WebDriver(DRIVER_PORT);
const webdriver = (method, route, body) => driver.call(method, route, body);

// Covers a system file with a copy of this test's, in this mount namespace;
// covered again, the earlier copy is taken off first.
let covers = 0;
function cover(file, text, dir) {
  if (covers > 0) execFileSync("umount", [file]);
  covers += 1;
  const copy = path.join(dir, `${covers}.${path.basename(file)}`);
  fs.writeFileSync(copy, text);
  execFileSync("mount", ["--bind", copy, file]);
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "ordivex-webkit-"));
  const cert = makePageCertificate(tmp, [PAGE_HOST]);
  let card = await startCard(opts["virtual-eid"], tmp);
  // The service makes its certificate at its first start; the trust, for
  // this test's namespace alone, holds the page's and that one. Another
  // service, whose certificate nobody trusts, answers first.
  let service = await startService(opts.binary, tmp, ORIGIN);
  const server = await servePagesHttps(PAGE_PORT, opts.pages, cert);
  countServiceData();
  const tls = await serviceAnswersTls();
  const serviceCert = path.join(service.configDir, "loopback.crt");
  const trusted = [fs.readFileSync(SYSTEM_BUNDLE, "utf8"), fs.readFileSync(cert.crt, "utf8")];
  if (fs.existsSync(serviceCert)) trusted.push(fs.readFileSync(serviceCert, "utf8"));
  cover(SYSTEM_BUNDLE, trusted.join("\n"), tmp);
  await stop(service.process);
  const untrustedService = await startService(opts.binary, path.join(tmp, "untrusted"), ORIGIN);

  // An X display of its own: Xvfb picks a free number and writes it on fd 3.
  // -noreset: a server that resets once its last client has gone refuses
  // the clients that connect meanwhile.
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                              "-noreset"],
                     { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  let displayText = "";
  xvfb.stdio[3].on("data", (d) => (displayText += d));
  await until(() => displayText.includes("\n"), 15000, "the Xvfb display");
  const display = displayText.trim();
  const env = {
    ...process.env,
    DISPLAY: `:${display}`,
    // Root in a container: WebKit's bubblewrap sandbox cannot start.
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    LIBGL_ALWAYS_SOFTWARE: "1",
  };
  start(opts.driver, [`--port=${DRIVER_PORT}`], env, "WebKitWebDriver");
  await until(() => portOpen(DRIVER_PORT), 30000, "WebKitWebDriver");
  const { sessionId } = await webdriver("POST", "/session", {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: opts.minibrowser, args: ["--automation"] },
      },
    },
  });
  const s = `/session/${sessionId}`;
  await webdriver("POST", `${s}/timeouts`, { script: 30000 });
  const run = (fn, ...args) =>
    webdriver("POST", `${s}/execute/sync`, { script: `return (${fn})(...arguments);`, args });
  const runAsync = (fn, ...args) =>
    webdriver("POST", `${s}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
               (${fn})(...Array.prototype.slice.call(arguments, 0, -1)).then(done, (e) => done(String(e)));`,
      args,
    });
  const textOf = (id) => run((i) => document.getElementById(i).textContent, id);
  const waitText = (id, words, limit = 20000) =>
    until(async () => (await textOf(id)).includes(words), limit, `"${words}" in #${id}`)
        .catch(async (e) => {
          throw new Error(`${e.message}; #service: ${await textOf("service")}; ` +
                          `#message: ${await textOf("message")}`);
        });
  // The whole display (WebKitGTK's own screenshot waits forever on Xvfb).
  const shot = (name) =>
    execFileSync("import", ["-display", `:${display}`, "-window", "root", path.join(opts.out, name)]);

  try {
    await webdriver("POST", `${s}/url`, { url: `${ORIGIN}/` });
    check((await run(() => location.origin)) === ORIGIN, "the page is served over https",
          await run(() => location.href));

    // Plain http from the https page: WebKit blocks it before it leaves.
    const plain = await runAsync(async (port) => {
      const outcome = (p) => p.then((r) => `status ${r.status}`, (e) => e.name);
      return [await outcome(fetch(`http://127.0.0.1:${port}/health`)),
              await outcome(fetch(`http://localhost:${port}/health`))];
    }, 8788);
    check(JSON.stringify(plain) === JSON.stringify(["TypeError", "TypeError"]),
          "plain http to the service fails from the https page", JSON.stringify(plain));
    check(serviceTraffic().http === 0, "no plain http request reached the service",
          JSON.stringify(serviceTraffic()));
    // WebKit knows no loopback permission: the page treats it as unknown.
    const permission = await runAsync(async () => {
      const outcomes = [];
      for (const name of ["loopback-network", "local-network-access"]) {
        outcomes.push(await navigator.permissions.query({ name }).then((s) => s.state,
                                                                     (e) => e.name));
      }
      return outcomes;
    });
    check(JSON.stringify(permission) === JSON.stringify(["TypeError", "TypeError"]),
          "WebKit throws for both permission names", JSON.stringify(permission));

    if (!tls) {
      // Without TLS the page finds nothing it may use, and says the
      // service does not answer (WebKit tells no permission apart).
      await waitText("service", "injoignable");
      await shot("webkit_http_blocked.png");
      console.log("SKIP: the https half: the service does not answer TLS on 127.0.0.1:8788 " +
                  "(this build has no https)");
      return 77;
    }

    // The service's certificate not trusted: https fails and http is
    // blocked. The page says that the certificate is not trusted or the
    // service not running, and how to find out; never to restart.
    await waitText("message", "ordivex doctor");
    const untrusted = await textOf("message");
    check(untrusted.includes("le certificat du service n'est pas approuvé") &&
              !untrusted.includes("redémarrez"),
          "untrusted: the page names the certificate and ordivex doctor", untrusted);
    check(serviceTraffic().tls > 0 && serviceTraffic().http === 0,
          "untrusted: the https try reached the service, no plain request did",
          JSON.stringify(serviceTraffic()));
    await shot("webkit_untrusted.png");

    // https to the service, its certificate trusted here: pairs and reads.
    await stop(untrustedService.process);
    service = await startService(opts.binary, tmp, ORIGIN);
    await webdriver("POST", `${s}/url`, { url: `${ORIGIN}/` });
    await until(async () => (await run(() => document.getElementById("service").className)) === "ok",
                20000, "the service found over https");
    check((await run(() => sessionStorage.getItem("ordivex.service"))) === "https://127.0.0.1:8788",
          "the page reaches the service over https");
    await run(() => document.getElementById("read").click());
    await until(() => service.dialogsShown() === 1, 15000, "the pairing window");
    service.answer(0);
    await waitText("message", "Carte lue.");
    check((await run(() => document.querySelector('#eid dd[data-field="lastName"]').textContent)) ===
              HOLDER_LAST_NAME, "https: the card is read in WebKit");
    await shot("webkit_https_read.png");
    await waitText("reader", "Carte dans le lecteur.");
    await stop(card);
    await waitText("reader", "Insérez la carte");
    check(await run(() => document.getElementById("holder").hidden),
          "https: the events stream clears the holder when the card is pulled out");
    card = await startCard(opts["virtual-eid"], tmp, "card-back");
    await waitText("reader", "Carte dans le lecteur.");
    check((await textOf("message")).includes("Carte lue."),
          "https: the card put back is read through the events stream");
    check(serviceTraffic().http === 0, "https: still no plain http request",
          JSON.stringify(serviceTraffic()));
    return 0;
  } finally {
    await webdriver("DELETE", s).catch((e) => console.log(`     closing the session: ${e}`));
    server.close();
    await sleep(0);
    await stopAll();
    xvfb.kill("SIGTERM");
    if (failed()) for (const log of childLogs()) console.log(log);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

let outcome = 1;
try {
  outcome = await main();
} catch (e) {
  check(false, "the scenario ran to its end", e.stack || String(e));
}
console.log(`${failed() === 0 ? (outcome === 77 ? "passed (https half skipped)" : "passed")
                               : `${failed()} check(s) failed`}`);
process.exit(failed() !== 0 ? 1 : outcome);
