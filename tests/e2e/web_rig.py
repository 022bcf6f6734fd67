"""What the browser console's end-to-end tests share: natterby-web started by the test on a
free loopback port with its own accounts file, audit log and sysop folder, logins through its
form with http.client, and WebSocket clients (python3-websockets) with the session's cookie."""

import asyncio
import http.client
import json
import os
import re
import socket
import ssl
import subprocess
import time
import urllib.parse

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
WEB = os.path.abspath(os.path.join(BIN, "web", "natterby-web"))
PASSWORD = "correct horse battery"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Web:
    """One natterby-web and its files, in a folder of the test's."""

    def __init__(self, tmp_path, args=(), env=None, port=None, accounts=("sysop",)):
        self.tmp = tmp_path
        self.port = port or free_port()
        self.users = str(tmp_path / "config" / "web-users")
        self.log = str(tmp_path / "audit.log")
        self.sysop_dir = str(tmp_path / "sysop")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("NATTERBY_")}
        self.env.update(NATTERBY_WEB_USERS=self.users, NATTERBY_WEB_LOG=self.log,
                        NATTERBY_SYSOP_DIR=self.sysop_dir)
        self.env.update(XDG_STATE_HOME=str(tmp_path / "state"),
                        XDG_CONFIG_HOME=str(tmp_path / "config"))
        self.env.update(env or {})
        self.args = list(args)
        self.proc = None
        for name in accounts:
            self.passwd(name, PASSWORD)

    def command(self, *args, stdin=""):
        return subprocess.run([WEB, *args], input=stdin.encode(), env=self.env,
                              capture_output=True, timeout=30)

    def passwd(self, name, password):
        r = self.command("passwd", name, stdin=password + "\n")
        assert r.returncode == 0, r.stderr
        return r

    def totp(self, name):
        r = self.command("totp", name)
        assert r.returncode == 0, r.stderr
        lines = r.stdout.decode().splitlines()
        secret = urllib.parse.parse_qs(urllib.parse.urlparse(lines[0]).query)["secret"][0]
        return lines[0], secret, lines[1:]

    def start(self, listen=None, expect_failure=False):
        args = ["--listen", listen or f"127.0.0.1:{self.port}", *self.args]
        self.proc = subprocess.Popen([WEB, *args], env=self.env, stderr=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL)
        if expect_failure:
            _, err = self.proc.communicate(timeout=30)
            return self.proc.returncode, err.decode()
        # The watcher's line comes first, and a note of an empty accounts file.
        said = ""
        for _ in range(5):
            line = self.proc.stderr.readline().decode()
            said += line
            if "listening on" in line or not line:
                break
        assert "listening on" in said, said
        self.said = said
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def audit(self):
        try:
            with open(self.log, encoding="ascii") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # ---- HTTP ----

    def connection(self, source="127.0.0.1", tls=None):
        if tls is not None:
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=30,
                                               source_address=(source, 0), context=tls)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=30,
                                          source_address=(source, 0))

    def get(self, path, cookies=None, source="127.0.0.1", headers=None, tls=None):
        c = self.connection(source, tls)
        h = dict(headers or {})
        if cookies:
            h["Cookie"] = "; ".join(f"{k}={v}" for k, v in cookies.items())
        c.request("GET", path, headers=h)
        r = c.getresponse()
        body = r.read()
        c.close()
        return r, body

    def post(self, path, fields, cookies=None, source="127.0.0.1", headers=None, tls=None):
        c = self.connection(source, tls)
        h = {"Content-Type": "application/x-www-form-urlencoded"}
        h.update(headers or {})
        if cookies:
            h["Cookie"] = "; ".join(f"{k}={v}" for k, v in cookies.items())
        c.request("POST", path, body=urllib.parse.urlencode(fields), headers=h)
        r = c.getresponse()
        body = r.read()
        c.close()
        return r, body

    def login_form(self, source="127.0.0.1", tls=None, headers=None):
        """The login page's anti-CSRF token and the cookie that goes with it."""
        r, body = self.get("/login", source=source, tls=tls, headers=headers)
        assert r.status == 200
        csrf = re.search(rb'name="csrf" value="([0-9a-f]+)"', body).group(1).decode()
        return csrf, cookies_of(r), body.decode()

    def login(self, name="sysop", password=PASSWORD, code=None, source="127.0.0.1", tls=None,
              headers=None):
        csrf, cookies, _ = self.login_form(source, tls, headers)
        fields = {"csrf": csrf, "username": name, "password": password}
        if code is not None:
            fields["code"] = code
        r, body = self.post("/login", fields, cookies, source, headers, tls)
        return r, cookies_of(r)


def cookies_of(response):
    out = {}
    for name, value in response.getheaders():
        if name.lower() == "set-cookie":
            k, _, v = value.split(";")[0].partition("=")
            out[k] = v
    return out


def set_cookie_lines(response):
    return [v for k, v in response.getheaders() if k.lower() == "set-cookie"]


# ---- WebSockets ----

async def ws_connect(web, cookies, origin="default", tls=None):
    headers = {}
    if cookies:
        headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in cookies.items())
    scheme = "wss" if tls else "ws"
    if origin == "default":
        origin = f"{'https' if tls else 'http'}://127.0.0.1:{web.port}"
    return await websockets.connect(f"{scheme}://127.0.0.1:{web.port}/ws", origin=origin,
                                    extra_headers=headers, ssl=tls, max_size=2 ** 22)


async def next_json(ws, kind, seconds=20.0, where=None):
    """The next text message of a type (and that where accepts), binary ones skipped."""
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            raise AssertionError(f"no {kind} message")
        data = await asyncio.wait_for(ws.recv(), left)
        if isinstance(data, str):
            m = json.loads(data)
            if m["type"] == kind and (where is None or where(m)):
                return m
