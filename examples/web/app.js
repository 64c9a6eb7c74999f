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
// what happened in its own words, in the browser's language (French, Dutch,
// German or English, from the tables below); the status and the service's
// text go to the browser's console for the developer.
// Texts from the service are always put in the page as text (textContent),
// never as markup.
//
// The holder's data is on screen only while it is current: it goes when the
// pairing is forgotten, when a pairing or a read starts, when a read fails,
// when the card is taken out, and with the "Effacer" button.
//
// Reaching the service from a public https page:
// - The scheme. The service answers https and http on the same port. The
//   page tries https://127.0.0.1:<port> first and falls back to http:// when
//   the TLS connection fails (its certificate is not installed on this
//   computer), and keeps what answered for the session. Safari blocks plain
//   http from an https page; the other browsers take either.
// - The browser's permission. Chromium (and Firefox) ask the person before a
//   public page may reach apps on this computer ("loopback-network"). While
//   the answer is pending the page calls nothing on load: a click makes the
//   first call, with a text saying that the browser will ask. Refused, the
//   page says that the browser blocks the access and how to allow it,
//   never that the service is not running.
// - Tabs. A browser opens at most 6 connections to one host, and each
//   GET /events holds one for as long as it runs. Tabs of one origin share
//   one stream: the tab holding the Web Lock "ordivex.readers" follows
//   /events and passes each event to the others over a BroadcastChannel;
//   when it goes, the next tab takes the lock. A hidden tab takes no part:
//   it closes its stream (or leaves the queue), and when shown again asks
//   GET /readers once and joins again.
"use strict";

// Where the service listens (its setting ORDIVEX_PORT changes the port).
const SERVICE_PORT = 8788;
const serviceBase = (scheme) => `${scheme}://127.0.0.1:${SERVICE_PORT}`;
// The token lives as long as this tab: sessionStorage, per origin.
const TOKEN_KEY = "ordivex.token";
// The scheme that answered ("https" or "http"), for the life of this tab.
const SCHEME_KEY = "ordivex.scheme";
// The Web Lock and BroadcastChannel that the tabs of this origin share.
const READERS_LOCK = "ordivex.readers";

// The page speaks the browser's language: the first of navigator.languages
// that it knows (French, Dutch, German, English), French when none.
const LANGUAGES = ["fr", "nl", "de", "en"];
const LANG =
  (navigator.languages || [navigator.language || ""])
    .map((tag) => String(tag).slice(0, 2).toLowerCase())
    .find((two) => LANGUAGES.includes(two)) || "fr";

// Each text in the four languages; tr() takes the page's.
const tr = (texts) => texts[LANG] || texts.fr;

// The record's members, in the order the service writes them, with their labels.
const FIELDS = [
  ["lastName", { fr: "Nom", nl: "Naam", de: "Name", en: "Last name" }],
  ["firstName", { fr: "Prénoms", nl: "Voornamen", de: "Vornamen", en: "First names" }],
  ["dateOfBirth", { fr: "Date de naissance", nl: "Geboortedatum", de: "Geburtsdatum",
                    en: "Date of birth" }],
  ["placeOfBirth", { fr: "Lieu de naissance", nl: "Geboorteplaats", de: "Geburtsort",
                     en: "Place of birth" }],
  ["gender", { fr: "Sexe", nl: "Geslacht", de: "Geschlecht", en: "Gender" }],
  ["nationality", { fr: "Nationalité", nl: "Nationaliteit", de: "Staatsangehörigkeit",
                    en: "Nationality" }],
  ["nationalNumber", { fr: "Numéro national", nl: "Rijksregisternummer",
                       de: "Nationalregisternummer", en: "National number" }],
  ["street", { fr: "Rue", nl: "Straat", de: "Straße", en: "Street" }],
  ["postalCode", { fr: "Code postal", nl: "Postcode", de: "Postleitzahl", en: "Postal code" }],
  ["locality", { fr: "Commune", nl: "Gemeente", de: "Gemeinde", en: "Municipality" }],
  ["cardNumber", { fr: "Numéro de carte", nl: "Kaartnummer", de: "Kartennummer",
                   en: "Card number" }],
  ["validityEnd", { fr: "Valable jusqu'au", nl: "Geldig tot", de: "Gültig bis",
                    en: "Valid until" }],
];
const DATES = new Set(["dateOfBirth", "validityEnd"]);
const GENDERS = {
  female: { fr: "féminin", nl: "vrouwelijk", de: "weiblich", en: "female" },
  male: { fr: "masculin", nl: "mannelijk", de: "männlich", en: "male" },
};

