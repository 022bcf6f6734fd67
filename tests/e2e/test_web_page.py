"""The browser console's page in a real browser, with the real door and natterby-web: a door
started as a BBS starts it, its caller on a socket drawn by pyte; the sysop logs in through the
form, the overview shows the node and then the caller's page, highlighted, with a notification
and the page's tones; the notification opens the node, whose screen is text in the DOM; Split
chat answers, each side's typing reaches the other, Esc ends the chat, and the overview says
how the door ended. On a desktop window and on a 360x740 phone. Screenshots of the overview, the
paging node and the chat are kept in the build folder for a person to look at."""

import os
import threading
import time

import pytest

from sysop_rig import NATTERBY, Door, base_env
from web_rig import BIN, PASSWORD, WEB, Web

browser_rig = pytest.importorskip("browser_rig")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

SHOTS = os.path.abspath(os.path.join(BIN, "web-page-screenshots"))


class PumpedCaller:
    """The caller's screen kept up to date on a thread of its own while the browser is
    driven."""

    def __init__(self, caller):
        self.caller = caller
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            with self.lock:
                self.caller.pump()
            time.sleep(0.005)

    def text(self):
        with self.lock:
            return self.caller.text()

    def type(self, text):
        self.caller.type(text)

    def stop(self):
        self.running = False
        self.thread.join()


@pytest.fixture(params=[(1280, 900), (360, 740)], ids=["desktop", "phone"])
def console(request, tmp_path):
    if not (os.access(WEB, os.X_OK) and os.access(NATTERBY, os.X_OK)):
        pytest.skip("natterby or natterby-web not built")
    if not browser_rig.available():
        pytest.skip("chromium and chromium-driver are not installed")
    width, height, *shell = request.param
    web = Web(tmp_path, env={"NATTERBY_WEB_SHELL": "on" if shell else "off"})
    door = Door(base_env(web.sysop_dir), node=3)
    door.caller.wait_for(lambda: door.caller.shows("Please enter reason to page SysOp"))
    web.start()
    browser = browser_rig.Browser(width, height)
    caller = PumpedCaller(door.caller)
    yield web, door, caller, browser, f"{request.node.callspec.id}"
    caller.stop()
    browser.close()
    door.stop()
    web.stop()


def shot(browser, name):
    os.makedirs(SHOTS, exist_ok=True)
    browser.driver.save_screenshot(os.path.join(SHOTS, name + ".png"))


def door_card(browser, pid):
    found = browser.driver.find_elements(By.CSS_SELECTOR, f'#doors li[data-id="{pid}"] .door')
    return found[0] if found else None


def card_text(browser, pid):
    card = door_card(browser, pid)
    return card.text if card else ""


def screen_text(browser):
    """The door's screen as the page's DOM holds it for a screen reader."""
    return browser.js("const t = document.querySelector('#screen .xterm-accessibility-tree');"
                      "return t ? t.innerText : '';")


def assert_screen_fits(browser):
    """The door's whole screen (every row and column) lies inside its box, the box inside the
    window."""
    box, screen, window = browser.js(
        "const r = (e) => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; };"
        "return [r(document.getElementById('screen')), r(document.querySelector('#screen .xterm-screen')),"
        "[0, 0, document.documentElement.clientWidth, document.documentElement.clientHeight]];")
    inside = lambda a, b: a[0] >= b[0] - 1 and a[1] >= b[1] - 1 and a[2] <= b[2] + 1 and a[3] <= b[3] + 1
    assert inside(screen, box) and inside(box, window), (screen, box, window, browser.js(
        "const s = document.querySelector('#screen .xterm-screen'); const x = document.querySelector('#screen .xterm');"
        "return [s.offsetWidth, s.offsetHeight, x.offsetWidth, x.offsetHeight, getComputedStyle(document.getElementById('screen')).padding];"))


