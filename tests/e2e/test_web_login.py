"""natterby-web's logins, end to end with the real server on loopback: the form a password
manager fills, the headers and cookie flags, the limits on failures per address and per
account, unlock, login CSRF, session fixation, logout and a password change ending the
session and its WebSocket, the Origin check, and the audit log without a secret in it."""

import asyncio
import os
import re
import time

import pytest
import websockets

from web_rig import PASSWORD, WEB, Web, cookies_of, next_json, set_cookie_lines, ws_connect


@pytest.fixture
def web(tmp_path):
    if not os.access(WEB, os.X_OK):
        pytest.skip("natterby-web not built")
    w = Web(tmp_path).start()
    yield w
    w.stop()


def test_the_login_form_is_a_plain_form_a_password_manager_fills(web):
    csrf, cookies, html = web.login_form()
    assert '<form method="post" action="/login">' in html
    assert re.search(r'name="username"[^>]*autocomplete="username"', html)
    assert re.search(r'name="password" type="password" autocomplete="current-password"', html)
    assert re.search(r'name="code"[^>]*autocomplete="one-time-code"', html)
    assert "<script" not in html
    assert list(cookies) == ["natterby_login"]


def test_a_good_login_gives_a_session_with_strict_cookie_and_headers(web):
    r, cookies = web.login()
    assert r.status == 303 and r.getheader("Location") == "/"
    session = [c for c in set_cookie_lines(r) if c.startswith("natterby_session=")][0]
    for flag in ("HttpOnly", "SameSite=Strict", "Path=/"):
        assert flag in session
    assert "Secure" not in session  # plain HTTP on loopback
    page, body = web.get("/", cookies)
    assert page.status == 200 and b"console.js" in body
    for response in (r, page):
        csp = response.getheader("Content-Security-Policy")
        assert "script-src 'self'" in csp and "frame-ancestors 'none'" in csp
        assert "unsafe-inline" not in csp
        assert response.getheader("X-Content-Type-Options") == "nosniff"
        assert response.getheader("Cache-Control") == "no-store"
    js, _ = web.get("/static/console.js")
    assert js.getheader("X-Content-Type-Options") == "nosniff"
    assert js.getheader("Content-Type").startswith("text/javascript")
    # Without the session, the page sends to the login.
    r, _ = web.get("/")
    assert r.status == 303 and r.getheader("Location") == "/login"


def test_wrong_names_passwords_and_the_limits_per_address_and_account(web):
    # One message for a wrong name and a wrong password.
    r1, _ = web.login(name="nobody")
    r2, _ = web.login(password="wrong password!")
    assert r1.status == r2.status == 401
    for _ in range(3):
        assert web.login(password="wrong password!", source="127.0.0.2")[0].status == 401
    r, _ = web.login(source="127.0.0.2")  # the fifth failure of the pair is not yet reached
    assert r.status == 303
    for _ in range(5):
        assert web.login(password="wrong password!", source="127.0.0.3")[0].status == 401
    r, _ = web.login(source="127.0.0.3")
    assert r.status == 429 and 0 < int(r.getheader("Retry-After")) <= 900
    # Another address still logs in.
    assert web.login(source="127.0.0.4")[0].status == 303
    # Failures from many addresses slow the account down but never lock it.
    for i in range(5, 8):
        for _ in range(5):
            web.login(password="wrong password!", source=f"127.0.0.{i}")
    start = time.monotonic()
    assert web.login(source="127.0.0.40")[0].status == 303
    assert time.monotonic() - start < 20
    # unlock clears the pair's limit in the running server.
    assert web.command("unlock", "sysop").returncode == 0
    deadline = time.monotonic() + 10
    while web.login(source="127.0.0.3")[0].status != 303:
        assert time.monotonic() < deadline, "unlock did not reach the server"
        time.sleep(0.2)
    log = web.audit()
    assert " unknown 127.0.0.1 login-failed " in log and "nobody" not in log
    assert " sysop 127.0.0.3 limited " in log and " sysop - unlocked" in log


def test_login_csrf_and_session_fixation_are_refused(web):
    csrf, cookies, _ = web.login_form()
    fields = {"username": "sysop", "password": PASSWORD}
    assert web.post("/login", fields, cookies)[0].status == 403  # no token
    assert web.post("/login", dict(fields, csrf=csrf))[0].status == 403  # no cookie for it
    other_csrf, other_cookies, _ = web.login_form()
    assert web.post("/login", dict(fields, csrf=csrf), other_cookies)[0].status == 403
    # A session token planted before the login is never taken.
    planted = {"natterby_session": "a" * 64}
    assert web.get("/api/session", planted)[0].status == 401
    r, _ = web.post("/login", dict(fields, csrf=csrf), dict(cookies, **planted))
    assert r.status == 303
    fresh = cookies_of(r)["natterby_session"]
    assert fresh != planted["natterby_session"] and len(fresh) == 64
    assert web.get("/api/session", planted)[0].status == 401
    assert web.get("/api/session", {"natterby_session": fresh})[0].status == 200
    assert "refused" in web.audit()


