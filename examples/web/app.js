// The example page: reads the holder data of a Belgian eID card through the
// ordivex service on this computer, with the library ordivex.js (the npm
// package ordivex-client; here beside the page). This file is only the
// page: what it shows for each state and each error code; the library finds
// the service, pairs, reads and follows the readers.
//
// - The browser's permission for apps on this computer: while it is not
//   answered the page calls nothing on load, and a click makes the first
//   call; refused, or the prompt closed without an answer, the page says so
//   and how to allow it.
// - One pairing for the origin: every tab of the page takes the token of
//   the one that paired (one window for all of them).
// - The readers: one tab follows the service's stream for all, and the card
//   put in is read once for all tabs. A hidden tab shows no holder, and
//   shows one again only when the card cannot have left meanwhile.
//
// Texts from the service and the card are put in the page as text
// (textContent), never as markup; the holder's data is on screen only while
// it is current.
import { Ordivex } from "./ordivex.js";
import { DATES, FIELDS, GENDERS, PAGE, TEXTS } from "./texts.js";

// The page speaks the browser's language: the first of navigator.languages
// that it knows (French, Dutch, German, English), French when none. Dates
// take the form of that language tag (fr-BE 23/07/1985, de 23.07.1985).
const LANGUAGES = ["fr", "nl", "de", "en"];
const TAG =
  (navigator.languages || [navigator.language || ""])
    .map(String)
    .find((tag) => LANGUAGES.includes(tag.slice(0, 2).toLowerCase())) || "fr-BE";
const LANG = TAG.slice(0, 2).toLowerCase();
const tr = (texts) => texts[LANG] || texts.fr;
const DATE_FORM = new Intl.DateTimeFormat(TAG, { day: "2-digit", month: "2-digit",
                                                 year: "numeric", timeZone: "UTC" });

const $ = (id) => document.getElementById(id);
const ordivex = new Ordivex();
// The watch of the readers while the page is paired and the service found.
let watch = null;
// Whether the holder on screen belongs to the card in the reader.
let holderShown = false;
// Whether a card was in at the last readers event.
let cardIn = null;

// --- What the page shows -------------------------------------------------

function el(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (className) e.className = className;
  return e;
}

function fill(box, kind, texts) {
  box.className = kind;
  box.replaceChildren(el("span", tr(texts)));
}

const say = (kind, texts) => fill($("message"), kind, texts);

function showPairing() {
  const paired = ordivex.paired;
  $("pairing").textContent = tr(paired ? PAGE.paired : PAGE.notPaired);
  $("pair").textContent = tr(paired ? PAGE.pairAgain : PAGE.pairThis);
}

function busy(on) {
  for (const id of ["pair", "read", "forget", "clear"]) $(id).disabled = on;
}

// The reader line, in agreement with the holder on screen.
function showReaderLine(readers) {
  if (!watch) return;
  const box = $("reader");
  if (readers.length === 0) fill(box, "busy", TEXTS.plugReader);
  else if (!cardIn) fill(box, "busy", TEXTS.insertCard);
  else fill(box, "ok", holderShown ? TEXTS.cardInReader : TEXTS.cardPresent);
}

let lastReaders = [];
function onReaders(readers) {
  lastReaders = readers;
  cardIn = readers.some((r) => r.card === true);
  showReaderLine(readers);
}

let photoUrl = null;

function clearHolder() {
  holderShown = false;
  $("holder").hidden = true;
  $("eid").replaceChildren();
  $("photo").hidden = true;
  $("photo").removeAttribute("src");
  $("no-photo").hidden = true;
  if (photoUrl) URL.revokeObjectURL(photoUrl);
  photoUrl = null;
  if (cardIn !== null) showReaderLine(lastReaders);
}

// "1985-07-23" in the language's form, in a <time> that keeps the date as
// sent; any other text as it is.
function dateElement(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  if (!m) return iso;
  const time = el("time", DATE_FORM.format(new Date(Date.UTC(+m[1], +m[2] - 1, +m[3]))));
  time.dateTime = iso;
  return time;
}

