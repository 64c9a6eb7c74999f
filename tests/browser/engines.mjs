// The three engines behind one small interface, for tests that drive
// windows and tabs of a page: open(url) a new window, tab(url) a tab in
// front of the last window opened (the one behind it really hidden),
// show(handle) a tab in front again, run(handle, fn, ...args) fn(...args)
// in the page (fn may be async; its result as JSON), reload(handle),
// setPermission(origin, state) of "loopback-network", close().
//
// - Chromium: its DevTools protocol over a pipe (drivers/cdp.mjs);
//   --no-sandbox only when running as root, which Chromium requires there.
// - Firefox ESR: Marionette (drivers/marionette.mjs), headless.
// - WebKitGTK: WebKitWebDriver and MiniBrowser (drivers/webdriver.mjs) on
//   an X display of the caller.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

import { Cdp } from "./drivers/cdp.mjs";
import { stop } from "./harness.mjs";
import { Marionette } from "./drivers/marionette.mjs";
import { WebDriver } from "./drivers/webdriver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const asExpression = (fn, args) => `(${fn})(...${JSON.stringify(args)})`;

// An asynchronous WebDriver script that runs fn with the script's arguments
// and hands back { v: its result } or { e: what it threw }.
const asyncScript = (fn) => `const done = arguments[arguments.length - 1];
  const args = Array.prototype.slice.call(arguments, 0, -1);
  Promise.resolve().then(() => (${fn})(...args))
    .then((v) => done({ v }), (e) => done({ e: String(e && e.stack || e) }));`;

// options: { program, profile, env, args }
export async function chromiumEngine({ program = "/usr/bin/chromium", profile, env, args = [] }) {
  const cdp = Cdp.launch(program, [
    "--headless=new",
    ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : []),
    `--user-data-dir=${profile}`,
    "--no-first-run",
    "--disable-gpu",
    "--disable-quic",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    ...args,
    "about:blank",
  ], env);
  const sessions = new Map();
  const attach = async (targetId) => {
    const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
    sessions.set(targetId, sessionId);
    await cdp.send("Runtime.enable", {}, sessionId);
    return targetId;
  };
  const loaded = async (targetId) => {
    const end = Date.now() + 60000;
    while ((await run(targetId, () => document.readyState).catch(() => "")) !== "complete") {
      if (Date.now() > end) throw new Error("the page did not load within 60 s");
      await sleep(50);
    }
  };
  const create = async (url, newWindow) => {
    const { targetId } = await cdp.send("Target.createTarget", { url, newWindow });
    await attach(targetId);
    if (url !== "about:blank") await loaded(targetId);
    return targetId;
  };
  async function run(targetId, fn, ...args) {
    const r = await cdp.send("Runtime.evaluate", {
      expression: asExpression(fn, args), awaitPromise: true, returnByValue: true,
    }, sessions.get(targetId));
    if (r.exceptionDetails) {
      throw new Error(r.exceptionDetails.exception?.description || r.exceptionDetails.text);
    }
    return r.result.value;
  }
  // The browser's first window, from the command line.
  const end = Date.now() + 60000;
  for (;;) {
    const { targetInfos } = await cdp.send("Target.getTargets").catch(() => ({ targetInfos: [] }));
    if (targetInfos.some((t) => t.type === "page")) break;
    if (Date.now() > end) throw new Error(`Chromium did not start: ${cdp.child.stderrText}`);
    await sleep(100);
  }
  return {
    name: "chromium",
    open: (url) => create(url, true),
    tab: (url) => create(url, false),
    show: (targetId) => cdp.send("Target.activateTarget", { targetId }),
    run,
    async reload(targetId) {
      await cdp.send("Page.reload", {}, sessions.get(targetId));
      await sleep(100);
      await loaded(targetId);
    },
    setPermission: (origin, setting) =>
      cdp.send("Browser.setPermission", { permission: { name: "loopback-network" }, setting, origin }),
    log: () => cdp.child.stderrText,
    close: () => cdp.close(),
  };
}

