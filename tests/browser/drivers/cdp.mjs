// A small client of the Chrome DevTools Protocol over Chromium's
// --remote-debugging-pipe: commands go to the browser's file descriptor 3
// and replies come from its descriptor 4, each message JSON ended by a NUL
// byte (https://chromedevtools.github.io/devtools-protocol/). Tabs made with
// Target.createTarget and newWindow false share a window, so the one behind
// is really hidden, which Playwright's focus emulation would hide from the
// page.
import { spawn } from "node:child_process";

export class Cdp {
  constructor(child) {
    this.child = child;
    this.nextId = 1;
    this.pending = new Map();
    this.buffer = Buffer.alloc(0);
    this.listeners = [];
    child.stdio[4].on("data", (d) => {
      this.buffer = Buffer.concat([this.buffer, d]);
      let end;
      while ((end = this.buffer.indexOf(0)) >= 0) {
        const message = JSON.parse(this.buffer.subarray(0, end).toString());
        this.buffer = this.buffer.subarray(end + 1);
        if (message.id && this.pending.has(message.id)) {
          const { resolve, reject, method } = this.pending.get(message.id);
          this.pending.delete(message.id);
          if (message.error) reject(new Error(`${method}: ${JSON.stringify(message.error)}`));
          else resolve(message.result);
        } else if (message.method) {
          for (const l of this.listeners) l(message);
        }
      }
    });
    child.once("exit", () => {
      for (const { reject } of this.pending.values()) reject(new Error("the browser exited"));
      this.pending.clear();
    });
  }

  // program, its arguments (--remote-debugging-pipe is added), its env.
  static launch(program, args, env) {
    const child = spawn(program, [...args, "--remote-debugging-pipe"],
                        { env, stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
    child.stderrText = "";
    child.stderr.on("data", (d) => (child.stderrText = (child.stderrText + d).slice(-20000)));
    return new Cdp(child);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + "\0");
    });
  }

  async close() {
    const gone = new Promise((r) => this.child.once("exit", r));
    await this.send("Browser.close").catch(() => {});
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 10000);
    await gone;
    clearTimeout(timer);
  }
}
