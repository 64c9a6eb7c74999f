// A browser's objects and the service, in one process, for the client's
// tests: tabs of one origin share their storage, locks and channel; the
// fake service answers as the real one does, with its own texts.

// The Web Locks API's exclusive mode: one holder per name, the others queued
// in order; a queued request whose signal aborts leaves the queue with an
// AbortError (https://w3c.github.io/web-locks/).
export class FakeLocks {
  constructor() {
    this.held = new Map();
  }
  request(name, options, callback) {
    if (typeof options === "function") [callback, options] = [options, {}];
    const { signal } = options;
    return new Promise((resolve, reject) => {
      const entry = { grant: null };
      const queue = this.held.get(name) || [];
      this.held.set(name, queue);
      const run = async () => {
        signal?.removeEventListener("abort", onAbort);
        try {
          resolve(await callback({ name }));
        } catch (e) {
          reject(e);
        } finally {
          queue.shift();
          if (queue.length) queue[0].grant();
        }
      };
      const onAbort = () => {
        const i = queue.indexOf(entry);
        if (i > 0) {
          queue.splice(i, 1);
          reject(new DOMException("aborted", "AbortError"));
        }
      };
      if (signal?.aborted) return reject(new DOMException("aborted", "AbortError"));
      if (options.ifAvailable && queue.length) {
        // Held by another: the callback gets null at once.
        Promise.resolve().then(() => callback(null)).then(resolve, reject);
        return;
      }
      signal?.addEventListener("abort", onAbort);
      entry.grant = run;
      queue.push(entry);
      if (queue.length === 1) queueMicrotask(run);
    });
  }
}

// BroadcastChannel: a message goes to every other open channel of the same
// name, structured-cloned, in a later task.
export function channelClass() {
  const open = new Set();
  return class FakeChannel extends EventTarget {
    constructor(name) {
      super();
      this.name = name;
      this.onmessage = null;
      open.add(this);
    }
    postMessage(data) {
      for (const other of open) {
        if (other === this || other.name !== this.name) continue;
        const copy = structuredClone(data);
        setTimeout(() => {
          if (!open.has(other)) return;
          const e = new MessageEvent("message", { data: copy });
          if (other.onmessage) other.onmessage(e);
          other.dispatchEvent(e);
        }, 0);
      }
    }
    close() {
      open.delete(this);
    }
  };
}

// localStorage shared by the tabs: a change fires "storage" in the other
// tabs' windows, not in the one that made it.
export class SharedStorage {
  constructor() {
    this.map = new Map();
    this.windows = new Set();
  }
  // lagMs: how long another tab's write takes to show in this view, as in
  // Chromium, where each tab's process holds a copy that the others' writes
  // reach later.
  view(own, lagMs = 0) {
    const store = this;
    const mine = new Map(); // this tab's writes the shared copy does not show it yet
    const tell = (key) => {
      for (const w of store.windows) {
        if (w !== own) setTimeout(() => w.dispatchEvent(Object.assign(new Event("storage"), { key })));
      }
    };
    const write = (k, v) => {
      mine.set(k, v);
      setTimeout(() => {
        if (v === null) store.map.delete(k);
        else store.map.set(k, v);
        mine.delete(k);
        tell(k);
      }, lagMs);
    };
    if (lagMs === 0) {
      return {
        getItem: (k) => (store.map.has(k) ? store.map.get(k) : null),
        setItem: (k, v) => (store.map.set(k, String(v)), tell(k)),
        removeItem: (k) => (store.map.delete(k), tell(k)),
      };
    }
    return {
      getItem: (k) => (mine.has(k) ? mine.get(k) : store.map.has(k) ? store.map.get(k) : null),
      setItem: (k, v) => write(k, String(v)),
      removeItem: (k) => write(k, null),
    };
  }
}

