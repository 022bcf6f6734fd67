"""The sysop on a Linux BBS, end to end: NATTERBY started as a BBS starts it (the caller on
its stdio or on a socket it hands over, no terminal, no console setting), natterby-sysop in a
pseudo-terminal sees the door in its overview and the page's reason, attaches, answers and
chats; both screens are checked; detaching and attaching again show the same screen; Esc ends
the call and the overview says so. Beside it: the page alert command, a client of another
user refused, and the stale socket a killed door leaves."""

import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time

import pytest

from sysop_rig import (NATTERBY, SYSOP, Door, SysopClient, base_env, door_row, sysop_list,
                       wait_until)


# Connects to the socket named and prints the first frame the door sends.
READ_FIRST_FRAME = """
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.settimeout(10)
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
sys.stdout.buffer.write(data)
"""


@pytest.fixture
def sysop_dir(tmp_path):
    if not (os.access(NATTERBY, os.X_OK) and os.access(SYSOP, os.X_OK)):
        pytest.skip("natterby or natterby-sysop not built")
    return str(tmp_path / "sysop")


def recorder(tmp_path):
    """A stand-in for the sysop's alert program: writes down its arguments and environment."""
    script = tmp_path / "alert.sh"
    out = tmp_path / "alert.txt"
    script.write_text(f'#!/bin/sh\n{{ echo "args: $*"; env; }} > "{out}.part"\n'
                      f'mv "{out}.part" "{out}"\n')
    script.chmod(0o755)
    return f"{script} --urgent", out


@pytest.mark.parametrize("line", ["stdio", "socket"])
def test_the_sysop_sees_the_page_attaches_answers_and_chats(sysop_dir, tmp_path, line):
    alert, alert_out = recorder(tmp_path)
    env = base_env(sysop_dir)
    door = Door(dict(env, NATTERBY_PAGE_COMMAND=alert), node=3, line=line)
    caller = door.caller
    client = SysopClient(env)
    try:
        # The overview shows the door, then the page and its reason, highlighted.
        client.wait_for(lambda: door_row(client, 3) and "reason prompt" in door_row(client, 3))
        assert "Ann Lee" in door_row(client, 3) and "38400" in door_row(client, 3)
        caller.wait_for(lambda: caller.shows("Please enter reason to page SysOp"))
        caller.type("Need a hand\r")
        client.wait_for(lambda: "Need a hand" in (door_row(client, 3) or ""))
        assert "paging" in door_row(client, 3)
        row = next(i for i, l in enumerate(client.screen.display) if l == door_row(client, 3))
        assert client.screen.buffer[row][10].fg == "brown"  # a paging node stands out in yellow
        assert b"\x07" in client.raw  # the page rang

        # The alert program got the page in its environment, not on a command line.
        wait_until(lambda: alert_out.exists(), lambda: "the alert program")
        recorded = alert_out.read_text()
        assert "args: --urgent\n" in recorded
        for var in ("NATTERBY_NODE=3", "NATTERBY_USER=Ann Lee", "NATTERBY_REASON=Need a hand"):
            assert var + "\n" in recorded

        # Attached, the door's screen as its own terminal would show it, and S answers.
        client.type(b"\r")
        client.wait_text("Paging Sysop")
        client.wait_text("Ctrl-] returns to the overview")
        client.type(b"s")
        caller.wait_for(lambda: caller.shows("[THE SYSOP]"))
        client.wait_text("[THE SYSOP]")
        client.type(b"hello caller")
        caller.type("hi sysop")
        caller.wait_for(lambda: caller.shows("hello caller") and caller.shows("hi sysop"))
        client.wait_for(lambda: client.shows("hello caller") and client.shows("hi sysop"))
        door_screen = client.rows(0, 25)

        # Detached mid-chat, the door goes on; attached again, the screen is the same.
        client.type(b"\x1d")
        client.wait_for(lambda: "split chat" in (door_row(client, 3) or ""))
        assert door.proc.poll() is None
        client.type(b"3\r")
        client.wait_text("Ctrl-] returns to the overview")
        client.wait_for(lambda: client.rows(0, 25) == door_screen)

        # Esc ends the call; the client is back in the overview, which says how it ended.
        client.type(b"\x1b")
        caller.wait_for(lambda: caller.shows("Returning to BBS.."))
        client.wait_text("Node 3 ended: normal end (exit code 0)")
        client.wait_for(lambda: door_row(client, 3) is None)
        assert door.proc.wait(timeout=20) == 0
        assert not [n for n in os.listdir(sysop_dir) if n.endswith(".sock")]
        client.type(b"q")
        client.wait_for(lambda: client.reap() is not None)
        assert client.status == 0
    finally:
        client.close()
        door.stop()


def test_natterby_sysop_node_attaches_at_once_and_keys_reach_the_door(sysop_dir):
    env = base_env(sysop_dir)
    door = Door(env, node=7, user="Bo Ek")
    client = None
    try:
        door.caller.wait_for(lambda: door.caller.shows("Please enter reason to page SysOp"))
        client = SysopClient(env, ["7"])
        client.wait_text("Please enter reason to page SysOp")
        client.wait_text("User: Bo Ek")
        client.type(b"\x1b[21~")  # F10 at the door's keyboard ends the door
        assert door.proc.wait(timeout=20) == 0
        client.wait_text("Node 7 ended: normal end (exit code 0)")
    finally:
        if client:
            client.close()
        door.stop()
    missing = SysopClient(env, ["7"])
    try:
        missing.wait_for(lambda: missing.reap() is not None)
        assert missing.status == 1
        assert b"no door answers on node 7" in missing.raw
    finally:
        missing.close()


