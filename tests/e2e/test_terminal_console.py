"""The sysop's terminal console, end to end: the machine demo in a pseudo-terminal, its screen
read back through an independent terminal emulator (pyte), keys sent as a terminal sends
them, and the terminal's state checked after the program ends, also on SIGTERM and SIGHUP."""

import os
import re
import signal

import pexpect
import pytest

from session import ChildSession

BIN = os.environ.get("NATTERBY_BIN", os.path.join(os.path.dirname(__file__), "../../build"))
DEMO = os.path.join(BIN, "tools", "machine_demo")

# Runs the demo between two `stty -g`, in the same terminal, and reports its exit code.
SHELL_SCRIPT = 'stty -g; echo "@@START"; "$0"; echo "@@RC=$?"; stty -g; echo "@@END"'

COLOURS = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]


class Session(ChildSession):
    def __init__(self):
        if not os.access(DEMO, os.X_OK):
            pytest.skip(f"{DEMO} not built")
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        # bash, as dash ends its script at the interrupt that Ctrl-C sends the whole job.
        super().__init__(pexpect.spawn("/bin/bash", ["--norc", "--noprofile", "-c", SHELL_SCRIPT,
                                                     DEMO], env=env, dimensions=(25, 80)))
        self.wait_bytes(b"@@START")
        self.stty_before = self.raw.split(b"@@START")[0].split(b"\r\n")[0].strip()

    def wait_for(self, condition, seconds=10.0, what=None):
        super().wait_for(condition, seconds, what)

    def wait_text(self, text, seconds=10.0):
        super().wait_text(text, seconds)

    def demo_pid(self):
        shell = self.child.pid
        with open(f"/proc/{shell}/task/{shell}/children") as f:
            return int(f.read().split()[0])

    def wait_end(self):
        self.wait_bytes(b"@@END")
        tail = self.raw.split(b"@@RC=")[1]
        code = int(tail.split(b"\r\n")[0])
        stty_after = tail.split(b"\r\n")[1].strip()
        return code, stty_after

    def text_left_on_terminal(self):
        """What was written after the program gave the terminal back (left the alternate screen)."""
        after = self.raw.split(b"@@RC=")[0].rsplit(b"\x1b[?1049l", 1)[-1]
        return after.decode("utf-8", "replace")

    def close(self):
        self.child.close(force=True)


@pytest.fixture
def session():
    s = Session()
    yield s
    s.close()


def test_pattern_glyphs_and_colours(session):
    session.wait_text("Esc twice ends")
    display = session.screen.display
    assert display[0].startswith("Natterby machine demo")
    assert display[2].startswith("░▒▓█ ╔══╗ ║ ║ ╚═╝ ┌─┐ éàçüöñ£ßπ° ☺☻♥♫⌂")

    buffer = session.screen.buffer
    backgrounds = [0, 1, 4, 7]
    for row, bg in enumerate(backgrounds, start=4):
        for fg in range(16):
            cell = buffer[row][fg * 3]
            assert cell.data == "A"
            assert (cell.fg, cell.bg) == (COLOURS[fg & 7], COLOURS[bg]), (row, fg)
            if fg >= 8:
                assert cell.bold, (row, fg)  # pyte shows the bright colours as bold
    blinking = buffer[4][57]
    assert blinking.data == "*" and blinking.fg == "brown" and blinking.bold
    assert blink_states(session.raw.split(b"@@START", 1)[1]) == {":": False, "*": True}


def blink_states(raw):
    """Whether the terminal was told to blink when it was sent ':' and '*' (pyte has no blink)."""
    blink = False
    seen = {}
    for m in re.finditer(rb"\x1b\[([0-9;]*)m|\x1b\[[0-9;?]*[A-Za-z@]|(.)", raw, re.S):
        if m.group(1) is not None:
            params = m.group(1).split(b";")
            for p in params:
                if p in (b"", b"0", b"25"):
                    blink = False
                elif p == b"5":
                    blink = True
        elif m.group(2) in (b":", b"*") and m.group(2).decode() not in seen:
            seen[m.group(2).decode()] = blink
    return seen


def test_keys_arrive_as_pc_key_words_and_terminal_is_restored(session):
    session.wait_text("Esc twice ends")
    keys = [
        ("\x1bOP", "3B00"),    # F1
        ("\x1b[5~", "4900"),   # PgUp
        ("\x1b[A", "4800"),    # arrows
        ("\x1b[B", "5000"),
        ("\x1b[D", "4B00"),
        ("\x1b[C", "4D00"),
        ("\x1b[24~", "8600"),  # F12
        ("\x1b", "011B"),      # a lone Esc, with no delay of the terminal's own
        ("\x1bx", "2D00"),     # Alt-X
        ("\x03", "0000"),      # Ctrl-C is Ctrl-Break: the BIOS leaves key word 0000h
        ("\xc3\xa9", "0082"),  # é typed on a UTF-8 terminal is code page 437's 82h
        ("\r", "1C0D"),
    ]
    for sent, shown in keys:
        session.child.send(sent.encode("latin-1"))
        session.wait_text(f"key {shown}", seconds=5)
    # The log's 11 rows have scrolled up through the BIOS: the last 11 keys show, in order.
    log = [line.strip() for line in session.screen.display[12:23]]
    assert log == [f"key {shown}" for _, shown in keys][-11:]

    # Two Esc keys, each its own key: the second is sent once the first is in the log.
    session.child.send(b"\x1b")
    session.wait_for(lambda: session.screen.display[22].strip() == "key 011B", seconds=5)
    session.child.send(b"\x1b")
    code, stty_after = session.wait_end()
    assert code == 0
    assert stty_after == session.stty_before
    left = session.text_left_on_terminal()
    assert "Natterby machine demo" in left
    assert "key 1C0D" in left
    assert "░▒▓█" in left


@pytest.mark.parametrize("signo", [signal.SIGTERM, signal.SIGHUP])
def test_signal_ends_the_program_and_restores_the_terminal(session, signo):
    session.wait_text("Esc twice ends")
    os.kill(session.demo_pid(), signo)
    code, stty_after = session.wait_end()
    assert code == 128 + signo
    assert stty_after == session.stty_before
    assert "Press keys to see their key words" in session.text_left_on_terminal()
