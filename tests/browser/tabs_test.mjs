// The example page in 8 windows of one engine (Chromium, Firefox ESR or
// WebKitGTK) from a public https origin, as the desks use it:
//
// - one pairing window for the 8 (the first read pairs, the others take
//   the token) and one card read per insertion for all of them (the
//   virtual card's log counts the reads), the record shown in every window;
// - a really hidden tab (another tab in front of it in its window, its
//   document.visibilityState "hidden"): its holder leaves the screen, the
//   card is taken out meanwhile, and shown again it shows no holder;
// - the loopback permission blocked (Chromium, Firefox): the page says the
//   browser blocks it and how to allow it, never that the service is down;
//   not answered yet: the page calls nothing on load and says a click will
//   make the browser ask.
//
// The service's certificate: Chromium trusts it through `ordivex install`'s
// entry in the user's NSS database, and must use https alone; Firefox does
// not (its own database), and falls back to plain http; WebKit trusts it
// through the system bundle covered in this test's mount namespace.
//
// Runs beside a private pcscd (tests/with_pcscd.sh), in a network namespace
// of its own.
//
//   node tabs_test.mjs --engine chromium|firefox|webkit --binary ORDIVEX
//        --virtual-eid VIRTUAL_EID --pages examples/web --out BUILD_DIR
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { chromiumEngine, firefoxEngine, webkitEngine } from "./engines.mjs";
import {
  HOLDER_LAST_NAME, check, childLogs, countServiceData, failed, makeCaPageCertificate,
  recordReads, servePagesHttps, serviceTraffic, spkiHash, startCard, startService, stop, stopAll,
  runScenario, testOptions, until,
} from "./harness.mjs";

const opts = testOptions({ engine: { type: "string", default: "chromium" } });
const ENGINE = opts.engine;
const TABS = 8;
// WebKitGTK's network process finds no host name in a network namespace
// with loopback alone; the others map the public name to 127.0.0.1.
const PAGE_HOST = ENGINE === "webkit" ? "127.0.0.1" : "desk.zentavolta.test";
const PAGE_PORT = 3443;
const ORIGIN = `https://${PAGE_HOST}:${PAGE_PORT}`;
const SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
const BLOCKED = "Le navigateur bloque l'accès de cette page aux applications de cet ordinateur";
const LIMIT = 30000; // every wait on a condition: generous, for a busy machine

// An X display of its own for WebKit: Xvfb picks a free number. -noreset:
// a server that resets once its last client has gone refuses the clients
// that connect meanwhile.
async function startDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                              "-noreset"],
                     { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  let text = "";
  xvfb.stdio[3].on("data", (d) => (text += d));
  await until(() => text.includes("\n"), 15000, "the Xvfb display");
  return { xvfb, display: `:${text.trim()}` };
}

