"""The door as today's BBSes start it, one stand-in BBS per style: the caller's socket handed
over with DOOR32.SYS; the door on its stdio behind a pty with an LF-only DOOR.SYS; the door
connecting to a port the BBS opened for it, here for a caller with a UTF-8 terminal; and a
DOOR32.SYS local call. Each call goes through the reason prompt, the page, a split-screen
chat with both sides' text and the sysop's Esc to exit code 0, its last screen homed."""

import os
import shutil
import stat
import subprocess
import tempfile

import pytest

from bbs_stand_ins import (NATTERBY, SAMPLES, Caller, Relay, SysopTerminal, door32_sys,
                           door_sys_lf, listener, split_chat_started)

BANNER = "Natterby 1.0 - sysop chat door"


@pytest.fixture
def node():
    """The node's folder, where the BBS writes its drop file; short, as the door cuts its
    arguments at 79 characters."""
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    folder = tempfile.mkdtemp(prefix="nb-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def window_starts(screen, first_row, text):
    """A typing window (rows first_row..first_row+7) has a row that begins with text."""
    return any(screen.row(r).startswith("\u2502" + text) for r in range(first_row, first_row + 8))


SYSOP_WINDOW, CALLER_WINDOW = 3, 14


def page_the_sysop(caller, sysop):
    caller.wait_for(lambda: "Please enter reason to page SysOp" in caller.text())
    caller.type("Need a hand\r")
    caller.wait_for(lambda: "Paging Sysop" in caller.text())
    if sysop is not None:
        sysop.wait_for(lambda: "\u2588" in sysop.row(18))  # the bar has begun to fill
        sysop.type("s")
    caller.wait_for(lambda: split_chat_started(caller))


def goodbye(caller):
    caller.wait_for(lambda: "Returning to BBS.." in caller.text())
    # A VT-style terminal clears without a home: the door homes the cursor itself.
    caller.wait_for(lambda: caller.row(1) == BANNER and caller.row(2) == "Returning to BBS..")


def test_a_socket_handed_over_with_door32_sys(node):
    """Comm type 2 and the socket's descriptor: no NATTERBY_COMn setting, telnet from the
    caller, the BBS keeps the connection after the door; the status bar shows the drop
    file's caller and the chat is logged."""
    bbs = listener()
    caller = Caller.call(bbs.getsockname()[1])
    connection, _ = bbs.accept()
    logs = os.path.join(node, "logs")
    os.mkdir(logs)
    with open(os.path.join(node, "door32.sys"), "w") as f:
        f.write(door32_sys(2, connection.fileno()))
    sysop = SysopTerminal([f"/D32={node}/door32.sys", "/S=PAGE.SND"],
                          env={"NATTERBY_CHAT_LOG": logs}, pass_fds=[connection.fileno()])
    try:
        sysop.wait_for(lambda: sysop.row(25).startswith(" User: Ann Lee"))
        bar = sysop.row(25)
        for field in ("Bps: 38400", "Node: 3", "Access: 250", "Com: 1"):
            assert field in bar, bar
        page_the_sysop(caller, sysop)
        caller.type("hello sysop\r")
        sysop.type("hi there\r")
        caller.wait_for(lambda: window_starts(caller, CALLER_WINDOW, "hello sysop")
                        and window_starts(caller, SYSOP_WINDOW, "hi there"))
        sysop.type("\x1b")
        goodbye(caller)
        assert sysop.wait_exit() == 0, sysop.errors
        # The door left the connection to the BBS, which still has its caller.
        connection.sendall(b"\r\nBack at the BBS\r\n")
        caller.wait_for(lambda: "Back at the BBS" in caller.text())
    finally:
        sysop.close()
        connection.close()
        bbs.close()
    (log,) = os.listdir(logs)
    assert log.startswith("chat-") and log.endswith("-node3.txt")
    path = os.path.join(logs, log)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    text = open(path, encoding="utf-8").read()
    for line in ("User:   Ann Lee", "Alias:  Annie", "Reason: Need a hand"):
        assert line in text, text
    # Both typed at once: the log has them in the order the door saw them finished.
    said = sorted(line.split(" ", 1)[1] for line in text.splitlines() if line[:2].isdigit())
    assert said == ["caller: hello sysop", "sysop: hi there"], text


def test_the_door_on_its_stdio_behind_a_pty(node):
    """The BBS runs the door on a pty of its own and relays it to its caller; the drop file
    is a DOOR.SYS with LF line ends. The sysop's console is headless then: its keys come
    from NATTERBY_KEYS."""
    bbs = listener()
    caller = Caller.call(bbs.getsockname()[1], telnet=False)  # the BBS did the telnet
    connection, _ = bbs.accept()
    with open(os.path.join(node, "door.sys"), "w") as f:
        f.write(door_sys_lf())
    master, slave = os.openpty()
    env = dict(os.environ, RA=".", NATTERBY_SPEAKER="none", NATTERBY_COM1="stdio",
               NATTERBY_KEYS="{WAIT 8000}s{WAIT 3000}hi{WAIT 2000}{ESC}")
    door = subprocess.Popen([NATTERBY, f"/F={node}/door.sys", "/S=PAGE.SND"], cwd=SAMPLES,
                            env=env, stdin=slave, stdout=slave, stderr=slave,
                            start_new_session=True)
    os.close(slave)
    Relay(connection, master)
    try:
        page_the_sysop(caller, None)
        caller.type("hello\r")
        caller.wait_for(lambda: window_starts(caller, CALLER_WINDOW, "hello")
                        and window_starts(caller, SYSOP_WINDOW, "hi"))
        goodbye(caller)
        assert door.wait(timeout=30) == 0
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
        connection.close()
        bbs.close()
        os.close(master)


def test_the_door_connects_to_a_port_the_bbs_opened_for_a_utf8_caller(node):
    """The BBS listens on a port of its own and passes it to the door, which connects out
    (NATTERBY_COM1=tcp:127.0.0.1:PORT,raw,utf8; the setting wins over the DOOR32.SYS handle,
    which means nothing here). The caller's terminal reads UTF-8 and shows the same frames,
    bars and typing as the sysop's screen; what the caller types in UTF-8 comes back."""
    bbs = listener()
    caller = Caller.call(bbs.getsockname()[1], telnet=False, charset="utf8")
    connection, _ = bbs.accept()
    for_the_door = listener()
    for_the_door.settimeout(30)
    with open(os.path.join(node, "door32.sys"), "w") as f:
        f.write(door32_sys(2, 999))
    port = for_the_door.getsockname()[1]
    sysop = SysopTerminal([f"/D32={node}/door32.sys", "/S=PAGE.SND"],
                          env={"NATTERBY_COM1": f"tcp:127.0.0.1:{port},raw,utf8"})
    try:
        door_side, _ = for_the_door.accept()
        Relay(connection, door_side)
        page_the_sysop(caller, sysop)
        caller.type("Gr\u00fc\u00dfe \u2500 \u20ac\r")  # the euro sign is not in the code page
        sysop.type("ok\r")
        typed = "Gr\u00fc\u00dfe \u2500 ?"
        for screen in (caller, sysop):
            screen.wait_for(lambda s=screen: window_starts(s, CALLER_WINDOW, typed)
                            and window_starts(s, SYSOP_WINDOW, "ok"))
        # Title bar, frames, help bar, both windows: the same characters on both screens.
        assert [caller.row(r) for r in range(1, 23)] == [sysop.row(r) for r in range(1, 23)]
        assert "\u2550" in caller.row(2) and caller.row(2).startswith("\u2552")
        sysop.type("\x1b")
        goodbye(caller)
        assert sysop.wait_exit() == 0, sysop.errors
    finally:
        sysop.close()
        connection.close()
        bbs.close()
        for_the_door.close()


def test_a_local_call_from_door32_sys_type_0(node):
    """Comm type 0: the caller is at the sysop's keyboard, and the status bar says so."""
    with open(os.path.join(node, "door32.sys"), "w") as f:
        f.write(door32_sys(0, 0))
    sysop = SysopTerminal([f"/D32={node}/door32.sys", "/S=PAGE.SND"])
    try:
        sysop.wait_for(lambda: sysop.row(25).startswith(" User: Ann Lee"))
        assert "Node: 3" in sysop.row(25) and "Com: 0" in sysop.row(25)
        sysop.wait_for(lambda: "Please enter reason to page SysOp" in sysop.text())
        sysop.type("Need a hand\r")
        sysop.wait_for(lambda: "\u2588" in sysop.row(18))
        sysop.type("s")
        sysop.wait_for(lambda: split_chat_started(sysop))
        sysop.type("local words")
        sysop.wait_for(lambda: window_starts(sysop, SYSOP_WINDOW, "local words"))
        sysop.type("\x1b")
        goodbye(sysop)
        assert sysop.wait_exit() == 0, sysop.errors
    finally:
        sysop.close()
