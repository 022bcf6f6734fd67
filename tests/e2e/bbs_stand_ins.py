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

from session import DrainedSession, SocketSession

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
NATTERBY = os.path.abspath(os.path.join(BIN, "door", "natterby"))
SAMPLES = os.path.abspath(os.path.join(HERE, "..", "..", "samples"))

from telnet_bytes import DO, DONT, IAC, SB, SE, WILL, WONT, strip_telnet  # noqa: F401
BINARY, ECHO, SGA = 0, 1, 3

ROWS, COLUMNS = 25, 80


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


class Caller(SocketSession):
    """The caller's terminal: a pyte screen fed what the door sends, in code page 437 (a BBS
    terminal) or UTF-8, with just enough telnet to agree to echo, SGA and binary."""

    what = "caller's screen"

    def __init__(self, sock, telnet=True, charset="cp437"):
        super().__init__(sock, columns=COLUMNS, rows=ROWS,
                         charset=None if charset == "utf8" else "cp437")
        self.telnet = telnet
        self.typed_charset = charset
        self.pending = b""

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

    def filter(self, data):
        if not self.telnet:
            return data
        data, self.pending = strip_telnet(self.pending + data, self.answer)
        return data

    def wait_for(self, condition, timeout=30.0):
        super().wait_for(condition, timeout)

    def type(self, text):
        data = text.encode("utf-8" if self.typed_charset == "utf8" else "cp437")
        for c in data:  # a key at a time, as a person types
            self.sock.sendall(b"\r\0" if c == 13 and self.telnet else bytes([c]))
            time.sleep(0.01)


class SysopTerminal(DrainedSession):
    """The door started in a pseudo-terminal that is the sysop's screen and keyboard, read
    back through pyte; pass_fds are descriptors the door inherits as the BBS left them."""

    what = "sysop's screen"

    def __init__(self, args, env=None, pass_fds=(), stdio=None):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        full_env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                        RA=".", NATTERBY_SPEAKER="none")
        full_env.update(env or {})
        self.master = master
        self.door = subprocess.Popen([NATTERBY, *args], cwd=SAMPLES, env=full_env,
                                     stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                     pass_fds=tuple(pass_fds), start_new_session=True)
        os.close(slave)
        super().__init__(master, columns=COLUMNS, rows=ROWS)

    def wait_for(self, condition, timeout=30.0):
        super().wait_for(condition, timeout)

    def type(self, text):
        for c in text.encode():
            os.write(self.master, bytes([c]))
            time.sleep(0.01)

    def wait_exit(self, timeout=30.0):
        self.wait_for(lambda: self.door.poll() is not None, timeout)
        code = self.door.wait(timeout=1)
        self.errors = self.door.stderr.read().decode(errors="replace")
        return code

    def close(self):
        if self.door.poll() is None:
            self.door.kill()
            self.door.wait()
        self.door.stderr.close()
        self.join_reader()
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
