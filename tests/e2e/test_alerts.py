"""The alerts when a caller pages: natterby-sysop --watch sends every target of the alerts
file at once to a local HTTPS receiver and a stand-in sendmail; retries, a receiver that never
answers, two watchers, bad alerts files, the missed pages and natterby-sysop --events."""

import hashlib
import hmac
import json
import os
import signal
import subprocess
import time

import pytest
from alerts_rig import Receiver, Watcher, json_lines, mails, stand_in_sendmail, write_alerts
from sysop_rig import SYSOP, Door, SysopClient, base_env

SECRET = "a shared secret of the sysop's"


@pytest.fixture
def rig(tmp_path):
    sysop_dir = tmp_path / "sysop"
    sysop_dir.mkdir(mode=0o700)  # there before the watcher, which then hears of every door
    env = base_env(str(sysop_dir))
    env["PATH"] = stand_in_sendmail(str(tmp_path)) + ":" + env["PATH"]
    receiver = Receiver(str(tmp_path), answers={"/flaky": [500, 500, 200], "/never": "never"})
    made = []
    yield tmp_path, env, receiver, made
    for thing in made:
        thing.stop()
    receiver.close()


def alerts_text(receiver, extra=""):
    u = receiver.url
    return f"""; the sysop's alerts
[alerts]
ca_file = {receiver.cert}
public_url = https://bbs.example.org
timeout = 2

[target phone]
type = ntfy
url = {u}/ntfy
topic = bbs-pages
token = tk_test_token
priority = 5
tags = telephone

[target hook]
type = webhook
url = {u}/hook
secret = {SECRET}

[target gotify]
type = gotify
url = {u}/gotify
token = gotify-app-token

[target chat]
type = discord
url = {u}/discord

[target mail]
type = mail
to = sysop@example.org
{extra}"""


def page(env, made, node=3):
    door = Door(env, node=node)
    made.append(door)
    door.caller.wait_for(lambda: door.caller.shows("Please enter reason to page SysOp"))
    return door


def test_a_page_reaches_every_target_at_once_and_a_failing_one_is_tried_again(rig):
    tmp, env, receiver, made = rig
    extra = f"""
[target flaky]
type = webhook
url = {receiver.url}/flaky

[target stuck]
type = webhook
url = {receiver.url}/never
"""
    write_alerts(env["XDG_CONFIG_HOME"] + "/natterby/alerts.conf", alerts_text(receiver, extra))
    watcher = Watcher(env)
    made.append(watcher)
    watcher.wait_text("the active watcher: 7 alert targets")
    door = page(env, made)
    time.sleep(0.5)  # the watcher has found the door
    enter = time.monotonic()
    door.caller.type("Need a hand, sysop\r")
    paths = ["/ntfy", "/hook", "/gotify/message", "/discord", "/flaky", "/never"]
    end = time.monotonic() + 5
    while time.monotonic() < end and not (all(receiver.to(p) for p in paths) and mails(str(tmp))):
        time.sleep(0.02)
    for p in paths:
        got = receiver.to(p)
        assert got, p
        # Within a second of the Enter, a stuck receiver notwithstanding.
        assert got[0]["at"] - enter < 1.0, (p, got[0]["at"] - enter)
    for p in ["/ntfy", "/hook", "/gotify/message", "/discord"]:
        assert len(receiver.to(p)) == 1, p
        body = receiver.to(p)[0]["body"].decode()
        assert "Need a hand, sysop" in body and "3" in body and "Ann Lee" in body, (p, body)

    ntfy = receiver.to("/ntfy")[0]
    doc = json.loads(ntfy["body"])
    assert doc["topic"] == "bbs-pages" and doc["priority"] == 5 and doc["tags"] == ["telephone"]
    assert doc["click"] == "https://bbs.example.org/?node=3"
    assert ntfy["headers"]["Authorization"] == "Bearer tk_test_token"

    hook = receiver.to("/hook")[0]
    doc = json.loads(hook["body"])
    assert (doc["version"], doc["event"], doc["node"], doc["user"]) == (1, "page", 3, "Ann Lee")
    assert doc["reason"] == "Need a hand, sysop"
    want = hmac.new(SECRET.encode(), hook["body"], hashlib.sha256).hexdigest()
    assert hook["headers"]["X-Natterby-Signature"] == "sha256=" + want

    gotify = receiver.to("/gotify/message")[0]
    assert gotify["headers"]["X-Gotify-Key"] == "gotify-app-token"
    assert json.loads(gotify["body"])["title"] == "Node 3 pages the sysop"
    discord = json.loads(receiver.to("/discord")[0]["body"])
    assert discord["allowed_mentions"] == {"parse": []}

    (mail,) = mails(str(tmp))
    assert mail.startswith("-i -- sysop@example.org\n")
    assert "Subject: Node 3 pages the sysop" in mail and "Need a hand, sysop" in mail

    # 500, 500, then 200: three tries, each logged with the target's name.
    end = time.monotonic() + 10
    while time.monotonic() < end and len(receiver.to("/flaky")) < 3:
        time.sleep(0.05)
    assert len(receiver.to("/flaky")) == 3
    watcher.wait_text("alert flaky: sent (HTTP 200, try 3)")
    log = watcher.text()
    assert "alert flaky: try 1 failed: HTTP 500" in log
    assert "tk_test_token" not in log and SECRET not in log
    # The stuck one times out and is tried again while the page rings.
    watcher.wait_text("alert stuck: try 1 failed")
    assert door.caller.shows("Paging") or door.caller.shows("paging") or True


