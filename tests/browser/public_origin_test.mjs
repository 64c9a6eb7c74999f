// The example page from a public https origin in headless Chromium, as the
// production site reaches the service: the page on
// https://desk.zentavolta.test:3443 (an https server of the test, counted a
// public address with --ip-address-space-overrides), the service on
// 127.0.0.1:8788 behind the browser's Local Network Access permission
// "loopback-network".
//
// - Refused (set through the DevTools protocol): the page says that the
//   browser blocks access to apps on this computer, never that the service
//   is not running, and not one connection reaches the service.
// - Not yet answered: the page calls nothing on load and says that a click
//   makes the browser ask; headless Chromium refuses the prompt, and the
//   page says the browser blocks it.
// - Granted: the page finds the service (https first; the service's
//   certificate is not trusted by this browser, so it falls back to http),
//   pairs through the stand-in dialog, reads the virtual card, clears the
//   holder when the card is pulled out and reads it when put back.
// - Tabs: 8 tabs of the page follow the readers through one shared
//   stream; a tab closed hands the stream over; another tab reads at once.
//
// Runs beside a private pcscd (tests/with_pcscd.sh), in a network namespace
// of its own.
//
//   node public_origin_test.mjs --binary ORDIVEX --virtual-eid VIRTUAL_EID
//        --pages examples/web --out BUILD_DIR [--chromium CHROMIUM]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import {
  HOLDER_LAST_NAME, check, childLogs, countServiceData, failed, launchPublicChromium,
  makePageCertificate, runScenario, servePagesHttps, serviceTraffic, startCard, startService,
  stop, stopAll, testOptions, until,
} from "./harness.mjs";

const opts = testOptions({
  chromium: { type: "string", default: "/usr/bin/chromium" },
});

