// From a card put in to its record shown in every window of the example
// page: 8 windows against one alone, in the same run, the rounds of the two
// alternating (headless Chromium, real windows, through the DevTools
// protocol; the service in its development mode, so that no pairing is
// asked). A round: the card taken out and the holder gone from every
// window, then the virtual card started (t0), then the time at which the
// last window shows the holder (each page notes the moment its holder
// appears, on the same clock). Reports the median and the maximum of each,
// the ratio of the medians with the spread of the per-round ratios, and the
// card reads per insertion (one whatever the windows). Runs beside a private
// pcscd (bench/tabs_insertion.sh).
//
//   node tabs_insertion.mjs --binary ORDIVEX --virtual-eid VIRTUAL_EID
//        --pages examples/web [--rounds N] [--chromium CHROMIUM]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";

import { chromiumEngine } from "../tests/browser/engines.mjs";
import {
  recordReads, servePagesHttp, start, startService, stop, stopAll, until,
} from "../tests/browser/harness.mjs";

const { values: opts } = parseArgs({
  options: {
    binary: { type: "string" },
    "virtual-eid": { type: "string" },
    pages: { type: "string" },
    rounds: { type: "string", default: "9" },
    chromium: { type: "string", default: "/usr/bin/chromium" },
  },
});
const ROUNDS = Number(opts.rounds);
const ORIGIN = "http://localhost:3000";
const PHOTO = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "tests",
                        "fixtures", "holder_photo.jpg");

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "ordivex-tabs-bench-"));
let cards = 0;
const logs = [];
function putIn() {
  const name = `card${cards++}`;
  const log = path.join(tmp, `${name}.log`);
  logs.push(log);
  const ready = path.join(tmp, `${name}.ready`);
  const t0 = Date.now();
  const child = start(opts["virtual-eid"], ["--reader", "0", "--log", log, "--ready", ready,
                                            "--file", `3F00DF014035=${PHOTO}`],
                      process.env, `virtual_eid ${name}`);
  return { child, t0, ready };
}
const reads = () => logs.reduce((n, l) => n + recordReads(l), 0);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const quartiles = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.round(q * (s.length - 1)))];
  return [at(0.25), at(0.75)];
};

let card = putIn();
await until(() => fs.existsSync(card.ready), 15000, "the card");
await startService(opts.binary, tmp, ORIGIN, { ORDIVEX_ALLOW_NO_TOKEN: "1" });
const server = await servePagesHttp(3000, opts.pages);
const engine = await chromiumEngine({ program: opts.chromium, profile: path.join(tmp, "profile"),
                                      env: process.env, args: ["--accept-lang=fr-BE,fr"] });
const noteShown = () => {
  window.benchShownAt = null;
  new MutationObserver(() => {
    if (!document.getElementById("holder").hidden && window.benchShownAt === null) {
      window.benchShownAt = Date.now();
    }
  }).observe(document.getElementById("holder"), { attributes: true });
};

const windows = [];
for (let i = 0; i < 8; i += 1) windows.push(await engine.open(`${ORIGIN}/`));
const results = { 1: [], 8: [] };
const readsPer = { 1: [], 8: [] };
try {
  for (let round = 0; round < 2 * ROUNDS; round += 1) {
    const n = round % 2 === 0 ? 1 : 8;
    // The windows of this round shown with the page; the others on a blank
    // page, so that they follow nothing.
    for (let i = 0; i < 8; i += 1) {
      const want = i < n ? `${ORIGIN}/` : "about:blank";
      const now = await engine.run(windows[i], () => location.href);
      if (!now.startsWith(want)) {
        await engine.run(windows[i], (u) => (location.href = u), want);
      }
    }
    const active = windows.slice(0, n);
    await stop(card.child);
    for (const w of active) {
      await until(async () => (await engine.run(w, () => document.readyState === "complete" &&
                                                  document.getElementById("reader").textContent
                                                    .includes("Insérez la carte")).catch(() => false)),
                  30000, "the card out in every window").catch(async (e) => {
        throw new Error(`${e.message}: ${await engine.run(w, () => location.href + " " +
          document.getElementById("service").textContent + " " +
          document.getElementById("reader").textContent + " " +
          document.getElementById("message").textContent)}`);
      });
      await engine.run(w, noteShown);
    }
    const before = reads();
    card = putIn();
    let last = 0;
    for (const w of active) {
      await until(async () => (await engine.run(w, () => window.benchShownAt)) !== null, 30000,
                  "the holder in every window");
      last = Math.max(last, await engine.run(w, () => window.benchShownAt));
    }
    results[n].push(last - card.t0);
    readsPer[n].push(reads() - before);
  }
} finally {
  await engine.close();
  server.close();
  await stopAll();
  fs.rmSync(tmp, { recursive: true, force: true });
}

for (const n of [1, 8]) {
  const xs = results[n];
  console.log(`${n} window${n > 1 ? "s" : ""}: card put in to the record in every window: ` +
              `median ${median(xs)} ms, max ${Math.max(...xs)} ms (${xs.length} rounds: ` +
              `${xs.join(", ")}); card reads per insertion: ${[...new Set(readsPer[n])].join(", ")}`);
}
const ratios = results[8].map((x, i) => x / results[1][i]);
const [q1, q3] = quartiles(ratios);
console.log(`8 windows / 1 window, median of the per-round ratios: ${median(ratios).toFixed(2)} ` +
            `(middle half ${q1.toFixed(2)} to ${q3.toFixed(2)}); of the medians: ` +
            `${(median(results[8]) / median(results[1])).toFixed(2)}`);
