// A small client of Marionette, Firefox's remote protocol (no geckodriver is
// packaged in Debian): each message is its length in decimal, a colon and a
// JSON array; a command is [0, id, name, parameters], its reply
// [1, id, error, result]. The server speaks first, with
// {"applicationType": "gecko", "marionetteProtocol": 3}.
// (https://firefox-source-docs.mozilla.org/testing/marionette/Protocol.html)
import net from "node:net";

export class Marionette {
  constructor() {
    this.socket = null;
    this.buffer = Buffer.alloc(0);
    this.nextId = 1;
    this.pending = new Map();
    this.hello = null;
  }

  // Connects to host:port, trying until limitMs (Firefox opens the port
  // once it has started).
  async connect(port, limitMs = 60000) {
    const end = Date.now() + limitMs;
    for (;;) {
      try {
        await this.#connectOnce(port);
        return this.hello;
      } catch (e) {
        if (Date.now() > end) throw new Error(`no Marionette on port ${port}: ${e.message}`);
        await new Promise((r) => setTimeout(r, 200));
      }
    }
  }

  #connectOnce(port) {
    return new Promise((resolve, reject) => {
      const socket = net.connect(port, "127.0.0.1");
      let greeted = false;
      socket.once("error", reject);
      socket.on("close", () => {
        for (const { reject: fail } of this.pending.values()) fail(new Error("Marionette closed"));
        this.pending.clear();
        if (!greeted) reject(new Error("closed before its greeting"));
      });
      socket.on("data", (d) => {
        this.buffer = Buffer.concat([this.buffer, d]);
        for (;;) {
          const colon = this.buffer.indexOf(":");
          if (colon < 0) break;
          const length = Number(this.buffer.subarray(0, colon).toString());
          if (this.buffer.length < colon + 1 + length) break;
          const message = JSON.parse(this.buffer.subarray(colon + 1, colon + 1 + length).toString());
          this.buffer = this.buffer.subarray(colon + 1 + length);
          if (!greeted) {
            greeted = true;
            this.socket = socket;
            this.hello = message;
            resolve();
          } else if (Array.isArray(message) && message[0] === 1) {
            const waiter = this.pending.get(message[1]);
            this.pending.delete(message[1]);
            if (!waiter) continue;
            if (message[2]) waiter.reject(new Error(`${waiter.name}: ${JSON.stringify(message[2])}`));
            else waiter.resolve(message[3]);
          }
        }
      });
    });
  }

  send(name, parameters = {}) {
    const id = this.nextId++;
    const text = JSON.stringify([0, id, name, parameters]);
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, name });
      this.socket.write(`${Buffer.byteLength(text)}:${text}`);
    });
  }

  close() {
    if (this.socket) this.socket.destroy();
  }
}