def log_in(browser, web):
    """Through the login form, as a password manager fills it."""
    d = browser.driver
    d.get(f"http://127.0.0.1:{web.port}/")
    assert d.current_url.endswith("/login")
    d.find_element(By.CSS_SELECTOR, 'input[autocomplete="username"]').send_keys("sysop")
    d.find_element(By.CSS_SELECTOR, 'input[autocomplete="current-password"]').send_keys(PASSWORD)
    d.find_element(By.CSS_SELECTOR, 'button[type="submit"]').click()
    browser.wait(lambda: "Logged in as sysop" in d.find_element(By.ID, "state").text,
                 lambda: "the login: " + d.page_source[:2000])


def test_a_page_is_seen_answered_with_split_chat_and_ended_in_the_browser(console):
    web, door, caller, browser, size = console
    origin = f"http://127.0.0.1:{web.port}"
    pid = door.proc.pid
    d = browser.driver
    browser.grant_notifications(origin)

    log_in(browser, web)

    # The overview shows the node, its caller and what the caller is doing.
    browser.wait(lambda: "Typing a page reason" in card_text(browser, pid),
                 lambda: "the node in the overview: " + d.find_element(By.ID, "overview").text)
    text = card_text(browser, pid)
    assert "3" in text and "Ann Lee" in text and "left" in text, text
    assert "No sysop attached" in text, text
    d.find_element(By.ID, "alerts").click()  # the one tap for sound and notifications
    browser.wait(lambda: "Sound + alerts on" in d.find_element(By.ID, "alerts").text,
                 lambda: d.find_element(By.ID, "alerts").text)

    # The caller pages: the card turns to the page and its reason, within moments.
    caller.type("Need a hand")
    typed = time.monotonic()
    caller.type("\r")
    browser.wait(lambda: "Pages: “Need a hand”" in card_text(browser, pid),
                 lambda: "the page in the overview: " + card_text(browser, pid))
    # Within 200 ms at the door's change; the margin here is ten times that (bench/web_page.py
    # has the figure).
    assert time.monotonic() - typed < 2.0
    assert "paging" in door_card(browser, pid).get_attribute("class")
    assert "pages" in d.title
    notes = browser.wait(lambda: browser.js(
        "return window.__notes.map(n => [n.title, n.body]);"), lambda: "a notification")
    assert notes == [["Node 3 pages the sysop", "Ann Lee: Need a hand"]], notes
    # The door's page sound plays through the page's own Web Audio.
    browser.wait(lambda: "ringing" in d.find_element(By.ID, "alerts").get_attribute("class"),
                 lambda: "the page's tones")
    assert browser.js("return document.querySelector('#doors .paging .page').textContent")
    shot(browser, f"{size}-overview-paging")

    # The notification's click opens the node: the door's screen, as text in the DOM.
    browser.js("window.__notes[0].note.dispatchEvent(new Event('click'));")
    browser.wait(lambda: d.find_element(By.ID, "node").is_displayed(), lambda: "the node")
    assert d.current_url.endswith(f"#node-{pid}")
    browser.wait(lambda: "Need a hand" in screen_text(browser),
                 lambda: "the door's screen in the page:\n" + screen_text(browser))
    assert_screen_fits(browser)
    assert d.find_element(By.ID, "answer").is_displayed()
    shot(browser, f"{size}-node-paging")

    # Split chat answers; the sysop's typing reaches the caller, the caller's the page.
    d.find_element(By.CSS_SELECTOR, '#answer [data-answer="split"]').click()
    browser.wait(lambda: "Split chat" in d.find_element(By.ID, "node-status").text,
                 lambda: d.find_element(By.ID, "node-status").text)
    assert not d.find_element(By.ID, "answer").is_displayed()
    d.find_element(By.CSS_SELECTOR, "#screen .xterm-helper-textarea").send_keys("Hello from web")
    browser.wait(lambda: "Hello from web" in caller.text(),
                 lambda: "the caller's screen:\n" + caller.text())
    caller.type("thanks sysop")
    browser.wait(lambda: "thanks sysop" in screen_text(browser),
                 lambda: "the door's screen in the page:\n" + screen_text(browser))
    assert_screen_fits(browser)
    shot(browser, f"{size}-node-chat")
    if size == "phone":
        # Zoomed, the rows fill the box's height and the columns scroll sideways.
        d.find_element(By.ID, "zoom").click()
        browser.wait(lambda: browser.js(
            "const b = document.getElementById('screen');"
            "const s = b.querySelector('.xterm-screen');"
            "return b.scrollWidth > b.clientWidth * 1.5 && s.offsetHeight > b.clientHeight * 0.9"),
            lambda: "the zoomed screen")
        shot(browser, f"{size}-node-chat-zoomed")
        d.find_element(By.ID, "zoom").click()

    # Esc ends the chat and the door ends; the overview says how.
    d.find_element(By.CSS_SELECTOR, '#keys [data-key="011B"]').click()
    browser.wait(lambda: d.find_element(By.ID, "overview").is_displayed(),
                 lambda: "the overview again: " + d.find_element(By.ID, "node-status").text)
    ended = d.find_element(By.ID, "ended").text
    assert "Node 3 (Ann Lee) ended: normal end, exit code 0" in ended, ended
    assert "Its page “Need a hand”: answered with split chat." in ended, ended
    shot(browser, f"{size}-overview-ended")
    assert door.proc.wait(timeout=20) == 0

    csp = browser.js("return window.__csp")
    assert csp == [], csp
    assert " answer door" in web.audit()
    # Logging out is one tap.
    d.find_element(By.CSS_SELECTOR, "#logout button").click()
    browser.wait(lambda: d.current_url.endswith("/login"), lambda: d.current_url)
    errors = [e for e in browser.errors() if "favicon.ico" not in e["message"]]
    assert errors == [], errors


