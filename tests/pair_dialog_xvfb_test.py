#!/usr/bin/env python3
"""The approval dialog as a person meets it.

The real service runs with the real zenity on a virtual X display: a page
asks for pairing, the dialog appears, pressing Return refuses (403), a
click on "Autoriser" approves (200 with the token), and a page that goes
away takes its dialog window with it. A screenshot of the
dialog is left in the output folder.

Needs Xvfb, xdotool, zenity and ImageMagick's import.
"""

import argparse
import fcntl
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

TITLE = "ZentaVolta \u2014 lecteur de cartes"
ALLOWED = "http://localhost:3000"
# Shown as plain text: neither markup nor entity.
NASTY = 'http://a"b\\c<b>&amp;'
REFUSED = '{"error":"autorisation refus\u00e9e"}\n'

# Where "Autoriser", the right-most button, sits, from the dialog's
# bottom-right corner (zenity 3.44, default GTK theme).
APPROVE_FROM_CORNER = (57, 27)


# The service's log, shown with a failure.
service_log = None


def fail(message):
    print("FAIL: " + message, flush=True)
    print("processes:\n" + processes(), flush=True)
    if service_log and os.path.exists(service_log):
        print("the service's log:\n" + open(service_log, errors="replace").read(), flush=True)
    sys.exit(1)


def bindable(port):
    try:
        with socket.socket() as s:
            s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False


def free_port():
    """A port below the kernel's ephemeral range (where client connections of
    other tests take their local ports), from the counter every test program
    of the run shares, so that no two tests are handed the same one."""
    first, last = 20000, 32767
    counter = os.path.join(os.environ.get("TMPDIR") or "/tmp", "ordivex-test-ports")
    fd = os.open(counter, os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        text = os.pread(fd, 15, 0).decode(errors="replace").strip()
        start = int(text) if text.isdigit() else 0
        if not first <= start <= last:
            start = first + os.getpid() % (last - first + 1)
        port, at = 0, start
        for _ in range(last - first + 1):
            if bindable(at):
                port = at
            at = first if at == last else at + 1
            if port:
                break
        os.ftruncate(fd, 0)
        os.pwrite(fd, b"%d\n" % at, 0)
        return port
    finally:
        os.close(fd)


def wait_until(pred, limit, what):
    # A look that itself waited past the limit (a stalled display) still counts.
    end = time.monotonic() + limit
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() >= end:
            fail("timed out waiting for " + what)
        time.sleep(0.05)


def start_xvfb():
    # -noreset: else, each time its last client has gone, the server resets,
    # and a client that connects meanwhile gets "cannot open display" (1 in
    # 30 back-to-back xdotool runs did, quiet; a dialog did under load).
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as r:
        while not number.endswith(b"\n"):
            chunk = r.read(1)
            if not chunk:
                proc.kill()
                proc.wait()
                fail("Xvfb did not start")
            number += chunk
    return proc, ":" + number.decode().strip()


def processes():
    """The machine's programs (kernel threads left out), shown with a
    failure: a stalled X client or a dialog that never came is found here."""
    try:
        out = subprocess.run(["ps", "-eo", "pid,ppid,stat,etime,time,rss,args", "--cols", "160"],
                             capture_output=True, text=True, timeout=20).stdout
    except (OSError, subprocess.TimeoutExpired):
        return "(ps did not answer)"
    return "\n".join(l for l in out.splitlines() if not l[42:].lstrip().startswith("["))


# The display answers its clients one at a time, and a client that holds it
# (GTK grabs the server for a moment while a program starts; import does
# while it copies a window) holds every other: on a loaded machine that can
# last half a minute. So an X program here may take its time; it fails the
# test only when the display has not answered for 90 s.
X_STALL = 90


def x_program(args, **kwargs):
    try:
        return subprocess.run(args, capture_output=True, text=True, timeout=X_STALL, **kwargs)
    except subprocess.TimeoutExpired:
        fail("%s: no answer from the display within %d s" % (" ".join(args), X_STALL))


def xdotool(display, *args):
    out = x_program(["xdotool", *args], env={"DISPLAY": display})
    return out.stdout.strip() if out.returncode == 0 else ""


def dialog_window(display):
    def find():
        ids = xdotool(display, "search", "--onlyvisible", "--name", "ZentaVolta").split()
        return ids[0] if ids else None
    win = wait_until(find, 80, "the dialog window")  # a loaded machine starts GTK slowly
    name = xdotool(display, "getwindowname", win)
    if name != TITLE:
        fail("dialog title is %r" % name)
    time.sleep(0.5)  # let GTK settle before it gets input
    return win


def screenshot(display, win, path):
    out = x_program(["import", "-display", display, "-window", win, path])
    if out.returncode != 0:
        fail("no screenshot of the dialog: " + out.stderr)


def geometry(display, win):
    values = {}
    for line in xdotool(display, "getwindowgeometry", "--shell", win).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values


class Pairing(threading.Thread):
    """One POST /pair, waiting for the person's answer."""

    def __init__(self, port, origin):
        super().__init__(daemon=True)
        self.port, self.origin, self.status, self.body = port, origin, None, None

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=150)
        conn.request("POST", "/pair", body=b"", headers={"Origin": self.origin})
        reply = conn.getresponse()
        self.status, self.body = reply.status, reply.read().decode()
        conn.close()

    def result(self):
        self.join(X_STALL + 30)
        if self.is_alive():
            fail("no reply after the answer")
        return self.status, self.body


