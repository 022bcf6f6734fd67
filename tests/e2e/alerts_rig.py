"""What the alerts' end-to-end tests share: a local HTTPS receiver on loopback with a test
certificate (made here with openssl), standing in for ntfy, Gotify, Discord and webhook
endpoints; a stand-in sendmail on PATH; the alerts file; natterby-sysop --watch."""

import http.server
import json
import os
import ssl
import subprocess
import threading
import time

from sysop_rig import SYSOP


def make_certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


class Receiver:
    """HTTPS on 127.0.0.1: every request kept (path, headers, body, when); answers by path:
    a list of statuses to give in turn (the last one repeats), or 'never' (holds the request
    without an answer)."""

    def __init__(self, folder, answers=None):
        self.cert, key = make_certificate(folder)
        self.requests = []
        self.answers = dict(answers or {})
        self.lock = threading.Lock()
        self.release = threading.Event()
        rig = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with rig.lock:
                    rig.requests.append(dict(path=self.path, headers=dict(self.headers),
                                             body=body, at=time.monotonic()))
                    plan = rig.answers.get(self.path, [200])
                    if plan == "never":
                        status = None
                    else:
                        status = plan[0]
                        if len(plan) > 1:
                            rig.answers[self.path] = plan[1:]
                if status is None:
                    rig.release.wait(120)
                    return
                self.send_response(status)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, key)
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.url = f"https://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def to(self, path):
        with self.lock:
            return [r for r in self.requests if r["path"] == path]

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


def stand_in_sendmail(folder):
    """A sendmail on PATH that keeps each message it is given as mail-N.txt, its arguments
    in the first line."""
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    path = os.path.join(bin_dir, "sendmail")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                f'out="{folder}/mail-$$.txt"\n'
                'echo "$*" > "$out.part"\ncat >> "$out.part"\nmv "$out.part" "$out"\n')
    os.chmod(path, 0o755)
    return bin_dir


def mails(folder):
    out = []
    for name in sorted(os.listdir(folder)):
        if name.startswith("mail-") and name.endswith(".txt"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                out.append(f.read())
    return out


def write_alerts(path, text, mode=0o600):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


class Watcher:
    """natterby-sysop --watch, its standard error kept."""

    def __init__(self, env):
        self.log_path = os.path.join(env["XDG_STATE_HOME"], f"watch-{time.monotonic_ns()}.log")
        os.makedirs(env["XDG_STATE_HOME"], exist_ok=True)
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([SYSOP, "--watch"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.log)

    def text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_text(self, text, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if text in self.text():
                return
            time.sleep(0.05)
        raise AssertionError(f"no {text!r} in: {self.text()}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]
