// The example page in a real browser: headless Chromium pairs with the real
// service, reads a virtual eID card and shows the holder with the photo
// beside; a read before
// pairing pairs first; the holder leaves the screen with "Effacer", with the
// token, and when a pairing or a read starts; a page from an origin the
// service does not allow reads nothing, because the browser withholds the
// replies; a refused pairing, a stale token, a card pulled out and a stopped
// service are told to the person in words for the desk, and texts from the
// card stay text.
//
// Runs beside a private pcscd (tests/with_pcscd.sh), in a network namespace
// of its own, so the service uses its usual port 8788 and the page the
// allowed origin http://localhost:3000 without disturbing anything else.
//
//   node example_page_test.mjs --binary ORDIVEX --virtual-eid VIRTUAL_EID
//        --pages examples/web --out BUILD_DIR
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

import { chromium } from "playwright-core";

import {
  PHOTO, SERVICE_PORT, check, childLogs, failed, sleep, start, startCard, startService, stopAll,
  runScenario, stop, testOptions, until,
} from "./harness.mjs";

const opts = testOptions({ chromium: { type: "string", default: "/usr/bin/chromium" } });

const ALLOWED = "http://localhost:3000";
const OTHER = "http://127.0.0.1:3001";
const TOKEN_KEY = "ordivex.token";
// The virtual card's default holder, as the page shows it.
const HOLDER = {
  lastName: "Lemaître",
  firstName: "Élise Anaïs",
  dateOfBirth: "23/07/1985",
  placeOfBirth: "Liège",
  gender: "féminin",
  nationality: "Belge",
  nationalNumber: "85072312351",
  street: "Rue de l'Église 12",
  postalCode: "4000",
  locality: "Liège",
  cardNumber: "592123456789",
  validityEnd: "23/07/2031",
};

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
  // The stand-in zenity's folder, as startService makes it, and startCard's
  // log of the card's commands.
  const ctl = path.join(tmp, "dialog");
  const cardLog = path.join(tmp, "card.log");

  let card = await startCard(opts["virtual-eid"], tmp);

  const started = await startService(opts.binary, tmp, ALLOWED);
  const { process: service, token, dialogsShown, answer } = started;

  const servers = [await servePages(3000), await servePages(3001)];

  const profile = path.join(tmp, "chromium-profile");
  const launchOptions = {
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
  };
  // A French-speaking desk; a Dutch-speaking one further on.
  const context = await chromium.launchPersistentContext(profile,
                                                         { ...launchOptions, locale: "fr-BE" });
  context.setDefaultTimeout(20000);

  try {
    const page = await context.newPage();
    const text = (sel) => page.locator(sel).textContent();
    const messageHas = (p, words) =>
      p.waitForFunction((w) => document.getElementById("message").textContent.includes(w), words);
    const storedToken = (p) => p.evaluate((k) => localStorage.getItem(k), TOKEN_KEY);

    // The texts for the person at the desk: no status code, no token, no
    // pcscd. Gathered along the way, checked at the end.
    const deskFaults = [];
    const noteDeskTexts = async (p, when) => {
      const texts = await p.evaluate(() =>
        ["service", "pairing", "message", "pair", "read", "forget", "clear"].map(
          (id) => document.getElementById(id).textContent));
      for (const t of texts) {
        if (/token|jeton|pcscd|pc\/sc|http\b|\b[1-5]\d\d\b/i.test(t)) deskFaults.push(`${when}: ${t}`);
      }
    };
    const holderShown = async (p) =>
      !(await p.locator("#holder").isHidden()) || (await p.locator("#eid dd").count()) > 0;

    // The page finds the service.
    await page.goto(`${ALLOWED}/`);
    await page.waitForFunction(() => document.getElementById("service").className === "ok");
    check((await text("#service")).includes("Service ordivex 0.1.0 en marche."),
          "the page shows the service's health", await text("#service"));
    check(!(await holderShown(page)), "no holder is shown before a read");

    // Pairing refused in the dialog.
    answer(1);
    await page.click("#pair");
    await messageHas(page, "Appairage refusé");
    check((await storedToken(page)) === null, "no token is kept after a refused pairing");
    check(lines(path.join(ctl, "args.0")).includes(
              `--text=${ALLOWED} souhaite lire la carte d'identité insérée dans votre lecteur.`),
          "the dialog names the page's origin", lines(path.join(ctl, "args.0")).join(" | "));
    await noteDeskTexts(page, "refused pairing");

    // Two tabs pairing at once: one window for the origin; the second tab
    // waits for it and takes its token.
    const second = await context.newPage();
    await second.goto(`${ALLOWED}/`);
    await page.click("#pair");
    await until(() => dialogsShown() === 2, 10000, "the second dialog");
    await second.click("#pair");
    await messageHas(second, "Confirmez l'appairage");
    check((await text("#message")).includes("derrière le navigateur"),
          "the page says where the window may be", await text("#message"));
    answer(0);
    await messageHas(page, "Page appairée");
    await messageHas(second, "Page appairée").catch(async (e) => {
      throw new Error(`${e.message}: the second tab says "${await second.locator("#message")
          .textContent()}", ${dialogsShown()} windows shown`);
    });
    check(dialogsShown() === 2, "one window for both tabs of the origin");
    check((await storedToken(page)) === token && (await storedToken(second)) === token,
          "both tabs keep the token from the service");
    await noteDeskTexts(second, "pairing in two tabs");
    await second.close();

    // The card is read and every field shown, accents included, dates as
    // 23/07/1985 with the ISO date kept in the <time> element.
    await page.click("#read");
    await messageHas(page, "Carte lue.");
    const shown = await page.$$eval("#eid dd", (dds) =>
      Object.fromEntries(dds.map((dd) => [dd.dataset.field, dd.textContent])));
    check(JSON.stringify(shown) === JSON.stringify(HOLDER), "the holder's fields are shown in order",
          JSON.stringify(shown));
    check((await page.locator("#eid dt").count()) === 12, "each field has its label");
    const isoDates = await page.$$eval("#eid time", (ts) => ts.map((t) => t.dateTime));
    check(JSON.stringify(isoDates) === JSON.stringify(["1985-07-23", "2031-07-23"]),
          "the dates keep their ISO form", JSON.stringify(isoDates));
    // The photo beside the holder: the card's bytes, from a blob: URL.
    const photo = await page.evaluate(async () => {
      const img = document.getElementById("photo");
      const dl = document.getElementById("eid").getBoundingClientRect();
      const box = img.getBoundingClientRect();
      const bytes = img.src.startsWith("blob:")
        ? Array.from(new Uint8Array(await (await fetch(img.src)).arrayBuffer())) : [];
      return { hidden: img.hidden, src: img.src.slice(0, 5), width: img.naturalWidth,
               beside: box.right <= dl.left && box.top < dl.bottom && dl.top < box.bottom,
               bytes };
    });
    check(!photo.hidden && photo.src === "blob:" && photo.width > 0,
          "the holder's photo is shown from a blob: URL", JSON.stringify({ ...photo, bytes: 0 }));
    check(Buffer.from(photo.bytes).equals(fs.readFileSync(PHOTO)), "the photo is the card's");
    check(photo.beside, "the photo stands beside the holder's data");
    await noteDeskTexts(page, "card read");
    const screenshot = path.join(opts.out, "example_page.png");
    await page.screenshot({ path: screenshot, fullPage: true });
    console.log(`     screenshot: ${screenshot}`);
    // The page follows the reader through GET /events: the card taken out
    // clears the holder at once, the card put back is read without a click.
    // A browser whose language is Dutch (Belgium): the page speaks Dutch,
    // pairs and reads the same card; dates stay dd/mm/yyyy.
    {
      const nlContext = await chromium.launchPersistentContext(
          path.join(tmp, "chromium-profile-nl"), { ...launchOptions, locale: "nl-BE" });
      nlContext.setDefaultTimeout(20000);
      try {
        const nl = await nlContext.newPage();
        await nl.goto(`${ALLOWED}/`);
        await nl.waitForFunction(() => document.getElementById("service").className === "ok");
        const nlTexts = async () => nl.evaluate(() => ({
          languages: navigator.languages.join(","),
          lang: document.documentElement.lang,
          title: document.title,
          heading: document.querySelector("h1").textContent,
          service: document.getElementById("service").textContent,
          pairing: document.getElementById("pairing").textContent,
          buttons: ["pair", "read", "forget", "clear"].map((id) => document.getElementById(id).textContent),
        }));
        const before = await nlTexts();
        const expected = {
          languages: before.languages,
          lang: "nl",
          title: "ordivex — de identiteitskaart lezen",
          heading: "De identiteitskaart lezen",
          service: "ordivex-dienst 0.1.0 actief.",
          pairing: "Deze pagina is niet gekoppeld.",
          buttons: ["Deze pagina koppelen", "Kaart lezen", "Koppeling vergeten", "Wissen"],
        };
        check(before.languages.startsWith("nl-BE") && JSON.stringify(before) === JSON.stringify(expected),
              "a Dutch browser gets the page in Dutch", JSON.stringify(before));
        const nlMessageHas = (words) =>
          nl.waitForFunction((w) => document.getElementById("message").textContent.includes(w), words);
        // A read before pairing pairs first, in Dutch.
        const shownBefore = dialogsShown();
        await nl.click("#read");
        await nlMessageHas("Deze pagina moet eerst gekoppeld worden");
        await until(() => dialogsShown() === shownBefore + 1, 10000, "the Dutch page's dialog");
        answer(0);
        await nlMessageHas("Kaart gelezen.");
        const nlHolder = await nl.$$eval("#eid dt, #eid dd", (es) => es.map((e) => e.textContent));
        check(nlHolder.slice(0, 10).join("|") ===
                  "Naam|Lemaître|Voornamen|Élise Anaïs|Geboortedatum|23/07/1985|Geboorteplaats|Liège|" +
                  "Geslacht|vrouwelijk",
              "the holder's labels in Dutch, the dates as dd/mm/yyyy", nlHolder.join("|"));
        check(nlHolder.includes("Geldig tot") && nlHolder.includes("23/07/2031"),
              "the end of validity in Dutch, as dd/mm/yyyy", nlHolder.join("|"));
        check((await nl.locator("#pairing").textContent()) === "Deze pagina is gekoppeld.",
              "the Dutch page says it is paired");
        await noteDeskTexts(nl, "Dutch page");
        await nl.screenshot({ path: path.join(opts.out, "example_page_nl.png"), fullPage: true });
      } finally {
        await nlContext.close();
      }
    }
    check((await text("#reader")).includes("Carte dans le lecteur."),
          "the reader line agrees with the holder shown", await text("#reader"));
    await stop(card);
    await page.waitForFunction(() => document.getElementById("holder").hidden &&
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
    card = start(opts["virtual-eid"], ["--reader", "0", "--log", cardLog, "--ready", cardBackReady,
                                       "--file", `3F00DF014035=${PHOTO}`],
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

    // "Effacer" takes the holder off the screen.
    await page.click("#clear");
    check(!(await holderShown(page)), "no holder is left after \"Effacer\"");
    check(await page.evaluate(() => document.getElementById("photo").hidden &&
                                    !document.getElementById("photo").hasAttribute("src")),
          "no photo is left after \"Effacer\"");
    check((await storedToken(page)) === token, "clearing keeps the pairing");

    // Forgetting the pairing takes the holder along.
    await page.click("#read");
    await messageHas(page, "Carte lue.");
    check(await holderShown(page), "a second read shows the holder again");
    await page.click("#forget");
    check(!(await holderShown(page)), "no holder is left after forgetting the token");
    check((await storedToken(page)) === null, "the token is forgotten");

    // A read before pairing pairs first, then reads.
    let dialogs = dialogsShown();
    const readsBeforePairing = lines(cardLog).length;
    await page.click("#read");
    await until(() => dialogsShown() === dialogs + 1, 10000, "the dialog of the read");
    await messageHas(page, "Cette page doit d'abord être appairée");
    await noteDeskTexts(page, "read before pairing");
    await page.screenshot({ path: path.join(opts.out, "example_page_read_before_pairing.png") });
    check(lines(cardLog).length === readsBeforePairing,
          "the card is not touched before the pairing is approved");
    answer(0);
    await messageHas(page, "Carte lue.");
    check((await storedToken(page)) === token && await holderShown(page),
          "the read before pairing pairs, then shows the holder");

    // Pairing again, refused, right after a read: no holder is left.
    dialogs = dialogsShown();
    await page.click("#pair");
    await until(() => dialogsShown() === dialogs + 1, 10000, "the dialog of the new pairing");
    check(!(await holderShown(page)), "the holder goes when a pairing starts");
    answer(1);
    await messageHas(page, "Appairage refusé");
    check(!(await holderShown(page)), "no holder is left after a refused pairing");
    await page.screenshot({ path: path.join(opts.out, "example_page_refused_after_read.png"),
                            fullPage: true });

    // A stale token: refused, dropped, and pairing offered again.
    await page.click("#read");
    await messageHas(page, "Carte lue.");
    const readsBeforeStale = lines(cardLog).length;
    await page.evaluate((k) => localStorage.setItem(k, "0".repeat(48)), TOKEN_KEY);
    await page.click("#read");
    await messageHas(page, "n'est plus appairée");
    check((await storedToken(page)) === null, "the stale token is dropped");
    check(!(await holderShown(page)), "no holder data stays on the page");
    check((await text("#pairing")).includes("n'est pas appairée"), "the page says it is not paired");
    check(await page.evaluate(() => document.activeElement.id === "pair"), "pairing is offered");
    check(lines(cardLog).length === readsBeforeStale, "the card is not touched for a stale token");
    await noteDeskTexts(page, "stale token");
    await page.screenshot({ path: path.join(opts.out, "example_page_stale_token.png") });

    // A page from an origin that is not allowed: the browser itself blocks
    // every reply, even with the right token in hand.
    dialogs = dialogsShown();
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
    await noteDeskTexts(other, "other origin");
    await other.screenshot({ path: path.join(opts.out, "example_page_other_origin.png") });
    check(dialogsShown() === dialogs, "no dialog is shown for the other origin");
    check(lines(cardLog).length === readsBeforeStale,
          "the card is not touched for the other origin");
    await other.close();

    // Paired again; the card is read, then pulled out. Once the reader has
    // seen it go (pcscd looks every 400 ms), the next read finds no card
    // within its 9 s and says so; the previous holder is gone.
    answer(0);
    await page.click("#pair");
    await messageHas(page, "Page appairée");
    await page.click("#read");
    await messageHas(page, "Carte lue.");
    await stop(card);
    await sleep(2000);
    await page.click("#read");
    check(!(await holderShown(page)), "the holder goes when a read starts");
    await page.waitForFunction(() => document.getElementById("message").className === "problem",
                               null, { timeout: 30000 });
    check((await text("#message")).includes("Aucune carte trouvée"),
          "a read after the card was pulled out says no card was found", await text("#message"));
    check(!(await holderShown(page)), "no holder is shown after the failed read");
    await noteDeskTexts(page, "no card");
    await page.screenshot({ path: path.join(opts.out, "example_page_no_card.png"), fullPage: true });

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
    const seenMessages = [];
    page.on("console", (m) => seenMessages.push(m.text()));
    await page.evaluate(() => {
      window.messageTexts = [];
      const line = document.getElementById("message");
      new MutationObserver(() => window.messageTexts.push(line.textContent))
          .observe(line, { childList: true, subtree: true, characterData: true });
    });
    await page.click("#read");
    await messageHas(page, "Carte lue.").catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await page.evaluate(() => window.messageTexts))} ${seenMessages.join(" | ")}`);
    });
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
    await noteDeskTexts(page, "service stopped");
    check(deskFaults.length === 0, "the texts for the desk hold no status code, token or pcscd",
          deskFaults.join("\n     "));
  } finally {
    await context.close();
    for (const s of servers) s.close();
    await stopAll();
    if (failed()) {
      for (const log of childLogs()) console.log(log);
    }
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

await runScenario(main);
