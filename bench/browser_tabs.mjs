// Tabs of the example page following the readers, and another tab's
// GET /health beside them, in headless Chromium (6 connections per host):
// each page given runs with 0, 5, 6 and 8 tabs open, and the time of the
// other tab's /health is reported against the one with no tab open, taken in
// the same run. Runs beside a private pcscd (bench/browser_tabs.sh).
//
//   node browser_tabs.mjs --binary ORDIVEX --virtual-eid VIRTUAL_EID \
//        --page NAME=APP_JS [--page NAME=APP_JS ...] --pages examples/web
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";

import { chromium } from "../tests/browser/node_modules/playwright-core/index.mjs";

import { startCard, startService, stopAll } from "../tests/browser/harness.mjs";

const { values: opts } = parseArgs({
  options: {
    binary: { type: "string" },
    "virtual-eid": { type: "string" },
    pages: { type: "string" },
    page: { type: "string", multiple: true },
    chromium: { type: "string", default: "/usr/bin/chromium" },
  },
});
const LIMIT_MS = 10000;

function servePage(port, appJs) {
  const server = http.createServer((req, res) => {
    if (req.url === "/blank") {
      // The other tab: the same origin, without the page's script.
      res.writeHead(200, { "Content-Type": "text/html" }).end("<p>other tab</p>");
      return;
    }
    // app.js as given; the modules it imports (ordivex.js, texts.js) from
    // the page's folder.
    const name = path.basename(req.url.split("?")[0]);
    const js = name.endsWith(".js");
    const body = name === "app.js" ? appJs
               : js ? fs.readFileSync(path.join(opts.pages, name))
               : fs.readFileSync(path.join(opts.pages, "index.html"));
    res.writeHead(200, { "Content-Type": js ? "text/javascript" : "text/html", "Cache-Control": "no-store" });
    res.end(body);
  });
  return new Promise((r) => server.listen(port, "127.0.0.1", () => r(server)));
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "ordivex-tabs-"));
await startCard(opts["virtual-eid"], tmp);
await startService(opts.binary, tmp, "http://localhost:3000", { ORDIVEX_ALLOW_NO_TOKEN: "1" });
const rows = [];
for (const named of opts.page) {
  const [name, file] = named.split("=");
  const server = await servePage(3000, fs.readFileSync(file));
  for (const tabs of [0, 5, 6, 8]) {
    const context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(tmp, "p-")), {
      executablePath: opts.chromium, headless: true, args: ["--no-sandbox", "--disable-gpu"],
    });
    const pages = [];
    let stuck = 0;
    for (let i = 0; i < tabs; i += 1) {
      const p = await context.newPage();
      await p.goto("http://localhost:3000/");
      // A tab past the browser's connections never finds the service.
      await p.waitForFunction(() => document.getElementById("reader").textContent !== "",
                              null, { timeout: LIMIT_MS }).catch(() => (stuck += 1));
      pages.push(p);
    }
    const other = await context.newPage();
    await other.goto("http://localhost:3000/blank");
    const ms = await other.evaluate(async (limit) => {
      const t = performance.now();
      try {
        await fetch("http://127.0.0.1:8788/health", { cache: "no-store", signal: AbortSignal.timeout(limit) });
        return performance.now() - t;
      } catch (e) {
        return null;
      }
    }, LIMIT_MS);
    rows.push({ name, tabs, ms });
    console.log(`${name}: ${tabs} tabs open (${tabs - stuck} following the readers), ` +
                "another tab's /health: " +
                (ms === null ? `no answer within ${LIMIT_MS / 1000} s` : `${ms.toFixed(1)} ms`));
    await context.close();
  }
  server.close();
}
for (const { name, tabs, ms } of rows) {
  const base = rows.find((r) => r.name === name && r.tabs === 0).ms;
  console.log(`${name.padEnd(8)} ${String(tabs).padStart(2)} tabs  ` +
              (ms === null ? `> ${LIMIT_MS} ms (blocked)` : `${(ms / base).toFixed(1)}x the /health of no tab`));
}
await stopAll();
fs.rmSync(tmp, { recursive: true, force: true });
process.exit(0);