export function sessionStorage() {
  const map = new Map();
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

const TEXT = {
  noCard: "aucune carte lue (lecteur/carte absent ?)",
  unreadable: "lecture de la carte impossible",
  pcsc: "PC/SC indisponible (pcscd non démarré ?)",
  token: "invalid or missing token",
  refused: "autorisation refusée",
  busy: "une demande d'autorisation est déjà en cours",
};
export const HOLDER = { nationalNumber: "85072312351", lastName: "Lemaître",
                        dateOfBirth: "1985-07-23", gender: "female" };

const json = (status, value) =>
  new Response(JSON.stringify(value) + "\n",
               { status, headers: { "Content-Type": "application/json; charset=utf-8" } });

// The service on one port of the range: https answers only when its
// certificate is trusted; other ports are refused, or closed at accept
// (another user's service); both make fetch fail with a TypeError.
export class FakeService {
  constructor({ port = 8788, https = true, token = "a".repeat(48) } = {}) {
    this.port = port;
    this.https = https;
    this.token = token;
    this.card = true;
    this.calls = [];
    this.streams = new Set();
    this.dialog = null; // resolves the open pairing window
    this.dialogs = 0;
    this.running = true;
    this.readFailure = null;
    this.fetch = this.fetch.bind(this);
  }
  count(path) {
    return this.calls.filter((c) => c === path).length;
  }
  answerDialog(approve) {
    const d = this.dialog;
    this.dialog = null;
    d(approve);
  }
  readers() {
    return [{ name: "Virtual PCD 00 00", card: this.card, ...(this.card ? { atr: "3B98" } : {}) }];
  }
  setCard(present) {
    this.card = present;
    const chunk = `event: readers\ndata: ${JSON.stringify({ readers: this.readers() })}\n\n`;
    for (const s of this.streams) s.enqueue(new TextEncoder().encode(chunk));
  }
  stop() {
    this.running = false;
    for (const s of this.streams) s.error(new TypeError("network error"));
    this.streams.clear();
  }
  async fetch(url, init = {}) {
    const u = new URL(url);
    const signal = init.signal;
    if (signal?.aborted) throw new DOMException("aborted", "AbortError");
    if (!this.running || Number(u.port) !== this.port || (u.protocol === "https:" && !this.https)) {
      throw new TypeError("Failed to fetch");
    }
    const path = u.pathname;
    this.calls.push(path);
    const method = init.method || "GET";
    if (path === "/health") return json(200, { status: "ok", tokenRequired: true, version: "0.1.0" });
    if (path === "/pair" && method === "POST") {
      if (this.dialog) return json(409, { error: TEXT.busy });
      this.dialogs += 1;
      // A request aborted takes the window with it.
      const approved = await new Promise((resolve, reject) => {
        this.dialog = resolve;
        signal?.addEventListener("abort", () => {
          this.dialog = null;
          reject(new DOMException("aborted", "AbortError"));
        });
      });
      return approved ? json(200, { token: this.token }) : json(403, { error: TEXT.refused });
    }
    const auth = (init.headers || {}).Authorization;
    if (auth !== `Bearer ${this.token}`) return json(401, { error: TEXT.token });
    if (path === "/readers") return json(200, { readers: this.readers() });
    if (path === "/events") {
      let controller;
      const body = new ReadableStream({ start: (c) => (controller = c) });
      this.streams.add(controller);
      signal?.addEventListener("abort", () => {
        this.streams.delete(controller);
        try { controller.error(new DOMException("aborted", "AbortError")); } catch {}
      });
      controller.enqueue(new TextEncoder().encode(
          `event: readers\ndata: ${JSON.stringify({ readers: this.readers() })}\n\n`));
      return new Response(body, { status: 200, headers: { "Content-Type": "text/event-stream" } });
    }
    if (path === "/eid" || path === "/eid/photo") {
      if (this.readFailure) return json(503, { error: this.readFailure });
      if (!this.card) return json(503, { error: TEXT.noCard });
      if (path === "/eid") return json(200, { eid: HOLDER });
      return new Response(new Uint8Array([0xff, 0xd8, 0xff]),
                          { status: 200, headers: { "Content-Type": "image/jpeg" } });
    }
    return new Response("404 page not found\n", { status: 404 });
  }
}

// A tab of the origin: its window, document and storage, sharing the
// origin's with the others.
export class Browser {
  constructor(service, { origin = "https://desk.example", permission = "granted",
                         storageLagMs = 0 } = {}) {
    this.storageLagMs = storageLagMs;
    this.service = service;
    this.location = new URL(origin);
    this.local = new SharedStorage();
    this.locks = new FakeLocks();
    this.Channel = channelClass();
    this.permissionState = permission;
  }
  tab() {
    const window = new EventTarget();
    this.local.windows.add(window);
    const document = Object.assign(new EventTarget(), { visibilityState: "visible" });
    const browser = this;
    const status = Object.assign(new EventTarget(), { get state() { return browser.permissionState; } });
    return {
      window,
      document,
      setHidden(hidden) {
        document.visibilityState = hidden ? "hidden" : "visible";
        document.dispatchEvent(new Event("visibilitychange"));
      },
      env: {
        fetch: this.service.fetch,
        localStorage: this.local.view(window, this.storageLagMs),
        sessionStorage: sessionStorage(),
        locks: this.locks,
        BroadcastChannel: this.Channel,
        permissions: {
          query: async ({ name }) => {
            if (this.permissionState === "unknown" || name !== "loopback-network") {
              throw new TypeError(`unknown permission ${name}`);
            }
            return status;
          },
        },
        location: this.location,
        document,
        window,
      },
    };
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(pred, what, limitMs = 5000) {
  const end = Date.now() + limitMs;
  while (!pred()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
}
