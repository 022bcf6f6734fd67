"""Small stand-ins for the BBSes that start NATTERBY today, each doing what that kind of BBS
does: writing the drop file into a node folder, starting the door, and putting the caller's
connection through to it. The caller's terminal and the sysop's terminal are read back
through pyte. Everything runs on 127.0.0.1, socket pairs and ptys made here."""

import fcntl
import os
import select
import socket
import struct
import subprocess
import termios
import threading
import time

import pyte

from terminal_screen import Screen, Stream

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
NATTERBY = os.path.abspath(os.path.join(BIN, "door", "natterby"))
SAMPLES = os.path.abspath(os.path.join(HERE, "..", "..", "samples"))

from telnet_bytes import DO, DONT, IAC, SB, SE, WILL, WONT, strip_telnet  # noqa: F401
BINARY, ECHO, SGA = 0, 1, 3

ROWS, COLUMNS = 25, 80


def wait_until(condition, pump, describe, timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        pump()
    raise AssertionError("timed out; " + describe())


def door32_sys(comm_type, handle, node=3, user="Ann Lee", alias="Annie", access=250,
               minutes=30, baud=38400):
    """A DOOR32.SYS as a Linux BBS writes it: LF line ends."""
    lines = [comm_type, handle, baud, "Stand-in BBS 1.0", 7, user, alias, access, minutes, 1,
             node]
    return "".join(f"{line}\n" for line in lines)


def door_sys_lf(port="COM1:", node=3, user="Ann Lee", access=250, minutes=30, baud=38400):
    """A DOOR.SYS of the classic layout, written with LF line ends only."""
    lines = [port, baud, 8, node, baud, "Y", "Y", "Y", "Y", user, "Leeds", "555-1234",
             "555-9876", "SECRET", access, 12, "01/01/26", minutes * 60, minutes]
    return "".join(f"{line}\n" for line in lines)


class Caller:
    """The caller's terminal: a pyte screen fed what the door sends, in code page 437 (a BBS
    terminal) or UTF-8, with just enough telnet to agree to echo, SGA and binary."""

    def __init__(self, sock, telnet=True, charset="cp437"):
        self.sock = sock
        self.sock.setblocking(False)
        self.telnet = telnet
        self.charset = charset
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen) if charset == "utf8" else pyte.Stream(self.screen)
        self.pending = b""
        self.closed = False
        self.received = b""  # the door's data, protocol taken out

    @classmethod
    def call(cls, port, **kwargs):
        end = time.monotonic() + 10
        while True:
            try:
                return cls(socket.create_connection(("127.0.0.1", port), timeout=1), **kwargs)
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)

    def answer(self, verb, opt):
        if verb in (DO, DONT):
            reply = WILL if verb == DO and opt in (SGA, BINARY) else WONT
        else:
            reply = DO if verb == WILL and opt in (ECHO, SGA, BINARY) else DONT
        self.sock.sendall(bytes([IAC, reply, opt]))

    def take(self, data):
        if self.telnet:
            buf = self.pending + data
            data, self.pending = strip_telnet(buf, self.answer)
        self.received += data
        if self.charset == "utf8":
            self.stream.feed(data)
        else:
            self.stream.feed(data.decode("cp437"))

    def pump(self):
        if self.closed:
            time.sleep(0.05)
            return
        ready, _, _ = select.select([self.sock], [], [], 0.05)
        if not ready:
            return
        try:
            data = self.sock.recv(65536)
        except ConnectionResetError:
            data = b""
        if not data:
            self.closed = True
            return
        self.take(data)

    def wait_for(self, condition, timeout=30.0):
        wait_until(condition, self.pump, lambda: "caller's screen:\n" + self.text(), timeout)

    def text(self):
        return "\n".join(self.screen.display)

    def row(self, n):
        return self.screen.display[n - 1].rstrip()

    def type(self, text):
        data = text.encode("utf-8" if self.charset == "utf8" else "cp437")
        for c in data:  # a key at a time, as a person types
            self.sock.sendall(b"\r\0" if c == 13 and self.telnet else bytes([c]))
            time.sleep(0.01)


class SysopTerminal:
    """The door started in a pseudo-terminal that is the sysop's screen and keyboard, read
    back through pyte; pass_fds are descriptors the door inherits as the BBS left them."""

    def __init__(self, args, env=None, pass_fds=(), stdio=None):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        full_env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                        RA=".", NATTERBY_SPEAKER="none")
        full_env.update(env or {})
        self.master = master
        self.screen = Screen(COLUMNS, ROWS)
        self.stream = Stream(self.screen)
        self.raw = b""
        self.door = subprocess.Popen([NATTERBY, *args], cwd=SAMPLES, env=full_env,
                                     stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                     pass_fds=tuple(pass_fds), start_new_session=True)
        os.close(slave)
        self.lock = threading.Lock()
        self.unread = b""
        self.reader = threading.Thread(target=self.drain, daemon=True)
        self.reader.start()

    def drain(self):
        # A terminal nobody reads stalls the program drawing on it: read it all the time.
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return  # the door has ended and closed its side
            if not data:
                return
            with self.lock:
                self.unread += data

    def pump(self):
        with self.lock:
            data, self.unread = self.unread, b""
        if not data:
            time.sleep(0.05)
            return
        self.raw += data
        self.stream.feed(data)

    def wait_for(self, condition, timeout=30.0):
        wait_until(condition, self.pump, lambda: "sysop's screen:\n" + self.text(), timeout)

    def text(self):
        return "\n".join(self.screen.display)

    def row(self, n):
        return self.screen.display[n - 1].rstrip()

    def type(self, text):
        for c in text.encode():
            os.write(self.master, bytes([c]))
            time.sleep(0.01)

    def wait_exit(self, timeout=30.0):
        end = time.monotonic() + timeout
        while self.door.poll() is None and time.monotonic() < end:
            self.pump()
        code = self.door.wait(timeout=1)
        self.errors = self.door.stderr.read().decode(errors="replace")
        return code

    def close(self):
        if self.door.poll() is None:
            self.door.kill()
            self.door.wait()
        self.door.stderr.close()
        self.reader.join(timeout=5)
        os.close(self.master)


class Relay:
    """What a BBS does between its caller and a door it runs behind a pty or a socket of its
    own: bytes both ways, until either side ends."""

    def __init__(self, caller_side, door_side):
        self.caller_side = caller_side  # a socket
        self.door_side = door_side      # a socket or a descriptor
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def read_door(self):
        if isinstance(self.door_side, socket.socket):
            return self.door_side.recv(65536)
        return os.read(self.door_side, 65536)

    def write_door(self, data):
        if isinstance(self.door_side, socket.socket):
            self.door_side.sendall(data)
        else:
            os.write(self.door_side, data)

    def run(self):
        caller = self.caller_side.fileno()
        door = self.door_side.fileno() if isinstance(self.door_side, socket.socket) else self.door_side
        while True:
            ready, _, _ = select.select([caller, door], [], [], 0.2)
            try:
                if door in ready:
                    data = self.read_door()
                    if not data:
                        return
                    self.caller_side.sendall(data)
                if caller in ready:
                    data = self.caller_side.recv(65536)
                    if not data:
                        return
                    self.write_door(data)
            except OSError:
                return  # the door's side is gone: its pty reads EIO once it ended


def listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s


def split_chat_started(screen):
    return "[THE SYSOP]" in screen.text() and "^W clear window" in screen.text()