// The card read's failures (503), as the service words them (always French).
const NO_CARD = "aucune carte lue (lecteur/carte absent ?)";
const CARD_UNREADABLE = "lecture de la carte impossible";
const NO_SMART_CARD_SERVICE = "PC/SC indisponible (pcscd non démarré ?)";

// The page's own texts, for the elements that carry data-text="<key>".
const PAGE = {
  title: {
    fr: "ordivex — lecture de la carte d'identité",
    nl: "ordivex — de identiteitskaart lezen",
    de: "ordivex — den Personalausweis lesen",
    en: "ordivex — reading the identity card",
  },
  heading: {
    fr: "Lecture de la carte d'identité",
    nl: "De identiteitskaart lezen",
    de: "Den Personalausweis lesen",
    en: "Reading the identity card",
  },
  lookingForService: {
    fr: "Recherche du service ordivex…",
    nl: "De ordivex-dienst wordt gezocht…",
    de: "Der ordivex-Dienst wird gesucht…",
    en: "Looking for the ordivex service…",
  },
  read: { fr: "Lire la carte", nl: "Kaart lezen", de: "Karte lesen", en: "Read the card" },
  forget: {
    fr: "Oublier l'appairage",
    nl: "Koppeling vergeten",
    de: "Kopplung vergessen",
    en: "Forget the pairing",
  },
  holder: {
    fr: "Titulaire de la carte",
    nl: "Houder van de kaart",
    de: "Karteninhaber",
    en: "Card holder",
  },
  photo: {
    fr: "Photo du titulaire",
    nl: "Foto van de houder",
    de: "Foto des Inhabers",
    en: "Holder's photo",
  },
  noPhoto: {
    fr: "Photo non disponible",
    nl: "Geen foto beschikbaar",
    de: "Kein Foto verfügbar",
    en: "No photo",
  },
  clear: { fr: "Effacer", nl: "Wissen", de: "Löschen", en: "Clear" },
  pairThis: {
    fr: "Appairer cette page",
    nl: "Deze pagina koppelen",
    de: "Diese Seite koppeln",
    en: "Pair this page",
  },
  pairAgain: {
    fr: "Appairer à nouveau",
    nl: "Opnieuw koppelen",
    de: "Erneut koppeln",
    en: "Pair again",
  },
  paired: {
    fr: "Cette page est appairée.",
    nl: "Deze pagina is gekoppeld.",
    de: "Diese Seite ist gekoppelt.",
    en: "This page is paired.",
  },
  notPaired: {
    fr: "Cette page n'est pas appairée.",
    nl: "Deze pagina is niet gekoppeld.",
    de: "Diese Seite ist nicht gekoppelt.",
    en: "This page is not paired.",
  },
  serviceUnreachable: {
    fr: "Service ordivex injoignable.",
    nl: "De ordivex-dienst is niet bereikbaar.",
    de: "Der ordivex-Dienst ist nicht erreichbar.",
    en: "ordivex service unreachable.",
  },
  permissionPending: {
    fr: "Service ordivex pas encore contacté : le navigateur doit d'abord l'autoriser.",
    nl: "De ordivex-dienst is nog niet gecontacteerd: de browser moet dit eerst toestaan.",
    de: "Der ordivex-Dienst wurde noch nicht kontaktiert: Der Browser muss es zuerst erlauben.",
    en: "ordivex service not contacted yet: the browser must allow it first.",
  },
  serviceBlocked: {
    fr: "Accès au service ordivex bloqué par le navigateur.",
    nl: "De browser blokkeert de toegang tot de ordivex-dienst.",
    de: "Der Browser blockiert den Zugriff auf den ordivex-Dienst.",
    en: "The browser blocks access to the ordivex service.",
  },
  // The service's version goes where "%v" is.
  serviceRunning: {
    fr: "Service ordivex %v en marche.",
    nl: "ordivex-dienst %v actief.",
    de: "ordivex-Dienst %v läuft.",
    en: "ordivex service %v running.",
  },
  serviceRunningNoPairing: {
    fr: "Service ordivex %v en marche (mode développement : sans appairage).",
    nl: "ordivex-dienst %v actief (ontwikkelmodus: zonder koppeling).",
    de: "ordivex-Dienst %v läuft (Entwicklungsmodus: ohne Kopplung).",
    en: "ordivex service %v running (development mode: no pairing).",
  },
};