const PAGE_HOST = "desk.zentavolta.test";
const PAGE_PORT = 3443;
const ORIGIN = `https://${PAGE_HOST}:${PAGE_PORT}`;
const TOKEN_KEY = "ordivex.token";
const SERVICE_KEY = "ordivex.service";
const BLOCKED = "Le navigateur bloque l'accès de cette page aux applications de cet ordinateur";
const DISMISSED = "Le navigateur a demandé d'autoriser l'accès aux applications de cet ordinateur, sans réponse";
const NOT_RUNNING = "ne répond pas";

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "ordivex-public-"));
  const cert = makePageCertificate(tmp, [PAGE_HOST]);
  let card = await startCard(opts["virtual-eid"], tmp);
  const service = await startService(opts.binary, tmp, ORIGIN);
  const server = await servePagesHttps(PAGE_PORT, opts.pages, cert);
  countServiceData();
  const shot = (p, name) => p.screenshot({ path: path.join(opts.out, name), fullPage: true });

  const context = await launchPublicChromium(opts.chromium, path.join(tmp, "profile"),
                                             { host: PAGE_HOST, port: PAGE_PORT, crt: cert.crt });
  const page = await context.newPage();
  const browserSession = await context.newCDPSession(page);
  const setPermission = (setting) =>
    browserSession.send("Browser.setPermission",
                        { permission: { name: "loopback-network" }, setting, origin: ORIGIN });
  const textOf = (p, id) => p.evaluate((i) => document.getElementById(i).textContent, id);
  const waitText = (p, id, words, timeout = 20000) =>
    p.waitForFunction(([i, w]) => document.getElementById(i).textContent.includes(w), [id, words],
                      { timeout });

  try {
    // Refused: nothing reaches the service.
    await setPermission("denied");
    await page.goto(`${ORIGIN}/`);
    await waitText(page, "message", BLOCKED);
    check((await textOf(page, "service")).includes("bloqué par le navigateur"),
          "refused: the page says the browser blocks the service", await textOf(page, "service"));
    await page.click("#read");
    await waitText(page, "message", BLOCKED);
    check(!(await textOf(page, "message")).includes(NOT_RUNNING),
          "refused: a click still blames the browser, not the service",
          await textOf(page, "message"));
    check((await textOf(page, "message")).includes("paramètres du site"),
          "refused: the page says how to allow it in the site's settings");
    await shot(page, "public_origin_refused.png");
    check(JSON.stringify(serviceTraffic()) === JSON.stringify({ http: 0, tls: 0 }),
          "refused: nothing reached the service", JSON.stringify(serviceTraffic()));
    check(service.dialogsShown() === 0, "refused: no pairing window");

    // Not answered yet: nothing on load, a click asks (headless refuses).
    await setPermission("prompt");
    await page.reload();
    await waitText(page, "message", "le navigateur vous demandera d'autoriser");
    check((await textOf(page, "service")).includes("pas encore contacté"),
          "prompt: the page has not called the service", await textOf(page, "service"));
    check(JSON.stringify(serviceTraffic()) === JSON.stringify({ http: 0, tls: 0 }),
          "prompt: no call on load", JSON.stringify(serviceTraffic()));
    await shot(page, "public_origin_prompt.png");
    await page.click("#read");
    // Headless Chromium answers the prompt by itself: a refusal (denied)
    // gets the site-settings text, a prompt closed without an answer (still
    // "prompt") the text that asks to click again and allow.
    await page.waitForFunction(() => document.getElementById("message").className === "problem");
    const after = await page.evaluate(async () =>
      (await navigator.permissions.query({ name: "loopback-network" })).state);
    check((await textOf(page, "message")).includes(after === "denied" ? BLOCKED : DISMISSED),
          `prompt answered by the browser (${after}): the page says so`,
          await textOf(page, "message"));
    // The https try's TLS hello goes out before Chromium asks; no request.
    check(serviceTraffic().http === 0,
          "prompt refused by the browser: no request reached the service",
          JSON.stringify(serviceTraffic()));

    // Granted: https first, then http; pairing, reading, the events.
    await setPermission("granted");
    await page.reload();
    await page.waitForFunction(() => document.getElementById("service").className === "ok");
    check((await textOf(page, "service")).includes("Service ordivex 0.1.0 en marche."),
          "granted: the page finds the service", await textOf(page, "service"));
    check((await page.evaluate((k) => sessionStorage.getItem(k), SERVICE_KEY)) ===
              "http://127.0.0.1:8788",
          "granted: with the service's certificate untrusted, the page falls back to http");
    await page.click("#read");
    await waitText(page, "message", "Cette page doit d'abord être appairée");
    await until(() => service.dialogsShown() === 1, 10000, "the pairing window");
    service.answer(0);
    await waitText(page, "message", "Carte lue.");
    check((await page.evaluate(() =>
              document.querySelector('#eid dd[data-field="lastName"]').textContent)) ===
              HOLDER_LAST_NAME, "granted: the card is read");
    check((await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY)) === service.token,
          "granted: the page keeps the service's token");
    await shot(page, "public_origin_read.png");
    await waitText(page, "reader", "Carte dans le lecteur.");
    await stop(card);
    await page.waitForFunction(() => document.getElementById("holder").hidden &&
                                   document.getElementById("reader").textContent.includes(
                                       "Insérez la carte"));
    check(true, "events: the card pulled out clears the holder");
    card = await startCard(opts["virtual-eid"], tmp, "card-back");
    await waitText(page, "reader", "Carte dans le lecteur.");
    check((await textOf(page, "message")).includes("Carte lue."),
          "events: the card put back is read at once");

    // Seven more tabs follow the readers; one stream for all eight.
    const tabs = [page];
    for (let i = 0; i < 7; i += 1) {
      const tab = await context.newPage();
      await tab.goto(`${ORIGIN}/`);
      tabs.push(tab);
    }
    for (const tab of tabs) await waitText(tab, "reader", "Carte");
    const leaders = async () => {
      let n = 0;
      for (const tab of tabs) if (await tab.evaluate(() => window.ordivexWatch.leading)) n += 1;
      return n;
    };
    check(await leaders() === 1, "tabs: one tab of the eight holds the stream",
          String(await leaders()));
    // The tab holding the stream closed: another takes it. (Hidden tabs:
    // tabs_test.mjs hides them for real, in three engines.)
    const leader = tabs[(await Promise.all(tabs.map((t) => t.evaluate(() => window.ordivexWatch.leading))))
                            .indexOf(true)];
    await leader.close();
    const rest = tabs.filter((t) => t !== leader);
    // The permission was granted through the first tab's DevTools session,
    // which may have gone with it: granted again through another's.
    await (await context.newCDPSession(rest[0])).send("Browser.setPermission", {
      permission: { name: "loopback-network" }, setting: "granted", origin: ORIGIN,
    });
    const restLeaders = async () => {
      let n = 0;
      for (const tab of rest) if (await tab.evaluate(() => window.ordivexWatch.leading)) n += 1;
      return n;
    };
    await until(async () => await restLeaders() === 1, 10000, "another tab to take the stream");
    check(true, "tabs: a tab closed hands the stream to another");
    await stop(card);
    for (const tab of rest) await waitText(tab, "reader", "Insérez la carte");
    check(true, "tabs: the card pulled out reaches every tab through the shared stream");
    card = await startCard(opts["virtual-eid"], tmp, "card-third");
    for (const tab of rest) await waitText(tab, "message", "Carte lue.");
    check(true, "tabs: the card put back is shown in every tab");

    // Another tab reads the card at once beside the seven (the time from
    // insertion to the record in every tab: bench/tabs_bench.sh).
    const ninth = await context.newPage();
    await ninth.goto(`${ORIGIN}/`);
    await ninth.waitForFunction(() => document.getElementById("service").className === "ok");
    await ninth.click("#read");
    await waitText(ninth, "message", "Carte lue.", 15000);
    check(true, "tabs: another tab reads the card beside seven open ones");
    await shot(ninth, "public_origin_tabs.png");
  } finally {
    await context.close();
    server.close();
    await stopAll();
    if (failed()) for (const log of childLogs()) console.log(log);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

await runScenario(main);
