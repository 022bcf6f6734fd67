#!/usr/bin/python3
"""The browser console's page on the real clock, in Debian's headless Chromium with the real
door and natterby-web:

  - a door's change to the page's overview: from the caller's Enter on the page reason to the
    node's card turning to the page (recorded in the page by a MutationObserver, on the same
    host clock), one sample per door;
  - a caller's key to the page's screen in split chat: from the caller's byte to its character
    in the drawn rows, and in the screen reader's copy of them (which xterm.js refreshes at
    most once a second).

Usage: bench/web_page.py --bin build/release [--doors 10] [--keys 60]"""

import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

RECORD_CARDS = """
window.__paging = {};
new MutationObserver(() => {
  for (const li of document.querySelectorAll('#doors li')) {
    if (li.firstChild.classList.contains('paging') && !(li.dataset.id in window.__paging))
      window.__paging[li.dataset.id] = Date.now();
  }
}).observe(document.getElementById('doors'), { subtree: true, attributes: true, childList: true });
"""

RECORD_SCREEN = """
window.__screen = { rows: [], reader: [] };
for (const [name, selector] of [['rows', '.xterm-rows'], ['reader', '.xterm-accessibility-tree']]) {
  const el = document.querySelector('#screen ' + selector);
  new MutationObserver(() => window.__screen[name].push([Date.now(), el.textContent]))
    .observe(el, { subtree: true, childList: true, characterData: true });
}
"""


def figures(ms):
    ms = sorted(ms)
    return (f"median {statistics.median(ms):.1f} ms, p95 {ms[int(len(ms) * 0.95)]:.1f} ms, "
            f"worst {ms[-1]:.1f} ms ({len(ms)} samples)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/release")
    ap.add_argument("--doors", type=int, default=10)
    ap.add_argument("--keys", type=int, default=60)
    args = ap.parse_args()
    os.environ["NATTERBY_BIN"] = os.path.abspath(args.bin)
    from selenium.webdriver.common.by import By
    import browser_rig
    from sysop_rig import Door, base_env
    from web_rig import PASSWORD, Web

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="natterby-page-bench-"))
    web = Web(tmp)
    doors = [Door(base_env(web.sysop_dir), node=n + 1) for n in range(args.doors)]
    for door in doors:
        door.caller.wait_for(lambda: door.caller.shows("Please enter reason to page SysOp"))
    web.start()
    browser = browser_rig.Browser(1280, 900)
    d = browser.driver
    pump = lambda: [door.caller.pump() for door in doors]  # noqa: E731
    try:
        d.get(f"http://127.0.0.1:{web.port}/login")
        d.find_element(By.ID, "username").send_keys("sysop")
        d.find_element(By.ID, "password").send_keys(PASSWORD)
        d.find_element(By.CSS_SELECTOR, 'button[type="submit"]').click()
        browser.wait(lambda: browser.js("return document.querySelectorAll('#doors li').length")
                     == len(doors), lambda: "every door in the overview", pump=pump)
        browser.js(RECORD_CARDS)
        sent = {}
        for door in doors:
            door.caller.type("Bench")
            sent[str(door.proc.pid)] = time.time() * 1000
            door.caller.sock.sendall(b"\r")
            browser.wait(lambda: str(door.proc.pid) in browser.js("return window.__paging"),
                         lambda: "the page on the card", pump=pump)
        seen = browser.js("return window.__paging")
        print("a door's change to the overview: " + figures([seen[k] - sent[k] for k in sent]))

        door = doors[0]
        d.find_element(By.CSS_SELECTOR, f'#doors li[data-id="{door.proc.pid}"] .door').click()
        d.find_element(By.CSS_SELECTOR, '#answer [data-answer="split"]').click()
        browser.wait(lambda: "Split chat" in d.find_element(By.ID, "node-status").text,
                     lambda: "the chat", pump=pump)
        time.sleep(0.5)
        browser.js(RECORD_SCREEN)
        typed = ""
        sent = []
        for i in range(args.keys):
            ch = "abcdefghij"[i % 10]
            typed += ch
            sent.append((time.time() * 1000, typed))
            door.caller.sock.sendall(ch.encode())
            end = time.monotonic() + 5
            while time.monotonic() < end and typed not in browser.js(
                    "return document.querySelector('#screen .xterm-rows').textContent"
                    ".replaceAll('\\u00a0', ' ')"):
                door.caller.pump()
            if len(typed) >= 60:
                break
        records = browser.js("return window.__screen")
        for name, what in (("rows", "the drawn screen"), ("reader", "the screen reader's text")):
            latencies = []
            for t0, text in sent:
                t = next((t for t, shown in records[name] if text in shown.replace("\u00a0", " ")), None)
                if t is not None:
                    latencies.append(t - t0)
            print(f"a caller's key to {what}: " + figures(latencies))
    finally:
        browser.close()
        for door in doors:
            door.stop()
        web.stop()


if __name__ == "__main__":
    main()