// What the person at the desk reads. The dialog's buttons are named as the
// service shows them, in the computer's language.
const TEXTS = {
  unreachable: {
    fr: "Le service ordivex ne répond pas : vérifiez qu'il est démarré sur cet ordinateur " +
        "(ou redémarrez l'ordinateur), puis réessayez. Si cela persiste, appelez le support " +
        "informatique.",
    nl: "De ordivex-dienst antwoordt niet: controleer of hij op deze computer draait (of start " +
        "de computer opnieuw) en probeer het opnieuw. Blijft het probleem, bel dan de " +
        "informaticaondersteuning.",
    de: "Der ordivex-Dienst antwortet nicht: Prüfen Sie, ob er auf diesem Computer läuft (oder " +
        "starten Sie den Computer neu), und versuchen Sie es erneut. Bleibt das Problem, rufen " +
        "Sie den IT-Support an.",
    en: "The ordivex service does not answer: check that it runs on this computer (or restart " +
        "the computer), then try again. If this goes on, call IT support.",
  },
  // The browser's permission for apps on this computer (loopback-network).
  permissionFirst: {
    fr: "Cliquez sur « Lire la carte » : le navigateur vous demandera d'autoriser cette page à " +
        "accéder aux applications de cet ordinateur. Acceptez, pour que la page puisse joindre " +
        "ordivex.",
    nl: "Klik op \"Kaart lezen\": de browser zal u vragen deze pagina toegang te geven tot de " +
        "apps op deze computer. Sta dit toe, zodat de pagina ordivex kan bereiken.",
    de: "Klicken Sie auf „Karte lesen“: Der Browser wird Sie fragen, ob diese Seite auf die Apps " +
        "dieses Computers zugreifen darf. Erlauben Sie es, damit die Seite ordivex erreicht.",
    en: "Click \"Read the card\": the browser will ask you to allow this page to access the " +
        "apps on this computer. Allow it, so that the page can reach ordivex.",
  },
  permissionAsking: {
    fr: "Le navigateur vous demande d'autoriser l'accès aux applications de cet ordinateur : " +
        "choisissez « Autoriser ».",
    nl: "De browser vraagt u toegang te geven tot de apps op deze computer: kies \"Toestaan\".",
    de: "Der Browser fragt, ob der Zugriff auf die Apps dieses Computers erlaubt wird: Wählen " +
        "Sie „Zulassen“.",
    en: "The browser asks you to allow access to the apps on this computer: choose \"Allow\".",
  },
  blocked: {
    fr: "Le navigateur bloque l'accès de cette page aux applications de cet ordinateur, dont " +
        "ordivex. Pour l'autoriser : cliquez sur l'icône à gauche de l'adresse de la page, " +
        "ouvrez les paramètres du site, autorisez l'accès aux applications de cet appareil " +
        "(« Applications sur cet appareil » ou « Réseau local »), puis rechargez la page.",
    nl: "De browser blokkeert de toegang van deze pagina tot de apps op deze computer, " +
        "waaronder ordivex. Om dit toe te staan: klik op het pictogram links van het adres van " +
        "de pagina, open de site-instellingen, sta de toegang tot apps op dit apparaat toe " +
        "(\"Apps op dit apparaat\" of \"Lokaal netwerk\") en herlaad de pagina.",
    de: "Der Browser blockiert den Zugriff dieser Seite auf die Apps dieses Computers, darunter " +
        "ordivex. Zum Erlauben: Klicken Sie auf das Symbol links neben der Adresse der Seite, " +
        "öffnen Sie die Website-Einstellungen, erlauben Sie den Zugriff auf Apps auf diesem " +
        "Gerät („Apps auf diesem Gerät“ oder „Lokales Netzwerk“) und laden Sie die Seite neu.",
    en: "The browser blocks this page's access to the apps on this computer, ordivex among " +
        "them. To allow it: click the icon left of the page's address, open the site settings, " +
        "allow access to apps on this device (\"Apps on this device\" or \"Local network\"), " +
        "then reload the page.",
  },
  pairing: {
    fr: "Confirmez l'appairage dans la fenêtre ouverte par ordivex (bouton « Autoriser »)…",
    nl: "Bevestig de koppeling in het venster dat ordivex opende (knop \"Toestaan\")…",
    de: "Bestätigen Sie die Kopplung im Fenster, das ordivex geöffnet hat (Schaltfläche " +
        "„Erlauben“)…",
    en: "Confirm the pairing in the window that ordivex opened (button \"Allow\")…",
  },
  pairingFirst: {
    fr: "Cette page doit d'abord être appairée : cliquez sur « Autoriser » dans la fenêtre " +
        "ouverte par ordivex, la carte sera lue ensuite…",
    nl: "Deze pagina moet eerst gekoppeld worden: klik op \"Toestaan\" in het venster dat " +
        "ordivex opende, daarna wordt de kaart gelezen…",
    de: "Diese Seite muss zuerst gekoppelt werden: Klicken Sie im Fenster, das ordivex " +
        "geöffnet hat, auf „Erlauben“, danach wird die Karte gelesen…",
    en: "This page must be paired first: click \"Allow\" in the window that ordivex opened, " +
        "the card is read next…",
  },
  paired: {
    fr: "Page appairée : vous pouvez lire la carte.",
    nl: "Pagina gekoppeld: u kunt de kaart lezen.",
    de: "Seite gekoppelt: Sie können die Karte lesen.",
    en: "Page paired: you can read the card.",
  },
  refused: {
    fr: "Appairage refusé (ou fenêtre restée sans réponse) : cette page ne peut pas lire la " +
        "carte. Cliquez sur « Lire la carte » pour redemander.",
    nl: "Koppeling geweigerd (of venster zonder antwoord gebleven): deze pagina kan de kaart " +
        "niet lezen. Klik op \"Kaart lezen\" om het opnieuw te vragen.",
    de: "Kopplung abgelehnt (oder Fenster ohne Antwort geblieben): Diese Seite kann die Karte " +
        "nicht lesen. Klicken Sie auf „Karte lesen“, um erneut zu fragen.",
    en: "Pairing refused (or the window got no answer): this page cannot read the card. " +
        "Click \"Read the card\" to ask again.",
  },
  refusedStillPaired: {
    fr: "Appairage refusé (ou fenêtre restée sans réponse) : la page reste appairée comme avant.",
    nl: "Koppeling geweigerd (of venster zonder antwoord gebleven): de pagina blijft gekoppeld " +
        "zoals voorheen.",
    de: "Kopplung abgelehnt (oder Fenster ohne Antwort geblieben): Die Seite bleibt gekoppelt " +
        "wie zuvor.",
    en: "Pairing refused (or the window got no answer): the page stays paired as before.",
  },
  pairingOpen: {
    fr: "Une fenêtre d'appairage est déjà ouverte sur cet ordinateur : répondez-y, puis " +
        "réessayez.",
    nl: "Er is al een koppelingsvenster open op deze computer: beantwoord het en probeer het " +
        "opnieuw.",
    de: "Auf diesem Computer ist bereits ein Kopplungsfenster offen: Beantworten Sie es und " +
        "versuchen Sie es erneut.",
    en: "A pairing window is already open on this computer: answer it, then try again.",
  },
  unpaired: {
    fr: "Cette page n'est plus appairée : appairez-la à nouveau, puis lisez la carte.",
    nl: "Deze pagina is niet meer gekoppeld: koppel ze opnieuw en lees dan de kaart.",
    de: "Diese Seite ist nicht mehr gekoppelt: Koppeln Sie sie erneut und lesen Sie dann die " +
        "Karte.",
    en: "This page is no longer paired: pair it again, then read the card.",
  },
  reading: {
    fr: "Lecture… insérez la carte dans le lecteur si ce n'est fait (jusqu'à 9 s).",
    nl: "Lezen… steek de kaart in de kaartlezer als dat nog niet gebeurd is (tot 9 s).",
    de: "Lesen… Stecken Sie die Karte in den Kartenleser, falls noch nicht geschehen (bis zu 9 s).",
    en: "Reading… insert the card into the reader if needed (up to 9 s).",
  },
  read: { fr: "Carte lue.", nl: "Kaart gelezen.", de: "Karte gelesen.", en: "Card read." },
  noCard: {
    fr: "Aucune carte trouvée : insérez la carte d'identité dans le lecteur (et vérifiez que le " +
        "lecteur est branché), puis cliquez sur « Lire la carte ».",
    nl: "Geen kaart gevonden: steek de identiteitskaart in de kaartlezer (en controleer of de " +
        "kaartlezer aangesloten is) en klik dan op \"Kaart lezen\".",
    de: "Keine Karte gefunden: Stecken Sie den Personalausweis in den Kartenleser (und prüfen " +
        "Sie, ob der Kartenleser angeschlossen ist) und klicken Sie dann auf „Karte lesen“.",
    en: "No card found: insert the identity card into the reader (and check that the reader is " +
        "plugged in), then click \"Read the card\".",
  },
  unreadable: {
    fr: "La carte n'a pas pu être lue : est-ce bien une carte d'identité belge ? Laissez-la dans " +
        "le lecteur pendant la lecture, puis réessayez.",
    nl: "De kaart kon niet gelezen worden: is het wel een Belgische identiteitskaart? Laat ze " +
        "in de kaartlezer tijdens het lezen en probeer het opnieuw.",
    de: "Die Karte konnte nicht gelesen werden: Ist es wirklich ein belgischer Personalausweis? " +
        "Lassen Sie ihn während des Lesens im Kartenleser und versuchen Sie es erneut.",
    en: "The card could not be read: is it a Belgian identity card? Leave it in the reader while " +
        "it is read, then try again.",
  },
  noReaderSupport: {
    fr: "Les lecteurs de cartes de cet ordinateur ne sont pas disponibles : redémarrez " +
        "l'ordinateur. Si cela persiste, appelez le support informatique.",
    nl: "De kaartlezers van deze computer zijn niet beschikbaar: start de computer opnieuw. " +
        "Blijft het probleem, bel dan de informaticaondersteuning.",
    de: "Die Kartenleser dieses Computers sind nicht verfügbar: Starten Sie den Computer neu. " +
        "Bleibt das Problem, rufen Sie den IT-Support an.",
    en: "The card readers of this computer are not available: restart the computer. If this " +
        "goes on, call IT support.",
  },
  cardFailed: {
    fr: "La carte n'a pas pu être lue. Vérifiez le lecteur et la carte, puis réessayez.",
    nl: "De kaart kon niet gelezen worden. Controleer de kaartlezer en de kaart en probeer het " +
        "opnieuw.",
    de: "Die Karte konnte nicht gelesen werden. Prüfen Sie den Kartenleser und die Karte und " +
        "versuchen Sie es erneut.",
    en: "The card could not be read. Check the reader and the card, then try again.",
  },
  unexpected: {
    fr: "Le service ordivex a répondu de façon inattendue. Rechargez la page ; si cela persiste, " +
        "appelez le support informatique.",
    nl: "De ordivex-dienst gaf een onverwacht antwoord. Herlaad de pagina; blijft het probleem, " +
        "bel dan de informaticaondersteuning.",
    de: "Der ordivex-Dienst hat unerwartet geantwortet. Laden Sie die Seite neu; bleibt das " +
        "Problem, rufen Sie den IT-Support an.",
    en: "The ordivex service gave an unexpected answer. Reload the page; if this goes on, call " +
        "IT support.",
  },
  forgotten: {
    fr: "Appairage oublié : la page demandera une nouvelle autorisation à la prochaine lecture.",
    nl: "Koppeling vergeten: de pagina vraagt bij de volgende lezing opnieuw toestemming.",
    de: "Kopplung vergessen: Die Seite fragt beim nächsten Lesen erneut um Erlaubnis.",
    en: "Pairing forgotten: the page will ask again at the next read.",
  },
  cleared: {
    fr: "Données de la carte effacées.",
    nl: "Kaartgegevens gewist.",
    de: "Kartendaten gelöscht.",
    en: "Card data cleared.",
  },
  plugReader: {
    fr: "Branchez le lecteur",
    nl: "Sluit de kaartlezer aan",
    de: "Schließen Sie den Kartenleser an",
    en: "Plug in the reader",
  },
  insertCard: {
    fr: "Insérez la carte",
    nl: "Steek de kaart in",
    de: "Stecken Sie die Karte ein",
    en: "Insert the card",
  },
  cardRemoved: { fr: "Carte retirée.", nl: "Kaart verwijderd.", de: "Karte entfernt.",
                 en: "Card removed." },
  cardInserted: {
    fr: "Carte insérée, lecture…",
    nl: "Kaart ingestoken, lezen…",
    de: "Karte eingesteckt, wird gelesen…",
    en: "Card inserted, reading…",
  },
  cardInReader: {
    fr: "Carte dans le lecteur.",
    nl: "Kaart in de kaartlezer.",
    de: "Karte im Kartenleser.",
    en: "Card in the reader.",
  },
  cardPresent: {
    fr: "Carte présente : cliquez sur « Lire la carte ».",
    nl: "Kaart aanwezig: klik op \"Kaart lezen\".",
    de: "Karte vorhanden: Klicken Sie auf „Karte lesen“.",
    en: "A card is in: click \"Read the card\".",
  },
  watchUnavailable: {
    fr: "Suivi du lecteur indisponible : utilisez le bouton « Lire la carte ».",
    nl: "Opvolging van de kaartlezer niet beschikbaar: gebruik de knop \"Kaart lezen\".",
    de: "Überwachung des Kartenlesers nicht verfügbar: Verwenden Sie die Schaltfläche " +
        "„Karte lesen“.",
    en: "Reader watch unavailable: use the \"Read the card\" button.",
  },
};