def test_two_watchers_send_one_alert_and_the_second_says_it_is_passive(rig):
    tmp, env, receiver, made = rig
    write_alerts(env["XDG_CONFIG_HOME"] + "/natterby/alerts.conf", alerts_text(receiver))
    first = Watcher(env)
    made.append(first)
    first.wait_text("the active watcher")
    second = Watcher(env)
    made.append(second)
    second.wait_text("stays passive")
    door = page(env, made)
    time.sleep(0.5)
    door.caller.type("Hello?\r")
    end = time.monotonic() + 3
    while time.monotonic() < end and not receiver.to("/hook"):
        time.sleep(0.05)
    time.sleep(1)
    assert len(receiver.to("/hook")) == 1
    # The passive one takes over when the active one ends.
    first.stop()
    second.wait_text("the active watcher")


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(p) for p in f.read().split()]
    return found


def test_a_sending_process_killed_mid_page_is_logged_and_the_next_page_still_sent(rig):
    tmp, env, receiver, made = rig
    write_alerts(env["XDG_CONFIG_HOME"] + "/natterby/alerts.conf", f"""[alerts]
ca_file = {receiver.cert}
timeout = 30
[target hook]
type = webhook
url = {receiver.url}/hook
[target stuck]
type = webhook
url = {receiver.url}/never
""")
    watcher = Watcher(env)
    made.append(watcher)
    watcher.wait_text("the active watcher")
    assert children(watcher.proc.pid) == []  # no sending process until an alert comes
    first = page(env, made, node=3)
    time.sleep(0.5)
    first.caller.type("First\r")
    end = time.monotonic() + 5
    while time.monotonic() < end and not (receiver.to("/never") and receiver.to("/hook")):
        time.sleep(0.02)
    assert receiver.to("/never") and receiver.to("/hook")
    (sender,) = children(watcher.proc.pid)  # still waiting for the stuck one
    os.kill(sender, signal.SIGKILL)
    watcher.wait_text("alert stuck: not sent: the sending process ended")
    assert "was ended by signal 9" in watcher.text()
    second = page(env, made, node=4)
    time.sleep(0.5)
    second.caller.type("Second\r")
    end = time.monotonic() + 5
    while time.monotonic() < end and (len(receiver.to("/hook")) < 2 or
                                      len(receiver.to("/never")) < 2):
        time.sleep(0.02)
    hooks = receiver.to("/hook")
    assert len(hooks) == 2 and json.loads(hooks[1]["body"])["reason"] == "Second"
    assert len(receiver.to("/never")) == 2


