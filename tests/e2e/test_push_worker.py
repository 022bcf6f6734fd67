"""The console's service worker in headless Chromium: a Web Push message delivered through the
DevTools protocol (ServiceWorker.deliverPushMessage) shows its notification, and a tap on it
(notificationclick) brings the console's tab to the node."""

import asyncio
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.request

import pytest
import websockets
from web_rig import WEB, Web

CHROMIUM = shutil.which("chromium")


class Cdp:
    """One DevTools connection: commands and the events that came meanwhile."""

    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        self.events = []

    async def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        await self.ws.send(json.dumps(message))
        while True:
            m = json.loads(await asyncio.wait_for(self.ws.recv(), 20))
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise AssertionError(f"{method}: {m['error']}")
                return m.get("result", {})
            self.events.append(m)

    async def event(self, method, where=lambda p: True, seconds=20):
        end = time.monotonic() + seconds
        while True:
            for e in self.events:
                if e.get("method") == method and where(e["params"]):
                    self.events.remove(e)
                    return e["params"]
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {method}")
            self.events.append(json.loads(await asyncio.wait_for(self.ws.recv(), left)))


@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed")
def test_a_push_message_shows_the_notification_and_its_tap_opens_the_node(tmp_path):
    if not os.access(WEB, os.X_OK):
        pytest.skip("natterby-web not built")
    web = Web(tmp_path)
    web.start()
    profile = tempfile.mkdtemp(prefix="natterby-chromium-")
    browser = subprocess.Popen([CHROMIUM, "--headless=new", "--no-sandbox", "--no-first-run",
                                "--remote-debugging-port=0", f"--user-data-dir={profile}",
                                "about:blank"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    origin = f"http://127.0.0.1:{web.port}"
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        end = time.monotonic() + 30
        while not os.path.exists(port_file) and time.monotonic() < end:
            time.sleep(0.1)
        port, path = open(port_file).read().split()[:2]
        _, cookies = web.login()

        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{port}{path}", max_size=2 ** 24) as ws:
                cdp = Cdp(ws)
                await cdp.call("Browser.grantPermissions", origin=origin,
                               permissions=["notifications"])
                targets = await cdp.call("Target.getTargets")
                page = next(t for t in targets["targetInfos"] if t["type"] == "page")
                s = (await cdp.call("Target.attachToTarget", targetId=page["targetId"],
                                    flatten=True))["sessionId"]
                for name, value in cookies.items():
                    await cdp.call("Network.setCookie", s, name=name, value=value, url=origin)
                await cdp.call("Page.enable", s)
                await cdp.call("Page.navigate", s, url=origin + "/")
                await cdp.event("Page.loadEventFired")
                await cdp.call("ServiceWorker.enable", s)
                got = await cdp.call("Runtime.evaluate", s, awaitPromise=True, returnByValue=True,
                                     expression="navigator.serviceWorker.register("
                                     "'/static/push-worker.js', {scope: '/'})"
                                     ".then(() => navigator.serviceWorker.ready).then(r => r.scope)")
                assert got["result"]["value"] == origin + "/"
                reg = await cdp.event("ServiceWorker.workerRegistrationUpdated",
                                      where=lambda p: any(not r["isDeleted"]
                                                          for r in p["registrations"]))
                registration = next(r for r in reg["registrations"] if not r["isDeleted"])
                # Pushed to once its worker is active.
                await cdp.event("ServiceWorker.workerVersionUpdated",
                                where=lambda p: any(v["status"] == "activated"
                                                    for v in p["versions"]))
                # The page only controls its tab after a load with the worker active.
                await cdp.call("Page.reload", s)
                await cdp.event("Page.loadEventFired")
                payload = {"version": 1, "title": "Node 6 pages the sysop",
                           "body": "Ann Lee: Push it", "node": 6, "url": "/?node=6",
                           "tag": "natterby-node-6"}
                shown = []
                # A worker that is just starting may miss a message: it is delivered again, as
                # a push service would; the tag keeps one notification.
                for _ in range(10):
                    await cdp.call("ServiceWorker.deliverPushMessage", s, origin=origin,
                                   registrationId=registration["registrationId"],
                                   data=json.dumps(payload))
                    for _ in range(10):
                        got = await cdp.call(
                            "Runtime.evaluate", s, awaitPromise=True, returnByValue=True,
                            expression="navigator.serviceWorker.ready.then(r => r.getNotifications())"
                            ".then(ns => ns.map(n => [n.title, n.body, n.tag, n.data.url]))")
                        shown = got["result"]["value"]
                        if shown:
                            break
                        await asyncio.sleep(0.1)
                    if shown:
                        break
                assert shown == [["Node 6 pages the sysop", "Ann Lee: Push it", "natterby-node-6",
                                  "/?node=6"]]
                # The tap, inside the worker: its notification's click event.
                targets = await cdp.call("Target.getTargets")
                worker = next(t for t in targets["targetInfos"] if t["type"] == "service_worker")
                w = (await cdp.call("Target.attachToTarget", targetId=worker["targetId"],
                                    flatten=True))["sessionId"]
                await cdp.call("Runtime.evaluate", w, awaitPromise=True, expression=(
                    "self.registration.getNotifications().then(ns => self.dispatchEvent("
                    "new NotificationEvent('notificationclick', {notification: ns[0]})))"))
                for _ in range(100):
                    href = (await cdp.call("Runtime.evaluate", s, returnByValue=True,
                                           expression="location.href"))["result"].get("value")
                    if href == origin + "/?node=6":
                        break
                    await asyncio.sleep(0.1)
                assert href == origin + "/?node=6"

        asyncio.run(scenario())
    finally:
        browser.terminate()
        try:
            browser.wait(timeout=10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        shutil.rmtree(profile, ignore_errors=True)
        web.stop()