// One row per member present; the service leaves out what the card lacks.
function showRecord({ eid, photo }) {
  clearHolder();
  const list = $("eid");
  const row = (key, label, value) => {
    const dd = typeof value === "string" ? el("dd", value) : el("dd");
    if (typeof value !== "string") dd.append(value);
    dd.dataset.field = key;
    list.append(el("dt", label), dd);
  };
  const known = new Set();
  for (const [key, label] of FIELDS) {
    known.add(key);
    const value = eid[key];
    if (typeof value !== "string") continue;
    if (DATES.has(key)) row(key, tr(label), dateElement(value));
    else if (key === "gender" && Object.hasOwn(GENDERS, value)) row(key, tr(label), tr(GENDERS[value]));
    else row(key, tr(label), value);
  }
  // Members that a later version of the service may add.
  for (const [key, value] of Object.entries(eid)) {
    if (!known.has(key) && typeof value === "string") row(key, key, value);
  }
  if (photo) {
    photoUrl = URL.createObjectURL(photo);
    $("photo").src = photoUrl;
    $("photo").hidden = false;
  } else {
    $("no-photo").hidden = false;
  }
  $("holder").hidden = false;
  holderShown = true;
  if (cardIn !== null) showReaderLine(lastReaders);
}

// The service's version where "%v" is.
function showRunning() {
  const { version, tokenRequired } = ordivex.health;
  const running = tokenRequired ? PAGE.serviceRunning : PAGE.serviceRunningNoPairing;
  $("service").className = "ok";
  $("service").replaceChildren(el("span", tr(running).replace("%v", version)));
}

// Tells the person what went wrong, by the error's code; the code, status
// and service's text go to the console for the developer.
function explain(error) {
  console.warn(`ordivex: ${error.code}`, error.status || "", error.serviceText || "", error);
  switch (error.code) {
    case "browser-blocked":
      fill($("service"), "problem", PAGE.serviceBlocked);
      say("problem", error.permission === "prompt" ? TEXTS.dismissed : TEXTS.blocked);
      return;
    case "certificate-untrusted":
      fill($("service"), "problem", PAGE.serviceUnreachable);
      say("problem", TEXTS.certificateUntrusted);
      return;
    case "not-running":
      fill($("service"), "problem", PAGE.serviceUnreachable);
      say("problem", TEXTS.unreachable);
      return;
    case "not-paired":
      say("problem", TEXTS.unpaired);
      $("pair").focus();
      return;
    case "origin-refused":
      say("problem", ordivex.paired ? TEXTS.refusedStillPaired : TEXTS.refused);
      return;
    case "pairing-busy":
      say("problem", TEXTS.pairingOpen);
      return;
    case "no-card":
      say("problem", TEXTS.noCard);
      return;
    case "card-unreadable":
      say("problem", TEXTS.unreadable);
      return;
    case "pcsc-down":
      say("problem", TEXTS.noReaderSupport);
      return;
    default:
      say("problem", TEXTS.unexpected);
  }
}

// --- Following the readers ---------------------------------------------

function startWatching() {
  if (watch || !ordivex.paired || !ordivex.health) return;
  watch = ordivex.watch({
    onReaders,
    onReading: () => {
      clearHolder();
      fill($("reader"), "ok", TEXTS.cardInserted);
    },
    onRecord: (record) => {
      showRecord(record);
      say("ok", TEXTS.read);
    },
    onReadFailed: (error) => {
      clearHolder();
      explain(error);
    },
    onClear: (reason) => {
      clearHolder();
      if (reason === "removed") say("ok", TEXTS.cardRemoved);
    },
    onLost: (error) => {
      console.warn(`ordivex: the readers' stream was lost: ${error.code}`, error);
      cardIn = null;
      if (error.code === "not-paired") explain(error);
      else fill($("reader"), "problem", TEXTS.watchUnavailable);
    },
  });
  window.ordivexWatch = watch; // for the page's tests
}

