// ordivex-client: a page's road to the ordivex service on this computer, in
// one ES module without dependencies.
//
//   import { Ordivex, OrdivexError } from "ordivex-client";
//   const ordivex = new Ordivex();
//   await ordivex.find();               // the service: https first, then http
//   if (!ordivex.paired) await ordivex.pair();   // the person approves once
//   const eid = await ordivex.readEid();
//
// Every failure is an OrdivexError with a `code` (see CODES); the service's
// own texts are matched here, in one table, and nowhere else.

// Where the service listens: the first port of this range that answers
// GET /health as the service is this user's. Another user's service on an
// earlier port closes the connection (and over https its certificate is not
// trusted), so it never answers here.
export const PORTS = Object.freeze([8788, 8789, 8790, 8791, 8792, 8793, 8794, 8795, 8796, 8797]);

// How long each request may take: the dialog's 90 s and the card's 9 s, each
// with a margin for the service and the browser; /health and /readers answer
// at once.
export const TIMEOUTS = Object.freeze({ health: 5000, pair: 100000, read: 15000, readers: 10000 });

// The names that the tabs of one origin share: the token (localStorage), the
// service found (sessionStorage), the Web Locks and the BroadcastChannel.
const TOKEN_KEY = "ordivex.token";
const SERVICE_KEY = "ordivex.service";
const PAIR_LOCK = "ordivex.pair";
// How long a tab that waited behind another's window waits for its word
// after getting the lock (it was sent before the lock was let go).
const PAIR_WORD_MS = 5000;
const READERS_LOCK = "ordivex.readers";

// The error codes, each with what it means for the person at the desk.
export const CODES = Object.freeze({
  "not-running": "the service does not answer on this computer",
  "certificate-untrusted":
    "https to the service failed and plain http is blocked here (Safari, WebKit): the service's " +
    "certificate is not trusted on this computer, or the service is not running",
  "browser-blocked": "the browser keeps this page from apps on this computer (its permission)",
  "not-paired": "no token, or the service no longer knows it: pair again",
  "origin-refused": "the person refused this page in the service's window, or did not answer",
  "pairing-busy": "another pairing window is open on this computer",
  "no-card": "no card within the service's 9 s",
  "card-unreadable": "a card that is not an eID, refused to be read, or was pulled out",
  "pcsc-down": "the computer's smart-card service is not running",
  "too-many-streams": "the service has too many event streams open",
  timeout: "no answer in time",
  aborted: "the caller aborted",
  unexpected: "a reply this library does not know",
});

// The service's designed refusals: [status, text, code]. The texts are the
// service's own, byte for byte.
const REFUSALS = [
  [401, "invalid or missing token", "not-paired"],
  [403, "autorisation refusée", "origin-refused"],
  [403, "origin not allowed", "origin-refused"],
  [409, "une demande d'autorisation est déjà en cours", "pairing-busy"],
  [503, "aucune carte lue (lecteur/carte absent ?)", "no-card"],
  [503, "lecture de la carte impossible", "card-unreadable"],
  [503, "PC/SC indisponible (pcscd non démarré ?)", "pcsc-down"],
  [503, "too many event streams", "too-many-streams"],
];

export class OrdivexError extends Error {
  // code: one of CODES; details: { status, serviceText, permission, cause }.
  constructor(code, details = {}) {
    super(`${code}: ${CODES[code] || code}${details.serviceText ? ` (${details.serviceText})` : ""}`,
          details.cause === undefined ? undefined : { cause: details.cause });
    this.name = "OrdivexError";
    this.code = code;
    this.status = details.status ?? 0;
    this.serviceText = details.serviceText ?? "";
    this.permission = details.permission ?? "unknown";
  }
}

// The code of a reply that is not a success.
export function refusalCode(status, text) {
  const exact = REFUSALS.find(([s, t]) => s === status && t === text);
  if (exact) return exact[2];
  if (status === 401) return "not-paired";
  return "unexpected";
}

// A signal that aborts with the caller's or after ms; `timedOut()` tells
// which.
function deadline(ms, outer) {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, ms);
  const onAbort = () => controller.abort();
  if (outer) {
    if (outer.aborted) controller.abort();
    else outer.addEventListener("abort", onAbort, { once: true });
  }
  return {
    signal: controller.signal,
    timedOut: () => timedOut,
    done: () => {
      clearTimeout(timer);
      if (outer) outer.removeEventListener("abort", onAbort);
    },
  };
}