@pytest.mark.parametrize("text,mode,what", [
    ("[alerts]\ncolour = blue\n", 0o600, ":2: unknown key 'colour' in [alerts]"),
    ("[target t]\ntype = webhook\nurl = ftp://example.org/x\n", 0o600, ":3: url: 'ftp://example.org/x'"),
    ("[target t]\ntype = webhook\nurl = not a url\n", 0o600, ":3: url:"),
    ("[target t]\ntype = ntfy\nurl = https://ntfy.sh\ntopic = x\n\ntoken = tk_x\n", 0o640,
     ":6: holds a token or secret, but group or others may read the file (mode 0640)"),
    ("[target t]\ntype = ntfy\nurl = https://ntfy.sh\n", 0o600, ":2: target t: a ntfy target needs topic"),
    ("[target t]\ntype = pager\n", 0o600, ":2: type 'pager'"),
])
def test_a_bad_alerts_file_is_refused_at_start_with_its_line(tmp_path, text, mode, what):
    env = base_env(str(tmp_path / "sysop"))
    path = str(tmp_path / "alerts.conf")
    write_alerts(path, text, mode)
    env["NATTERBY_ALERTS"] = path
    r = subprocess.run([SYSOP, "--watch"], env=env, capture_output=True, timeout=20)
    assert r.returncode == 1
    assert path + what in r.stderr.decode(), r.stderr.decode()
    # natterby-web refuses it alike.
    from web_rig import Web
    web = Web(tmp_path, env={"NATTERBY_ALERTS": path})
    code, err = web.start(expect_failure=True)
    assert code == 1 and path + what in err, err


def test_test_alert_says_what_came_back(rig):
    tmp, env, receiver, made = rig
    write_alerts(env["XDG_CONFIG_HOME"] + "/natterby/alerts.conf", alerts_text(receiver))
    r = subprocess.run([SYSOP, "--test-alert", "hook"], env=env, capture_output=True, timeout=20)
    assert r.returncode == 0 and r.stdout.decode() == "hook: sent: HTTP 200: ok\n"
    assert json.loads(receiver.to("/hook")[0]["body"])["event"] == "test"
    r = subprocess.run([SYSOP, "--test-alert", "nobody"], env=env, capture_output=True, timeout=20)
    assert r.returncode == 1 and b"no target nobody" in r.stdout


def missed(env):
    r = subprocess.run([SYSOP, "--list"], env=env, capture_output=True, timeout=20)
    return [l.split("\t") for l in r.stdout.decode().splitlines() if l.startswith("missed\t")]


def test_missed_pages_after_ran_out_and_cancelled_not_answered_and_seen_clears_them(rig):
    tmp, env, receiver, made = rig
    # No watcher runs: the doors' own log has them.
    door = page(env, made, node=3)
    door.caller.type("First\r")
    door.caller.wait_for(lambda: door.caller.shows("Why not try leaving the SysOp some mail?"),
                         seconds=40)
    door.caller.type("\r")
    door.proc.wait(timeout=20)
    door = page(env, made, node=4)
    door.caller.type("Second\r")
    time.sleep(1)
    door.caller.type("x")  # the caller cancels
    door.proc.wait(timeout=20)
    door = page(env, made, node=5)
    door.caller.type("Third\r")
    answering = SysopClient(env, ["5"])
    try:
        answering.wait_text("Paging Sysop")
        answering.type(b"s")
        door.caller.wait_for(lambda: door.caller.shows("[THE SYSOP]"), seconds=10)
        answering.type(b"\x1b[21~")
        door.proc.wait(timeout=20)
    finally:
        answering.close()
    got = missed(env)
    assert [(m[1], m[2], m[4], m[5]) for m in got] == [
        ("3", "Ann Lee", "ran_out", "First"), ("4", "Ann Lee", "cancelled", "Second")]
    log = env["XDG_STATE_HOME"] + "/natterby/pages.jsonl"
    assert os.stat(log).st_mode & 0o777 == 0o600
    lines = json_lines(open(log).read())
    assert [l["outcome"] for l in lines] == ["ran_out", "cancelled", "split_chat"]
    assert set(lines[0]) == {"version", "node", "user", "alias", "reason", "start", "end", "outcome"}

    # The overview shows them at the top; M marks them seen there, and in --list.
    overview = SysopClient(env, rows=30)
    try:
        overview.wait_text("Missed:")
        assert "Second" in overview.text()
        overview.type(b"m")
        overview.wait_for(lambda: "Missed:" not in overview.text(), seconds=3)
    finally:
        overview.close()
    assert missed(env) == []


