"""What the door's end-to-end tests share: the built door, a caller on each kind of line the
door is started on (a telnet socket it listens on, a socket the BBS hands over, the BBS's
stdio as a socket or a pseudo-terminal), and the sysop's terminal as a pseudo-terminal."""

import os
import re
import select
import socket
import termios
import time

import ptyprocess

from session import DrainedSession, SocketSession

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
NATTERBY = os.path.abspath(os.path.join(BIN, "door", "natterby"))
SAMPLES = os.path.abspath(os.path.join(HERE, "..", "..", "samples"))

from telnet_bytes import DO, DONT, IAC, SB, SE, WILL, WONT, strip_telnet  # noqa: F401
BINARY, ECHO, SGA = 0, 1, 3

# What the sysop's terminal sends for the keys the tests press.
F2, F3, F10 = b"\x1bOQ", b"\x1bOR", b"\x1b[21~"


ANSI_CODE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def lines_missing_or_out_of_order(text, lines):
    """The lines missing from text, or out of their order, once ANSI codes are taken out."""
    text = ANSI_CODE.sub("", text)
    at = 0
    wrong = []
    for line in lines:
        found = text.find(line, at)
        if found < 0:
            wrong.append(line)
        else:
            at = found + len(line)
    return wrong


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FdChannel:
    """A pseudo-terminal's master as the caller's end, with the few socket calls used here."""

    def __init__(self, fd):
        self.fd = fd

    def fileno(self):
        return self.fd

    def setblocking(self, _flag):
        pass

    def recv(self, n):
        try:
            return os.read(self.fd, n)
        except OSError:  # EIO: the door's side has closed
            return b""

    def sendall(self, data):
        os.write(self.fd, data)

    def close(self):
        os.close(self.fd)


class TelnetCaller(SocketSession):
    """Just enough of a telnet client: agrees to echo, SGA and binary, refuses the rest,
    and draws the door's data (code page 437) on a terminal screen."""

    what = "caller's screen"

    def __init__(self, sock, telnet=True):
        super().__init__(sock, charset="cp437")
        self.telnet = telnet
        self.pending = b""
        self.options = []

    def answer(self, verb, opt):
        if verb in (DO, DONT):
            reply = WILL if verb == DO and opt in (SGA, BINARY) else WONT
        else:
            reply = DO if verb == WILL and opt in (ECHO, SGA, BINARY) else DONT
        self.options.append((verb, opt))
        self.sock.sendall(bytes([IAC, reply, opt]))

    @classmethod
    def call(cls, port, timeout=10.0, receive_buffer=None):
        end = time.monotonic() + timeout
        while True:
            s = socket.socket()
            if receive_buffer:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            try:
                s.settimeout(1)
                s.connect(("127.0.0.1", port))
                return cls(s)
            except OSError:
                s.close()
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)

    def filter(self, data):
        if not self.telnet:
            return data
        data, self.pending = strip_telnet(self.pending + data, self.answer)
        return data

    def type(self, text):
        for c in text.encode():
            self.sock.sendall(b"\r\0" if c == 13 and self.telnet else bytes([c]))
            time.sleep(0.01)


