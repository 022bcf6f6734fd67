"""A real browser for the console's page: Debian's headless Chromium driven by python3-selenium
through chromium-driver, with a profile of its own, nothing sent beyond loopback, sound allowed
without a tap, and the notification permission granted through the DevTools protocol. Every
notification the page makes, every message it sends on its WebSocket and every
Content-Security-Policy report are kept for the test."""

import os
import shutil
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.chrome.service import Service

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

# Runs in the page before its own script: a Notification that records itself, and a record of
# what the page's Content-Security-Policy refused.
WATCH = """
(() => {
  window.__notes = [];
  window.__csp = [];
  window.__sent = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === 'string') window.__sent.push(JSON.parse(data));
    return send.call(this, data);
  };
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__csp.push(e.violatedDirective + ' ' + e.blockedURI + ' ' + e.sourceFile + ':' + e.lineNumber);
  });
  const Real = window.Notification;
  if (!Real) return;
  class Watched extends Real {
    constructor(title, options) {
      super(title, options);
      window.__notes.push({ title, body: options && options.body, note: this });
    }
  }
  window.Notification = Watched;
})();
"""


def available():
    return os.access(CHROMIUM, os.X_OK) and os.access(DRIVER, os.X_OK)


class Browser:
    def __init__(self, width, height):
        self.profile = tempfile.mkdtemp(prefix="natterby-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless=new", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-gpu",
                     "--disable-default-apps", "--disable-extensions", "--no-default-browser-check",
                     "--autoplay-policy=no-user-gesture-required",
                     f"--user-data-dir={self.profile}", f"--window-size={width},{height}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH})
        # The window's inside is what a phone or a desktop shows the page in.
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

    def grant_notifications(self, origin):
        self.driver.execute_cdp_cmd("Browser.grantPermissions",
                                    {"origin": origin, "permissions": ["notifications"]})

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, condition, what, seconds=20.0, pump=lambda: None):
        end = time.monotonic() + seconds
        while True:
            pump()
            try:
                value = condition()
            except (NoSuchElementException, StaleElementReferenceException):
                value = None  # the page is still on its way (a form's post, a redraw)
            if value:
                return value
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for " + what())
            time.sleep(0.02)

    def errors(self):
        return [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)
