// Reads the holder data of a Belgian eID card through the ordivex service
// running on this computer. Plain JavaScript, no library: copy and adapt.
//
// 1. GET  /health  tells whether the service runs and whether it needs a token.
// 2. POST /pair    asks the person at the desk, in a window of the service,
//                  to approve this page's origin; the reply holds the token.
// 3. GET  /eid     with "Authorization: Bearer <token>" waits up to 9 s for a
//                  card and returns {"eid": {...}}.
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

async function checkHealth() {
  const reply = await callService("/health");
  if (reply.status !== 200 || !reply.body) {
    explainFailure(reply);
    return;
  }
  const { version, tokenRequired } = reply.body;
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
    return;
  }
  explainFailure(reply);
}

async function readCard() {
  busy(true);
  $("eid").hidden = true;
  $("eid").replaceChildren();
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
