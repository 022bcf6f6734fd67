"""DOOR32.SYS as the BBSes write it: a NATTERBY_COMn setting wins over any handle (ENiGMA½'s
-1 in its socket mode, and `none`); a handle the door must use and cannot, and a damaged
file, end the door at start with a message, never as a hang-up or an expired time."""

import os
import pty
import select
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

from bbs_stand_ins import NATTERBY, SAMPLES, door32_sys


@pytest.fixture
def node():
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    folder = tempfile.mkdtemp(prefix="nb-")  # short: the door cuts arguments at 79
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def write_drop(node, text):
    path = os.path.join(node, "door32.sys")
    with open(path, "w") as f:
        f.write(text)
    return path


def run_door(args, pass_fds=(), **settings):
    """The door with a headless console that presses nothing; its exit code and stderr (the
    last screen)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("NATTERBY_")}
    env.update(RA=".", NATTERBY_SPEAKER="none", NATTERBY_KEYS="{WAIT 20000}", **settings)
    door = subprocess.run([NATTERBY, *args, "/S=PAGE.SND"], cwd=SAMPLES, env=env,
                          pass_fds=pass_fds, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60)
    return door.returncode, door.stderr.decode("utf-8", "replace")


def test_enigma_socket_mode_with_handle_minus_one(node):
    """ENiGMA½ writes -1 as the handle and opens a port the door connects to; the guide's
    NATTERBY_COM1 wins. The door runs in a pseudo-terminal nobody reads, its console served
    to natterby-sysop. An empty reason ends the call as usual."""
    drop = write_drop(node, door32_sys(2, -1))
    bbs = socket.socket()
    bbs.bind(("127.0.0.1", 0))
    bbs.listen(1)
    bbs.settimeout(30)
    env = {k: v for k, v in os.environ.items() if not k.startswith("NATTERBY_")}
    env.update(RA=".", NATTERBY_SPEAKER="none", NATTERBY_CONSOLE="attach",
               NATTERBY_SYSOP_DIR=os.path.join(node, "sysop"), TERM="xterm-256color",
               NATTERBY_COM1=f"tcp:127.0.0.1:{bbs.getsockname()[1]},raw")
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(SAMPLES)
        os.execve(NATTERBY, [NATTERBY, f"/D32={drop}", "/S=PAGE.SND"], env)
    status = None
    try:
        door_side, _ = bbs.accept()
        door_side.settimeout(0.2)
        seen = b""

        def read_until(text):
            nonlocal seen
            end = time.monotonic() + 30
            while text not in seen and time.monotonic() < end:
                try:
                    seen += door_side.recv(65536)
                except socket.timeout:
                    pass
                if select.select([master], [], [], 0)[0]:
                    try:
                        os.read(master, 65536)  # the terminal nobody looks at
                    except OSError:
                        pass
            assert text in seen, seen

        read_until(b"Please enter reason to page SysOp")
        door_side.sendall(b"\r")  # no reason: the door asks for Enter, then says goodbye
        read_until(b"to continue")
        door_side.sendall(b"\r")
        end = time.monotonic() + 30
        while status is None and time.monotonic() < end:
            if select.select([master], [], [], 0.1)[0]:
                try:
                    os.read(master, 65536)
                except OSError:
                    pass
            done, raw = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(raw)
        assert status == 0
        door_side.close()
    finally:
        if status is None and status_unknown(pid):
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        os.close(master)
        bbs.close()


def status_unknown(pid):
    try:
        done, _ = os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        return False
    return done == 0


def test_a_setting_wins_over_any_handle_none_included(node):
    """NATTERBY_COM1=none: the port has no line, whatever the handle says; the socket the BBS
    handed over is not taken, so the door finds no carrier."""
    bbs_end, door_end = socket.socketpair()
    try:
        for handle in (door_end.fileno(), -1, 0, 999):
            drop = write_drop(node, door32_sys(2, handle))
            code, screen = run_door([f"/D32={drop}"], pass_fds=(door_end.fileno(),),
                                    NATTERBY_COM1="none")
            assert code == 3, (handle, screen)
            assert "No carrier detected" in screen and "Unable to take" not in screen
        bbs_end.settimeout(0.5)
        door_end.close()
        assert bbs_end.recv(100) == b""  # nothing reached the BBS's caller
    finally:
        bbs_end.close()


def test_a_handle_that_is_not_what_the_comm_type_says_ends_the_door_at_start(node):
    read_end, write_end = os.pipe()
    try:
        for comm_type in (2, 1):  # a socket, a terminal device: a pipe is neither
            drop = write_drop(node, door32_sys(comm_type, read_end))
            code, screen = run_door([f"/D32={drop}"], pass_fds=(read_end,))
            assert code == 1, (comm_type, screen)
            assert f"Unable to take the caller's line on handle {read_end}!" in screen
        # A setting for a telnet line on a descriptor that is no socket is refused too; a raw
        # line takes any stream.
        code, screen = run_door(["/P=1", "/T=30"], pass_fds=(read_end,),
                                NATTERBY_COM1=f"fd:{read_end}")
        assert code == 1 and f"descriptor {read_end} is not a socket" in screen, screen
    finally:
        os.close(read_end)
        os.close(write_end)
    master, slave = os.openpty()
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("NATTERBY_")}
        env.update(RA=".", NATTERBY_SPEAKER="none", NATTERBY_KEYS="{WAIT 20000}",
                   NATTERBY_COM1=f"fd:{slave},raw")
        door = subprocess.Popen([NATTERBY, "/P=1", "/T=30", "/S=PAGE.SND"], cwd=SAMPLES,
                                env=env, pass_fds=(slave,), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seen = b""
        end = time.monotonic() + 30
        while b"Please enter reason" not in seen and time.monotonic() < end:
            if select.select([master], [], [], 0.2)[0]:
                seen += os.read(master, 65536)
        door.kill()
        door.wait()
        assert b"Please enter reason" in seen
    finally:
        os.close(master)
        os.close(slave)


def test_a_damaged_door32_sys_is_a_drop_file_failure(node):
    for text, message in [
            ("2\n7\n38400\n", "has 3 lines: DOOR32.SYS has 9 or more!"),
            (door32_sys(2, "x"), ": line 2 (handle) is not a number!"),
            (door32_sys(2, 7, minutes="N/A"), ": line 9 (minutes left) is not a number!")]:
        drop = write_drop(node, text)
        code, screen = run_door([f"/D32={drop}"])
        assert code == 2, screen
        assert f"Damaged drop file {drop.upper()}" in screen.replace("\n", "")
        assert message in screen.replace("\n", ""), screen
        assert "expired" not in screen