const PAGE_ON_THIS_COMPUTER = (hostname) =>
  /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/.test(hostname) || hostname.endsWith(".localhost");

// The messages of one "text/event-stream" body: yields { event, data }.
export async function* serverEvents(body) {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  let pending = "";
  let carry = ""; // a CR at a chunk's end, which a LF may follow
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      let text = carry + value;
      carry = text.endsWith("\r") ? "\r" : "";
      if (carry) text = text.slice(0, -1);
      pending += text.replace(/\r\n?/g, "\n");
      let end;
      while ((end = pending.indexOf("\n\n")) >= 0) {
        const message = pending.slice(0, end);
        pending = pending.slice(end + 2);
        let event = "message";
        const data = [];
        for (const line of message.split("\n")) {
          if (line.startsWith(":")) continue;
          const colon = line.indexOf(":");
          const name = colon < 0 ? line : line.slice(0, colon);
          const value = colon < 0 ? "" : line.slice(colon + 1).replace(/^ /, "");
          if (name === "event") event = value;
          else if (name === "data") data.push(value);
        }
        if (data.length) yield { event, data: data.join("\n") };
      }
    }
  } finally {
    reader.cancel().catch(() => {});
  }
}

export class Ordivex extends EventTarget {
  // options: { ports, timeouts, host, env } (env: the browser's objects, for
  // tests: fetch, localStorage, sessionStorage, locks, BroadcastChannel,
  // permissions, location, document, window).
  constructor(options = {}) {
    super();
    const g = globalThis;
    const env = {
      fetch: g.fetch && g.fetch.bind(g),
      localStorage: g.localStorage,
      sessionStorage: g.sessionStorage,
      locks: g.navigator && g.navigator.locks,
      BroadcastChannel: g.BroadcastChannel,
      permissions: g.navigator && g.navigator.permissions,
      location: g.location,
      document: g.document,
      window: g.window,
      ...options.env,
    };
    this.env = env;
    this.ports = options.ports ? [...options.ports] : [...PORTS];
    this.host = options.host || "127.0.0.1";
    this.timeouts = { ...TIMEOUTS, ...options.timeouts };
    this.health = null;
    this.base = null;
    this.permissionStatus = null;
    const known = env.sessionStorage && env.sessionStorage.getItem(SERVICE_KEY);
    if (known && this.#baseAllowed(known)) this.base = known;
    // The token set or dropped in another tab of this origin.
    if (env.window && env.window.addEventListener) {
      env.window.addEventListener("storage", (e) => {
        if (e.key === TOKEN_KEY || e.key === null) this.dispatchEvent(new Event("pairing"));
      });
    }
  }

  #baseAllowed(base) {
    return this.ports.some((p) => base === `https://${this.host}:${p}` ||
                                  base === `http://${this.host}:${p}`);
  }

  // --- The browser's permission to reach apps on this computer -----------

  // "granted", "prompt", "denied", or "unknown" where the browser does not
  // tell (WebKit, older browsers) and for a page served from this computer,
  // which needs none.
  async permission() {
    const { location, permissions } = this.env;
    const local = location && PAGE_ON_THIS_COMPUTER(location.hostname);
    if (this.permissionStatus) return local ? "unknown" : this.permissionStatus.state;
    if (!permissions || typeof permissions.query !== "function") return "unknown";
    // Chromium's name since 145, then the name of Chromium 142 to 144.
    for (const name of ["loopback-network", "local-network-access"]) {
      let status;
      try {
        status = await permissions.query({ name });
      } catch (e) {
        continue; // a name this browser does not know (WebKit throws)
      }
      this.permissionStatus = status;
      status.addEventListener("change", () => this.dispatchEvent(new Event("permission")));
      return local ? "unknown" : status.state;
    }
    return "unknown";
  }

  // --- Finding the service ------------------------------------------------

