"""natterby-web reachable from another machine: behind a proxy (and with its own TLS) every
login needs a TOTP code or a backup code; a code is taken once; the client's address is the
proxy's last hop; the cookies are Secure with the __Host- prefix. TLS with a certificate the
test makes: TLS 1.2 at least, HSTS, an owner-only key, the certificate read again on SIGHUP;
on all addresses inside a network namespace of the test's own."""

import asyncio
import os
import shutil
import signal
import ssl
import subprocess
import time

import pyotp
import pytest

from web_rig import WEB, Web, next_json, set_cookie_lines, ws_connect

PUBLIC = "https://console.example"


@pytest.fixture
def proxied(tmp_path):
    if not os.access(WEB, os.X_OK):
        pytest.skip("natterby-web not built")
    w = Web(tmp_path, args=["--behind-proxy", "--public-url", PUBLIC])
    yield w
    w.stop()


def hop(address):
    return {"X-Forwarded-For": f"203.0.113.9, {address}"}


def test_behind_a_proxy_a_password_alone_is_refused_and_codes_are_taken_once(proxied):
    uri, secret, backup = proxied.totp("sysop")
    assert uri.startswith("otpauth://totp/") and len(backup) == 10
    proxied.start()
    totp = pyotp.TOTP(secret)
    assert proxied.login(headers=hop("198.51.100.1"))[0].status == 401
    code = totp.now()
    r, cookies = proxied.login(code=code, headers=hop("198.51.100.1"))
    assert r.status == 303
    session = [c for c in set_cookie_lines(r) if "natterby_session=" in c][0]
    assert session.startswith("__Host-natterby_session=") and "; Secure" in session
    assert r.getheader("Strict-Transport-Security")
    # The same code again is a replay.
    assert proxied.login(code=code, headers=hop("198.51.100.2"))[0].status == 401
    # A backup code logs in once.
    assert proxied.login(code=backup[0], headers=hop("198.51.100.1"))[0].status == 303
    assert proxied.login(code=backup[0], headers=hop("198.51.100.1"))[0].status == 401
    assert proxied.login(code=backup[1].upper(), headers=hop("198.51.100.1"))[0].status == 303
    # The WebSocket's Origin is the public URL's.
    async def ws(origin):
        try:
            w = await ws_connect(proxied, cookies, origin)
        except Exception as e:  # refused upgrade
            return getattr(e, "status_code", None)
        hello = await next_json(w, "hello")
        await w.close()
        return hello["type"]
    assert asyncio.run(ws(PUBLIC)) == "hello"
    assert asyncio.run(ws(f"http://127.0.0.1:{proxied.port}")) == 403
    log = proxied.audit()
    assert " sysop 198.51.100.1 login password\\x20and\\x20TOTP" not in log
    assert " sysop 198.51.100.1 login password and TOTP" in log
    assert " sysop 198.51.100.2 login-failed wrong or used TOTP code" in log
    assert " sysop 198.51.100.1 login password and backup code" in log
    assert secret not in log and code not in log and backup[0] not in log
    assert "203.0.113.9" not in log  # only the last hop counts


def test_an_account_without_totp_cannot_log_in_from_afar(proxied):
    proxied.start()
    assert proxied.login(code="123456", headers=hop("198.51.100.1"))[0].status == 401
    assert "no second factor enrolled" in proxied.audit()


def make_certificate(folder, name):
    cert, key = folder / f"{name}.crt", folder / f"{name}.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", f"/CN={name}", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    os.chmod(key, 0o600)
    return cert, key


def served_name(port, tls_version=None):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if tls_version:
        ctx.minimum_version = ctx.maximum_version = tls_version
    import socket
    with socket.create_connection(("127.0.0.1", port)) as raw:
        with ctx.wrap_socket(raw) as s:
            der = s.getpeercert(binary_form=True)
    pem = ssl.DER_cert_to_PEM_cert(der)
    out = subprocess.run(["openssl", "x509", "-noout", "-subject"], input=pem.encode(),
                         capture_output=True, check=True).stdout.decode()
    return out.strip().split("CN")[-1].strip(" =")


@pytest.fixture
def tls_web(tmp_path):
    if not os.access(WEB, os.X_OK) or not shutil.which("openssl"):
        pytest.skip("natterby-web or openssl missing")
    cert, key = make_certificate(tmp_path, "first")
    w = Web(tmp_path, args=["--cert", str(cert), "--key", str(key)])
    w.cert, w.key = cert, key
    yield w
    w.stop()


def test_tls_on_loopback_with_hsts_secure_cookies_and_a_reload_on_sighup(tls_web, tmp_path):
    tls_web.start()
    ctx = ssl.create_default_context(cafile=str(tls_web.cert))
    r, cookies = tls_web.login(tls=ctx)  # a password alone: loopback only
    assert r.status == 303
    assert r.getheader("Strict-Transport-Security")
    assert [c for c in set_cookie_lines(r) if c.startswith("__Host-natterby_session=")]
    assert served_name(tls_web.port) == "first"
    with pytest.raises(ssl.SSLError):
        served_name(tls_web.port, ssl.TLSVersion.TLSv1_1)
    # A renewed certificate is taken on SIGHUP, by new connections.
    second_cert, second_key = make_certificate(tmp_path, "second")
    shutil.copy(second_cert, tls_web.cert)
    shutil.copy(second_key, tls_web.key)
    tls_web.proc.send_signal(signal.SIGHUP)
    deadline = time.monotonic() + 10
    while served_name(tls_web.port) != "second":
        assert time.monotonic() < deadline
        time.sleep(0.1)


def test_a_key_others_may_read_stops_the_start(tls_web):
    os.chmod(tls_web.key, 0o644)
    code, err = tls_web.start(expect_failure=True)
    assert code != 0 and str(tls_web.key) in err and "0644" in err


INSIDE = r'''
import subprocess, sys, time, ssl, os
sys.path.insert(0, sys.argv[1])
import pathlib, pyotp
from web_rig import Web
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
tmp = pathlib.Path(sys.argv[2])
w = Web(tmp, args=["--cert", sys.argv[3], "--key", sys.argv[4],
                   "--public-url", "https://console.example"])
_, secret, _ = w.totp("sysop")
w.start(listen=f"0.0.0.0:{w.port}")
ctx = ssl.create_default_context(cafile=sys.argv[3])
try:
    a = w.login(tls=ctx)[0].status
    b = w.login(tls=ctx, code=pyotp.TOTP(secret).now())[0].status
finally:
    w.stop()
print(a, b)
'''


def test_on_all_addresses_inside_a_network_namespace(tls_web, tmp_path):
    if not shutil.which("unshare") or not shutil.which("ip"):
        pytest.skip("unshare or ip missing")
    probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("no network namespace can be made here: " + probe.stderr.decode().strip())
    inner = tmp_path / "inner"
    inner.mkdir()
    env = {k: v for k, v in os.environ.items()}
    r = subprocess.run(["unshare", "-rn", "/usr/bin/python3", "-c", INSIDE,
                        os.path.dirname(os.path.abspath(__file__)), str(inner),
                        str(tls_web.cert), str(tls_web.key)],
                       capture_output=True, timeout=120, env=env)
    assert r.returncode == 0, r.stderr.decode()
    # A password alone is refused on all addresses; with its TOTP code it logs in.
    assert r.stdout.decode().split() == ["401", "303"]
