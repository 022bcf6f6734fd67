"""A line with no real speed of its own carries the caller's bytes as fast as the caller takes
them, whatever bits per second the door was given: a 64 KiB paste reaches a TCP caller at
/B=2400 in seconds, not in the four and a half minutes 2400 bps would take. A serial line (a
pseudo-terminal pair joined by socat) still passes every byte both ways."""

import os
import shutil
import subprocess
import tempfile
import time
import tty

import pytest

from door_rig import (NATTERBY, CallerLine, FdChannel, SysopTerminal, TelnetCaller,
                      door_environment, lines_missing_or_out_of_order)

LINES = [f"{i:05d} the quick brown fox jumps over the lazy dog" for i in range(1311)]
PASTE = "".join(line + "\r" for line in LINES).encode()  # 64 KiB, as a terminal pastes
assert len(PASTE) >= 64 * 1024


def into_line_chat(caller, sysop):
    """The caller in the line chat; gives the offset of the caller's bytes after its header."""
    caller.wait_text("Please enter reason to page SysOp")
    caller.type("Need a hand\r")
    caller.wait_text("Paging Sysop")
    sysop.send(b"c")
    # The header's line end is the last the door sends before it reads the chat's keys.
    at = caller.wait_bytes(b"Sysop at your services!\r\n")
    caller.draws = False
    return at


# Through the resident FOSSIL, and through the door's own UART driver on the machine's 8250.
@pytest.mark.parametrize("fossil", ["yes", "no"])
def test_a_tcp_caller_at_2400_bps_gets_a_paste_whole_and_in_order(fossil):
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    line = CallerLine("tcp")
    sysop = SysopTerminal(["/P=1", "/B=2400", "/T=30", "/S=PAGE.SND"],
                          door_environment(line.com1, NATTERBY_FOSSIL=fossil))
    try:
        caller = line.door_started()
        at = into_line_chat(caller, sysop)
        sysop.send(PASTE + b"@@END\r")
        started = time.monotonic()
        caller.wait_bytes(b"@@END", 60, since=at)
        took = time.monotonic() - started
        got = caller.raw[at:].decode("cp437")
        assert lines_missing_or_out_of_order(got, LINES + ["@@END"]) == []
        # 2400 bps would take 270 s; the line takes the bytes as the caller reads them.
        assert took < 10, f"the paste took {took:.1f} s"
        sysop.send(b"\x1b")
        assert sysop.exit_code(timeout=20) == 0
    finally:
        sysop.close()
        line.close()


class SerialPair:
    """Two pseudo-terminals joined by socat, as a null-modem cable joins two serial ports: the
    door opens one end by name, the caller the other."""

    def __init__(self, folder):
        self.door_end = os.path.join(folder, "door-tty")
        self.caller_end = os.path.join(folder, "caller-tty")
        self.proc = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.door_end}",
             f"pty,raw,echo=0,link={self.caller_end}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while not (os.path.exists(self.door_end) and os.path.exists(self.caller_end)):
            if time.monotonic() > end or self.proc.poll() is not None:
                self.close()
                raise AssertionError("socat made no pseudo-terminal pair")
            time.sleep(0.05)

    def open_caller(self):
        fd = os.open(self.caller_end, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        return TelnetCaller(FdChannel(fd), telnet=False)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


@pytest.mark.parametrize("fossil", ["yes", "no"])
def test_a_serial_line_passes_every_byte_both_ways(fossil):
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    if shutil.which("socat") is None:
        pytest.skip("socat is not installed (scripts/install-deps)")
    with tempfile.TemporaryDirectory() as folder:
        pair = SerialPair(folder)
        caller = None
        sysop = SysopTerminal(["/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"],
                              door_environment(f"serial:{pair.door_end}",
                                               NATTERBY_FOSSIL=fossil))
        try:
            caller = pair.open_caller()
            at = into_line_chat(caller, sysop)
            # The caller's typing, all at once: the door echoes every key back to the caller.
            typed = LINES[:200]
            caller.sock.sendall("".join(t + "\r" for t in typed).encode() + b"@@TYPED\r")
            # The echo of the last line's end is the last thing the door sends for the typing:
            # a paste started before it has come would share a row with it.
            at = caller.wait_bytes(b"@@TYPED\r\n", 60, since=at)
            got = caller.raw[:at].decode("cp437")
            assert lines_missing_or_out_of_order(got, typed + ["@@TYPED"]) == []
            # The sysop's paste, all of it, to the caller.
            sysop.send(PASTE + b"@@END\r")
            caller.wait_bytes(b"@@END", 120, since=at)
            got = caller.raw[at:].decode("cp437")
            assert lines_missing_or_out_of_order(got, LINES + ["@@END"]) == []
            sysop.send(b"\x1b")
            assert sysop.exit_code(timeout=20) == 0
        finally:
            sysop.close()
            if caller is not None:
                caller.sock.close()
            pair.close()