  // GET /health on each port of the range, https then http, until one
  // answers as the service; resolves to { status, tokenRequired, version }.
  async find({ signal } = {}) {
    if (this.health && this.base) return this.health;
    this.base = null;
    // Refused for this site: a request would fail, and Chromium would still
    // send the service a TLS hello for it.
    const permission = await this.permission();
    if (permission === "denied") throw new OrdivexError("browser-blocked", { permission });
    let lastCause;
    for (const port of this.ports) {
      for (const scheme of ["https", "http"]) {
        const base = `${scheme}://${this.host}:${port}`;
        // While the browser asks the person (its permission "prompt"), the
        // request waits for the answer: as long as a pairing may take.
        const prompting = (await this.permission()) === "prompt";
        const d = deadline(prompting ? this.timeouts.pair : this.timeouts.health, signal);
        try {
          const response = await this.env.fetch(`${base}/health`, { cache: "no-store",
                                                                     signal: d.signal });
          const body = await response.json().catch(() => null);
          if (response.ok && body && body.status === "ok") {
            this.base = base;
            this.health = { status: body.status, tokenRequired: body.tokenRequired !== false,
                            version: String(body.version) };
            if (this.env.sessionStorage) this.env.sessionStorage.setItem(SERVICE_KEY, base);
            if (!this.health.tokenRequired && !this.paired) this.#setToken("");
            return this.health;
          }
        } catch (e) {
          if (signal && signal.aborted) throw new OrdivexError("aborted", { cause: e });
          lastCause = e;
        } finally {
          d.done();
        }
      }
    }
    throw await this.#unreachable(lastCause);
  }

