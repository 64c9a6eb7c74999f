// The client against a fake browser and a fake service (fakes.mjs): finding
// the service on its port range, the error codes, one pairing window per
// origin, and the watch's one stream and one read for all tabs, with hidden
// tabs that never show a holder whose card may have gone.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { Ordivex, OrdivexError, refusalCode, serverEvents } from "../ordivex.js";
import { Browser, FakeService, HOLDER, until } from "./fakes.mjs";

const client = (tab, options = {}) => new Ordivex({ env: tab.env, ...options });

async function rejects(promise, code) {
  await assert.rejects(promise, (e) => {
    assert.ok(e instanceof OrdivexError, String(e));
    assert.equal(e.code, code);
    return true;
  });
}

describe("finding the service", () => {
  test("the first port of the range that answers as the service, https first", async () => {
    const service = new FakeService({ port: 8790 });
    const browser = new Browser(service);
    const tab = browser.tab();
    const ordivex = client(tab);
    const health = await ordivex.find();
    assert.deepEqual(health, { status: "ok", tokenRequired: true, version: "0.1.0" });
    assert.equal(ordivex.base, "https://127.0.0.1:8790");
    // A new client of the same tab starts from what was found.
    assert.equal(client(tab).base, "https://127.0.0.1:8790");
  });

  test("http when the service's certificate is not trusted", async () => {
    const service = new FakeService({ port: 8788, https: false });
    const ordivex = client(new Browser(service).tab());
    await ordivex.find();
    assert.equal(ordivex.base, "http://127.0.0.1:8788");
  });

  test("a port that answers something else is passed over", async () => {
    const service = new FakeService({ port: 8789 });
    const other = new FakeService({ port: 8788 });
    const tab = new Browser(service).tab();
    tab.env.fetch = async (url, init) => {
      if (new URL(url).port === "8788") return new Response("404 page not found\n", { status: 404 });
      return service.fetch(url, init);
    };
    const ordivex = client(tab);
    await ordivex.find();
    assert.equal(ordivex.base, "https://127.0.0.1:8789");
    assert.equal(other.calls.length, 0);
  });

  // Nothing answers: the code says why, from the permission and the page.
  for (const [permission, origin, code] of [
    ["denied", "https://desk.example", "browser-blocked"],
    ["prompt", "https://desk.example", "browser-blocked"],
    ["granted", "https://desk.example", "not-running"],
    ["unknown", "https://desk.example", "certificate-untrusted"],
    ["unknown", "http://localhost:3000", "not-running"],
    // A page on this computer needs no permission (Chromium says "prompt").
    ["prompt", "https://localhost:3443", "not-running"],
    // WebKit, which knows no such permission, from a page on this computer.
    ["unknown", "https://127.0.0.1:3443", "certificate-untrusted"],
  ]) {
    test(`nothing answers, permission ${permission}, page ${origin}: ${code}`, async () => {
      const service = new FakeService();
      service.running = false;
      const ordivex = client(new Browser(service, { origin, permission }).tab());
      await assert.rejects(ordivex.find(), (e) => {
        assert.equal(e.code, code);
        const local = /\/\/(localhost|127\.0\.0\.1)[:/]/.test(origin);
        assert.equal(e.permission, local ? "unknown" : permission);
        return true;
      });
    });
  }

  test("while the browser asks the person, the first request waits for the answer", async () => {
    const service = new FakeService();
    const browser = new Browser(service, { permission: "prompt" });
    const tab = browser.tab();
    let answer;
    const answered = new Promise((r) => (answer = r));
    tab.env.fetch = async (url, init) => {
      await answered; // the browser's prompt, open
      return service.fetch(url, init);
    };
    const ordivex = client(tab, { timeouts: { health: 20 } });
    const finding = ordivex.find();
    await new Promise((r) => setTimeout(r, 100)); // past the health limit
    browser.permissionState = "granted";
    answer();
    assert.equal((await finding).status, "ok");
    assert.equal(ordivex.base, "https://127.0.0.1:8788");
  });

  test("a service gone from its port is looked for again on the range", async () => {
    const service = new FakeService({ port: 8788 });
    const tab = new Browser(service).tab();
    const ordivex = client(tab);
    tab.env.localStorage.setItem("ordivex.token", service.token);
    await ordivex.find();
    service.port = 8791; // restarted while another program took 8788
    assert.equal((await ordivex.readers()).length, 1);
    assert.equal(ordivex.base, "https://127.0.0.1:8791");
  });
});