@pytest.mark.parametrize("console", [(1280, 900)], indirect=True, ids=["desktop"])
def test_keys_go_to_the_door_as_the_bios_keyboard_holds_them(console):
    web, door, caller, browser, _ = console
    d = browser.driver
    log_in(browser, web)
    browser.wait(lambda: door_card(browser, door.proc.pid), lambda: "the node")
    door_card(browser, door.proc.pid).click()
    browser.wait(lambda: "Please enter reason" in screen_text(browser),
                 lambda: "the door's screen in the page:\n" + screen_text(browser))
    browser.js("window.__sent.length = 0;")
    keys = d.find_element(By.CSS_SELECTOR, "#screen .xterm-helper-textarea")
    keys.send_keys("aA!\u00e9")
    keys.send_keys(Keys.F1, Keys.ARROW_LEFT, Keys.ARROW_RIGHT, Keys.BACKSPACE)
    ActionChains(d).key_down(Keys.SHIFT).send_keys(Keys.F1).key_up(Keys.SHIFT).perform()
    ActionChains(d).key_down(Keys.CONTROL).send_keys("y").key_up(Keys.CONTROL).perform()
    ActionChains(d).key_down(Keys.ALT).send_keys("x").key_up(Keys.ALT).perform()
    d.find_element(By.ID, "alt").click()
    keys.send_keys("j")
    d.find_element(By.CSS_SELECTOR, '#keys [data-key="4900"]').click()
    keys.send_keys("\u00fc")
    want = [0x1E61, 0x1E41, 0x0221, 0x0082,  # typed text: scan code and code page 437 byte
            0x3B00, 0x4B00, 0x4D00, 0x0E08,  # F1, Left, Right, Backspace
            0x5400, 0x1519, 0x2D00,  # Shift-F1, Ctrl-Y, Alt-X
            0x2400,  # the Alt button, then J
            0x4900,  # the PgUp button
            0x0081]  # \u00fc, code page 437's 81h
    sent = browser.wait(lambda: (lambda s: s if len(s) >= len(want) else None)(
        [m["code"] for m in browser.js("return window.__sent") if m["type"] == "key"]),
        lambda: "the keys: " + repr(browser.js("return window.__sent")), seconds=10)
    assert [hex(c) for c in sent] == [hex(c) for c in want]
    # The door took them as typed: the reason line holds the text, the accented letter too.
    browser.wait(lambda: "\u00fc" in caller.text(), lambda: "the caller's screen:\n" + caller.text())


