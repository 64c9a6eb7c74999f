// The example page in a real browser: headless Chromium pairs with the real
// service, reads a virtual eID card and shows the holder; a page from an
// origin the service does not allow reads nothing, because the browser
// withholds the replies; a stale token, a card gone and a stopped service
// are told to the person, and texts from the card stay text.
//
// Runs beside a private pcscd (tests/with_pcscd.sh), in a network namespace
// of its own, so the service uses its usual port 8788 and the page the
// allowed origin http://localhost:3000 without disturbing anything else.
//
//   node example_page_test.mjs --binary ORDIVEX --virtual-eid VIRTUAL_EID
//        --pages examples/web --out BUILD_DIR
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";

import { chromium } from "playwright-core";

const { values: opts } = parseArgs({
  options: {
    binary: { type: "string" },
    "virtual-eid": { type: "string" },
    pages: { type: "string" },
    out: { type: "string" },
    chromium: { type: "string", default: "/usr/bin/chromium" },
  },
});
for (const name of ["binary", "virtual-eid", "pages", "out"]) {
  if (!opts[name]) {
    console.error(`usage: --binary, --virtual-eid, --pages and --out are required (${name})`);
    process.exit(2);
  }
}

const SERVICE_PORT = 8788;
const ALLOWED = "http://localhost:3000";
const OTHER = "http://127.0.0.1:3001";
const TOKEN_KEY = "ordivex.token";

// The virtual card's default holder, as the page shows it.
const HOLDER = {
  lastName: "Lemaître",
  firstName: "Élise Anaïs",
  dateOfBirth: "1985-07-23",
  placeOfBirth: "Liège",
  gender: "féminin / female",
  nationality: "Belge",
  nationalNumber: "85072312351",
  street: "Rue de l'Église 12",
  postalCode: "4000",
  locality: "Liège",
  cardNumber: "592123456789",
  validityEnd: "2031-07-23",
};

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

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const children = [];
let failures = 0;