const $ = (id) => document.getElementById(id);

// False once the service said it runs without tokens (development mode).
let tokenRequired = true;
// True once GET /health has answered: the service was reached.
let serviceFound = false;

// The browser's permission to reach apps on this computer: "granted",
// "prompt", "denied", or "unknown" where the browser does not tell
// (Safari, Firefox before its prompt, older Chromium) and for a page served
// from this computer itself, which needs none (Chromium still says
// "prompt" there).
let permission = "unknown";
let permissionStatus = null;
const PAGE_ON_THIS_COMPUTER =
  /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/.test(location.hostname) ||
  location.hostname.endsWith(".localhost");

async function queryPermission() {
  if (permissionStatus) {
    permission = permissionStatus.state;
    return permission;
  }
  if (PAGE_ON_THIS_COMPUTER) return permission;
  if (!navigator.permissions || typeof navigator.permissions.query !== "function") return permission;
  // Chromium's name since 145, then the name of Chromium 142 to 144.
  for (const name of ["loopback-network", "local-network-access"]) {
    try {
      permissionStatus = await navigator.permissions.query({ name });
    } catch (e) {
      continue; // a name this browser does not know (WebKit throws for both)
    }
    permission = permissionStatus.state;
    permissionStatus.addEventListener("change", onPermissionChange);
    break;
  }
  return permission;
}