@pytest.mark.parametrize("console", [(1280, 900, "shell")], indirect=True, ids=["desktop"])
def test_with_the_shell_on_f3_gives_the_tab_a_terminal_and_the_screen_comes_back(console):
    web, door, caller, browser, _ = console
    d = browser.driver
    log_in(browser, web)
    browser.wait(lambda: door_card(browser, door.proc.pid), lambda: "the node")
    door_card(browser, door.proc.pid).click()
    browser.wait(lambda: "Please enter reason" in screen_text(browser),
                 lambda: "the door's screen in the page:\n" + screen_text(browser))
    f3 = d.find_element(By.ID, "key-f3")
    assert f3.is_enabled()
    f3.click()
    keys = d.find_element(By.CSS_SELECTOR, "#screen .xterm-helper-textarea")
    browser.wait(lambda: any(m["type"] == "shell_window" for m in browser.js("return window.__sent")),
                 lambda: "the shell: " + repr(browser.js("return window.__sent")))
    keys.send_keys("echo page-$((6*7))\n")
    browser.wait(lambda: "page-42" in screen_text(browser),
                 lambda: "the shell in the page:\n" + screen_text(browser))
    keys.send_keys("exit\n")
    browser.wait(lambda: "Please enter reason" in screen_text(browser) and
                 "page-42" not in screen_text(browser),
                 lambda: "the door's screen again:\n" + screen_text(browser))


# A door's frames drawn by the page's own screen module, in a box of the test's: every size a
# door's screen has, code page 437 glyphs, CGA colours as the VGA's, runs that cross rows.
DRAW = """
const [frames, done] = [arguments[0], arguments[arguments.length - 1]];
import('/static/screen.js').then(({ DoorScreen }) => {
  const box = document.createElement('div');
  box.style.width = '640px';
  box.style.height = '400px';
  box.style.display = 'flex';
  document.body.append(box);
  const screen = new DoorScreen(box);
  const seen = [];
  const frame = (i) => {
    if (i === frames.length) return done(seen);
    screen.frame(new Uint8Array(frames[i]));
    screen.term.write('', () => requestAnimationFrame(() => {
      const b = screen.term.buffer.active;
      const cell = (col, row) => b.getLine(row).getCell(col);
      const s = box.querySelector('.xterm-screen').getBoundingClientRect();
      const r = box.getBoundingClientRect();
      seen.push({ rows: screen.term.rows, cols: screen.term.cols, text: screen.text().split('\\n'),
        fg: cell(0, 0).getFgColor(), bg: cell(0, 0).getBgColor(),
        fits: s.right <= r.right + 1 && s.bottom <= r.bottom + 1 });
      frame(i + 1);
    }));
  };
  frame(0);
}, (e) => done(String(e)));
"""


def screen_frame(columns, rows, cells):
    """A Screen frame (03h) with every cell blank (grey on black) but those given."""
    body = bytearray(b" \x07" * (columns * rows))
    for (col, row), (ch, attr) in cells.items():
        body[(row * columns + col) * 2:(row * columns + col) * 2 + 2] = bytes([ch, attr])
    return list(bytes([0x03, columns, rows, 0, 0, 0, 0x07, 0x06]) + body)


def update_frame(first, data):
    """A ScreenUpdate (04h) of one run of cells."""
    cells = b"".join(bytes([c, 0x07]) for c in data)
    return list(bytes([0x04, 0, 0, 0x07, 0x06, 1, 0]) + first.to_bytes(2, "little") +
                len(data).to_bytes(2, "little") + cells)


