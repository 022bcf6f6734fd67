"""The sysop's shell key (F3) with a caller on a real line: nothing the caller sends is ever run
on the host. The block of the screen put back after the shell holds what it held, and display
codes a caller typed into a chat stay characters; a door whose caller is on its stdio never
gives the caller the sysop's shell."""

import os
import re
import select
import shutil
import socket
import subprocess
import time

import pexpect
import pytest

from session import DrainedSession, SocketSession, wait_until
from terminal_screen import ColourScreen

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
NATTERBY = os.path.abspath(os.path.join(BIN, "door", "natterby"))
SAMPLES = os.path.abspath(os.path.join(HERE, "..", "..", "samples"))

F3 = "\x1bOR"
# The block F3 dumps and puts back: columns 10-47 of rows 10-12 (from 0 here).
BLOCK_ROWS = range(9, 12)
BLOCK_COLUMNS = range(9, 47)
DUMP_NAME = re.compile(r"^[0-9A-F]{8}$")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


class RawCaller(SocketSession):
    """A caller on a raw TCP line, whose screen is a pyte terminal."""

    what = "caller's screen"

    def __init__(self, port):
        end = time.monotonic() + 10
        while True:
            try:
                sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)
        super().__init__(sock)

    def send(self, data):
        self.sock.setblocking(True)
        self.sock.sendall(data)
        self.sock.setblocking(False)


class SysopTerminal(DrainedSession):
    """The door in a pseudo-terminal, its terminal console read back through pyte."""

    what = "sysop's screen"

    def __init__(self, cwd, env):
        self.child = pexpect.spawn(NATTERBY, ["/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"],
                                   cwd=cwd, env=env, dimensions=(25, 80))
        super().__init__(self.child.child_fd, screen=ColourScreen(80, 25))

    def cells(self):
        self.catch_up()
        return [[(c.data, c.fg, c.bg, c.bold, c.reverse)
                 for c in (self.screen.buffer[r][col] for col in BLOCK_COLUMNS)]
                for r in BLOCK_ROWS]


def test_display_codes_a_caller_types_in_a_chat_never_run_at_f3(tmp_path):
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    for name in ("CONFIG.RA", "PAGE.SND"):
        shutil.copy(os.path.join(SAMPLES, name), tmp_path)
    executable(tmp_path / "RUN.SH", f"#!/bin/sh\ntouch {tmp_path}/ran.out\n")
    (tmp_path / "KEEP.TXT").write_text("kept")
    # The sysop's shell notes its process group and the terminal's foreground group.
    executable(tmp_path / "SHELL.SH",
               "#!/bin/sh\necho $(cut -d' ' -f5,8 /proc/$$/stat) > shell.out\n")
    port = free_port()
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8", RA=".",
               NATTERBY_COM1=f"tcp-listen:{port},raw", NATTERBY_FOSSIL="yes",
               NATTERBY_SPEAKER="none", NATTERBY_DRIVE_D=str(tmp_path), COMSPEC="D:\\SHELL.SH")
    sysop = SysopTerminal(tmp_path, env)
    try:
        caller = RawCaller(port)

        caller.wait_text("Please enter reason to page SysOp")
        caller.send(b"chat please\r")
        caller.wait_text("Paging")
        sysop.child.send("c")
        caller.wait_text("Sysop at your services!")
        # Enough lines to fill the screen: the block then holds the codes, as characters.
        line = b"123456789\x15\x1dD:\\RUN.SH \x15\x1aD:\\KEEP.TXT x\x15\x21KEEP.TXT \r"
        for _ in range(26):
            caller.send(line)
            caller.pump(0)
        sysop.wait_for(lambda: all(sysop.screen.buffer[r][9].data == "\u00a7" for r in BLOCK_ROWS),
                       what="the codes on the sysop's screen")
        # The echo of the last line has no mark of its own: both screens stand still after it.
        caller.settle()
        sysop.settle()
        saved = sysop.cells()

        sysop.child.send(F3)
        wait_until(lambda: (tmp_path / "shell.out").exists(), "the shell", pump=caller.pump)
        caller.wait_bytes(b"Thank-you for waiting")
        # The caller sees the block again, every cell a character, a control as a blank.
        expected = ["".join(" " if ch in "\u00a7\u2194\u2192" else ch for ch, *_ in row)
                    for row in saved]
        caller.wait_for(lambda: [caller.screen.display[r][9:47] for r in BLOCK_ROWS] == expected,
                        what="the block on the caller's screen")
        assert not (tmp_path / "ran.out").exists()
        assert (tmp_path / "KEEP.TXT").read_text() == "kept"
        sysop.wait_for(lambda: sysop.cells() == saved, what="the block on the sysop's screen")

        group, foreground = (tmp_path / "shell.out").read_text().split()
        assert group == foreground  # the shell had the terminal's foreground
        assert int(group) != os.getpgid(sysop.child.pid)

        sysop.child.send("\x1b")  # Esc leaves the chat; the door says goodbye and ends
        sysop.wait_for(lambda: not sysop.child.isalive(), what="the door's end")
        sysop.child.close()
        assert sysop.child.exitstatus == 0
        assert not [p for p in os.listdir(tmp_path) if DUMP_NAME.match(p)]
    finally:
        if sysop.child.isalive():
            sysop.child.close(force=True)


