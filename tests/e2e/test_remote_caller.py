"""Remote calls: NATTERBY listens on COM1 on loopback and a telnet client of the test calls
in, or the door runs on a socket as its stdio, as a BBS runs it. The caller gives a reason,
sees the page, then the split-screen chat the sysop answers with and the sysop's typing; the
door ends with exit code 0."""

import os
import socket
import subprocess

import pytest

from door_rig import NATTERBY, SAMPLES, ECHO, SGA, WILL, DO, TelnetCaller, free_port


def start_door(com1, fossil="yes", **io):
    env = dict(os.environ, RA=".", NATTERBY_FOSSIL=fossil, NATTERBY_COM1=com1,
               NATTERBY_CONSOLE="headless", NATTERBY_SPEAKER="none",
               NATTERBY_KEYS="{WAIT 4000}s{WAIT 2000}hi{WAIT 500}{ESC}")
    return subprocess.Popen([NATTERBY, "/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"],
                            cwd=SAMPLES, env=env, **io)


def chat(caller):
    caller.wait_for(lambda: "Please enter reason to page SysOp" in caller.text())
    caller.type("Need a hand\r")
    caller.wait_for(lambda: "Paging Sysop" in caller.text())
    caller.wait_for(lambda: "[THE SYSOP]" in caller.text())  # the split-screen chat
    caller.wait_for(lambda: any(row.startswith("\u2502hi") for row in caller.screen.display))
    caller.wait_for(lambda: "Returning to BBS.." in caller.text())
    # pyte clears as a VT-style terminal does, without a home: the door homes the cursor.
    assert caller.screen.display[0].startswith("Natterby 1.0 - sysop chat door")
    assert caller.screen.display[1].startswith("Returning to BBS..")


# Through the resident FOSSIL, and through the door's own UART driver on the machine's 8250.
@pytest.mark.parametrize("fossil", ["yes", "no"])
def test_a_telnet_caller_pages_and_chats_with_the_sysop(fossil):
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    port = free_port()
    door = start_door(f"tcp-listen:{port}", fossil, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                      stderr=subprocess.PIPE)
    try:
        caller = TelnetCaller.call(port)
        chat(caller)
        assert {(WILL, ECHO), (WILL, SGA), (DO, SGA)} <= set(caller.options)
        caller.wait_for(lambda: caller.closed)
        assert door.wait(timeout=20) == 0
    finally:
        if door.poll() is None:
            door.kill()
        out, err = door.communicate()
    assert b"\x1b[" not in err  # nothing the caller saw reached the host's terminal


def test_a_caller_on_the_doors_stdio():
    """As a BBS runs the door on its stdio: standard input and output (and here standard
    error too) are the caller's socket; the sysop's console is headless then, and its last
    screen is not written to the caller."""
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    bbs_end, door_end = socket.socketpair()
    door = start_door("stdio", stdin=door_end, stdout=door_end, stderr=door_end)
    door_end.close()
    try:
        caller = TelnetCaller(bbs_end, telnet=False)
        chat(caller)
        caller.wait_for(lambda: caller.closed)
        assert door.wait(timeout=20) == 0
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
    # The headless console's last screen would have come after the door's own goodbye.
    assert b"Natterby 1.0 - sysop chat door\nReturning" not in caller.raw