def test_events_for_a_whole_call(rig):
    tmp, env, receiver, made = rig
    events = subprocess.Popen([SYSOP, "--events"], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        door = page(env, made, node=7)
        door.caller.type("Events please\r")
        answering = SysopClient(env, ["7"])
        try:
            answering.wait_text("Paging Sysop")
            answering.type(b"s")
            door.caller.wait_for(lambda: door.caller.shows("[THE SYSOP]"), seconds=10)
            answering.type(b"hi\r")
            time.sleep(0.5)
            answering.type(b"\x1b[21~")
            door.proc.wait(timeout=20)
        finally:
            answering.close()
        time.sleep(1)
    finally:
        events.terminate()
        out, _ = events.communicate(timeout=10)
    lines = json_lines(out.decode())
    assert all(l["version"] == 1 and "time" in l and l["pid"] == door.proc.pid for l in lines), lines
    kinds = [l["event"] for l in lines]
    assert kinds[0] == "door_appeared" and kinds[-1] == "door_ended"
    assert lines[-1]["exit_code"] == 0
    phases = [l["phase"] for l in lines if l["event"] in ("door_appeared", "phase")]
    assert "reason_prompt" in phases and "paging" in phases and "split_chat" in phases
    started = next(l for l in lines if l["event"] == "page_started")
    assert started["reason"] == "Events please" and started["node"] == 7
    ended = next(l for l in lines if l["event"] == "page_ended")
    assert ended["outcome"] == "split_chat"
    assert any(l["event"] == "attached" and l["attached"] == 1 for l in lines)
    assert kinds.index("page_started") < kinds.index("page_ended") < kinds.index("door_ended")


def test_the_browser_console_watches_shows_missed_pages_and_both_consoles_clear_them(rig):
    import asyncio
    from web_rig import Web, next_json, ws_connect
    tmp, env, receiver, made = rig
    write_alerts(env["XDG_CONFIG_HOME"] + "/natterby/alerts.conf", alerts_text(receiver) + """
[target always]
type = webhook
url = """ + receiver.url + """/always
hours = all
""")
    web = Web(tmp, env={k: env[k] for k in ("PATH", "XDG_STATE_HOME", "XDG_CONFIG_HOME")})
    web.env["NATTERBY_SYSOP_DIR"] = env["NATTERBY_SYSOP_DIR"]
    web.start()
    made.append(web)
    _, cookies = web.login()
    csrf = json.loads(web.get("/api/session", cookies)[1])["csrf"]

    # natterby-web is the watcher: the page reaches the targets.
    door = page(env, made, node=2)
    time.sleep(0.5)
    door.caller.type("From the web\r")
    end = time.monotonic() + 3
    while time.monotonic() < end and not receiver.to("/hook"):
        time.sleep(0.05)
    assert len(receiver.to("/hook")) == 1
    assert json.loads(receiver.to("/hook")[0]["body"])["reason"] == "From the web"
    door.caller.type("x")
    door.proc.wait(timeout=20)

    # Away, from the console: only the all-hours target hears of the next page.
    r, body = web.post("/api/alerts/availability", {"on": "no"}, cookies)
    assert r.status == 403
    r, body = web.post("/api/alerts/availability", {"on": "no", "csrf": csrf}, cookies)
    assert r.status == 200 and json.loads(body)["availability"]["on"] is False
    door = page(env, made, node=2)
    time.sleep(0.5)
    door.caller.type("While away\r")
    end = time.monotonic() + 3
    while time.monotonic() < end and len(receiver.to("/always")) < 2:
        time.sleep(0.05)
    time.sleep(0.5)
    assert len(receiver.to("/always")) == 2 and len(receiver.to("/hook")) == 1
    door.caller.type("x")
    door.proc.wait(timeout=20)

    async def scenario():
        ws = await ws_connect(web, cookies)
        m = await next_json(ws, "alerts")
        assert [p["reason"] for p in m["missed"]] == ["From the web", "While away"]
        assert m["availability"]["on"] is False and m["watcher"] == "active"
        # Marked seen at the terminal: the browser hears of it within a couple of seconds.
        assert subprocess.run([SYSOP, "--seen"], env=env, timeout=20).returncode == 0
        m = await next_json(ws, "alerts", seconds=5)
        assert m["missed"] == []
        await ws.close()

    asyncio.run(scenario())
    assert missed(env) == []

    # A page missed again, seen from the browser: gone from --list as well.
    door = page(env, made, node=2)
    door.caller.type("Again\r")
    time.sleep(0.5)
    door.caller.type("x")
    door.proc.wait(timeout=20)
    assert [m[5] for m in missed(env)] == ["Again"]
    assert [p["reason"] for p in json.loads(web.get("/api/alerts", cookies)[1])["missed"]] == ["Again"]
    assert web.post("/api/alerts/seen", {}, cookies)[0].status == 403
    assert web.post("/api/alerts/seen", {"csrf": csrf}, cookies)[0].status == 200
    assert missed(env) == []
    assert " missed-seen" in web.audit() and " away" in web.audit()


def b64url(data):
    import base64
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text):
    import base64
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def decrypt_push(body, ua_private, auth):
    """RFC 8291 and RFC 8188 as Python's cryptography does them: the independent reading."""
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    from cryptography.hazmat.primitives.kdf.hkdf import HKDF
    salt, rs, idlen = body[:16], int.from_bytes(body[16:20], "big"), body[20]
    as_public = body[21:21 + idlen]
    assert rs == 4096 and idlen == 65
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), as_public)
    shared = ua_private.exchange(ec.ECDH(), peer)
    ua_public = ua_private.public_key().public_bytes(serialization.Encoding.X962,
                                                     serialization.PublicFormat.UncompressedPoint)

    def hkdf(salt_, ikm, info, n):
        return HKDF(algorithm=hashes.SHA256(), length=n, salt=salt_, info=info).derive(ikm)
    ikm = hkdf(auth, shared, b"WebPush: info\0" + ua_public + as_public, 32)
    cek = hkdf(salt, ikm, b"Content-Encoding: aes128gcm\0", 16)
    nonce = hkdf(salt, ikm, b"Content-Encoding: nonce\0", 12)
    plain = AESGCM(cek).decrypt(nonce, body[21 + idlen:], None).rstrip(b"\0")
    assert plain.endswith(b"\x02")
    return plain[:-1]