  // Why no service answered: the browser's permission, then the scheme.
  async #unreachable(cause) {
    const permission = await this.permission();
    if (permission === "denied" || permission === "prompt") {
      return new OrdivexError("browser-blocked", { permission, cause });
    }
    const { location } = this.env;
    // An https page in a browser that knows no loopback permission may be
    // Safari, where plain http to the service is blocked as mixed content:
    // https was the only road, and it failed.
    if (location && location.protocol === "https:" && !this.permissionStatus) {
      return new OrdivexError("certificate-untrusted", { permission, cause });
    }
    return new OrdivexError("not-running", { permission, cause });
  }

  // --- Requests -------------------------------------------------------------

  // One request to the service found; a service that stopped answering is
  // looked for again once (it may have come back on another port).
  async #request(path, { method = "GET", signal, timeout, auth = true } = {}) {
    for (let attempt = 0; ; attempt += 1) {
      await this.find({ signal });
      const headers = {};
      if (auth) {
        const token = this.token;
        if (token === null) throw new OrdivexError("not-paired");
        if (token) headers.Authorization = `Bearer ${token}`;
      }
      const d = deadline(timeout, signal);
      let response;
      try {
        response = await this.env.fetch(`${this.base}${path}`,
                                        { method, headers, cache: "no-store", signal: d.signal });
      } catch (e) {
        d.done();
        if (signal && signal.aborted) throw new OrdivexError("aborted", { cause: e });
        if (d.timedOut()) throw new OrdivexError("timeout", { cause: e });
        const before = this.base;
        this.health = null;
        this.base = null;
        if (attempt === 0) {
          await this.find({ signal }); // throws when nothing answers now
          if (this.base !== before) continue;
        }
        throw await this.#unreachable(e);
      }
      if (response.ok) return { response, done: d.done };
      d.done();
      const body = await response.json().catch(() => null);
      const serviceText = body && typeof body.error === "string" ? body.error : "";
      const code = refusalCode(response.status, serviceText);
      if (code === "not-paired" && auth) this.#dropToken(headers.Authorization);
      throw new OrdivexError(code, { status: response.status, serviceText });
    }
  }

  async #json(path, options) {
    const { response, done } = await this.#request(path, options);
    try {
      return await response.json();
    } catch (e) {
      throw new OrdivexError("unexpected", { status: response.status, cause: e });
    } finally {
      done();
    }
  }

  // --- Pairing --------------------------------------------------------------

  // The token of this origin, shared by its tabs: null when not paired, ""
  // in the service's development mode.
  get token() {
    const s = this.env.localStorage;
    return s ? s.getItem(TOKEN_KEY) : null;
  }

  get paired() {
    return this.token !== null;
  }

  #setToken(token) {
    const s = this.env.localStorage;
    if (!s) return;
    if (token === null) s.removeItem(TOKEN_KEY);
    else s.setItem(TOKEN_KEY, token);
    this.dispatchEvent(new Event("pairing"));
  }

  // Drops the token a request was refused with, unless another tab has
  // stored a newer one meanwhile.
  #dropToken(authorization) {
    const sent = authorization ? authorization.slice("Bearer ".length) : "";
    if (this.token === sent) this.#setToken(null);
  }

  // POST /pair: the person approves this origin in the service's window.
  // One window for the origin: a tab that asks while another tab's window is
  // open waits for it and takes its outcome (the token, or the refusal).
  // Resolves to the token.
  //
  // The tab whose window it was tells the others over the channel
  // "ordivex.pair" before it lets the Web Lock go: another tab's view of
  // localStorage may not show the token yet when it gets the lock (Chromium
  // keeps each tab's copy in its own process).
  async pair({ signal } = {}) {
    // What the origin's tabs say from the moment of asking: a token stored
    // after it, or another tab's window ending, is this call's outcome too.
    const before = this.token;
    const { locks, BroadcastChannel: Channel } = this.env;
    const sharing = Boolean(locks && typeof locks.request === "function");
    const channel = sharing && Channel ? new Channel(PAIR_LOCK) : null;
    let outcome = null;
    let heard = () => {};
    const told = new Promise((resolve) => (heard = resolve));
    if (channel) {
      channel.onmessage = (e) => {
        if (e.data && e.data.t === "pair-done") {
          outcome = e.data;
          heard();
        }
      };
    }
    let queued = false;
    const run = async () => {
      if (!sharing) return this.#pairHere(signal, null);
      const now = this.token;
      if (now !== null && now !== before) return now;
      // Behind another tab's window: its word was sent before it let go.
      if (queued && !outcome && channel) {
        let timer;
        await Promise.race([told, new Promise((r) => (timer = setTimeout(r, PAIR_WORD_MS)))]);
        clearTimeout(timer);
      }
      if (outcome && outcome.ok) {
        this.#setToken(outcome.token);
        return outcome.token;
      }
      if (outcome && outcome.code === "origin-refused") {
        throw new OrdivexError("origin-refused", { status: 403, serviceText: outcome.serviceText });
      }
      return this.#pairHere(signal, channel);
    };
    try {
      await this.find({ signal });
      if (!sharing) return await run();
      const now = await locks.request(PAIR_LOCK, { ifAvailable: true },
                                      async (lock) => (lock ? { token: await run() } : null));
      if (now) return now.token;
      queued = true;
      return await locks.request(PAIR_LOCK, { signal }, run);
    } catch (e) {
      if (e instanceof OrdivexError) throw e;
      if (signal && signal.aborted) throw new OrdivexError("aborted", { cause: e });
      throw e;
    } finally {
      if (channel) channel.close();
    }
  }

  // This tab's own window; its outcome told to the tabs waiting for it.
  async #pairHere(signal, channel) {
    try {
      const body = await this.#json("/pair", { method: "POST", signal, timeout: this.timeouts.pair,
                                               auth: false });
      if (!body || typeof body.token !== "string") throw new OrdivexError("unexpected");
      this.#setToken(body.token);
      if (channel) channel.postMessage({ t: "pair-done", ok: true, token: body.token });
      return body.token;
    } catch (e) {
      if (channel) {
        channel.postMessage({ t: "pair-done", ok: false, code: e.code || "unexpected",
                              serviceText: e.serviceText || "" });
      }
      throw e;
    }
  }

  // Forgets the token in every tab of this origin.
  forget() {
    this.#setToken(null);
  }

  // --- The card and the readers ----------------------------------------------

  async readEid({ signal } = {}) {
    const body = await this.#json("/eid", { signal, timeout: this.timeouts.read });
    if (!body || typeof body.eid !== "object" || body.eid === null) {
      throw new OrdivexError("unexpected");
    }
    return body.eid;
  }

  // The holder's photo, a JPEG Blob.
  async readPhoto({ signal } = {}) {
    const { response, done } = await this.#request("/eid/photo",
                                                   { signal, timeout: this.timeouts.read });
    try {
      if (response.headers.get("Content-Type") !== "image/jpeg") {
        throw new OrdivexError("unexpected", { status: response.status });
      }
      return await response.blob();
    } finally {
      done();
    }
  }

  // The record and the six signed files, for the web application's server.
  async readSigned({ signal } = {}) {
    const body = await this.#json("/eid/signed", { signal, timeout: this.timeouts.read });
    if (!body || typeof body.eid !== "object" || typeof body.files !== "object") {
      throw new OrdivexError("unexpected");
    }
    return body;
  }

  async readers({ signal } = {}) {
    const body = await this.#json("/readers", { signal, timeout: this.timeouts.readers });
    if (!body || !Array.isArray(body.readers)) throw new OrdivexError("unexpected");
    return body.readers;
  }

  // GET /events: resolves to an async iterator of reader lists once the
  // stream is open; it ends when the stream does.
  async events({ signal } = {}) {
    const { response, done } = await this.#request("/events", { signal, timeout: 2 ** 31 - 1 });
    const stream = serverEvents(response.body);
    return (async function* () {
      try {
        for await (const { event, data } of stream) {
          if (event !== "readers") continue;
          const parsed = JSON.parse(data);
          if (Array.isArray(parsed.readers)) yield parsed.readers;
        }
      } catch (e) {
        // The connection broke, or the caller stopped.
      } finally {
        done();
      }
    })();
  }

  // Follows the readers in every shown tab of this origin; see Watch.
  watch(handlers = {}, options = {}) {
    return new Watch(this, handlers, options);
  }
}