// The person answered the browser's prompt, or changed the site's settings.
function onPermissionChange() {
  permission = permissionStatus.state;
  if (permission === "granted" && !serviceFound) checkHealth();
  else if (permission === "denied") showBlocked();
}

// The browser keeps this page from the service: say so, and how to allow it.
function showBlocked() {
  fill($("service"), "problem", PAGE.serviceBlocked);
  say("problem", TEXTS.blocked);
}

// fetch() to the service over the scheme that answered before in this tab;
// the first time, https, then http when no TLS connection could be made
// (the service's certificate is not installed here, or an older service).
async function serviceFetch(path, init) {
  const known = sessionStorage.getItem(SCHEME_KEY);
  if (known === "https" || known === "http") return fetch(serviceBase(known) + path, init);
  try {
    const response = await fetch(serviceBase("https") + path, init);
    sessionStorage.setItem(SCHEME_KEY, "https");
    return response;
  } catch (e) {
    if (init && init.signal && init.signal.aborted) throw e;
    console.info(`ordivex: no TLS connection to ${serviceBase("https")}, trying http://`, e);
  }
  const response = await fetch(serviceBase("http") + path, init);
  sessionStorage.setItem(SCHEME_KEY, "http");
  return response;
}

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

// Fills a status box: the text in the page's language, then the service's
// own words if given.
function fill(box, kind, texts, serviceText) {
  box.className = kind;
  box.replaceChildren(el("span", tr(texts)));
  if (serviceText) box.append(el("span", " (« "), el("span", serviceText), el("span", " »)"));
}