@pytest.mark.parametrize("console", [(1280, 900)], indirect=True, ids=["desktop"])
def test_the_screen_draws_each_size_glyphs_colours_and_runs_across_rows(console):
    web, _, _, browser, _ = console
    log_in(browser, web)
    frames = []
    for rows in (25, 43, 50):
        frames.append(screen_frame(80, rows, {
            (0, 0): (ord("H"), 0x1E),  # yellow on blue
            (79, 0): (0x01, 0x07), (0, rows - 1): (0xB0, 0x4F), (1, rows - 1): (0xFF, 0x07),
            (2, rows - 1): (0x82, 0x07), (3, rows - 1): (0xE1, 0x07)}))
    frames.append(update_frame(1 * 80 + 78, b"ABCD"))  # row 1's last two cells, row 2's first
    # Frames that do not fit the screen change nothing: a run past its end, a cut run, a
    # Screen shorter than its cells.
    frames.append(update_frame(80 * 50 - 1, b"XY"))
    frames.append(update_frame(0, b"Z")[:-3])
    frames.append(screen_frame(80, 25, {})[:100])
    seen = browser.driver.execute_async_script(DRAW, frames)
    assert isinstance(seen, list), seen
    assert all(s["text"] == seen[3]["text"] for s in seen[4:]), seen[4:]
    for rows, s in zip((25, 43, 50), seen):
        assert (s["cols"], s["rows"]) == (80, rows)
        assert s["fits"]
        assert s["text"][0][0] == "H" and s["text"][0][79] == "\u263a"
        assert s["text"][rows - 1].startswith("\u2591\u00a0\u00e9\u00df")
        assert (s["fg"], s["bg"]) == (11, 4)  # the VGA's yellow and blue in xterm.js's order
    last = seen[3]["text"]
    assert last[1].endswith("AB") and last[2].startswith("CD")


@pytest.mark.parametrize("console", [(1280, 900)], indirect=True, ids=["desktop"])
def test_a_missed_page_shows_above_the_doors_until_marked_seen_and_availability_switches(console):
    import subprocess
    from sysop_rig import SYSOP
    web, door, caller, browser, _ = console
    d = browser.driver
    # Today's hours in the file natterby-sysop reads, which the page shows as they are.
    config = os.path.join(web.env["XDG_CONFIG_HOME"], "natterby")
    os.makedirs(config, exist_ok=True)
    availability = os.path.join(config, "availability")
    day = ("sun", "mon", "tue", "wed", "thu", "fri", "sat")[int(time.strftime("%w"))]
    with open(availability, "w") as f:
        f.write(f"[availability]\non = yes\n{day} = 00:00-23:59\n")
    log_in(browser, web)
    browser.wait(lambda: "Today's hours: 00:00-23:59" in d.find_element(By.ID, "hours").text,
                 lambda: "the hours: " + d.find_element(By.ID, "hours").text)
    assert d.find_element(By.ID, "available").get_attribute("aria-pressed") == "true"
    assert not d.find_element(By.ID, "missed-box").is_displayed()

    # The page runs out with nobody answering: it shows at the top of the overview.
    caller.type("Nobody home\r")
    browser.wait(lambda: "Why not try leaving the SysOp some mail?" in caller.text(),
                 lambda: "the page running out:\n" + caller.text(), seconds=60)
    box = d.find_element(By.ID, "missed-box")
    browser.wait(lambda: box.is_displayed() and "Nobody home" in box.text,
                 lambda: "the missed page: " + box.text, seconds=10)
    row = d.find_element(By.CSS_SELECTOR, "#missed li").text
    for part in ("3", "Ann Lee", "“Nobody home”", "ran out, not answered"):
        assert part in row, row
    shot(browser, "desktop-overview-missed")

    # Mark seen clears it here and for natterby-sysop.
    d.find_element(By.ID, "missed-seen").click()
    browser.wait(lambda: not box.is_displayed(), lambda: "the missed pages cleared: " + box.text)
    listed = subprocess.run([SYSOP, "--list"], env=base_env(web.sysop_dir), capture_output=True, timeout=20)
    assert "missed\t" not in listed.stdout.decode(), listed.stdout

    # The switch writes the file, keeping the hours; and back again.
    d.find_element(By.ID, "available").click()
    browser.wait(lambda: d.find_element(By.ID, "available").text == "Away",
                 lambda: d.find_element(By.ID, "available").text)
    with open(availability) as f:
        text = f.read()
    assert "on = no" in text and "00:00-23:59" in text, text
    d.find_element(By.ID, "available").click()
    browser.wait(lambda: d.find_element(By.ID, "available").text == "Available",
                 lambda: d.find_element(By.ID, "available").text)
    with open(availability) as f:
        assert "on = yes" in f.read()
    assert " missed-seen" in web.audit() and " away" in web.audit() and " available" in web.audit()
    assert browser.js("return window.__csp") == []
    errors = [e for e in browser.errors() if "favicon.ico" not in e["message"]]
    assert errors == [], errors
