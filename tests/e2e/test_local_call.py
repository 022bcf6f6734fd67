"""A whole local call, as the README's main job runs it: NATTERBY in a terminal on the sample
page sound script and CONFIG.RA, driven as a sysop would drive it — a reason, the page, S
for the split-screen chat, typing, Esc — then exit code 0 and the terminal as it was."""

import os
import time

import pexpect
import pytest

from session import ChildSession

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
NATTERBY = os.path.abspath(os.path.join(BIN, "door", "natterby"))
SAMPLES = os.path.abspath(os.path.join(HERE, "..", "..", "samples"))

# The door between two `stty -g` in the same terminal, so the test sees its state after.
SCRIPT = ('stty -g; echo "@@START"; "$0" /L /T=30 /S=PAGE.SND; echo "@@RC=$?"; '
          'stty -g; echo "@@END"')


class Call(ChildSession):
    what = "screen"

    def __init__(self):
        if not os.access(NATTERBY, os.X_OK):
            pytest.skip(f"{NATTERBY} not built")
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   RA=".", NATTERBY_SPEAKER="none")
        super().__init__(pexpect.spawn("/bin/sh", ["-c", SCRIPT, NATTERBY], env=env, cwd=SAMPLES,
                                       dimensions=(25, 80)))
        at = self.wait_bytes(b"@@START")
        self.stty_before = self.raw.split(b"@@START")[0].strip().splitlines()[0]
        # The screen is the door's: what the shell wrote before it is not.
        self.screen.reset()
        self.stream.feed(self.raw[at:])

    def type(self, text):
        for c in text:  # as a sysop types, a key at a time
            self.child.send(c)
            time.sleep(0.01)


def test_reason_page_split_chat_and_back_to_the_bbs():
    call = Call()
    call.wait_for(lambda: "Please enter reason to page SysOp" in call.text()
                  and call.row(25).startswith(" User:"))
    call.type("Need a hand\r")
    call.wait_for(lambda: "Paging Sysop" in call.text())
    call.wait_for(lambda: "\u2588" in call.row(18))  # the first block of the bar
    call.child.send("s")
    call.wait_for(lambda: "Date:" in call.row(23) and "[THE SYSOP]" in call.row(2)
                  and "Natterby Sample BBS" in call.row(1)
                  and "^W clear window" in call.row(12))
    call.type("Hello there")
    call.wait_for(lambda: call.row(3).startswith("\u2502Hello there"))
    # H in 0Fh, e in 0Bh (pyte shows the bright colours as bold)
    h, e = call.screen.buffer[2][1], call.screen.buffer[2][2]
    assert (h.fg, h.bold) == ("white", True)
    assert (e.fg, e.bold) == ("cyan", True)
    call.child.send("\x1b")
    call.wait_bytes(b"@@END")
    assert b"@@RC=0" in call.raw
    assert "Returning to BBS.." in call.text()
    after = call.raw.split(b"@@RC=0", 1)[1].strip().splitlines()[0]
    assert after == call.stty_before
    call.child.close()