function say(kind, texts, serviceText) {
  fill($("message"), kind, texts, serviceText);
}

function showPairing() {
  const paired = Boolean(getToken());
  $("pairing").textContent = tr(paired ? PAGE.paired : PAGE.notPaired);
  $("pair").textContent = tr(paired ? PAGE.pairAgain : PAGE.pairThis);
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
    const response = await serviceFetch("/eid/photo", { cache: "no-store", headers });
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
// status 0 when no reply could be read (blocked: true when the browser's
// permission was not granted, so that the browser may have kept the request).
async function callService(path, init) {
  let response;
  try {
    response = await serviceFetch(path, { cache: "no-store", ...init });
  } catch (e) {
    // The browser's permission was refused, the service is not running, or
    // the browser withheld its reply because the service does not allow
    // this page's origin (CORS).
    const state = await queryPermission();
    console.warn(`ordivex: no reply from the service for ${path} (browser permission: ${state}): ` +
                 `blocked by the browser, not running, or this page's origin ${location.origin} ` +
                 `is not allowed`, e);
    return { status: 0, body: null, blocked: state === "prompt" || state === "denied" };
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
      if (reply.blocked) {
        showBlocked();
        return;
      }
      fill($("service"), "problem", PAGE.serviceUnreachable);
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

// Following the readers through GET /events while the page is paired.
// following: the page wants the readers; session: this tab's part while it
// is shown (the lock held or waited for, the stream), aborted to leave;
// leading: this tab holds the stream; cardWasIn: whether a card was in some
// reader at the last event (null: nothing known yet).
let following = false;
let session = null;
let leading = false;
let cardWasIn = null;
const channel = typeof BroadcastChannel === "function" ? new BroadcastChannel(READERS_LOCK) : null;
const sharing = Boolean(channel && navigator.locks && typeof navigator.locks.request === "function");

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

// The stream was lost: the button is the way until it is back.
function onStreamLost() {
  cardWasIn = null;
  showReaders("problem", TEXTS.watchUnavailable);
}

// What the tab holding the stream passes on to the others.
if (channel) {
  channel.onmessage = (e) => {
    if (!session || leading || !e.data) return;
    if (Array.isArray(e.data.readers)) onReaders(e.data.readers);
    else if (e.data.lost) onStreamLost();
  };
}

function authHeaders() {
  const token = getToken();
  return token ? { Authorization: "Bearer " + token } : {};
}

// Reads GET /events until it ends or is aborted; resolves to the reply's
// status (0 when the service could not be reached or the stream ended).
async function followReaders(signal) {
  let response;
  try {
    response = await serviceFetch("/events", { cache: "no-store", headers: authHeaders(), signal });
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
        if (event === "readers" && !signal.aborted) {
          const { readers } = JSON.parse(data);
          onReaders(readers);
          if (channel) channel.postMessage({ readers });
        }
      }
    }
  } catch (e) {
    // The connection broke, or the tab stopped following.
  }
  return 0;
}

// A pause that ends early when the signal aborts.
function pause(ms, signal) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener("abort", () => (clearTimeout(timer), resolve()), { once: true });
  });
}