function check(ok, what, detail = "") {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}${!ok && detail ? `\n     ${detail}` : ""}`);
  if (!ok) failures += 1;
  return ok;
}

async function until(pred, limitMs, what) {
  const end = Date.now() + limitMs;
  for (;;) {
    if (await pred()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function start(program, args, env, name) {
  const child = spawn(program, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  child.stderrText = "";
  child.stderr.on("data", (d) => (child.stderrText += d));
  child.label = name;
  children.push(child);
  return child;
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await gone;
}

function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1");
    s.once("connect", () => (s.destroy(), resolve(true)));
    s.once("error", () => resolve(false));
  });
}

// The example page's two files, served from one port.
function servePages(port) {
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };
  const server = http.createServer((req, res) => {
    const name = req.url === "/" ? "index.html" : req.url.slice(1).split("?")[0];
    const file = path.join(opts.pages, path.basename(name));
    const type = types[path.extname(file)];
    if (!type || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(server)));
}

// A card file: one byte of tag, one of length, then the UTF-8 text.
function tlvFile(entries) {
  const parts = entries.map(([tag, text]) => {
    const value = Buffer.from(text, "utf8");
    return Buffer.concat([Buffer.from([tag, value.length]), value]);
  });
  return Buffer.concat(parts);
}

const lines = (file) =>
  fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").filter(Boolean) : [];

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "ordivex-browser-"));
  const home = path.join(tmp, "home");
  const bin = path.join(tmp, "bin");
  const ctl = path.join(tmp, "dialog");
  for (const d of [home, bin, ctl]) fs.mkdirSync(d);
  fs.writeFileSync(path.join(bin, "zenity"), FAKE_ZENITY, { mode: 0o755 });
  const cardLog = path.join(tmp, "card.log");
  const cardReady = path.join(tmp, "card.ready");
  const dialogsShown = () => fs.readdirSync(ctl).filter((f) => f.startsWith("shown.")).length;
  const answer = (code) => {
    fs.writeFileSync(path.join(ctl, "answer.tmp"), `${code}\n`);
    fs.renameSync(path.join(ctl, "answer.tmp"), path.join(ctl, "answer"));
  };

  let card = start(opts["virtual-eid"], ["--reader", "0", "--log", cardLog, "--ready", cardReady],
                     process.env, "virtual_eid");
  await until(() => fs.existsSync(cardReady), 15000, "the virtual card in the reader");

  const env = {
    HOME: home,
    PATH: `${bin}:/usr/bin:/bin`,
    TZ: "UTC",
    FAKE_DIALOG_DIR: ctl,
    ORDIVEX_PORT: String(SERVICE_PORT),
    ORDIVEX_ALLOWED_ORIGINS: ALLOWED,
  };
  for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
    if (process.env[name]) env[name] = process.env[name];
  }
  const service = start(opts.binary, [], env, "ordivex");
  await until(() => portOpen(SERVICE_PORT), 15000, "the service listening");
  const tokenFile = path.join(home, ".config", "zentavolta-ordivex", "token");
  const token = fs.readFileSync(tokenFile, "utf8");

  const servers = [await servePages(3000), await servePages(3001)];

  const profile = path.join(tmp, "chromium-profile");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: opts.chromium,
    headless: true, // --headless
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: 900, height: 760 },
  });
  context.setDefaultTimeout(20000);

  try {
    const page = await context.newPage();
    const text = (sel) => page.locator(sel).textContent();
    const messageHas = (p, words) =>
      p.waitForFunction((w) => document.getElementById("message").textContent.includes(w), words);
    const storedToken = (p) => p.evaluate((k) => sessionStorage.getItem(k), TOKEN_KEY);

    // The page finds the service.
    await page.goto(`${ALLOWED}/`);
    await page.waitForFunction(() => document.getElementById("service").className === "ok");
    check((await text("#service")).includes("Service ordivex 0.1.0 en marche, appairage requis."),
          "the page shows the service's health", await text("#service"));

    // Pairing refused in the dialog: the service's words are shown.
    answer(1);
    await page.click("#pair");
    await messageHas(page, "autorisation refusée");
    check((await storedToken(page)) === null, "no token is kept after a refused pairing");
    check(lines(path.join(ctl, "args.0")).includes(
              `--text=${ALLOWED} souhaite lire la carte d'identité insérée dans votre lecteur.`),
          "the dialog names the page's origin", lines(path.join(ctl, "args.0")).join(" | "));

    // Two pairings at once, from two tabs: the second is told to wait.
    const second = await context.newPage();
    await second.goto(`${ALLOWED}/`);
    await page.click("#pair");
    await until(() => dialogsShown() === 2, 10000, "the second dialog");
    await second.click("#pair");
    await messageHas(second, "une demande d'autorisation est déjà en cours");
    check(dialogsShown() === 2, "no dialog is shown for a pairing while one is open");
    await second.close();

    // Approved: the page keeps the service's token for this tab.
    answer(0);
    await messageHas(page, "Page appairée");
    check((await storedToken(page)) === token, "the page keeps the token from the service");

    // The card is read and every field shown, accents included.
    await page.click("#read");
    await messageHas(page, "Carte lue.");
    const shown = await page.$$eval("#eid dd", (dds) =>
      Object.fromEntries(dds.map((dd) => [dd.dataset.field, dd.textContent])));
    check(JSON.stringify(shown) === JSON.stringify(HOLDER), "the holder's fields are shown in order",
          JSON.stringify(shown));
    check((await page.locator("#eid dt").count()) === 12, "each field has its label");
    const screenshot = path.join(opts.out, "example_page.png");
    await page.screenshot({ path: screenshot, fullPage: true });
    console.log(`     screenshot: ${screenshot}`);
    // The page follows the reader through GET /events: the card taken out
    // clears the holder at once, the card put back is read without a click.
    check((await text("#reader")).includes("Carte présente"),
          "the page sees the card that was already in", await text("#reader"));
    await stop(card);
    await page.waitForFunction(() => document.getElementById("eid").hidden &&
                                   document.getElementById("reader").textContent.includes(
                                       "Insérez la carte"),
                               null, { timeout: 5000 });
    check((await page.locator("#eid dd").count()) === 0, "the holder is cleared on removal");
    check((await text("#message")).includes("Carte retirée."), "the page says the card went",
          await text("#message"));
    const removedShot = path.join(opts.out, "example_page_card_removed.png");
    await page.screenshot({ path: removedShot, fullPage: true });
    console.log(`     screenshot: ${removedShot}`);
    const clicksBefore = lines(cardLog).length;
    const cardBackReady = path.join(tmp, "card-back.ready");
    // Every text the reader line shows from now on.
    await page.evaluate(() => {
      window.readerTexts = [];
      const line = document.getElementById("reader");
      new MutationObserver(() => window.readerTexts.push(line.textContent))
          .observe(line, { childList: true, subtree: true, characterData: true });
    });
    card = start(opts["virtual-eid"], ["--reader", "0", "--log", cardLog, "--ready", cardBackReady],
                 process.env, "virtual_eid put back");
    await page.waitForFunction(
        () => document.getElementById("reader").textContent.includes("Carte dans le lecteur."),
        null, { timeout: 10000 });
    check((await page.evaluate(() => window.readerTexts))
              .some((t) => t.includes("Carte insérée, lecture…")),
          "the page says the card is being read", await page.evaluate(() => window.readerTexts));
    check((await text("#message")).includes("Carte lue."), "the read ends well",
          await text("#message"));
    const again = await page.$$eval("#eid dd", (dds) =>
      Object.fromEntries(dds.map((dd) => [dd.dataset.field, dd.textContent])));
    check(JSON.stringify(again) === JSON.stringify(HOLDER), "the card put back is read at once",
          JSON.stringify(again));
    check(lines(cardLog).length > clicksBefore, "the card put back went through the reader");
    const insertedShot = path.join(opts.out, "example_page_card_inserted.png");
    await page.screenshot({ path: insertedShot, fullPage: true });
    console.log(`     screenshot: ${insertedShot}`);

    const readsSoFar = lines(cardLog).length;
    check(readsSoFar > 0, "the card was read through the reader");

    // A stale token: refused, dropped, and pairing offered again.
    await page.evaluate((k) => sessionStorage.setItem(k, "0".repeat(48)), TOKEN_KEY);
    await page.click("#read");
    await messageHas(page, "invalid or missing token");
    check((await storedToken(page)) === null, "the stale token is dropped");
    check(await page.locator("#eid").isHidden(), "no holder data stays on the page");
    check((await text("#pairing")).includes("n'est pas appairée"), "the page says it is not paired");
    check(await page.evaluate(() => document.activeElement.id === "pair"), "pairing is offered");
    check(lines(cardLog).length === readsSoFar, "the card is not touched for a stale token");
    await page.screenshot({ path: path.join(opts.out, "example_page_stale_token.png") });

    // A page from an origin that is not allowed: the browser itself blocks
    // every reply, even with the right token in hand.
    const other = await context.newPage();
    const consoleErrors = [];
    other.on("console", (m) => m.type() === "error" && consoleErrors.push(m.text()));
    await other.goto(`${OTHER}/`);
    await messageHas(other, "ne répond pas");
    check((await other.locator("#service").textContent()).includes("injoignable"),
          "the other origin sees no service");
    const attempts = await other.evaluate(async ({ url, bearer }) => {
      const outcome = async (p) => p.then((r) => `status ${r.status}`, (e) => e.name);
      return {
        eid: await outcome(fetch(`${url}/eid`, { headers: { Authorization: `Bearer ${bearer}` } })),
        pair: await outcome(fetch(`${url}/pair`, { method: "POST" })),
        health: await outcome(fetch(`${url}/health`)),
      };
    }, { url: `http://127.0.0.1:${SERVICE_PORT}`, bearer: token });
    check(attempts.eid === "TypeError" && attempts.pair === "TypeError" &&
              attempts.health === "TypeError",
          "every fetch from the other origin fails", JSON.stringify(attempts));
    check(consoleErrors.some((e) => e.includes("blocked by CORS policy")),
          "the browser reports the CORS block", consoleErrors.join(" | "));
    await other.click("#read");
    await messageHas(other, "ne répond pas");
    await other.screenshot({ path: path.join(opts.out, "example_page_other_origin.png") });
    check(dialogsShown() === 2, "no dialog is shown for the other origin");
    check(lines(cardLog).length === readsSoFar, "the card is not touched for the other origin");
    await other.close();

    // Paired again, but the card is pulled out: the service's words. Read
    // before the reader has noticed, the card cannot be read; after, no card
    // is found within 9 s.
    answer(0);
    await page.click("#pair");
    await messageHas(page, "Page appairée");
    await stop(card);
    await page.click("#read");
    await page.waitForFunction(() => document.getElementById("message").className === "problem",
                               null, { timeout: 30000 });
    const cardGone = await text("#message");
    check(cardGone.includes("La carte n'a pas pu être lue.") &&
              ["« lecture de la carte impossible »", "« aucune carte lue (lecteur/carte absent ?) »"]
                  .some((words) => cardGone.includes(words)),
          "a read without the card shows the service's words", cardGone);

    // A card whose texts look like markup: shown as text, never run.
    const markup = {
      lastName: "<b>Lemaître</b>",
      firstName: `<img src=x onerror="document.title='injected'">`,
    };
    const identity = path.join(tmp, "identity");
    fs.writeFileSync(identity, tlvFile([[6, "85072312351"], [7, markup.lastName],
                                        [8, markup.firstName]]));
    const markupReady = path.join(tmp, "markup.ready");
    start(opts["virtual-eid"], ["--reader", "1", "--identity", identity, "--ready", markupReady],
          process.env, "virtual_eid with markup");
    await until(() => fs.existsSync(markupReady), 15000, "the second virtual card in the reader");
    await page.click("#read");
    await messageHas(page, "Carte lue.");
    const asShown = await page.evaluate(() => ({
      lastName: document.querySelector('#eid dd[data-field="lastName"]').textContent,
      firstName: document.querySelector('#eid dd[data-field="firstName"]').textContent,
      elements: document.querySelectorAll("#eid b, #eid img").length,
      title: document.title,
    }));
    check(asShown.lastName === markup.lastName && asShown.firstName === markup.firstName &&
              asShown.elements === 0 && asShown.title !== "injected",
          "texts from the card are shown as text", JSON.stringify(asShown));

    // The service stopped: a clear message, the token kept.
    await stop(service);
    await page.click("#read");
    await messageHas(page, "ne répond pas");
    check((await storedToken(page)) === token, "the token is kept while the service is away");
  } finally {
    await context.close();
    for (const s of servers) s.close();
    for (const c of children) await stop(c);
    if (failures) {
      for (const c of children) if (c.stderrText) console.log(`--- ${c.label}:\n${c.stderrText}`);
    }
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

try {
  await main();
} catch (e) {
  check(false, "the scenario ran to its end", e.stack || String(e));
}
console.log(`${failures === 0 ? "passed" : `${failures} check(s) failed`}`);
process.exit(failures === 0 ? 0 : 1);
