"""What callers type and which characters they see, as the guides' BBSes bring them: WWIV's
stdio passes a telnet caller's Enter on as CR NUL; NATTERBY_CHARSET=auto asks each caller's
terminal (a pyte screen that answers the cursor-position request) and finds a code page 437
and a UTF-8 one; a name in UTF-8 on the command line shows on the sysop's status bar, in the
chat log and on the caller's screen; a caller who hangs up mid-line leaves that line, and the
sysop's, in the log."""

import os
import shutil
import subprocess
import tempfile

import pytest

from bbs_stand_ins import (NATTERBY, SAMPLES, Caller, Relay, SysopTerminal, door32_sys,
                           door_sys_lf, listener, split_chat_started)

CALLER_WINDOW, SYSOP_WINDOW = 14, 3


@pytest.fixture
def node():
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    folder = tempfile.mkdtemp(prefix="nb-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def answering(caller):
    """The caller's terminal answers a cursor-position request, as terminals do."""
    def write_back(text):
        caller.sock.sendall(text.encode())
    caller.screen.write_process_input = write_back
    return caller


def window_starts(screen, first_row, text):
    return any(screen.row(r).startswith("\u2502" + text) for r in range(first_row, first_row + 8))


def test_wwiv_stdio_with_a_telnet_callers_enter_and_a_code_page_437_terminal(node):
    """WWIV runs the door on a pty it relays to its caller and passes the caller's telnet
    Enter on as CR NUL: the reason ends at the CR, and the NUL neither cancels the page nor
    reaches the chat. The caller's BBS terminal answers the door's question: code page 437."""
    bbs = listener()
    caller = answering(Caller.call(bbs.getsockname()[1], telnet=False))
    connection, _ = bbs.accept()
    with open(os.path.join(node, "door.sys"), "w") as f:
        f.write(door_sys_lf())
    master, slave = os.openpty()
    env = dict(os.environ, RA=".", NATTERBY_SPEAKER="none", NATTERBY_COM1="stdio",
               NATTERBY_CHARSET="auto",
               NATTERBY_KEYS="{WAIT 8000}s{WAIT 4000}hi{WAIT 2000}{ESC}")
    door = subprocess.Popen([NATTERBY, f"/F={node}/door.sys", "/S=PAGE.SND"], cwd=SAMPLES,
                            env=env, stdin=slave, stdout=slave, stderr=slave,
                            start_new_session=True)
    os.close(slave)
    Relay(connection, master)
    try:
        caller.wait_for(lambda: "Please enter reason to page SysOp" in caller.text())
        caller.sock.sendall(b"Need a hand\r\0")
        caller.wait_for(lambda: "Paging Sysop" in caller.text())
        caller.wait_for(lambda: split_chat_started(caller))  # the page was not cancelled
        caller.sock.sendall(b"hello\r\0there")
        caller.wait_for(lambda: window_starts(caller, CALLER_WINDOW, "hello")
                        and caller.row(CALLER_WINDOW + 1).startswith("\u2502there"))
        caller.wait_for(lambda: window_starts(caller, SYSOP_WINDOW, "hi"))
        # The frames reach the code page 437 terminal as its own bytes, not in UTF-8.
        assert caller.row(2).startswith("\u2552") and b"\xe2\x95" not in caller.raw
        caller.wait_for(lambda: "Returning to BBS.." in caller.text())
        assert door.wait(timeout=30) == 0
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
        connection.close()
        bbs.close()
        os.close(master)


def test_a_utf8_caller_found_by_asking_a_utf8_name_and_a_hang_up_mid_line(node):
    """The caller's socket handed over with DOOR32.SYS (telnet), NATTERBY_CHARSET=auto and a
    UTF-8 terminal; /U= and /A= in UTF-8 after the drop file. The name shows on the sysop's
    status bar and in the chat's frame on the caller's screen, and the log has it and the
    typing in UTF-8. The caller hangs up in the middle of a line: the door ends with 3 and
    the log keeps that line and the one the sysop was typing."""
    bbs = listener()
    caller = answering(Caller.call(bbs.getsockname()[1], charset="utf8"))
    connection, _ = bbs.accept()
    logs = os.path.join(node, "logs")
    os.mkdir(logs)
    with open(os.path.join(node, "door32.sys"), "w") as f:
        f.write(door32_sys(2, connection.fileno()))
    sysop = SysopTerminal([f"/D32={node}/door32.sys", "/U=Jos\u00e9", "Le\u00f3n",
                           "/A=Jos\u00e9", "/S=PAGE.SND"],
                          env={"NATTERBY_CHAT_LOG": logs, "NATTERBY_CHARSET": "auto"},
                          pass_fds=[connection.fileno()])
    try:
        # The caller's terminal is read (and so answers) from the start, as a terminal is.
        caller.wait_for(lambda: "Please enter reason to page SysOp" in caller.text())
        sysop.wait_for(lambda: sysop.row(25).startswith(" User: Jos\u00e9 Le\u00f3n"))
        caller.type("\u00bfQu\u00e9 tal?\r")
        caller.wait_for(lambda: "Paging Sysop" in caller.text())
        sysop.wait_for(lambda: "\u2588" in sysop.row(18))
        sysop.type("s")
        caller.wait_for(lambda: split_chat_started(caller) and "[Jos\u00e9]" in caller.row(13))
        assert caller.row(2).startswith("\u2552")  # the frames in UTF-8
        caller.type("ol\u00e9\r")
        caller.wait_for(lambda: window_starts(caller, CALLER_WINDOW, "ol\u00e9"))
        sysop.type("see y")
        caller.type("bye for n")
        caller.wait_for(lambda: window_starts(caller, SYSOP_WINDOW, "see y")
                        and caller.row(CALLER_WINDOW + 1).startswith("\u2502bye for n"))
        caller.sock.close()
        connection.close()  # the BBS lets go too: the call is over
        assert sysop.wait_exit() == 3, sysop.errors
    finally:
        sysop.close()
        bbs.close()
    (log,) = os.listdir(logs)
    text = open(os.path.join(logs, log), encoding="utf-8").read()
    for line in ("User:   Jos\u00e9 Le\u00f3n", "Alias:  Jos\u00e9", "Reason: \u00bfQu\u00e9 tal?"):
        assert line in text, text
    said = sorted(line.split(" ", 1)[1] for line in text.splitlines() if line[:2].isdigit())
    assert said == ["caller: bye for n", "caller: ol\u00e9", "sysop: see y"], text