// options: { program, profile, env, prefs, caCertificate }: the profile is
// made here; prefs are written to its user.js; caCertificate (PEM file) is
// trusted in its certificate database.
export async function firefoxEngine({ program = "/usr/bin/firefox-esr", profile, env, prefs = {},
                                      caCertificate }) {
  fs.mkdirSync(profile, { recursive: true });
  const port = await freePort();
  const all = {
    "marionette.port": port,
    "browser.shell.checkDefaultBrowser": false,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.aboutwelcome.enabled": false,
    "datareporting.policy.dataSubmissionEnabled": false,
    "toolkit.telemetry.reportingpolicy.firstRun": false,
    "app.update.disabledForTesting": true,
    ...prefs,
  };
  fs.writeFileSync(path.join(profile, "user.js"), Object.entries(all)
    .map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});`).join("\n") + "\n");
  if (caCertificate) {
    execFileSync("certutil", ["-N", "-d", `sql:${profile}`, "--empty-password"]);
    execFileSync("certutil", ["-A", "-d", `sql:${profile}`, "-n", "test-ca", "-t", "C,,",
                              "-i", caCertificate]);
  }
  const child = spawn(program, ["--headless", "--marionette", "--no-remote", "--profile", profile],
                      { env, stdio: ["ignore", "ignore", "pipe"] });
  child.stderrText = "";
  child.stderr.on("data", (d) => (child.stderrText = (child.stderrText + d).slice(-20000)));
  const m = new Marionette();
  await m.connect(port, 90000);
  await m.send("WebDriver:NewSession", { capabilities: { alwaysMatch: {} } });
  await m.send("WebDriver:SetTimeouts", { script: 30000, pageLoad: 60000 });
  let current = (await m.send("WebDriver:GetWindowHandle")).value;
  let firstFree = true;
  const switchTo = async (handle, focus) => {
    await m.send("WebDriver:SwitchToWindow", { handle, focus });
    current = handle;
  };
  return {
    name: "firefox",
    async open(url) {
      if (!firstFree) {
        const { handle } = await m.send("WebDriver:NewWindow", { type: "window", focus: true });
        await switchTo(handle, true);
      }
      firstFree = false;
      await m.send("WebDriver:Navigate", { url });
      return current;
    },
    async tab(url) {
      const { handle } = await m.send("WebDriver:NewWindow", { type: "tab", focus: true });
      await switchTo(handle, true);
      await m.send("WebDriver:Navigate", { url });
      return handle;
    },
    show: (handle) => switchTo(handle, true),
    async run(handle, fn, ...args) {
      if (handle !== current) await switchTo(handle, false);
      const r = (await m.send("WebDriver:ExecuteAsyncScript",
                              { script: asyncScript(fn), args })).value;
      if (r && r.e) throw new Error(r.e);
      return r ? r.v : undefined;
    },
    async reload(handle) {
      if (handle !== current) await switchTo(handle, false);
      await m.send("WebDriver:Refresh");
    },
    async setPermission(origin, state) {
      // The permission of the page in front, which is of this origin.
      await m.send("WebDriver:SetPermission", { descriptor: { name: "loopback-network" }, state });
    },
    log: () => child.stderrText,
    async close() {
      await m.send("WebDriver:DeleteSession").catch(() => {});
      m.close();
      await stop(child);
    },
  };
}

// options: { driver, minibrowser, display, env }
export async function webkitEngine({ driver = "/usr/bin/WebKitWebDriver",
                                     minibrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
                                     env }) {
  const port = await freePort();
  const child = spawn(driver, [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  child.stderrText = "";
  child.stderr.on("data", (d) => (child.stderrText = (child.stderrText + d).slice(-20000)));
  const end = Date.now() + 30000;
  for (;;) {
    const open = await new Promise((resolve) => {
      const s = net.connect(port, "127.0.0.1");
      s.once("connect", () => (s.destroy(), resolve(true)));
      s.once("error", () => resolve(false));
    });
    if (open) break;
    if (Date.now() > end) throw new Error("WebKitWebDriver did not start");
    await sleep(100);
  }
  const wd = new WebDriver(port);
  await wd.start({ alwaysMatch: { "webkitgtk:browserOptions": { binary: minibrowser,
                                                                 args: ["--automation"] } } });
  let current = await wd.get("/window");
  let firstFree = true;
  const switchTo = async (handle) => {
    await wd.post("/window", { handle });
    current = handle;
  };
  return {
    name: "webkit",
    async open(url) {
      if (!firstFree) {
        const { handle } = await wd.post("/window/new", { type: "window" });
        await switchTo(handle);
      }
      firstFree = false;
      await wd.post("/url", { url });
      return current;
    },
    // MiniBrowser opens the tab behind the one in front, and its driver
    // brings no tab to the front: closing the tab in front shows it.
    tabsOpenBehind: true,
    async tab(url) {
      const { handle } = await wd.post("/window/new", { type: "tab" });
      await switchTo(handle);
      await wd.post("/url", { url });
      return handle;
    },
    async closeTab(handle) {
      await switchTo(handle);
      await wd.call("DELETE", `${wd.session}/window`);
      current = null;
    },
    show: (handle) => switchTo(handle),
    async run(handle, fn, ...args) {
      if (handle !== current) await switchTo(handle);
      const r = await wd.post("/execute/async", { script: asyncScript(fn), args });
      if (r && r.e) throw new Error(r.e);
      return r ? r.v : undefined;
    },
    async reload(handle) {
      if (handle !== current) await switchTo(handle);
      await wd.post("/refresh");
    },
    async setPermission() {
      throw new Error("WebKit has no loopback permission");
    },
    log: () => child.stderrText,
    async close() {
      await wd.stop();
      await stop(child);
    },
  };
}