class CallerLine:
    """The caller's end of one of the lines the door is started on, and what the door's
    process is given for it: the NATTERBY_COM1 setting, its stdio, descriptors to keep."""

    MODES = ("tcp", "fd", "stdio-socket", "stdio-pty")

    def __init__(self, mode, receive_buffer=None, door_send_buffer=None):
        self.mode = mode
        self.receive_buffer = receive_buffer
        self.pass_fds = ()
        self.stdio = {}
        self.port = None
        self.pty_slave = None
        self._door_end = None
        self.caller = None
        if mode == "tcp":
            self.port = free_port()
            self.com1 = f"tcp-listen:{self.port}"
        elif mode == "fd":
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            near = socket.socket()
            if receive_buffer:
                near.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            near.connect(listener.getsockname())
            far, _ = listener.accept()
            listener.close()
            if door_send_buffer:
                far.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, door_send_buffer)
            os.set_inheritable(far.fileno(), True)
            self._door_end = far
            self.pass_fds = (far.fileno(),)
            self.com1 = f"fd:{far.fileno()}"
            self.caller = TelnetCaller(near)
        elif mode == "stdio-socket":
            bbs_end, door_end = socket.socketpair()
            self._door_end = door_end
            self.stdio = {"stdin": door_end, "stdout": door_end}
            self.com1 = "stdio"
            self.caller = TelnetCaller(bbs_end, telnet=False)
        elif mode == "stdio-pty":
            master, slave = os.openpty()
            self.pty_slave = slave
            self.settings_before = termios.tcgetattr(slave)
            self.stdio = {"stdin": slave, "stdout": slave}
            self.com1 = "stdio"
            self.caller = TelnetCaller(FdChannel(master), telnet=False)
        else:
            raise ValueError(mode)

    def door_started(self):
        """The door has its end: the test lets go of it and, on a listening line, calls in."""
        if self._door_end is not None:
            self._door_end.close()
            self._door_end = None
        if self.mode == "tcp":
            self.caller = TelnetCaller.call(self.port, receive_buffer=self.receive_buffer)
        return self.caller

    def pty_settings(self):
        return termios.tcgetattr(self.pty_slave)

    def close(self):
        if self._door_end is not None:
            self._door_end.close()
        if self.caller is not None:
            self.caller.sock.close()
        if self.pty_slave is not None:
            os.close(self.pty_slave)


def door_environment(com1, **settings):
    env = dict(os.environ, RA=".", NATTERBY_COM1=com1, NATTERBY_SPEAKER="none",
               TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("NATTERBY_KEYS", None)
    env.update(settings)
    return env


# Runs the door between two `stty -g` in the same terminal, and reports its exit code.
BETWEEN_STTY = 'stty -g; echo "@@START"; "$0" "$@"; echo "@@RC=$?"; stty -g; echo "@@END"'


class SysopTerminal(DrainedSession):
    """The door in a pseudo-terminal, the sysop's: what it draws is read all the time (a
    terminal that stops reading would hold the door) and kept for the screen. With stty, a
    shell shows the terminal's settings before and after the door."""

    what = "sysop's screen"

    def __init__(self, args, env, pass_fds=(), cwd=SAMPLES, stty=False):
        argv = [NATTERBY] + args
        if stty:
            argv = ["/bin/sh", "-c", BETWEEN_STTY] + argv
        self.stty = stty
        self.proc = ptyprocess.PtyProcess.spawn(argv, cwd=str(cwd), env=env, dimensions=(25, 80),
                                                pass_fds=pass_fds)
        super().__init__(self.proc.fd)

    def send(self, data):
        end = time.monotonic() + 60
        while data:
            _, ready, _ = select.select([], [self.proc.fd], [], 0.5)
            if ready:
                data = data[os.write(self.proc.fd, data[:4096]):]
            elif time.monotonic() > end:
                raise AssertionError("the sysop's terminal takes no keys")

    def door_pid(self):
        if not self.stty:
            return self.proc.pid
        self.wait_bytes(b"@@START")
        end = time.monotonic() + 10
        while time.monotonic() < end:
            with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
                children = f.read().split()
            if children:
                return int(children[0])
            time.sleep(0.05)
        raise AssertionError("the door did not start")

    def settings_around(self, timeout):
        """The door's exit code and the terminal's settings before and after it."""
        self.wait_bytes(b"@@END", timeout)
        raw = self.raw
        before = raw.split(b"@@START")[0].strip().splitlines()[-1]
        tail = raw.split(b"@@RC=")[1].split(b"\r\n")
        return int(tail[0]), before, tail[1].strip()

    def exit_code(self, timeout):
        end = time.monotonic() + timeout
        while self.proc.isalive():
            if time.monotonic() > end:
                return None
            time.sleep(0.005)
        return self.proc.exitstatus if self.proc.exitstatus is not None else -self.proc.signalstatus

    def close(self):
        if self.proc.isalive():
            self.proc.terminate(force=True)
        self.proc.close(force=True)
