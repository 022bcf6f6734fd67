"""One scripted call, made once to the Linux build and once to the Windows build under Wine:
a TCP caller gives a reason, the page runs, the sysop answers with line chat, both sides type,
the sysop leaves and the door ends. Every byte the caller receives must be the same.

The page's bar grows a cell as the wall clock's second changes, so the call is laid on the
clock's seconds: the caller connects just after a second begins, gives its reason half a
second into the third and the sysop answers half a second into the fifth. Both builds then
draw two cells whatever their speed, with half a second to spare either way."""

import os
import socket
import subprocess
import time

import pytest

from wine_rig import SAMPLES, WINE, Caller, exe, free_port, wine_env

LINUX_NATTERBY = os.path.join(os.environ.get("NATTERBY_LINUX_BIN", ""), "door", "natterby")
SYSOP_KEYS = "{WAIT 4500}c{WAIT 2000}hi there{ENTER}{WAIT 3000}{ESC}"


def listening(port):
    """Whether anything on this host listens on the TCP port (Wine's sockets are Linux's)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in f.readlines()[1:]:
                local, state = row.split()[1], row.split()[3]
                if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                    return True
    return False


def next_second_plus(offset):
    """Sleeps until offset seconds past the next whole second of the wall clock."""
    now = time.time()
    time.sleep(int(now) + 1 + offset - now)


def scripted_call(command, env):
    port = free_port()
    env = dict(env, RA=".", NATTERBY_COM1=f"tcp-listen:{port},raw", NATTERBY_CONSOLE="headless",
               NATTERBY_SPEAKER="none", NATTERBY_KEYS=SYSOP_KEYS)
    door = subprocess.Popen([*command, "/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"], cwd=SAMPLES,
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 60
        while not listening(port):
            assert time.monotonic() < end and door.poll() is None, "the door never listened"
            time.sleep(0.05)
        next_second_plus(0.0)
        connected = time.time()
        caller = Caller(socket.create_connection(("127.0.0.1", port), timeout=5))
        caller.wait_for(b"Please enter reason to page SysOp", 2.4)
        time.sleep(connected + 2.5 - time.time())
        caller.sock.sendall(b"Need a hand\r")
        caller.wait_for(b"hi there", 10)
        caller.sock.sendall(b"thanks\r")
        received = caller.read_to_end(30)
        assert door.wait(timeout=30) == 0
        return received
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()


def test_a_tcp_caller_gets_the_same_bytes_from_both_builds():
    if not os.access(LINUX_NATTERBY, os.X_OK):
        pytest.skip(f"the Linux build's {LINUX_NATTERBY} is not built")
    linux = scripted_call([LINUX_NATTERBY], dict(os.environ))
    windows = scripted_call([WINE, exe("door", "natterby.exe")], wine_env())
    assert b"Paging Sysop" in linux and b"thanks" in linux and b"Returning to BBS" in linux
    assert linux.count(b"\xdb") == windows.count(b"\xdb")
    assert windows == linux
