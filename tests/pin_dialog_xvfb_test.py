#!/usr/bin/env python3
"""The PIN dialog as the holder meets it.

A virtual card with a PIN and keys in the first reader of a private pcscd
(the test runs its second half through tests/with_pcscd.sh), the real
service with the real zenity on a virtual X display, which runs outside the
namespaces (its clients reach it through its socket file). A page asks to authenticate; the holder types a wrong
PIN and Return: the card is sent that PIN once and the dialog comes again;
the right PIN and Return: 200, the card's signature. Then Escape cancels
(403) and a page that goes away takes its dialog with it. Screenshots of
both dialogs are left in the output folder.

Needs Xvfb, xdotool, zenity and ImageMagick's import.
"""

import argparse
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_pin_card  # noqa: E402
import pair_dialog_xvfb_test as x  # noqa: E402

TITLE = "ZentaVolta \u2014 code PIN"
ORIGIN = "http://localhost:3000"
PIN = "734109"
CHALLENGE = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k="
CANCELLED = '{"error":"code PIN non saisi (annul\u00e9)"}\n'


def start_xvfb():
    """Xvfb on a display number of its own whose socket file the second half
    reaches from its namespaces (a socket in the abstract namespace it would
    not)."""
    for n in [200 + (os.getpid() + k) % 300 for k in range(300)]:
        if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
            continue
        # -noreset: a server that resets once its last client has gone
        # refuses the clients that connect meanwhile.
        proc = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-noreset"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 20
        while time.monotonic() < end and proc.poll() is None:
            if os.path.exists("/tmp/.X11-unix/X%d" % n):
                return proc, ":%d" % n
            time.sleep(0.05)
        proc.kill()
        proc.wait()
    x.fail("Xvfb did not start")


def pin_window(display):
    """The PIN dialog's window."""
    def find():
        ids = x.xdotool(display, "search", "--onlyvisible", "--name", "ZentaVolta").split()
        return ids[0] if ids else None
    win = x.wait_until(find, 80, "the PIN dialog")
    name = x.xdotool(display, "getwindowname", win)
    if name != TITLE:
        x.fail("dialog title is %r" % name)
    time.sleep(0.5)
    return win


class Authentication(threading.Thread):
    def __init__(self, port, token):
        super().__init__(daemon=True)
        self.port, self.token, self.status, self.body = port, token, None, None

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=300)
        conn.request("POST", "/eid/authenticate", body=json.dumps({"challenge": CHALLENGE}),
                     headers={"Origin": ORIGIN, "Authorization": "Bearer " + self.token,
                              "Content-Type": "application/json"})
        reply = conn.getresponse()
        self.status, self.body = reply.status, reply.read().decode()
        conn.close()

    def result(self):
        self.join(x.X_STALL + 30)
        if self.is_alive():
            x.fail("no reply after the answer")
        return self.status, self.body