def test_oversize_and_malformed_requests_leave_the_server_serving(web):
    import socket
    big = socket.create_connection(("127.0.0.1", web.port))
    big.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n")
    assert big.recv(100).startswith(b"HTTP/1.1 413")
    big.close()
    bad = socket.create_connection(("127.0.0.1", web.port))
    bad.sendall(b"\x16\x03\x01 nonsense\r\n\r\n")
    assert bad.recv(100).startswith(b"HTTP/1.1 400")
    bad.close()
    body, _ = web.login_form()[0], None
    csrf, cookies, _ = web.login_form()
    r, _ = web.post("/login", {"csrf": csrf, "username": "sysop", "password": "x" * 20000},
                    cookies)
    assert r.status == 413
    assert web.login()[0].status == 303


def test_a_slow_client_is_dropped(web):
    import socket
    slow = socket.create_connection(("127.0.0.1", web.port))
    slow.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
    slow.settimeout(30)
    start = time.monotonic()
    assert slow.recv(100) == b""  # closed, never answered
    assert time.monotonic() - start >= 5
    assert web.login()[0].status == 303


def test_websockets_need_a_session_and_the_right_origin(web):
    _, cookies = web.login()

    async def attempt(cookie_jar, origin):
        try:
            ws = await ws_connect(web, cookie_jar, origin)
        except websockets.exceptions.InvalidStatusCode as e:
            return e.status_code
        hello = await next_json(ws, "hello")
        await ws.close()
        return hello["account"]

    assert asyncio.run(attempt(cookies, "default")) == "sysop"
    assert asyncio.run(attempt(cookies, None)) == 403
    assert asyncio.run(attempt(cookies, "http://evil.example")) == 403
    assert asyncio.run(attempt(cookies, f"http://127.0.0.1:{web.port + 1}")) == 403
    assert asyncio.run(attempt({}, "default")) == 401
    assert "WebSocket from origin http://evil.example" in web.audit()


@pytest.mark.parametrize("how", ["logout", "password"])
def test_an_ended_session_closes_its_websocket(web, how):
    _, cookies = web.login()

    async def scenario():
        ws = await ws_connect(web, cookies)
        await next_json(ws, "overview")
        if how == "logout":
            r, _ = web.get("/api/session", cookies)
            import json
            csrf = json.loads(_)["csrf"]
            assert web.post("/logout", {}, cookies)[0].status == 403  # no anti-CSRF token
            r, _ = web.post("/logout", {"csrf": csrf}, cookies)
            assert r.status == 303
        else:
            web.passwd("sysop", "another long password")
        with pytest.raises(websockets.exceptions.ConnectionClosed) as closed:
            while True:
                await asyncio.wait_for(ws.recv(), 10)
        return closed.value.code

    assert asyncio.run(scenario()) == 4001
    assert web.get("/api/session", cookies)[0].status == 401


def test_the_audit_log_is_owner_only_escaped_and_holds_no_secret(web):
    _, cookies = web.login()
    web.login(name="evil\nname 2027-01-01T00:00:00Z sysop 1.2.3.4 login", password="x" * 12)
    web.login(password="my secret attempt")
    log = web.audit()
    assert os.stat(web.log).st_mode & 0o077 == 0
    assert PASSWORD not in log and "my secret attempt" not in log
    assert cookies["natterby_session"] not in log
    for line in log.splitlines():
        assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \S+ \S+ \S+( [ -~]+)?$", line), line
    assert "evil" not in log  # a name with no account is logged as unknown


def test_a_readable_accounts_file_or_plain_http_off_loopback_stops_the_start(tmp_path):
    if not os.access(WEB, os.X_OK):
        pytest.skip("natterby-web not built")
    w = Web(tmp_path)
    os.chmod(w.users, 0o640)
    code, err = w.start(expect_failure=True)
    assert code != 0 and w.users in err and "0640" in err
    os.chmod(w.users, 0o600)
    code, err = w.start(listen=f"0.0.0.0:{w.port}", expect_failure=True)
    assert code != 0 and "plain HTTP" in err and "--cert" in err
    code, err = Web(tmp_path, args=["--behind-proxy"], accounts=()).start(expect_failure=True)
    assert code != 0 and "--public-url" in err