// Holds the stream for every tab of this origin until the signal aborts;
// after a failure, says that the button is the way and tries again a little
// later. A 401 (the token is no longer good) stops it until the page is
// paired again.
async function leadReaders(signal) {
  leading = true;
  try {
    while (!signal.aborted) {
      const status = await followReaders(signal);
      if (signal.aborted) break;
      onStreamLost();
      if (channel) channel.postMessage({ lost: true });
      if (status === 401) {
        explainFailure({ status, body: null });
        return;
      }
      await pause(5000, signal);
    }
  } finally {
    leading = false;
  }
}

// The readers now, once, for a tab that joins while another holds the stream.
async function askReaders(signal) {
  const reply = await callService("/readers", { headers: authHeaders(), signal });
  if (signal.aborted) return;
  if (reply.status === 200 && reply.body && Array.isArray(reply.body.readers)) {
    onReaders(reply.body.readers);
  } else if (reply.status === 401) {
    explainFailure(reply);
  }
}

// This tab, shown, takes part: the readers now, then the stream, or the
// queue for it while another tab holds it.
function joinReaders() {
  if (session || !following || document.visibilityState === "hidden") return;
  const controller = new AbortController();
  session = controller;
  cardWasIn = null;
  askReaders(controller.signal);
  if (!sharing) {
    leadReaders(controller.signal);
    return;
  }
  navigator.locks
      .request(READERS_LOCK, { signal: controller.signal }, () => leadReaders(controller.signal))
      .catch(() => {}); // left the queue
}

