"""Remote calls: NATTERBY listens on COM1 on loopback and a telnet client of the test calls
in, or the door runs on a socket as its stdio, as a BBS runs it. The caller gives a reason,
sees the page, then the split-screen chat the sysop answers with and the sysop's typing; the
door ends with exit code 0."""

import os
import select
import socket
import subprocess
import time

import pyte
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
NATTERBY = os.path.abspath(os.path.join(BIN, "door", "natterby"))
SAMPLES = os.path.abspath(os.path.join(HERE, "..", "..", "samples"))

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA = 0, 1, 3


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TelnetCaller:
    """Just enough of a telnet client: agrees to echo, SGA and binary, refuses the rest,
    and feeds the door's data to a terminal screen."""

    def __init__(self, sock, telnet=True):
        self.sock = sock
        self.telnet = telnet
        self.sock.setblocking(False)
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)  # the door sends code page 437
        self.pending = b""
        self.options = []
        self.closed = False
        self.raw = ""  # the door's data as it came, decoded

    def answer(self, verb, opt):
        if verb in (DO, DONT):
            reply = WILL if verb == DO and opt in (SGA, BINARY) else WONT
        else:
            reply = DO if verb == WILL and opt in (ECHO, SGA, BINARY) else DONT
        self.options.append((verb, opt))
        self.sock.sendall(bytes([IAC, reply, opt]))

    @classmethod
    def call(cls, port, timeout=10.0):
        end = time.monotonic() + timeout
        while True:
            try:
                return cls(socket.create_connection(("127.0.0.1", port), timeout=1))
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)

    def take(self, data):
        if not self.telnet:
            self.raw += data.decode("cp437")
            self.stream.feed(data.decode("cp437"))
            return
        buf = self.pending + data
        out = bytearray()
        i = 0
        while i < len(buf):
            b = buf[i]
            if b != IAC:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(buf):
                break
            cmd = buf[i + 1]
            if cmd == IAC:
                out.append(IAC)
                i += 2
            elif cmd in (DO, DONT, WILL, WONT):
                if i + 2 >= len(buf):
                    break
                self.answer(cmd, buf[i + 2])
                i += 3
            elif cmd == SB:
                end = buf.find(bytes([IAC, SE]), i)
                if end < 0:
                    break
                i = end + 2
            else:
                i += 2
        self.pending = buf[i:]
        self.stream.feed(bytes(out).decode("cp437"))

    def pump(self):
        if self.closed:
            time.sleep(0.05)
            return
        ready, _, _ = select.select([self.sock], [], [], 0.05)
        if not ready:
            return
        data = self.sock.recv(65536)
        if not data:
            self.closed = True
            return
        self.take(data)

    def wait_for(self, condition, timeout=20.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if condition():
                return
            self.pump()
        raise AssertionError("timed out; caller's screen:\n" + self.text())

    def text(self):
        return "\n".join(self.screen.display)

    def type(self, text):
        for c in text.encode():
            self.sock.sendall(b"\r\0" if c == 13 and self.telnet else bytes([c]))
            time.sleep(0.01)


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
    assert "Natterby 1.0 - sysop chat door\nReturning" not in caller.raw