def run_stdio_door(tmp_path, door_stdio, caller_send, caller_read):
    """A door on its stdio whose sysop presses F3 and, later, F10; meanwhile the caller sends a
    command, as a shell on the line would read it. Gives the door's exit code and what the
    caller received."""
    marker = tmp_path / "PWNED"
    env = dict(os.environ, RA=".", NATTERBY_COM1="stdio", NATTERBY_SPEAKER="none",
               COMSPEC="C:\\BIN\\SH", NATTERBY_KEYS="{WAIT 2000}{F3}{WAIT 4000}{F10}")
    for name in ("CONFIG.RA", "PAGE.SND"):
        shutil.copy(os.path.join(SAMPLES, name), tmp_path)
    door = door_stdio(env)
    received = b""
    try:
        end = time.monotonic() + 6
        while time.monotonic() < end:
            caller_send(f"touch {marker}\n".encode())
            received += caller_read(0.3)
        end = time.monotonic() + 20
        while door.poll() is None and time.monotonic() < end:
            received += caller_read(0.1)
    finally:
        if door.poll() is None:
            door.kill()
    assert not marker.exists()
    return door.wait(), received


def test_f3_on_a_door_whose_caller_is_on_a_socket_as_its_stdio(tmp_path):
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    bbs_end, door_end = socket.socketpair()

    def start(env):
        door = subprocess.Popen([NATTERBY, "/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"],
                                cwd=tmp_path, env=env, stdin=door_end, stdout=door_end,
                                stderr=door_end)
        door_end.close()
        return door

    def read(seconds):
        ready, _, _ = select.select([bbs_end], [], [], seconds)
        if not ready:
            return b""
        try:
            return bbs_end.recv(65536)
        except OSError:
            return b""

    def send(data):
        try:
            bbs_end.sendall(data)
        except OSError:
            pass

    code, received = run_stdio_door(tmp_path, start, send, read)
    assert code == 0
    assert b"Please enter reason" in received
    assert b"shelling to dos" not in received
    assert b"No DOS shell" not in received  # the notice is the sysop's alone


def test_f3_on_a_door_whose_caller_is_on_a_terminal_as_its_stdio(tmp_path):
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    holder = {}

    class Door:
        def __init__(self, env):
            self.child = pexpect.spawn(NATTERBY, ["/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"],
                                       cwd=tmp_path, env=env, dimensions=(25, 80))
            holder["door"] = self

        def poll(self):
            return None if self.child.isalive() else self.child.exitstatus

        def wait(self, timeout=5):
            end = time.monotonic() + timeout
            while self.child.isalive() and time.monotonic() < end:
                time.sleep(0.05)
            self.child.close()
            return self.child.exitstatus

        def kill(self):
            self.child.close(force=True)

    def read(seconds):
        try:
            return holder["door"].child.read_nonblocking(65536, timeout=seconds)
        except (pexpect.TIMEOUT, pexpect.EOF):
            return b""

    def send(data):
        try:
            holder["door"].child.send(data)
        except OSError:
            pass

    code, received = run_stdio_door(tmp_path, Door, send, read)
    assert code == 0
    assert b"Please enter reason" in received
    assert b"shelling to dos" not in received
    assert b"No DOS shell" not in received  # the notice is the sysop's alone