describe("errors", () => {
  test("each designed refusal has its code", () => {
    for (const [status, text, code] of [
      [401, "invalid or missing token", "not-paired"],
      [403, "autorisation refusée", "origin-refused"],
      [409, "une demande d'autorisation est déjà en cours", "pairing-busy"],
      [503, "aucune carte lue (lecteur/carte absent ?)", "no-card"],
      [503, "lecture de la carte impossible", "card-unreadable"],
      [503, "PC/SC indisponible (pcscd non démarré ?)", "pcsc-down"],
      [503, "too many event streams", "too-many-streams"],
      [503, "something new", "unexpected"],
      [500, "", "unexpected"],
    ]) {
      assert.equal(refusalCode(status, text), code, `${status} ${text}`);
    }
  });

  test("a read's failure carries the code, the status and the service's text", async () => {
    const service = new FakeService();
    const tab = new Browser(service).tab();
    tab.env.localStorage.setItem("ordivex.token", service.token);
    const ordivex = client(tab);
    service.card = false;
    await assert.rejects(ordivex.readEid(), (e) => {
      assert.deepEqual([e.code, e.status, e.serviceText],
                       ["no-card", 503, "aucune carte lue (lecteur/carte absent ?)"]);
      return true;
    });
    service.card = true;
    service.readFailure = "PC/SC indisponible (pcscd non démarré ?)";
    await rejects(ordivex.readPhoto(), "pcsc-down");
  });

  test("a stale token is dropped in every tab: not-paired", async () => {
    const service = new FakeService();
    const browser = new Browser(service);
    const [a, b] = [browser.tab(), browser.tab()];
    a.env.localStorage.setItem("ordivex.token", "0".repeat(48));
    const other = client(b);
    let told = false;
    other.addEventListener("pairing", () => (told = true));
    await rejects(client(a).readEid(), "not-paired");
    assert.equal(other.paired, false);
    await until(() => told, "the other tab told");
  });

  test("not paired: no request for the card", async () => {
    const service = new FakeService();
    await rejects(client(new Browser(service).tab()).readEid(), "not-paired");
    assert.equal(service.count("/eid"), 0);
  });

  test("aborted and timed out", async () => {
    const service = new FakeService();
    const tab = new Browser(service).tab();
    const ordivex = client(tab, { timeouts: { pair: 50 } });
    await rejects(ordivex.pair(), "timeout");
    const controller = new AbortController();
    const pairing = ordivex.pair({ signal: controller.signal });
    await until(() => service.dialog, "the window");
    controller.abort();
    await rejects(pairing, "aborted");
  });
});

describe("pairing", () => {
  test("one window for the tabs of an origin; every tab takes its token", async () => {
    const service = new FakeService();
    const browser = new Browser(service);
    const tabs = Array.from({ length: 8 }, () => client(browser.tab()));
    const pairings = tabs.map((t) => t.pair());
    await until(() => service.dialog, "the window");
    service.answerDialog(true);
    assert.deepEqual(await Promise.all(pairings), tabs.map(() => service.token));
    assert.equal(service.dialogs, 1);
    assert.ok(tabs.every((t) => t.paired));
    tabs[3].forget();
    assert.ok(tabs.every((t) => !t.paired));
  });

  test("one window even when a tab's storage shows another's token late", async () => {
    const service = new FakeService();
    const browser = new Browser(service, { storageLagMs: 200 });
    const [a, b] = [client(browser.tab()), client(browser.tab())];
    const first = a.pair();
    await until(() => service.dialog, "the window");
    const second = b.pair();
    service.answerDialog(true);
    assert.deepEqual(await Promise.all([first, second]), [service.token, service.token]);
    assert.equal(service.dialogs, 1);
  });

  test("refused in the one window: every tab that asked is told", async () => {
    const service = new FakeService();
    const browser = new Browser(service);
    const [a, b] = [client(browser.tab()), client(browser.tab())];
    const first = a.pair();
    await until(() => service.dialog, "the window");
    const second = b.pair();
    await new Promise((r) => setTimeout(r, 20)); // b queued behind the window
    service.answerDialog(false);
    await rejects(first, "origin-refused");
    await rejects(second, "origin-refused");
    assert.equal(service.dialogs, 1);
  });

  test("refused: origin-refused, and the token is not kept", async () => {
    const service = new FakeService();
    const ordivex = client(new Browser(service).tab());
    const pairing = ordivex.pair();
    await until(() => service.dialog, "the window");
    service.answerDialog(false);
    await rejects(pairing, "origin-refused");
    assert.equal(ordivex.paired, false);
  });
});

