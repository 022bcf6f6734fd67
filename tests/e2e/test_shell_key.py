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

from terminal_screen import ColourScreen, Screen, Stream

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


def wait_for(condition, pump, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return
        pump()
    raise AssertionError("timed out waiting for " + what)


def executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


class RawCaller:
    """A caller on a raw TCP line, whose screen is a pyte terminal."""

    def __init__(self, port):
        end = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)
        self.sock.setblocking(False)
        self.screen = Screen(80, 25)
        self.stream = Stream(self.screen)
        self.raw = b""

    def pump(self):
        ready, _, _ = select.select([self.sock], [], [], 0.02)
        if ready:
            data = self.sock.recv(65536)
            self.raw += data
            self.stream.feed(data)

    def text(self):
        return "\n".join(self.screen.display)

    def send(self, data):
        self.sock.setblocking(True)
        self.sock.sendall(data)
        self.sock.setblocking(False)


class SysopTerminal:
    """The door in a pseudo-terminal, its terminal console read back through pyte."""

    def __init__(self, cwd, env):
        self.child = pexpect.spawn(NATTERBY, ["/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"],
                                   cwd=cwd, env=env, dimensions=(25, 80))
        self.screen = ColourScreen(80, 25)
        self.stream = Stream(self.screen)

    def pump(self):
        try:
            self.stream.feed(self.child.read_nonblocking(65536, timeout=0.02))
        except (pexpect.TIMEOUT, pexpect.EOF):
            pass

    def cells(self):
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

        def pump():
            caller.pump()
            sysop.pump()

        wait_for(lambda: "Please enter reason to page SysOp" in caller.text(), pump, 20,
                 "the reason prompt")
        caller.send(b"chat please\r")
        wait_for(lambda: "Paging" in caller.text(), pump, 20, "the page")
        sysop.child.send("c")
        wait_for(lambda: "Sysop at your services!" in caller.text(), pump, 20, "the line chat")
        # Enough lines to fill the screen: the block then holds the codes, as characters.
        line = b"123456789\x15\x1dD:\\RUN.SH \x15\x1aD:\\KEEP.TXT x\x15\x21KEEP.TXT \r"
        for _ in range(26):
            caller.send(line)
            pump()
        wait_for(lambda: all(sysop.screen.buffer[r][9].data == "\u00a7" for r in BLOCK_ROWS),
                 pump, 20, "the codes on the sysop's screen")
        time.sleep(0.5)
        pump()
        saved = sysop.cells()

        sysop.child.send(F3)
        wait_for(lambda: (tmp_path / "shell.out").exists(), pump, 20, "the shell")
        wait_for(lambda: b"Thank-you for waiting" in caller.raw, pump, 20, "the shell's end")
        end = time.monotonic() + 3  # the thank-you line's 800 ms, then the block put back
        while time.monotonic() < end:
            pump()
        assert not (tmp_path / "ran.out").exists()
        assert (tmp_path / "KEEP.TXT").read_text() == "kept"
        # The caller sees the block again, every cell a character, a control as a blank.
        expected = ["".join(" " if ch in "\u00a7\u2194\u2192" else ch for ch, *_ in row)
                    for row in saved]
        wait_for(lambda: [caller.screen.display[r][9:47] for r in BLOCK_ROWS] == expected,
                 pump, 20, "the block on the caller's screen")
        time.sleep(0.5)
        pump()
        now = sysop.cells()
        assert now == saved, [(r, c, saved[r][c], now[r][c]) for r in range(3) for c in range(38)
                              if now[r][c] != saved[r][c]]

        group, foreground = (tmp_path / "shell.out").read_text().split()
        assert group == foreground  # the shell had the terminal's foreground
        assert int(group) != os.getpgid(sysop.child.pid)

        sysop.child.send("\x1b")  # Esc leaves the chat; the door says goodbye and ends
        wait_for(lambda: not sysop.child.isalive(), pump, 20, "the door's end")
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
