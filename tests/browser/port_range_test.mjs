// The page finds this user's service on the port range when another user's
// holds 8788: a stand-in there accepts each connection and closes it, as
// the service does to another user's programs; this user's service listens
// on 8789. The page (http://localhost:3000, in headless Chromium) passes
// 8788 by, finds the service on 8789, pairs and reads the card.
//
// Runs beside a private pcscd (tests/with_pcscd.sh), in a network namespace
// of its own.
//
//   node port_range_test.mjs --binary ORDIVEX --virtual-eid VIRTUAL_EID
//        --pages examples/web --out BUILD_DIR [--chromium CHROMIUM]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { chromium } from "playwright-core";

import {
  HOLDER_LAST_NAME, check, childLogs, closingListener, failed, servePagesHttp, startCard,
  runScenario, startService, stopAll, testOptions, until,
} from "./harness.mjs";

const opts = testOptions({ chromium: { type: "string", default: "/usr/bin/chromium" } });
const ORIGIN = "http://localhost:3000";

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "ordivex-ports-"));
  await startCard(opts["virtual-eid"], tmp);
  const other = await closingListener(8788);
  const service = await startService(opts.binary, tmp, ORIGIN, { ORDIVEX_PORT: "8789" });
  const server = await servePagesHttp(3000, opts.pages);
  const context = await chromium.launchPersistentContext(path.join(tmp, "profile"), {
    executablePath: opts.chromium,
    headless: true,
    locale: "fr-BE",
    args: [...(process.getuid() === 0 ? ["--no-sandbox"] : []), "--disable-gpu", "--no-first-run"],
  });
  context.setDefaultTimeout(30000);
  try {
    const page = await context.newPage();
    await page.goto(`${ORIGIN}/`);
    await page.waitForFunction(() => document.getElementById("service").className === "ok");
    check((await page.evaluate(() => sessionStorage.getItem("ordivex.service"))) ===
              "http://127.0.0.1:8789",
          "another user's service on 8788 is passed by; this user's is found on 8789",
          await page.evaluate(() => sessionStorage.getItem("ordivex.service")));
    await page.click("#read");
    await until(() => service.dialogsShown() === 1, 30000, "the pairing window");
    service.answer(0);
    await page.waitForFunction(() => document.getElementById("message").textContent.includes("Carte lue."));
    check((await page.evaluate(() =>
              document.querySelector('#eid dd[data-field="lastName"]').textContent)) ===
              HOLDER_LAST_NAME, "the card is read through the service on 8789");
  } finally {
    await context.close();
    server.close();
    other.close();
    await stopAll();
    if (failed()) for (const log of childLogs()) console.log(log);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

await runScenario(main);