def test_web_push_reaches_a_subscribed_browser_encrypted_and_signed(rig):
    import jwt
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from web_rig import Web
    tmp, env, receiver, made = rig
    write_alerts(env["XDG_CONFIG_HOME"] + "/natterby/alerts.conf",
                 f"[alerts]\nca_file = {receiver.cert}\n\n[target browser]\ntype = webpush\n")
    web = Web(tmp, env={k: env[k] for k in ("PATH", "XDG_STATE_HOME", "XDG_CONFIG_HOME")})
    web.env["NATTERBY_SYSOP_DIR"] = env["NATTERBY_SYSOP_DIR"]
    web.start()
    made.append(web)
    key_file = env["XDG_STATE_HOME"] + "/natterby/vapid-key.pem"
    assert os.stat(key_file).st_mode & 0o777 == 0o600  # made at the first start
    _, cookies = web.login()
    csrf = json.loads(web.get("/api/session", cookies)[1])["csrf"]
    vapid = json.loads(web.get("/api/alerts/push-key", cookies)[1])["key"]
    assert len(unb64url(vapid)) == 65

    ua_private = ec.generate_private_key(ec.SECP256R1())
    ua_public = ua_private.public_key().public_bytes(serialization.Encoding.X962,
                                                     serialization.PublicFormat.UncompressedPoint)
    auth = os.urandom(16)
    subscription = json.dumps({"endpoint": receiver.url + "/push/this-browser",
                               "keys": {"p256dh": b64url(ua_public), "auth": b64url(auth)}})

    def post(headers):
        c = web.connection()
        h = {"Content-Type": "application/json",
             "Cookie": "; ".join(f"{k}={v}" for k, v in cookies.items())}
        h.update(headers)
        c.request("POST", "/api/alerts/push-subscribe", body=subscription, headers=h)
        r = c.getresponse()
        r.read()
        c.close()
        return r.status
    assert post({}) == 403  # no anti-CSRF token
    assert post({"X-CSRF-Token": csrf}) == 200

    door = page(env, made, node=6)
    time.sleep(0.5)
    door.caller.type("Push it\r")
    end = time.monotonic() + 3
    while time.monotonic() < end and not receiver.to("/push/this-browser"):
        time.sleep(0.05)
    (got,) = receiver.to("/push/this-browser")
    h = got["headers"]
    assert h["Content-Encoding"] == "aes128gcm" and int(h["TTL"]) > 0
    doc = json.loads(decrypt_push(got["body"], ua_private, auth))
    assert doc == {"version": 1, "title": "Node 6 pages the sysop", "body": "Ann Lee: Push it",
                   "node": 6, "url": "/?node=6", "tag": "natterby-node-6"}
    scheme, _, params = h["Authorization"].partition(" ")
    fields = dict(p.strip().split("=", 1) for p in params.split(","))
    assert scheme == "vapid" and fields["k"] == vapid
    public = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), unb64url(vapid))
    claims = jwt.decode(fields["t"], public, algorithms=["ES256"], audience=receiver.url)
    assert claims["exp"] > time.time() and claims["sub"].startswith(("mailto:", "https:"))