async function launch(tmp, cert, service) {
  if (ENGINE === "chromium") {
    // `ordivex install` trusts the service's certificate in the user's NSS
    // database, which Chromium reads from its HOME.
    const line = execFileSync(opts.binary, ["install"], {
      env: { HOME: path.dirname(path.dirname(service.configDir)), PATH: "/usr/bin:/bin" },
      encoding: "utf8",
    });
    console.log(`     ordivex install: ${line.trim().split("\n").join(" / ")}`);
    return chromiumEngine({
      profile: path.join(tmp, "profile"),
      env: { ...process.env, HOME: path.dirname(path.dirname(service.configDir)) },
      args: [
        `--host-resolver-rules=MAP ${PAGE_HOST} 127.0.0.1`,
        `--ip-address-space-overrides=127.0.0.1:${PAGE_PORT}=public`,
        `--ignore-certificate-errors-spki-list=${spkiHash(cert.crt)}`,
        "--lang=fr-BE",
        "--accept-lang=fr-BE,fr",
      ],
    });
  }
  if (ENGINE === "firefox") {
    return firefoxEngine({
      profile: path.join(tmp, "profile"),
      env: { ...process.env, HOME: tmp, MOZ_HEADLESS: "1" },
      caCertificate: cert.ca,
      prefs: {
        "network.dns.localDomains": PAGE_HOST,
        // The page's server counts as a public address, like the real site.
        "network.lna.address_space.public.override": `127.0.0.1:${PAGE_PORT}`,
        "network.lna.enabled": true,
        "network.lna.blocking": true,
        "intl.accept_languages": "fr-BE, fr",
      },
    });
  }
  const { xvfb, display } = await startDisplay();
  const trusted = [fs.readFileSync(SYSTEM_BUNDLE, "utf8"), fs.readFileSync(cert.ca, "utf8"),
                   fs.readFileSync(path.join(service.configDir, "loopback.crt"), "utf8")];
  const copy = path.join(tmp, "bundle.crt");
  fs.writeFileSync(copy, trusted.join("\n"));
  execFileSync("mount", ["--bind", copy, SYSTEM_BUNDLE]);
  const engine = await webkitEngine({
    env: { ...process.env, DISPLAY: display,
           // Root in a container: WebKit's bubblewrap sandbox cannot start.
           WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1", WEBKIT_DISABLE_COMPOSITING_MODE: "1",
           LIBGL_ALWAYS_SOFTWARE: "1" },
  });
  const close = engine.close;
  engine.close = async () => {
    await close();
    xvfb.kill("SIGTERM");
    execFileSync("umount", [SYSTEM_BUNDLE]);
  };
  return engine;
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), `ordivex-tabs-${ENGINE}-`));
  const cert = makeCaPageCertificate(tmp, [PAGE_HOST]);
  const logs = [];
  const insert = async () => {
    const name = `card${logs.length}`;
    logs.push(path.join(tmp, `${name}.log`));
    return startCard(opts["virtual-eid"], tmp, name);
  };
  const reads = () => logs.reduce((n, log) => n + recordReads(log), 0);
  let card = await insert();
  const service = await startService(opts.binary, tmp, ORIGIN);
  const server = await servePagesHttps(PAGE_PORT, opts.pages, cert);
  countServiceData();
  const engine = await launch(tmp, cert, service);
  const text = (w, id) => engine.run(w, (i) => document.getElementById(i).textContent, id);
  const waitText = (w, id, words, what) =>
    until(async () => (await text(w, id)).includes(words), LIMIT, `${what}: "${words}" in #${id}`)
        .catch(async (e) => {
          throw new Error(`${e.message}; #service: ${await text(w, "service")}; #message: ` +
                          `${await text(w, "message")}; #reader: ${await text(w, "reader")}`);
        });
  const holderShown = (w) => engine.run(w, () => !document.getElementById("holder").hidden);
  const lastName = (w) => engine.run(w, () =>
    document.querySelector('#eid dd[data-field="lastName"]')?.textContent ?? null);

  try {
    // The permission granted (Firefox sets it for the page in front), then
    // the page loaded again with it.
    const windows = [await engine.open(`${ORIGIN}/`)];
    if (ENGINE !== "webkit") {
      await engine.setPermission(ORIGIN, "granted");
      await engine.reload(windows[0]);
    }
    while (windows.length < TABS) windows.push(await engine.open(`${ORIGIN}/`));
    for (const w of windows) {
      await until(async () => (await engine.run(w, () =>
        document.getElementById("service").className)) === "ok", LIMIT, "the service found");
    }
    check(true, `${ENGINE}: ${TABS} windows of the page found the service`);
    const base = await engine.run(windows[0], () => sessionStorage.getItem("ordivex.service"));
    const expected = ENGINE === "firefox" ? "http://127.0.0.1:8788" : "https://127.0.0.1:8788";
    check(base === expected, `${ENGINE}: the page uses ${expected}`, base);

    // The first read pairs: one window for all 8, which take its token.
    await engine.run(windows[0], () => document.getElementById("read").click());
    await until(() => service.dialogsShown() === 1, LIMIT, "the pairing window");
    service.answer(0);
    await waitText(windows[0], "message", "Carte lue.", "the first read");
    for (const w of windows.slice(1)) {
      await waitText(w, "pairing", "Cette page est appairée.", "the pairing in another window");
    }
    check(service.dialogsShown() === 1, `${ENGINE}: one pairing window for ${TABS} windows`,
          String(service.dialogsShown()));

    // A card put in: read once, shown in every window.
    await stop(card);
    for (const w of windows) await waitText(w, "reader", "Insérez la carte", "the card out");
    check((await Promise.all(windows.map(holderShown))).every((s) => !s),
          `${ENGINE}: the card out takes the holder off every window`);
    const before = reads();
    card = await insert();
    for (const w of windows) await until(async () => (await lastName(w)) === HOLDER_LAST_NAME,
                                         LIMIT, "the holder in every window");
    check(reads() === before + 1, `${ENGINE}: one read of the card for ${TABS} windows`,
          `${reads() - before} reads`);
    for (const w of windows) await waitText(w, "reader", "Carte dans le lecteur.", "the reader line");
    check(true, `${ENGINE}: the reader line agrees with the holder in every window`);

    // A really hidden tab: another tab in front of it in its window. Its
    // holder leaves the screen; the card goes out meanwhile; shown again, it
    // shows no holder. (WebKit: the page in a tab behind a blank one from
    // the start, shown when the blank one closes.)
    const watchShown = () => {
      window.testSeen = { states: [], holderWhenShown: null };
      document.addEventListener("visibilitychange", () => {
        window.testSeen.states.push(document.visibilityState);
        if (document.visibilityState === "visible") {
          window.testSeen.holderWhenShown = !document.getElementById("holder").hidden;
        }
      });
    };
    let hidden;
    let blank = null;
    if (engine.tabsOpenBehind) {
      blank = await engine.open("about:blank");
      hidden = await engine.tab(`${ORIGIN}/`);
      await waitText(hidden, "pairing", "Cette page est appairée.", "the tab behind");
      await engine.run(hidden, watchShown);
    } else {
      hidden = windows[TABS - 1];
      await engine.run(hidden, watchShown);
      await engine.tab("about:blank");
    }
    await until(async () => (await engine.run(hidden, () => document.visibilityState)) === "hidden",
                LIMIT, "the tab behind hidden");
    check(!(await holderShown(hidden)), `${ENGINE}: a hidden tab shows no holder`);
    await stop(card);
    for (const w of windows.filter((w) => w !== hidden)) {
      await waitText(w, "reader", "Insérez la carte", "the card out beside the hidden tab");
    }
    if (blank !== null) await engine.closeTab(blank);
    else await engine.show(hidden);
    await until(async () => (await engine.run(hidden, () => document.visibilityState)) === "visible",
                LIMIT, "the tab shown again");
    await waitText(hidden, "reader", "Insérez la carte", "the hidden tab shown again");
    const seen = await engine.run(hidden, () => window.testSeen);
    check(seen.states.includes("visible") && seen.holderWhenShown === false &&
              !(await holderShown(hidden)),
          `${ENGINE}: a tab hidden while its card went out shows no holder when shown again`,
          JSON.stringify(seen));
    const afterHidden = reads();
    card = await insert();
    for (const w of windows) await until(async () => (await lastName(w)) === HOLDER_LAST_NAME,
                                         LIMIT, "the holder in every window again");
    if (blank !== null) {
      await until(async () => (await lastName(hidden)) === HOLDER_LAST_NAME, LIMIT,
                  "the holder in the tab shown again");
    }
    check(reads() === afterHidden + 1,
          `${ENGINE}: the card put back is read once for every window`,
          `${reads() - afterHidden} reads`);

    if (ENGINE === "chromium") {
      check(serviceTraffic().http === 0, "chromium: the certificate trusted, not one plain request",
            JSON.stringify(serviceTraffic()));
    }

    // The permission blocked: the browser is blamed, never the service.
    if (ENGINE !== "webkit") {
      await engine.show(windows[0]);
      await engine.setPermission(ORIGIN, "denied");
      await engine.reload(windows[0]);
      await waitText(windows[0], "message", BLOCKED, "the permission blocked");
      const message = await text(windows[0], "message");
      check(message.includes("paramètres du site") && !message.includes("ne répond pas"),
            `${ENGINE}: blocked, the page says how to allow it`, message);
      // Not answered yet: nothing on load; a click will make the browser ask.
      await engine.setPermission(ORIGIN, "prompt");
      await engine.reload(windows[0]);
      await waitText(windows[0], "message", "le navigateur vous demandera d'autoriser",
                     "the permission not answered yet");
      check((await text(windows[0], "service")).includes("pas encore contacté"),
            `${ENGINE}: not answered yet, the page calls nothing on load`,
            await text(windows[0], "service"));
    }
  } finally {
    await engine.close().catch((e) => console.log(`     closing the browser: ${e}`));
    server.close();
    await stopAll();
    if (failed()) {
      for (const log of childLogs()) console.log(log);
      console.log(`--- ${ENGINE}:\n${engine.log().slice(-4000)}`);
    }
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

await runScenario(main);