describe("events", () => {
  test("messages split anywhere, comments and CRLF", async () => {
    const text = ": hello\r\n\r\nevent: readers\r\ndata: {\"a\":\r\ndata: 1}\r\n\r\n" +
                 "data: plain\n\nevent: x\n\n";
    for (const size of [1, 3, text.length]) {
      const bytes = new TextEncoder().encode(text);
      const body = new ReadableStream({
        start(c) {
          for (let i = 0; i < bytes.length; i += size) c.enqueue(bytes.slice(i, i + size));
          c.close();
        },
      });
      const got = [];
      for await (const m of serverEvents(body)) got.push(m);
      assert.deepEqual(got, [{ event: "readers", data: "{\"a\":\n1}" },
                             { event: "message", data: "plain" }], `chunks of ${size}`);
    }
  });
});

// Tabs watching: what each one was told.
function watcher(tab, ordivex) {
  const seen = { records: 0, shown: null, clears: [], readers: null, leading: false };
  const watch = ordivex.watch({
    onReaders: (r) => (seen.readers = r),
    onRecord: (r) => ((seen.records += 1), (seen.shown = r)),
    onClear: (why) => (seen.clears.push(why), (seen.shown = null)),
    onState: (l) => (seen.leading = l),
  });
  return { tab, seen, watch };
}

async function pairedTabs(n) {
  const service = new FakeService();
  const browser = new Browser(service);
  const tabs = [];
  for (let i = 0; i < n; i += 1) {
    const tab = browser.tab();
    tab.env.localStorage.setItem("ordivex.token", service.token);
    tabs.push(watcher(tab, client(tab)));
  }
  // Every tab has seen the leading tab's stream (a tab's own GET /readers
  // may come first).
  await until(() => service.streams.size === 1 &&
                    tabs.every((t) => t.seen.readers && t.watch.epoch !== null),
              "the tabs following");
  return { service, tabs };
}