function stopWatching() {
  if (watch) watch.stop();
  watch = null;
  window.ordivexWatch = null;
  cardIn = null;
  $("reader").className = "";
  $("reader").replaceChildren();
}

// --- The buttons --------------------------------------------------------

// The service found; false (and said why) when it is not.
async function reach() {
  if (ordivex.health) return true;
  const state = await ordivex.permission();
  if (state === "prompt") say("busy", TEXTS.permissionAsking);
  try {
    await ordivex.find();
  } catch (e) {
    explain(e);
    return false;
  }
  showRunning();
  if (state === "prompt") $("message").replaceChildren();
  startWatching();
  return true;
}

// Pairs the page; true when it may read the card.
async function pair(beforeRead = false) {
  clearHolder();
  busy(true);
  try {
    if (!(await reach())) return false;
    say("busy", beforeRead ? TEXTS.pairingFirst : TEXTS.pairing);
    await ordivex.pair();
    say("ok", TEXTS.paired);
    return true;
  } catch (e) {
    busy(false); // before explain(), which may move the focus to a button
    explain(e);
    return false;
  } finally {
    busy(false);
  }
}

async function readCard() {
  clearHolder();
  if (!(await reach())) return;
  if (!ordivex.paired && !(await pair(true))) return;
  busy(true);
  say("busy", TEXTS.reading);
  try {
    const record = watch ? await watch.read()
                         : { eid: await ordivex.readEid(),
                             photo: await ordivex.readPhoto().catch(() => null) };
    showRecord(record);
    say("ok", TEXTS.read);
  } catch (e) {
    busy(false);
    clearHolder();
    explain(e);
  } finally {
    busy(false);
  }
}

function forget() {
  ordivex.forget();
  clearHolder();
  say("ok", TEXTS.forgotten);
}

function clearByHand() {
  clearHolder();
  say("ok", TEXTS.cleared);
  $("read").focus();
}

// The token set or dropped, here or in another tab.
let wasPaired = ordivex.paired;
ordivex.addEventListener("pairing", () => {
  showPairing();
  const paired = ordivex.paired;
  if (paired && !wasPaired && !$("pair").disabled && ordivex.health) {
    say("ok", TEXTS.pairedElsewhere);
  }
  wasPaired = paired;
  if (paired) {
    startWatching();
  } else {
    stopWatching();
    clearHolder();
  }
});

// The person answered the browser's prompt, or changed the site's settings.
ordivex.addEventListener("permission", async () => {
  const state = await ordivex.permission();
  if (state === "granted" && !ordivex.health) reach();
  else if (state === "denied") {
    fill($("service"), "problem", PAGE.serviceBlocked);
    say("problem", TEXTS.blocked);
  }
});

function showPageTexts() {
  document.documentElement.lang = LANG;
  for (const e of document.querySelectorAll("[data-text]")) e.textContent = tr(PAGE[e.dataset.text]);
  for (const e of document.querySelectorAll("[data-text-alt]")) e.alt = tr(PAGE[e.dataset.textAlt]);
  for (const e of document.querySelectorAll("[data-text-label]")) {
    e.setAttribute("aria-label", tr(PAGE[e.dataset.textLabel]));
  }
}

$("pair").addEventListener("click", () => pair());
$("read").addEventListener("click", readCard);
$("forget").addEventListener("click", forget);
$("clear").addEventListener("click", clearByHand);

// On load: the service, unless the browser would first ask the person
// (then a click makes the first call) or refuses (then say so).
async function start() {
  showPageTexts();
  showPairing();
  const state = await ordivex.permission();
  if (state === "denied") {
    fill($("service"), "problem", PAGE.serviceBlocked);
    say("problem", TEXTS.blocked);
  } else if (state === "prompt") {
    fill($("service"), "busy", PAGE.permissionPending);
    say("busy", TEXTS.permissionFirst);
  } else {
    reach();
  }
}

start();