const cardIn = (readers) => readers.some((r) => r.card === true);
const randomId = () => Math.random().toString(36).slice(2) + Date.now().toString(36);

// The readers as they change, for every tab of the origin at the cost of one
// stream, and the record of each card put in, read once for all tabs.
//
// The tab holding the Web Lock "ordivex.readers" follows GET /events and
// passes each event over the BroadcastChannel of the same name, numbered
// within its stream (its epoch). When a card goes in, that tab reads it
// (and its photo) and passes the record on. A hidden tab holds no stream
// and waits for none; it keeps listening. A tab holds a record only while
// it has seen every event since the read: an event missed, another stream,
// or the tab hidden with nobody following takes the record away
// (onClear("unknown")), and a record kept while hidden is shown again only
// once the tab has made sure that the stream went on without a gap.
//
// handlers: onReaders(readers), onReading(), onRecord({ eid, photo }),
// onReadFailed(error), onClear(reason: "removed" | "unknown" | "hidden"),
// onLost(error), onState(leading). options: { photo: true, retryMs: 5000 }.
export class Watch {
  constructor(client, handlers, options = {}) {
    this.client = client;
    this.handlers = handlers;
    this.photo = options.photo !== false;
    this.retryMs = options.retryMs ?? 5000;
    this.epoch = null; // the stream whose events this tab has followed
    this.seq = -1; // the last event's number in it
    this.cardIn = null;
    this.record = null; // { eid, photo, epoch, seq }
    this.shownRecord = false;
    this.leading = false;
    this.session = null;
    this.stopped = false;
    this.pendingCheck = null;
    const { env } = client;
    this.doc = env.document;
    this.channel = env.BroadcastChannel ? new env.BroadcastChannel(READERS_LOCK) : null;
    this.sharing = Boolean(this.channel && env.locks && typeof env.locks.request === "function");
    if (this.channel) this.channel.onmessage = (e) => this.#onMessage(e.data);
    this.onVisibility = () => (this.#hidden() ? this.#leave(true) : this.#join());
    this.onPageHide = () => this.#leave(true);
    this.onPageShow = () => this.#join();
    if (this.doc && this.doc.addEventListener) {
      this.doc.addEventListener("visibilitychange", this.onVisibility);
    }
    if (env.window && env.window.addEventListener) {
      env.window.addEventListener("pagehide", this.onPageHide);
      env.window.addEventListener("pageshow", this.onPageShow);
    }
    this.#join();
  }

  #emit(name, ...args) {
    const f = this.handlers[name];
    if (typeof f === "function") {
      try {
        f(...args);
      } catch (e) {
        console.error(e);
      }
    }
  }