// A failed wait leaves watches running: the suite's limit ends it.
describe("watch", { timeout: 30000 }, () => {
  test("8 tabs: one stream, and one read per card put in for all of them", async () => {
    const { service, tabs } = await pairedTabs(8);
    assert.equal(service.count("/events"), 1);
    assert.equal(tabs.filter((t) => t.seen.leading).length, 1);
    service.setCard(false);
    service.setCard(true);
    await until(() => tabs.every((t) => t.seen.shown), "the record in every tab");
    assert.deepEqual(tabs.map((t) => t.seen.shown.eid), tabs.map(() => HOLDER));
    assert.ok(tabs.every((t) => t.seen.shown.photo && t.seen.shown.photo.size === 3));
    assert.deepEqual([service.count("/eid"), service.count("/eid/photo")], [1, 1]);
    service.setCard(false);
    await until(() => tabs.every((t) => t.seen.shown === null), "the record gone everywhere");
    assert.ok(tabs.every((t) => t.seen.clears.at(-1) === "removed"));
    for (const t of tabs) t.watch.stop();
  });

  test("a card present when the watch starts is not read by itself", async () => {
    const { service, tabs } = await pairedTabs(2);
    assert.equal(service.count("/eid"), 0);
    assert.ok(tabs.every((t) => t.seen.readers[0].card === true && t.seen.shown === null));
    for (const t of tabs) t.watch.stop();
  });

  test("a hidden tab: no stream, and the card gone meanwhile is never shown", async () => {
    const { service, tabs } = await pairedTabs(2);
    service.setCard(false);
    service.setCard(true);
    await until(() => tabs.every((t) => t.seen.shown), "the record");
    const leader = tabs.find((t) => t.seen.leading);
    const other = tabs.find((t) => t !== leader);

    // The leader hidden: the other takes the stream; the hidden tab's
    // holder leaves its screen at once.
    leader.tab.setHidden(true);
    assert.equal(leader.seen.shown, null);
    assert.equal(leader.seen.clears.at(-1), "hidden");
    await until(() => other.seen.leading && service.streams.size === 1, "the other leading");

    // Card out and in while it is hidden: shown again, it has no holder.
    await until(() => service.count("/events") === 2, "the second stream");
    const records = leader.seen.records;
    service.setCard(false);
    await until(() => other.seen.shown === null, "the removal seen");
    service.setCard(true);
    await until(() => other.seen.shown, "the new read");
    leader.tab.setHidden(false);
    await until(() => leader.seen.shown, "the hidden tab's record after being shown");
    // It got the new read's record while hidden, not the old one.
    assert.equal(leader.seen.records, records + 1);
    for (const t of tabs) t.watch.stop();
  });

  test("every tab hidden, the card out and in: shown again, no holder", async () => {
    const { service, tabs } = await pairedTabs(2);
    service.setCard(false);
    service.setCard(true);
    await until(() => tabs.every((t) => t.seen.shown), "the record");
    for (const t of tabs) t.tab.setHidden(true);
    await until(() => service.streams.size === 0, "no stream while all are hidden");
    service.setCard(false);
    service.setCard(true);
    tabs[0].tab.setHidden(false);
    await until(() => service.streams.size === 1, "the stream again");
    await until(() => tabs[0].seen.readers && tabs[0].seen.leading, "the tab leading");
    // Nobody followed meanwhile: the record is not shown again.
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(tabs[0].seen.shown, null);
    assert.equal(service.count("/eid"), 1);
    for (const t of tabs) t.watch.stop();
  });

  test("a tab hidden while another follows, the card still in: shown again with it", async () => {
    const { service, tabs } = await pairedTabs(2);
    service.setCard(false);
    service.setCard(true);
    await until(() => tabs.every((t) => t.seen.shown), "the record");
    const follower = tabs.find((t) => !t.seen.leading);
    follower.tab.setHidden(true);
    assert.equal(follower.seen.shown, null);
    follower.tab.setHidden(false);
    await until(() => follower.seen.shown, "the record confirmed");
    assert.equal(service.count("/eid"), 1);
    for (const t of tabs) t.watch.stop();
  });

  test("a read by the button reaches the tabs following the same stream", async () => {
    const { service, tabs } = await pairedTabs(3);
    const record = await tabs[1].watch.read();
    assert.deepEqual(record.eid, HOLDER);
    await until(() => tabs[0].seen.shown && tabs[2].seen.shown, "the others' record");
    assert.equal(service.count("/eid"), 1);
    service.setCard(false);
    await until(() => tabs.every((t) => t.seen.shown === null), "cleared");
    for (const t of tabs) t.watch.stop();
  });

  test("the stream lost: the holder goes; it is opened again", async () => {
    const service = new FakeService();
    const tab = new Browser(service).tab();
    tab.env.localStorage.setItem("ordivex.token", service.token);
    let lost = null;
    const ordivex = client(tab);
    const watch = ordivex.watch({ onLost: (e) => (lost = e) }, { retryMs: 10 });
    await until(() => service.streams.size === 1, "the stream");
    for (const s of service.streams) s.close();
    service.streams.clear();
    await until(() => lost, "the loss told");
    await until(() => service.count("/events") === 2, "the stream again");
    watch.stop();
  });
});
