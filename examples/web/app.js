// Reads the holder data of a Belgian eID card through the ordivex service
// running on this computer. Plain JavaScript, no library: copy and adapt.
//
// 1. GET  /health  tells whether the service runs and whether it needs a token.
// 2. POST /pair    asks the person at the desk, in a window of the service,
//                  to approve this page's origin; the reply holds the token.
// 3. GET  /eid     with "Authorization: Bearer <token>" waits up to 9 s for a
//                  card and returns {"eid": {...}}.
// 4. GET  /events  with the same header streams the readers as they change
//                  ("event: readers", {"readers":[{"name","card"},...]}): the
//                  page reads the card when it goes in and clears the holder
//                  when it comes out. EventSource cannot send the header, so
//                  the stream is read with fetch and a ReadableStream. Without
//                  the stream, the button still reads the card.
//
// Every refusal is {"error": "<text>"}; the texts about the card and the
// pairing are French. Texts from the service are always put in the page as
// text (textContent), never as markup.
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
const GENDERS = { female: "féminin / female", male: "masculin / male" };

const $ = (id) => document.getElementById(id);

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

// Fills a status box: French text, then the service's own words if any,
// then the English text.
function fill(box, kind, fr, en, serviceText) {
  box.className = kind;
  box.replaceChildren(el("span", fr));
  if (serviceText) {
    box.append(el("span", " Réponse du service / service reply : « "), el("strong", serviceText),
               el("span", " »"));
  }
  box.append(el("br"), el("span", en, "en"));
}

function say(kind, fr, en, serviceText) {
  fill($("message"), kind, fr, en, serviceText);
}

function showPairing() {
  const paired = Boolean(getToken());
  $("pairing").textContent = paired ? "Cette page est appairée. / This page is paired."
                                    : "Cette page n'est pas appairée. / This page is not paired.";
  $("pair").replaceChildren(paired ? "Appairer à nouveau " : "Appairer cette page ",
                            el("span", paired ? "/ Pair again" : "/ Pair this page", "en"));
}

function busy(on) {
  for (const id of ["pair", "read", "forget"]) $(id).disabled = on;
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
    return { status: 0, body: null };
  }
  let body = null;
  try {
    body = await response.json();
  } catch (e) {
    // Not JSON, or the connection broke: the status alone tells.
  }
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
      fill($("service"), "problem", "Service ordivex injoignable.", "ordivex service unreachable.");
      say("problem",
          `Le service ordivex ne répond pas à ${SERVICE_URL} : est-il démarré ? ` +
              "Si c'est le cas, il n'autorise pas l'origine de cette page " +
              `(${location.origin}) et le navigateur bloque sa réponse.`,
          `The ordivex service does not answer at ${SERVICE_URL}: is it running? ` +
              "If it is, it does not allow this page's origin and the browser blocks its reply.");
      return;
    case 401:
      // The service no longer knows this token (it was made anew): forget it.
      setToken(null);
      say("problem",
          "Le service ne reconnaît pas le jeton de cette page. Appairez-la à nouveau.",
          "The service does not accept this page's token. Pair the page again.", text);
      $("pair").focus();
      return;
    case 403:
      say("problem",
          "Le service refuse : la demande n'a pas été autorisée sur cet ordinateur.",
          "The service refuses: the request was not approved on this computer.", text);
      return;
    case 409:
      say("problem",
          "Une demande d'appairage attend déjà une réponse : répondez à la fenêtre ouverte, " +
              "puis réessayez.",
          "A pairing request is already waiting: answer the open window, then try again.", text);
      return;
    case 503:
      say("problem",
          "La carte n'a pas pu être lue. Vérifiez le lecteur et la carte, puis réessayez.",
          "The card could not be read. Check the reader and the card, then try again.", text);
      return;
    default:
      say("problem", `Réponse inattendue du service (HTTP ${reply.status}).`,
          `Unexpected reply from the service (HTTP ${reply.status}).`, text);
  }
}

// The readers, as the stream last told them: a card was in some reader.
let cardWasIn = null;  // null: nothing known yet
let streaming = false;

function showReaders(kind, fr, en) {
  fill($("reader"), kind, fr, en);
}

function clearHolder() {
  $("eid").hidden = true;
  $("eid").replaceChildren();
}

// One "readers" event: says what to do, reads an inserted card and clears
// the holder of a card taken out.
function onReaders(readers) {
  const cardIn = readers.some((r) => r.card === true);
  if (readers.length === 0) {
    showReaders("busy", "Branchez le lecteur", "Plug in the reader");
  } else if (!cardIn) {
    showReaders("busy", "Insérez la carte", "Insert the card");
  }
  if (cardWasIn === true && !cardIn) {
    clearHolder();
    say("ok", "Carte retirée.", "Card removed.");
  }
  if (cardIn && cardWasIn !== true) {
    if (cardWasIn === false) {
      showReaders("ok", "Carte insérée, lecture…", "Card inserted, reading…");
      readCard().then(() => {
        if (cardWasIn) showReaders("ok", "Carte dans le lecteur.", "Card in the reader.");
      });
    } else {
      showReaders("ok", "Carte présente : cliquez sur « Lire la carte ».",
                  "A card is in: click “Read the card”.");
    }
  }
  cardWasIn = cardIn;
}