  #hidden() {
    return Boolean(this.doc && this.doc.visibilityState === "hidden");
  }

  #post(message) {
    if (this.channel) this.channel.postMessage(message);
  }

  // Takes the holder off the screen.
  #clear(reason) {
    if (this.shownRecord) {
      this.shownRecord = false;
      this.#emit("onClear", reason);
    }
    if (reason !== "hidden") this.record = null;
  }

  #show(record) {
    this.record = record;
    this.shownRecord = true;
    this.#emit("onRecord", { eid: record.eid, photo: record.photo });
  }

  // One readers event of stream `epoch`, number `seq`.
  #onReaders(epoch, seq, readers) {
    const continuous = epoch === this.epoch && seq === this.seq + 1;
    // A record read before this tab saw any event belongs to the first one
    // when the card is still in.
    const adopted = this.epoch === null && this.record && this.record.epoch === null;
    const before = continuous ? this.cardIn : adopted ? true : null;
    if (!continuous && !adopted) this.#clear("unknown");
    this.epoch = epoch;
    this.seq = seq;
    this.cardIn = cardIn(readers);
    this.#emit("onReaders", readers);
    if (before === true && !this.cardIn) this.#clear("removed");
    if (this.record) Object.assign(this.record, { epoch, seq });
    return before === false && this.cardIn;
  }

  #onMessage(m) {
    if (this.stopped || !m || typeof m !== "object") return;
    // The leading tab hears only the records that a button read in another.
    if (this.leading && m.t !== "record") return;
    if (m.t === "readers") {
      this.#onReaders(m.epoch, m.seq, m.readers);
    } else if (m.t === "reading" && m.epoch === this.epoch && m.seq === this.seq) {
      this.#clear("unknown");
      if (!this.#hidden()) this.#emit("onReading");
    } else if (m.t === "record" && m.epoch === this.epoch && m.seq === this.seq) {
      const record = { eid: m.eid, photo: m.photo || null, epoch: m.epoch, seq: m.seq };
      if (this.#hidden()) this.record = record;
      else this.#show(record);
    } else if (m.t === "failed" && m.epoch === this.epoch && m.seq === this.seq) {
      this.#clear("unknown");
      if (!this.#hidden()) this.#emit("onReadFailed", new OrdivexError(m.code, m));
    } else if (m.t === "state" && this.pendingCheck) {
      this.pendingCheck(m);
    } else if (m.t === "lost") {
      if (!this.#hidden()) this.#emit("onLost", new OrdivexError(m.code || "not-running"));
    }
  }

  // Reads the card put in (event `seq` of this tab's stream) and passes the
  // record to every tab.
  async #readInserted(epoch, seq, signal) {
    this.#clear("unknown");
    this.#post({ t: "reading", epoch, seq });
    this.#emit("onReading");
    try {
      const eid = await this.client.readEid({ signal });
      let photo = null;
      if (this.photo) photo = await this.client.readPhoto({ signal }).catch(() => null);
      this.#post({ t: "record", epoch, seq, eid, photo });
      if (this.epoch === epoch && this.seq === seq) this.#show({ eid, photo, epoch, seq });
    } catch (e) {
      const code = e instanceof OrdivexError ? e.code : "unexpected";
      if (code === "aborted") return;
      this.#post({ t: "failed", epoch, seq, code, status: e.status, serviceText: e.serviceText });
      if (this.epoch === epoch && this.seq === seq) this.#emit("onReadFailed", e);
    }
  }

  // Holds the stream for every tab until the signal aborts; after a failure,
  // tries again retryMs later. Not paired: ends.
  async #lead(signal) {
    this.leading = true;
    if (this.pendingCheck) this.pendingCheck(null); // nobody else follows: a new stream
    this.#emit("onState", true);
    const answer = (e) => {
      if (e.data && e.data.t === "state?" && this.epoch !== null) {
        this.#post({ t: "state", epoch: this.epoch, seq: this.seq, cardIn: this.cardIn });
      }
    };
    if (this.channel) this.channel.addEventListener("message", answer);
    try {
      while (!signal.aborted) {
        let error = null;
        try {
          const epoch = randomId();
          let seq = 0;
          for await (const readers of await this.client.events({ signal })) {
            if (signal.aborted) break;
            this.#post({ t: "readers", epoch, seq, readers });
            if (this.#onReaders(epoch, seq, readers)) this.#readInserted(epoch, seq, signal);
            seq += 1;
          }
        } catch (e) {
          error = e instanceof OrdivexError ? e : new OrdivexError("unexpected", { cause: e });
        }
        if (signal.aborted) break;
        error = error || new OrdivexError("not-running");
        this.epoch = null;
        this.cardIn = null;
        this.#clear("unknown");
        this.#post({ t: "lost", code: error.code });
        this.#emit("onLost", error);
        if (error.code === "not-paired") return;
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, this.retryMs);
          signal.addEventListener("abort", () => (clearTimeout(timer), resolve()), { once: true });
        });
      }
    } finally {
      if (this.channel) this.channel.removeEventListener("message", answer);
      this.leading = false;
      this.#emit("onState", false);
    }
  }

  // Whether the stream this tab followed went on, without a gap, while it
  // was hidden: the leading tab's answer names the same stream and number.
  async #confirm(signal) {
    if (!this.record || !this.sharing) return false;
    const answer = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(null), 3000);
      this.pendingCheck = (m) => (clearTimeout(timer), resolve(m));
      signal.addEventListener("abort", () => (clearTimeout(timer), resolve(null)), { once: true });
      this.#post({ t: "state?" });
    });
    this.pendingCheck = null;
    // Every event seen (a gap or a removal would have dropped the record).
    return Boolean(this.record && answer && answer.epoch === this.epoch &&
                   answer.seq === this.seq && answer.cardIn === true);
  }

  // This tab, shown, takes part: the stream, or the queue for it while
  // another tab holds it; a record kept while hidden comes back only when
  // confirmed.
  #join() {
    if (this.session || this.stopped || this.#hidden()) return;
    const controller = new AbortController();
    this.session = controller;
    const { signal } = controller;
    const kept = this.record && !this.shownRecord ? this.record : null;
    const start = () => {
      if (signal.aborted) return;
      if (!this.sharing) {
        this.epoch = null;
        this.#lead(signal);
        return;
      }
      this.client.env.locks.request(READERS_LOCK, { signal }, () => this.#lead(signal))
          .catch(() => {}); // left the queue
    };
    if (kept) {
      // Asked of the leading tab; if this tab gets the stream, there was none.
      this.#confirm(signal).then((ok) => {
        if (signal.aborted) return;
        if (ok && this.record === kept) this.#show(kept);
        else if (this.record === kept) this.record = null;
      });
      start();
    } else {
      // The readers now, for a tab joining while another holds the stream.
      if (this.sharing) {
        this.client.readers({ signal }).then((readers) => {
          if (!signal.aborted && !this.leading) {
            this.cardIn = this.epoch === null ? cardIn(readers) : this.cardIn;
            this.#emit("onReaders", readers);
            if (!cardIn(readers)) this.#clear("removed");
          }
        }, (e) => {
          if (!signal.aborted && e.code === "not-paired") this.#emit("onLost", e);
        });
      }
      start();
    }
  }

  // Hidden or left: the stream closes (or the queue is left), and the
  // record leaves the screen, kept aside until the tab is shown again.
  #leave(hidden) {
    if (this.session) this.session.abort();
    this.session = null;
    if (hidden) this.#clear("hidden");
  }

  // Reads the card now in this tab and passes the record to the others
  // following the same stream; resolves to { eid, photo }.
  async read({ signal } = {}) {
    this.#clear("unknown");
    const eid = await this.client.readEid({ signal });
    const photo = this.photo ? await this.client.readPhoto({ signal }).catch(() => null) : null;
    const { epoch, seq } = this;
    if (epoch === null || this.cardIn !== false) {
      this.record = { eid, photo, epoch, seq };
      this.shownRecord = true;
      if (epoch !== null) this.#post({ t: "record", epoch, seq, eid, photo });
    }
    return { eid, photo };
  }

  // Stops following; the record is forgotten.
  stop() {
    this.stopped = true;
    this.#leave(false);
    this.record = null;
    this.shownRecord = false;
    if (this.channel) this.channel.close();
    if (this.doc && this.doc.removeEventListener) {
      this.doc.removeEventListener("visibilitychange", this.onVisibility);
    }
    const w = this.client.env.window;
    if (w && w.removeEventListener) {
      w.removeEventListener("pagehide", this.onPageHide);
      w.removeEventListener("pageshow", this.onPageShow);
    }
  }
}