def type_and_return(display, win, text):
    x.xdotool(display, "windowfocus", "--sync", win)
    if text:
        x.xdotool(display, "type", "--delay", "30", text)
    x.xdotool(display, "key", "Return")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--virtual-eid", required=True)
    parser.add_argument("--out", required=True, help="folder for the screenshots")
    parser.add_argument("--with-pcscd", help="tests/with_pcscd.sh, to run the second half in")
    parser.add_argument("--display", help="the display, in the second half")
    args = parser.parse_args()
    missing = [t for t in ("Xvfb", "xdotool", "zenity", "import") if shutil.which(t) is None]
    if missing:
        x.fail("missing programs: " + ", ".join(missing))

    if args.display is None:
        xvfb, display = start_xvfb()
        try:
            inner = subprocess.run([args.with_pcscd, sys.executable, os.path.abspath(__file__),
                                    "--binary", args.binary, "--virtual-eid", args.virtual_eid,
                                    "--out", args.out, "--display", display])
        finally:
            xvfb.terminate()
            xvfb.wait()
        sys.exit(inner.returncode)
    display = args.display
    service = card = None
    with tempfile.TemporaryDirectory() as home:
        try:
            cards = os.path.join(home, "card")
            os.makedirs(cards)
            for name, content in make_pin_card.make("ec", "85072312351").items():
                with open(os.path.join(cards, name), "wb") as f:
                    f.write(content)
            card_log = os.path.join(home, "card.log")
            files = []
            for f in ("3F00DF005038", "3F00DF005039", "3F00DF00503A", "3F00DF00503B"):
                files += ["--file", "%s=%s" % (f, os.path.join(cards, f))]
            card = subprocess.Popen([args.virtual_eid, "--reader", "0", "--log", card_log,
                                     "--pin", PIN, "--applet", "1.8",
                                     "--auth-key", os.path.join(cards, "auth.pem"),
                                     "--sign-key", os.path.join(cards, "sign.pem")] + files)

            port = x.free_port()
            log_path = os.path.join(home, "service.log")
            x.service_log = log_path
            env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                   "DISPLAY": display, "LANG": "C.UTF-8", "TZ": "UTC",
                   "ORDIVEX_PORT": str(port)}
            if "PCSCLITE_CSOCK_NAME" in os.environ:
                env["PCSCLITE_CSOCK_NAME"] = os.environ["PCSCLITE_CSOCK_NAME"]
            for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
                if name in os.environ:
                    env[name] = os.environ[name]
            with open(log_path, "wb") as log:
                service = subprocess.Popen([args.binary], env=env, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=log)

            def listening():
                if service.poll() is not None:
                    x.fail("the service ended")
                with socket.socket() as s:
                    return s.connect_ex(("127.0.0.1", port)) == 0
            x.wait_until(listening, 20, "the service to listen")
            token = open(os.path.join(home, ".config", "zentavolta-ordivex", "token")).read()
            token = token.strip()
            os.makedirs(args.out, exist_ok=True)

            def verifies():
                return [l.split()[0] for l in open(card_log).read().splitlines()
                        if l.startswith("0020")]

            # A wrong PIN, then the right one.
            ask = Authentication(port, token)
            ask.start()
            win = pin_window(display)
            x.screenshot(display, win, os.path.join(args.out, "pin-dialog.png"))
            type_and_return(display, win, "111111")
            x.wait_until(lambda: len(verifies()) == 1, 40, "the wrong PIN's VERIFY")
            again = pin_window(display)
            x.screenshot(display, again, os.path.join(args.out, "pin-dialog-wrong.png"))
            type_and_return(display, again, PIN)
            status, body = ask.result()
            if status != 200 or '"algorithm":"ES384"' not in body:
                x.fail("the right PIN gave %s %r" % (status, body))
            if verifies() != ["002000010826111111FFFFFFFF", "002000010826734109FFFFFFFF"]:
                x.fail("VERIFY commands %r" % verifies())
            x.wait_until(lambda: x.dialog_gone(display), 40, "the dialog to close")

            # Escape cancels; nothing reaches the card.
            ask = Authentication(port, token)
            ask.start()
            win = pin_window(display)
            x.xdotool(display, "windowfocus", "--sync", win)
            x.xdotool(display, "key", "Escape")
            status, body = ask.result()
            if (status, body) != (403, CANCELLED):
                x.fail("Escape gave %s %r" % (status, body))
            x.wait_until(lambda: x.dialog_gone(display), 40, "the dialog to close")

            # The page goes away while the dialog is open: the window goes too.
            page = socket.create_connection(("127.0.0.1", port))
            body = json.dumps({"challenge": CHALLENGE})
            page.sendall(("POST /eid/authenticate HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                          "Origin: %s\r\nAuthorization: Bearer %s\r\nContent-Length: %d\r\n\r\n%s"
                          % (port, ORIGIN, token, len(body), body)).encode())
            pin_window(display)
            page.close()
            x.wait_until(lambda: x.dialog_gone(display), 40,
                         "the window of a page that left to close")
            if len(verifies()) != 2:
                x.fail("VERIFY commands %r" % verifies())
            if PIN in open(log_path, encoding="utf-8").read():
                x.fail("the PIN in the log")
            print("a wrong PIN asked again, the right one signed, Escape cancelled, a page that "
                  "left closed its dialog", flush=True)
        finally:
            for p in (service, card):
                if p is not None:
                    p.kill()
                    p.wait()


if __name__ == "__main__":
    main()
