// Reads the holder data of a Belgian eID card through the ordivex service
// running on this computer. Plain JavaScript, no library: copy and adapt.
//
// 1. GET  /health  tells whether the service runs and whether it needs a token.
// 2. POST /pair    asks the person at the desk, in a window of the service,
//                  to approve this page's origin; the reply holds the token.
// 3. GET  /eid     with "Authorization: Bearer <token>" waits up to 9 s for a
//                  card and returns {"eid": {...}}.
// 4. GET  /eid/photo, the same way, returns the holder's photo (image/jpeg),
//                  shown beside the record from a blob: URL, so that the desk
//                  can compare the face with the person in front of it.
// 5. GET  /events  with the same header streams the readers as they change
//                  ("event: readers", {"readers":[{"name","card"},...]}): the
//                  page reads the card when it goes in and clears the holder
//                  when it comes out. EventSource cannot send the header, so
//                  the stream is read with fetch and a ReadableStream. Without
//                  the stream, the button still reads the card.
//
// Every refusal is {"error": "<text>"}. The page tells the person at the desk
// what happened in its own words, French first, English beside; the status
// and the service's text go to the browser's console for the developer.
// Texts from the service are always put in the page as text (textContent),
// never as markup.
//
// The holder's data is on screen only while it is current: it goes when the
// pairing is forgotten, when a pairing or a read starts, when a read fails,
// when the card is taken out, and with the "Effacer" button.
"use strict";

// Where the service listens (its setting ORDIVEX_PORT changes the port).
const SERVICE_URL = "http://127.0.0.1:8788";
// The token lives as long as this tab: sessionStorage, per origin.
const TOKEN_KEY = "ordivex.token";

// The record's members, in the order the service writes them.
const FIELDS = [
  ["lastName", "Nom", "Last name"],
  ["firstName", "Prénoms", "First names"],
  ["dateOfBirth", "Date de naissance", "Date of birth"],
  ["placeOfBirth", "Lieu de naissance", "Place of birth"],
  ["gender", "Sexe", "Gender"],
  ["nationality", "Nationalité", "Nationality"],
  ["nationalNumber", "Numéro national", "National number"],
  ["street", "Rue", "Street"],
  ["postalCode", "Code postal", "Postal code"],
  ["locality", "Commune", "Municipality"],
  ["cardNumber", "Numéro de carte", "Card number"],
  ["validityEnd", "Valable jusqu'au", "Valid until"],
];
const DATES = new Set(["dateOfBirth", "validityEnd"]);
const GENDERS = { female: "féminin / female", male: "masculin / male" };

// The card read's failures (503), as the service words them.
const NO_CARD = "aucune carte lue (lecteur/carte absent ?)";
const CARD_UNREADABLE = "lecture de la carte impossible";
const NO_SMART_CARD_SERVICE = "PC/SC indisponible (pcscd non démarré ?)";

