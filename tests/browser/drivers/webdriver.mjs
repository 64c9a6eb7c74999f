// A minimal W3C WebDriver client (https://www.w3.org/TR/webdriver2/), for
// WebKitGTK's WebKitWebDriver.
export class WebDriver {
  constructor(port) {
    this.port = port;
    this.session = null;
  }

  async call(method, route, body) {
    const response = await fetch(`http://127.0.0.1:${this.port}${route}`, {
      method,
      signal: AbortSignal.timeout(60000),
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(reply.value)}`);
    return reply.value;
  }

  async start(capabilities) {
    const { sessionId } = await this.call("POST", "/session", { capabilities });
    this.session = `/session/${sessionId}`;
    await this.call("POST", `${this.session}/timeouts`, { script: 30000 });
  }

  // A command of the session: POST or GET on its route.
  post(route, body = {}) {
    return this.call("POST", `${this.session}${route}`, body);
  }

  get(route) {
    return this.call("GET", `${this.session}${route}`);
  }

  async stop() {
    if (this.session) await this.call("DELETE", this.session).catch(() => {});
    this.session = null;
  }
}