def test_a_client_of_another_user_is_refused(sysop_dir):
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        pytest.skip("needs root and setpriv to be another user")
    # A folder the other user can reach: the test's own temporary folder is root's only.
    reachable = tempfile.mkdtemp()
    os.chmod(reachable, 0o755)
    sysop_dir = os.path.join(reachable, "sysop")
    env = base_env(sysop_dir)
    door = Door(env, node=4)
    try:
        wait_until(lambda: "4\tAnn Lee" in sysop_list(env).stdout, lambda: "the door")
        # The folder's and socket's modes let anyone reach it: only the credentials refuse.
        os.chmod(sysop_dir, 0o777)
        sock = os.path.join(sysop_dir, "node-4.sock")
        os.chmod(sock, 0o777)
        as_stranger = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        stranger = sysop_list(env, prefix=as_stranger)
        assert stranger.stdout == ""
        assert "skipped the folder" in stranger.stderr  # a client trusts only its user's folder
        # A connection of its own: the door refuses it, whatever the modes let through.
        raw = subprocess.run(as_stranger + ["/usr/bin/python3", "-c", READ_FIRST_FRAME, sock],
                             capture_output=True, timeout=30)
        assert raw.stdout[:1] == b"\x07" and b"only for its own user" in raw.stdout, raw
        os.chmod(sysop_dir, 0o700)
        assert "4\tAnn Lee\treason-prompt\t" in sysop_list(env).stdout  # the door's user still may
        door.proc.kill()
        door.proc.wait()
        assert "refused user 65534" in door.errors()
    finally:
        door.stop()
        shutil.rmtree(reachable)


def test_a_killed_doors_stale_socket_is_replaced_and_passed_over(sysop_dir):
    env = base_env(sysop_dir)
    first = Door(env, node=5, user="Ann Lee")
    try:
        wait_until(lambda: "5\tAnn Lee" in sysop_list(env).stdout, lambda: "the first door")
        first.proc.send_signal(signal.SIGKILL)
        first.proc.wait()
    finally:
        first.stop()
    stale = os.path.join(sysop_dir, "node-5.sock")
    assert stat.S_ISSOCK(os.lstat(stale).st_mode)  # left behind

    # The next door on that node takes the name; a second door on it gets its own.
    second = Door(env, node=5, user="Bo Ek")
    third = Door(env, node=5, user="Cy Dee")
    try:
        wait_until(lambda: sysop_list(env).stdout.count("\n") == 2, lambda: "two doors")
        listed = sysop_list(env).stdout
        assert "5\tBo Ek\treason-prompt\t\t\n" in listed
        assert "5\tCy Dee\treason-prompt\t\t\n" in listed
        names = [n for n in os.listdir(sysop_dir) if n.endswith(".sock")]
        assert len(names) == 2 and "node-5.sock" in names, names
        assert any(n.startswith("node-5-") for n in names), names
        for door in (second, third):
            door.proc.send_signal(signal.SIGKILL)
            door.proc.wait()
    finally:
        second.stop()
        third.stop()
    # The overview shows nothing for sockets nobody answers, and tidies them away.
    client = SysopClient(env)
    try:
        client.wait_text("No door is running")
        wait_until(lambda: not [n for n in os.listdir(sysop_dir) if n.endswith(".sock")],
                   lambda: "the stale sockets to go: " + str(os.listdir(sysop_dir)))
    finally:
        client.close()


def test_f3_runs_the_shell_for_the_attached_client_that_pressed_it(sysop_dir):
    env = base_env(sysop_dir, SHELL="/bin/sh", PS1="shell-ready> ")
    door = Door(env, node=6)
    caller = door.caller
    client = None
    try:
        caller.wait_for(lambda: caller.shows("Please enter reason to page SysOp"))
        client = SysopClient(env, ["6"])
        client.wait_text("Please enter reason to page SysOp")
        client.type(b"\x1bOR")  # F3
        # The door's screen as it stands, the shell's information lines on it, then the shell.
        client.wait_text("Type EXIT to return")
        caller.wait_for(lambda: caller.shows("Please wait while Sysop is shelling to dos.."))
        # Keys go to the shell once it runs; typed before, they are the door's.
        client.wait_text("shell-ready>")
        client.type(b"echo shell-$((6*7))\r")
        client.wait_text("shell-42")
        client.type(b"exit\r")
        client.wait_text("Node 6: Ctrl-] returns to the overview")
        client.wait_text("Please enter reason to page SysOp")
        caller.wait_for(lambda: not caller.shows("Please wait while Sysop"))
        assert "shell-42" not in caller.text() and "Type EXIT" not in caller.text()
        client.type(b"\x1b[21~")  # F10: the door goes on as after any shell
        assert door.proc.wait(timeout=20) == 0
    finally:
        if client:
            client.close()
        door.stop()


@pytest.mark.parametrize("signo, code, how", [
    (signal.SIGTERM, 143, "ended by signal 15 (exit code 143)"),
    (signal.SIGHUP, 3, "the caller's carrier was lost (exit code 3)"),  # the BBS hung up stdio
])
def test_a_signal_ends_the_door_and_its_socket_goes(sysop_dir, signo, code, how):
    env = base_env(sysop_dir)
    door = Door(env, node=8)
    client = None
    try:
        door.caller.wait_for(lambda: door.caller.shows("Please enter reason to page SysOp"))
        client = SysopClient(env, ["8"])
        client.wait_text("Please enter reason to page SysOp")
        door.proc.send_signal(signo)
        assert door.proc.wait(timeout=20) == code
        client.wait_text("Node 8 ended: " + how)
        assert not [n for n in os.listdir(sysop_dir) if n.endswith(".sock")]
    finally:
        if client:
            client.close()
        door.stop()