def dialog_gone(display):
    return not xdotool(display, "search", "--onlyvisible", "--name", "ZentaVolta")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True, help="folder for the screenshots")
    args = parser.parse_args()

    missing = [t for t in ("Xvfb", "xdotool", "zenity", "import") if shutil.which(t) is None]
    if missing:
        fail("missing programs: " + ", ".join(missing))

    xvfb, display = start_xvfb()
    service = None
    with tempfile.TemporaryDirectory() as home:
        try:
            port = free_port()
            log_path = os.path.join(home, "service.log")
            global service_log
            service_log = log_path
            env = {
                "HOME": home,
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "DISPLAY": display,
                "LANG": "C.UTF-8",
                "TZ": "UTC",
                "ORDIVEX_PORT": str(port),
                "ORDIVEX_ALLOWED_ORIGINS": ALLOWED + "," + NASTY,
            }
            for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
                if name in os.environ:
                    env[name] = os.environ[name]
            with open(log_path, "wb") as log:
                service = subprocess.Popen([args.binary], env=env, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=log)

            def listening():
                if service.poll() is not None:
                    fail("the service ended: " + open(log_path).read())
                with socket.socket() as s:
                    return s.connect_ex(("127.0.0.1", port)) == 0
            wait_until(listening, 20, "the service to listen")

            token = open(os.path.join(home, ".config", "zentavolta-ordivex", "token")).read()
            token = token.strip()

            # Return activates "Refuser", the default button.
            ask = Pairing(port, NASTY)
            ask.start()
            win = dialog_window(display)
            os.makedirs(args.out, exist_ok=True)
            shot = os.path.join(args.out, "pair-dialog.png")
            screenshot(display, win, shot)
            xdotool(display, "windowfocus", "--sync", win)
            xdotool(display, "key", "Return")
            status, body = ask.result()
            if (status, body) != (403, REFUSED):
                fail("Return gave %s %r" % (status, body))
            wait_until(lambda: dialog_gone(display), 40, "the dialog to close")

            # A click on "Autoriser" approves.
            ask = Pairing(port, ALLOWED)
            ask.start()
            win = dialog_window(display)
            g = geometry(display, win)
            screenshot(display, win, os.path.join(args.out, "pair-dialog-allowed.png"))
            x = g["WIDTH"] - APPROVE_FROM_CORNER[0]
            y = g["HEIGHT"] - APPROVE_FROM_CORNER[1]
            xdotool(display, "mousemove", "--window", win, str(x), str(y), "click", "1")
            status, body = ask.result()
            if (status, body) != (200, '{"token":"%s"}\n' % token):
                fail("a click on Autoriser gave %s %r" % (status, body))
            wait_until(lambda: dialog_gone(display), 40, "the dialog to close")

            # The page goes away while the dialog is open: the window goes too.
            page = socket.create_connection(("127.0.0.1", port))
            page.sendall(("POST /pair HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: %s\r\n"
                          "Content-Length: 0\r\n\r\n" % (port, ALLOWED)).encode())
            dialog_window(display)
            page.close()
            closed_at = time.monotonic()
            wait_until(lambda: dialog_gone(display), 40,
                       "the window of a page that left to close")
            print("window gone %.2f s after the page left" % (time.monotonic() - closed_at))

            def pairing_lines():
                lines = [l[20:] for l in open(log_path, encoding="utf-8").read().splitlines()]
                return [l for l in lines if "appairage " in l and "natif" not in l]
            expected = [
                "[ordivex] demande d'appairage de %s \u2014 dialogue affich\u00e9" % NASTY,
                "[ordivex] appairage refus\u00e9 (ou expir\u00e9) pour %s" % NASTY,
                "[ordivex] demande d'appairage de %s \u2014 dialogue affich\u00e9" % ALLOWED,
                "[ordivex] appairage accord\u00e9 \u00e0 %s" % ALLOWED,
                "[ordivex] demande d'appairage de %s \u2014 dialogue affich\u00e9" % ALLOWED,
                "[ordivex] appairage abandonn\u00e9 par %s (page ferm\u00e9e)" % ALLOWED,
            ]
            wait_until(lambda: len(pairing_lines()) >= len(expected), 10, "the log lines")
            pairing = pairing_lines()
            if pairing != expected:
                fail("log lines %r" % pairing)
            print("screenshot: " + shot)
            print("Return refused, a click on Autoriser approved, a page that left closed its "
                  "dialog", flush=True)
        finally:
            if service is not None:
                service.kill()
                service.wait()
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    main()