// What the person at the desk reads, French then English.
const TEXTS = {
  unreachable: [
    "Le service ordivex ne répond pas : vérifiez qu'il est démarré sur cet ordinateur " +
        "(ou redémarrez l'ordinateur), puis réessayez. Si cela persiste, appelez le support " +
        "informatique.",
    "The ordivex service does not answer: check that it runs on this computer (or restart " +
        "the computer), then try again. If this goes on, call IT support.",
  ],
  pairing: [
    "Confirmez l'appairage dans la fenêtre ouverte par ordivex (bouton « Autoriser »)…",
    "Confirm the pairing in the window that ordivex opened (button \"Autoriser\")…",
  ],
  pairingFirst: [
    "Cette page doit d'abord être appairée : cliquez sur « Autoriser » dans la fenêtre " +
        "ouverte par ordivex, la carte sera lue ensuite…",
    "This page must be paired first: click \"Autoriser\" in the window that ordivex opened, " +
        "the card is read next…",
  ],
  paired: ["Page appairée : vous pouvez lire la carte.", "Page paired: you can read the card."],
  refused: [
    "Appairage refusé (ou fenêtre restée sans réponse) : cette page ne peut pas lire la carte. " +
        "Cliquez sur « Lire la carte » pour redemander.",
    "Pairing refused (or the window got no answer): this page cannot read the card. " +
        "Click \"Read the card\" to ask again.",
  ],
  refusedStillPaired: [
    "Appairage refusé (ou fenêtre restée sans réponse) : la page reste appairée comme avant.",
    "Pairing refused (or the window got no answer): the page stays paired as before.",
  ],
  pairingOpen: [
    "Une fenêtre d'appairage est déjà ouverte sur cet ordinateur : répondez-y, puis réessayez.",
    "A pairing window is already open on this computer: answer it, then try again.",
  ],
  unpaired: [
    "Cette page n'est plus appairée : appairez-la à nouveau, puis lisez la carte.",
    "This page is no longer paired: pair it again, then read the card.",
  ],
  reading: [
    "Lecture… insérez la carte dans le lecteur si ce n'est fait (jusqu'à 9 s).",
    "Reading… insert the card into the reader if needed (up to 9 s).",
  ],
  read: ["Carte lue.", "Card read."],
  noCard: [
    "Aucune carte trouvée : insérez la carte d'identité dans le lecteur (et vérifiez que le " +
        "lecteur est branché), puis cliquez sur « Lire la carte ».",
    "No card found: insert the identity card into the reader (and check that the reader is " +
        "plugged in), then click \"Read the card\".",
  ],
  unreadable: [
    "La carte n'a pas pu être lue : est-ce bien une carte d'identité belge ? Laissez-la dans " +
        "le lecteur pendant la lecture, puis réessayez.",
    "The card could not be read: is it a Belgian identity card? Leave it in the reader while " +
        "it is read, then try again.",
  ],
  noReaderSupport: [
    "Les lecteurs de cartes de cet ordinateur ne sont pas disponibles : redémarrez " +
        "l'ordinateur. Si cela persiste, appelez le support informatique.",
    "The card readers of this computer are not available: restart the computer. If this " +
        "goes on, call IT support.",
  ],
  cardFailed: [
    "La carte n'a pas pu être lue. Vérifiez le lecteur et la carte, puis réessayez.",
    "The card could not be read. Check the reader and the card, then try again.",
  ],
  unexpected: [
    "Le service ordivex a répondu de façon inattendue. Rechargez la page ; si cela persiste, " +
        "appelez le support informatique.",
    "The ordivex service gave an unexpected answer. Reload the page; if this goes on, call IT " +
        "support.",
  ],
  forgotten: [
    "Appairage oublié : la page demandera une nouvelle autorisation à la prochaine lecture.",
    "Pairing forgotten: the page will ask again at the next read.",
  ],
  cleared: ["Données de la carte effacées.", "Card data cleared."],
  // The reader line, while the page follows the readers.
  plugReader: ["Branchez le lecteur", "Plug in the reader"],
  insertCard: ["Insérez la carte", "Insert the card"],
  cardRemoved: ["Carte retirée.", "Card removed."],
  cardInserted: ["Carte insérée, lecture…", "Card inserted, reading…"],
  cardInReader: ["Carte dans le lecteur.", "Card in the reader."],
  cardPresent: [
    "Carte présente : cliquez sur « Lire la carte ».",
    "A card is in: click \"Read the card\".",
  ],
  watchUnavailable: [
    "Suivi du lecteur indisponible : utilisez le bouton « Lire la carte ».",
    "Reader watch unavailable: use the \"Read the card\" button.",
  ],
};

const $ = (id) => document.getElementById(id);

// False once the service said it runs without tokens (development mode).
let tokenRequired = true;

function getToken() {
  return sessionStorage.getItem(TOKEN_KEY);
}

function setToken(token) {
  if (token) sessionStorage.setItem(TOKEN_KEY, token);
  else sessionStorage.removeItem(TOKEN_KEY);
  showPairing();
}

// An element holding the given text as text.
function el(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (className) e.className = className;
  return e;
}

// Fills a status box: the French text, the service's own words if given,
// then the English text.
function fill(box, kind, [fr, en], serviceText) {
  box.className = kind;
  box.replaceChildren(el("span", fr));
  if (serviceText) box.append(el("span", " (« "), el("span", serviceText), el("span", " »)"));
  box.append(el("br"), el("span", en, "en"));
}

function say(kind, texts, serviceText) {
  fill($("message"), kind, texts, serviceText);
}

function showPairing() {
  const paired = Boolean(getToken());
  $("pairing").textContent = paired ? "Cette page est appairée. / This page is paired."
                                    : "Cette page n'est pas appairée. / This page is not paired.";
  $("pair").replaceChildren(paired ? "Appairer à nouveau " : "Appairer cette page ",
                            el("span", paired ? "/ Pair again" : "/ Pair this page", "en"));
}

function busy(on) {
  for (const id of ["pair", "read", "forget", "clear"]) $(id).disabled = on;
}

// The blob: URL of the photo on screen, released with it.
let photoUrl = null;

function clearPhoto() {
  $("photo").hidden = true;
  $("photo").removeAttribute("src");
  $("no-photo").hidden = true;
  if (photoUrl) URL.revokeObjectURL(photoUrl);
  photoUrl = null;
}

// Takes the holder's data off the screen.
function clearHolder() {
  $("holder").hidden = true;
  $("eid").replaceChildren();
  clearPhoto();
}

