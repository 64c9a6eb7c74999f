// A managed desk as packaging/ and README "Deploying" set it up, in headless
// Chromium: the browser policy of packaging/policies/chromium-ordivex.json in
// /etc/chromium/policies/managed, and the web application's origin in the
// machine-wide origins file /etc/zentavolta-ordivex/origins with the
// production switch beside it, both inside the test's own mount namespace
// (an overlay on /etc that nothing outside sees). The page is served from a
// public https origin, as the production site is.
//
// - Without the policy, the permission "loopback-network" is "prompt" and
//   the page calls nothing on load.
// - With it, the permission is "granted" without any prompt or DevTools
//   setting: the page finds the service on load, pairs through the stand-in
//   dialog and reads the virtual card.
// - The service allowed the page from the machine-wide file alone (its
//   environment names no origin), and its start-up report names that file.
//
// Runs beside a private pcscd (tests/with_pcscd.sh), as root.
//
//   node policy_test.mjs --binary ORDIVEX --virtual-eid VIRTUAL_EID --pages examples/web
//        --policies packaging/policies --out BUILD_DIR [--chromium CHROMIUM]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import {
  HOLDER_LAST_NAME, check, childLogs, failed, launchPublicChromium, makePageCertificate,
  runScenario, servePagesHttps, startCard, startService, stopAll, testOptions, until,
} from "./harness.mjs";

const opts = testOptions({
  chromium: { type: "string", default: "/usr/bin/chromium" },
  policies: { type: "string" },
});

const PAGE_HOST = "desk.zentavolta.test";
const PAGE_PORT = 3443;
const ORIGIN = `https://${PAGE_HOST}:${PAGE_PORT}`;
// The origins the shipped files name: the production site and its www. form.
const SITE = "https://zentavolta.example";

// /etc made writable for this namespace alone; /etc/hosts (which
// with_pcscd.sh mounted) keeps its content.
function overlayEtc(tmp) {
  const hosts = fs.readFileSync("/etc/hosts");
  for (const d of ["upper", "work"]) fs.mkdirSync(path.join(tmp, "etc", d), { recursive: true });
  execFileSync("mount", ["-t", "overlay", "ordivex-etc", "-o",
    `lowerdir=/etc,upperdir=${tmp}/etc/upper,workdir=${tmp}/etc/work`, "/etc"]);
  fs.writeFileSync("/etc/hosts", hosts);
}

const launch = (tmp, name, cert) =>
  launchPublicChromium(opts.chromium, path.join(tmp, name),
                       { host: PAGE_HOST, port: PAGE_PORT, crt: cert.crt });

const permission = (page) =>
  page.evaluate(async () => (await navigator.permissions.query({ name: "loopback-network" })).state);

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "ordivex-policy-"));
  fs.chmodSync(tmp, 0o755);
  overlayEtc(tmp);
  const machine = "/etc/zentavolta-ordivex";
  fs.mkdirSync(machine, { mode: 0o755 });
  fs.writeFileSync(`${machine}/origins`, `# the web application\n${ORIGIN}\n`, { mode: 0o644 });
  fs.writeFileSync(`${machine}/production`, "", { mode: 0o644 });

  const cert = makePageCertificate(tmp, [PAGE_HOST]);
  await startCard(opts["virtual-eid"], tmp);
  // No origin of its own: ORDIVEX_ALLOWED_ORIGINS empty is the default list.
  const service = await startService(opts.binary, tmp, "");
  const server = await servePagesHttps(PAGE_PORT, opts.pages, cert);
  const contexts = [];
  try {
    const log = () => service.process.stderrText;
    await until(() => log().includes("origines autorisées"), 10000, "the start-up report");
    check(log().includes(`[ordivex] +1 origine(s) lue(s) dans ${machine}/origins`),
          "the start-up report names the machine-wide origins file", log());
    check(log().includes(`installation de production (${machine}/production)`),
          "the start-up report names the production switch");

    // No policy yet: the browser would ask.
    const plain = await launch(tmp, "profile-plain", cert);
    contexts.push(plain);
    const before = await plain.newPage();
    await before.goto(`${ORIGIN}/`);
    check(await permission(before) === "prompt", "without the policy: the permission is prompt",
          await permission(before));
    await before.waitForFunction(() =>
      document.getElementById("service").textContent.includes("pas encore contacté"));
    check(true, "without the policy: the page calls nothing on load");

    // The shipped policy, for the test page's origin.
    const shipped = fs.readFileSync(path.join(opts.policies, "chromium-ordivex.json"), "utf8");
    const policy = JSON.parse(shipped);
    check(JSON.stringify(Object.keys(policy)) === '["LoopbackNetworkAllowedForUrls"]' &&
          policy.LoopbackNetworkAllowedForUrls.includes(SITE),
          "the shipped policy grants the production site", shipped);
    fs.mkdirSync("/etc/chromium/policies/managed", { recursive: true });
    fs.writeFileSync("/etc/chromium/policies/managed/ordivex.json",
                     shipped.replaceAll(`"${SITE}"`, `"${ORIGIN}"`));

    const managed = await launch(tmp, "profile-managed", cert);
    contexts.push(managed);
    const page = await managed.newPage();
    await page.goto(`${ORIGIN}/`);
    check(await permission(page) === "granted", "with the policy: the permission is granted",
          await permission(page));
    await page.waitForFunction(() => document.getElementById("service").className === "ok");
    check(true, "with the policy: the page finds the service on load, nobody asked");
    await page.click("#read");
    await until(() => service.dialogsShown() === 1, 10000, "the pairing window");
    service.answer(0);
    await page.waitForFunction(() => document.getElementById("message").textContent
                                 .includes("Carte lue."));
    check((await page.evaluate(() =>
              document.querySelector('#eid dd[data-field="lastName"]').textContent)) ===
              HOLDER_LAST_NAME, "with the policy: paired and the card read");
    await page.screenshot({ path: path.join(opts.out, "policy_managed_desk.png"), fullPage: true });
  } finally {
    for (const c of contexts) await c.close();
    server.close();
    await stopAll();
    if (failed()) for (const l of childLogs()) console.log(l);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

await runScenario(main);
