"""PAGEDECK in a pseudo-terminal, its screen read back through pyte: the menu, Play, the
picker on a folder of two scripts, the playback window, Esc back to the menu and Esc to
leave, with exit code 0 and a cleared screen."""

import os
import time

import pexpect
import pytest

from session import ChildSession
from terminal_screen import Screen, Stream

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
PAGEDECK = os.path.abspath(os.path.join(BIN, "pagedeck", "pagedeck"))

DOWN = b"\x1b[B"
ENTER = b"\r"
ESC = b"\x1b"


class Deck(ChildSession):
    def __init__(self, folder):
        if not os.access(PAGEDECK, os.X_OK):
            pytest.skip(f"{PAGEDECK} not built")
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   NATTERBY_SPEAKER="none", NATTERBY_DRIVE_C=str(folder))
        super().__init__(pexpect.spawn(PAGEDECK, [], env=env, cwd=str(folder),
                                       dimensions=(25, 80)))

    def left_on_terminal(self):
        """The screen written after the program gave the terminal back (left the alternate
        screen), on a terminal of its own."""
        after = self.raw.rsplit(b"\x1b[?1049l", 1)[-1]
        screen = Screen(80, 25)
        Stream(screen).feed(after)
        return screen.display

    def wait_for(self, condition, seconds=10.0, what=None):
        super().wait_for(condition, seconds, what)

    def wait_text(self, text, seconds=10.0):
        super().wait_text(text, seconds)

    def send(self, keys):
        for key in keys:
            self.child.send(key)
            time.sleep(0.15)

    def wait_end(self, seconds=10.0):
        return super().wait_end(seconds)

    def close(self):
        self.child.close(force=True)


@pytest.fixture
def deck(tmp_path):
    (tmp_path / "alpha.snd").write_bytes(b"TONE 440 10\r\nWAIT 10\r\n")
    (tmp_path / "beta.snd").write_bytes(b"TONE 660 10\r\nWAIT 10\r\n")
    d = Deck(tmp_path)
    yield d
    d.close()


def test_play_a_script_from_the_picker_then_leave(deck):
    deck.wait_text("External Page File Player for RemoteAccess")
    deck.wait_text("Thanks")
    assert deck.shows("Play")

    deck.send([DOWN, DOWN, ENTER])
    deck.wait_text("ALPHA   .SND")
    assert deck.shows("BETA    .SND")
    assert deck.shows("C:")

    deck.send([DOWN, ENTER])
    deck.wait_text("C:\\BETA.SND")
    # The bar: light shade cells, filling with full blocks as the seconds pass.
    deck.wait_for(lambda: deck.shows("█"), seconds=5)
    row = next(line for line in deck.screen.display if "░" in line or "█" in line)
    assert len(row[18:58].replace("█", "").replace("░", "")) == 0, row
    assert not deck.shows("BETA    .SND")  # the picker's box is gone

    deck.send([ESC])
    deck.wait_for(lambda: not deck.shows("C:\\BETA.SND"))
    deck.wait_text("Thanks")
    assert deck.shows("External Page File Player for RemoteAccess")

    deck.send([ESC])
    assert deck.wait_end() == 0
    assert b"\x1b[?1049l" in deck.raw
    left = deck.left_on_terminal()
    assert all(line.strip() == "" for line in left), left