// Reads the photo (a second card read, the card still in the reader) and
// shows it beside the record; without it, a note in its place.
async function showPhoto(headers) {
  clearPhoto();
  let blob = null;
  try {
    const response = await fetch(SERVICE_URL + "/eid/photo", { cache: "no-store", headers });
    if (response.ok && response.headers.get("Content-Type") === "image/jpeg") {
      blob = await response.blob();
    } else {
      console.warn(`ordivex: /eid/photo answered ${response.status}`);
    }
  } catch (e) {
    console.warn("ordivex: no reply to /eid/photo", e);
  }
  if (!blob) {
    $("no-photo").hidden = false;
    return;
  }
  photoUrl = URL.createObjectURL(blob);
  $("photo").src = photoUrl;
  $("photo").hidden = false;
}

// One request to the service. Never throws: resolves to {status, body},
// status 0 when no reply could be read.
async function callService(path, init) {
  let response;
  try {
    response = await fetch(SERVICE_URL + path, { cache: "no-store", ...init });
  } catch (e) {
    // The service is not running, or the browser withheld its reply
    // because the service does not allow this page's origin (CORS).
    console.warn(`ordivex: no reply from ${SERVICE_URL}${path}: not running, or this page's ` +
                 `origin ${location.origin} is not allowed`, e);
    return { status: 0, body: null };
  }
  let body = null;
  try {
    body = await response.json();
  } catch (e) {
    // Not JSON (a 404 of an unknown path, say), or the connection broke.
  }
  if (!response.ok) console.warn(`ordivex: ${path} answered ${response.status}`, body);
  return { status: response.status, body };
}

function errorText(reply) {
  return reply.body && typeof reply.body.error === "string" ? reply.body.error : "";
}

// Tells the person why a request did not succeed.
function explainFailure(reply) {
  const text = errorText(reply);
  switch (reply.status) {
    case 0:
      fill($("service"), "problem", ["Service ordivex injoignable.", "ordivex service unreachable."]);
      say("problem", TEXTS.unreachable);
      return;
    case 401:
      // The service no longer knows this token (it was made anew): forget it.
      setToken(null);
      stopWatching();
      say("problem", TEXTS.unpaired);
      $("pair").focus();
      return;
    case 403:
      // A refused pairing; the other 403s are hidden from the page by the
      // browser. A token from before stays good: the service keeps one.
      say("problem", getToken() ? TEXTS.refusedStillPaired : TEXTS.refused);
      return;
    case 409:
      say("problem", TEXTS.pairingOpen);
      return;
    case 503:
      if (text === NO_CARD) say("problem", TEXTS.noCard);
      else if (text === CARD_UNREADABLE) say("problem", TEXTS.unreadable);
      else if (text === NO_SMART_CARD_SERVICE) say("problem", TEXTS.noReaderSupport);
      else say("problem", TEXTS.cardFailed, text);
      return;
    default:
      say("problem", TEXTS.unexpected);
  }
}

// Following the readers through GET /events while the page is paired: the
// stream's controller (null: not following), and whether a card was in some
// reader at the last event (null: nothing known yet).
let watch = null;
let cardWasIn = null;

function showReaders(kind, texts) {
  fill($("reader"), kind, texts);
}

// One "readers" event: says what to do, reads an inserted card and clears
// the holder of a card taken out.
function onReaders(readers) {
  const cardIn = readers.some((r) => r.card === true);
  if (readers.length === 0) showReaders("busy", TEXTS.plugReader);
  else if (!cardIn) showReaders("busy", TEXTS.insertCard);
  if (cardWasIn === true && !cardIn) {
    clearHolder();
    say("ok", TEXTS.cardRemoved);
  }
  if (cardIn && cardWasIn !== true) {
    if (cardWasIn === false) {
      showReaders("ok", TEXTS.cardInserted);
      readCard().then(() => {
        if (cardWasIn) showReaders("ok", TEXTS.cardInReader);
      });
    } else {
      showReaders("ok", TEXTS.cardPresent);
    }
  }
  cardWasIn = cardIn;
}

// Reads GET /events until it ends or is aborted; resolves to the reply's
// status (0 when the service could not be reached or the stream ended).
async function followReaders(signal) {
  const token = getToken();
  let response;
  try {
    response = await fetch(SERVICE_URL + "/events", {
      cache: "no-store",
      headers: token ? { Authorization: "Bearer " + token } : {},
      signal,
    });
  } catch (e) {
    return 0;
  }
  if (response.status !== 200 || !response.body) {
    console.warn(`ordivex: /events answered ${response.status}`);
    return response.status;
  }
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let pending = "";
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      pending += value;
      // Messages end with a blank line; lines starting with ":" are comments.
      let end;
      while ((end = pending.indexOf("\n\n")) >= 0) {
        const message = pending.slice(0, end);
        pending = pending.slice(end + 2);
        let event = "message", data = "";
        for (const line of message.split("\n")) {
          if (line.startsWith("event: ")) event = line.slice(7);
          else if (line.startsWith("data: ")) data += line.slice(6);
        }
        if (event === "readers" && !signal.aborted) onReaders(JSON.parse(data).readers);
      }
    }
  } catch (e) {
    // The connection broke, or the page stopped following.
  }
  return 0;
}