// Reads GET /events until it ends; resolves to the reply's status (0 when
// the service could not be reached or the stream broke).
async function followReaders() {
  const token = getToken();
  let response;
  try {
    response = await fetch(SERVICE_URL + "/events", {
      cache: "no-store",
      headers: token ? { Authorization: "Bearer " + token } : {},
    });
  } catch (e) {
    return { status: 0, body: null };
  }
  if (response.status !== 200 || !response.body) {
    let body = null;
    try {
      body = await response.json();
    } catch (e) {
    }
    return { status: response.status, body };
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
        if (event === "readers") onReaders(JSON.parse(data).readers);
      }
    }
  } catch (e) {
    // The connection broke.
  }
  return { status: 0, body: null };
}

// Follows the readers while the page is paired; after a failure, says that
// the button is the way and tries again a little later.
async function watchReaders() {
  if (streaming) return;
  streaming = true;
  for (;;) {
    const reply = await followReaders();
    cardWasIn = null;
    if (reply.status === 401) {
      streaming = false;
      explainFailure(reply);
      showReaders("problem", "Suivi du lecteur arrêté : appairez la page.",
                  "Reader watch stopped: pair the page.");
      return;
    }
    showReaders("problem",
                "Suivi du lecteur indisponible : utilisez le bouton « Lire la carte ».",
                "Reader watch unavailable: use the “Read the card” button.");
    await new Promise((r) => setTimeout(r, 5000));
  }
}

async function checkHealth() {
  const reply = await callService("/health");
  if (reply.status !== 200 || !reply.body) {
    explainFailure(reply);
    return;
  }
  const { version, tokenRequired } = reply.body;
  if (getToken() || !tokenRequired) watchReaders();
  fill($("service"), "ok",
       `Service ordivex ${version} en marche` +
           (tokenRequired ? ", appairage requis." : ", sans jeton (mode développement)."),
       `ordivex service ${version} running` +
           (tokenRequired ? ", pairing required." : ", no token (development mode)."));
}

async function pair() {
  busy(true);
  say("busy", "Confirmez l'appairage dans la fenêtre ouverte par ordivex…",
      "Confirm the pairing in the window that ordivex opened…");
  const reply = await callService("/pair", { method: "POST" });
  busy(false);
  if (reply.status === 200 && reply.body && typeof reply.body.token === "string") {
    // An empty token means the service runs without tokens.
    setToken(reply.body.token);
    say("ok", "Page appairée : vous pouvez lire la carte.",
        "Page paired: you can read the card.");
    watchReaders();
    return;
  }
  explainFailure(reply);
}

async function readCard() {
  busy(true);
  clearHolder();
  say("busy", "Lecture… insérez la carte dans le lecteur si ce n'est fait (jusqu'à 9 s).",
      "Reading… insert the card into the reader if needed (up to 9 s).");
  const token = getToken();
  const headers = token ? { Authorization: "Bearer " + token } : {};
  const reply = await callService("/eid", { headers });
  busy(false);
  if (reply.status === 200 && reply.body && reply.body.eid) {
    showRecord(reply.body.eid);
    say("ok", "Carte lue.", "Card read.");
    return;
  }
  explainFailure(reply);
}

// One row per member present; the service leaves out what the card lacks.
function showRecord(eid) {
  const list = $("eid");
  const known = new Set();
  const row = (key, labelFr, labelEn, value) => {
    const dt = el("dt", labelFr + " ");
    dt.append(el("span", "/ " + labelEn, "en"));
    const dd = el("dd", value);
    dd.dataset.field = key;
    list.append(dt, dd);
  };
  for (const [key, fr, en] of FIELDS) {
    known.add(key);
    const value = eid[key];
    if (typeof value !== "string") continue;
    row(key, fr, en, key === "gender" ? GENDERS[value] || value : value);
  }
  // Members that a later version of the service may add.
  for (const [key, value] of Object.entries(eid)) {
    if (!known.has(key) && typeof value === "string") row(key, key, key, value);
  }
  list.hidden = false;
}

function forget() {
  setToken(null);
  say("ok", "Jeton oublié : appairez la page pour lire la carte.",
      "Token forgotten: pair the page to read the card.");
}

$("pair").addEventListener("click", pair);
$("read").addEventListener("click", readCard);
$("forget").addEventListener("click", forget);
showPairing();
checkHealth();