// This tab hidden or left: its stream closes (or it leaves the queue), and
// the next tab of the origin takes the stream.
function leaveReaders() {
  if (session) session.abort();
  session = null;
  cardWasIn = null;
}

// Follows the readers while the page is paired and shown.
function watchReaders() {
  following = true;
  joinReaders();
}

// Stops following the readers: a card put in no longer reads by itself.
function stopWatching() {
  following = false;
  leaveReaders();
  $("reader").className = "";
  $("reader").replaceChildren();
}

document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "hidden") leaveReaders();
  else joinReaders();
});
window.addEventListener("pagehide", leaveReaders);
window.addEventListener("pageshow", joinReaders); // back from the back-forward cache

// True when the service answered.
async function checkHealth() {
  const reply = await callService("/health");
  if (reply.status !== 200 || !reply.body) {
    explainFailure(reply);
    return false;
  }
  serviceFound = true;
  const { version } = reply.body;
  tokenRequired = reply.body.tokenRequired !== false;
  const running = tokenRequired ? PAGE.serviceRunning : PAGE.serviceRunningNoPairing;
  $("service").className = "ok";
  $("service").replaceChildren(el("span", tr(running).replace("%v", String(version))));
  if (getToken() || !tokenRequired) watchReaders();
  return true;
}

// Before the first call made by a click: the service must have answered
// /health. While the browser's permission is pending, this call is the one
// that makes the browser ask.
async function reachService() {
  if (serviceFound) return true;
  const state = await queryPermission();
  if (state === "denied") {
    // Refused for this site: a call would fail, and say nothing new.
    showBlocked();
    return false;
  }
  busy(true);
  if (state === "prompt") say("busy", TEXTS.permissionAsking);
  const found = await checkHealth();
  busy(false);
  if (found) $("message").replaceChildren();
  return found;
}

// Pairs the page; true when it may read the card. beforeRead: a read waits
// for the pairing.
async function pair(beforeRead = false) {
  clearHolder();
  if (!(await reachService())) return false;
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
  if (!(await reachService())) return;
  // A read before pairing pairs first.
  if (tokenRequired && !getToken() && !(await pair(true))) return;
  busy(true);
  say("busy", TEXTS.reading);
  const headers = authHeaders();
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
  const row = (key, label, value) => {
    const dt = el("dt", label);
    // Texts as text; a date comes as a <time> element holding its text.
    const dd = typeof value === "string" ? el("dd", value) : el("dd");
    if (typeof value !== "string") dd.append(value);
    dd.dataset.field = key;
    list.append(dt, dd);
  };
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

// The page's own texts in its language: the elements marked data-text, and
// the attributes named by data-text-alt and data-text-label.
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
// On load: the service's health, unless the browser would first ask the
// person (then a click makes the first call) or refuses (then say so).
async function start() {
  const state = await queryPermission();
  if (state === "denied") {
    showBlocked();
  } else if (state === "prompt") {
    fill($("service"), "busy", PAGE.permissionPending);
    say("busy", TEXTS.permissionFirst);
  } else {
    checkHealth();
  }
}

showPageTexts();
showPairing();
start();