// Follows the readers while the page is paired; after a failure, says that
// the button is the way and tries again a little later. A 401 (the token is
// no longer good) stops it until the page is paired again.
async function watchReaders() {
  if (watch) return;
  const controller = new AbortController();
  watch = controller;
  while (!controller.signal.aborted) {
    const status = await followReaders(controller.signal);
    cardWasIn = null;
    if (controller.signal.aborted) break;
    if (status === 401) {
      explainFailure({ status, body: null });
      return;
    }
    showReaders("problem", TEXTS.watchUnavailable);
    await new Promise((r) => setTimeout(r, 5000));
  }
}

// Stops following the readers: a card put in no longer reads by itself.
function stopWatching() {
  if (watch) watch.abort();
  watch = null;
  cardWasIn = null;
  $("reader").className = "";
  $("reader").replaceChildren();
}

async function checkHealth() {
  const reply = await callService("/health");
  if (reply.status !== 200 || !reply.body) {
    explainFailure(reply);
    return;
  }
  const { version } = reply.body;
  tokenRequired = reply.body.tokenRequired !== false;
  fill($("service"), "ok", [
    `Service ordivex ${version} en marche` +
        (tokenRequired ? "." : " (mode développement : sans appairage)."),
    `ordivex service ${version} running` +
        (tokenRequired ? "." : " (development mode: no pairing)."),
  ]);
  if (getToken() || !tokenRequired) watchReaders();
}

// Pairs the page; true when it may read the card. beforeRead: a read waits
// for the pairing.
async function pair(beforeRead = false) {
  clearHolder();
  busy(true);
  say("busy", beforeRead ? TEXTS.pairingFirst : TEXTS.pairing);
  const reply = await callService("/pair", { method: "POST" });
  busy(false);
  if (reply.status === 200 && reply.body && typeof reply.body.token === "string") {
    // An empty token means the service runs without tokens.
    if (!reply.body.token) tokenRequired = false;
    setToken(reply.body.token);
    say("ok", TEXTS.paired);
    watchReaders();
    return true;
  }
  explainFailure(reply);
  return false;
}

async function readCard() {
  clearHolder();
  // A read before pairing pairs first.
  if (tokenRequired && !getToken() && !(await pair(true))) return;
  busy(true);
  say("busy", TEXTS.reading);
  const token = getToken();
  const headers = token ? { Authorization: "Bearer " + token } : {};
  const reply = await callService("/eid", { headers });
  if (reply.status === 200 && reply.body && reply.body.eid) {
    showRecord(reply.body.eid);
    await showPhoto(headers);
    busy(false);
    say("ok", TEXTS.read);
    return;
  }
  busy(false);
  clearHolder();
  explainFailure(reply);
}

// "1985-07-23" as "23/07/1985", in a <time> element that keeps the date as
// sent; any other text as it is.
function dateElement(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  if (!m) return iso;
  const time = el("time", `${m[3]}/${m[2]}/${m[1]}`);
  time.dateTime = iso;
  return time;
}

// One row per member present; the service leaves out what the card lacks.
function showRecord(eid) {
  const list = $("eid");
  list.replaceChildren();
  const known = new Set();
  const row = (key, labelFr, labelEn, value) => {
    const dt = el("dt", labelFr + " ");
    dt.append(el("span", "/ " + labelEn, "en"));
    // Texts as text; a date comes as a <time> element holding its text.
    const dd = typeof value === "string" ? el("dd", value) : el("dd");
    if (typeof value !== "string") dd.append(value);
    dd.dataset.field = key;
    list.append(dt, dd);
  };
  for (const [key, fr, en] of FIELDS) {
    known.add(key);
    const value = eid[key];
    if (typeof value !== "string") continue;
    if (DATES.has(key)) row(key, fr, en, dateElement(value));
    else row(key, fr, en, key === "gender" ? GENDERS[value] || value : value);
  }
  // Members that a later version of the service may add.
  for (const [key, value] of Object.entries(eid)) {
    if (!known.has(key) && typeof value === "string") row(key, key, key, value);
  }
  $("holder").hidden = false;
}

function forget() {
  setToken(null);
  stopWatching();
  clearHolder();
  say("ok", TEXTS.forgotten);
}

function clearByHand() {
  clearHolder();
  say("ok", TEXTS.cleared);
  $("read").focus();
}

$("pair").addEventListener("click", () => pair());
$("read").addEventListener("click", readCard);
$("forget").addEventListener("click", forget);
$("clear").addEventListener("click", clearByHand);
showPairing();
checkHealth();
