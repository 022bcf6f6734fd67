"""One end of a program that an end-to-end test reads: the bytes that came, the screen they
draw, and the one way to wait on either. A kind of end says only how it is read (a socket, a
descriptor, a pexpect child, a terminal drained by a thread of its own).

A test waits for the last thing the program sends before the test's next step, never for an
earlier marker and then a sleep: under load the rest comes late, and a step taken early
interleaves with it."""

import os
import select
import threading
import time

import pexpect
import pyte

from terminal_screen import Screen, Stream


def wait_until(condition, what, seconds=20.0, pump=lambda: time.sleep(0.05)):
    """The one wait: pump until condition holds; after seconds, fail naming what (a text or
    a function giving one)."""
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() >= end:
            raise AssertionError("timed out waiting for " + (what() if callable(what) else what))
        pump()


class Session:
    """The bytes from one end and the screen they draw. charset "cp437" draws the bytes as a
    BBS terminal does; None feeds them to a terminal that reads UTF-8 (with REP and scrolls)."""

    what = "screen"  # named in a timed-out wait's message

    def __init__(self, columns=80, rows=25, charset=None, screen=None):
        self.charset = charset
        if charset == "cp437":
            self.screen = screen or pyte.Screen(columns, rows)
            self.stream = pyte.Stream(self.screen)
        else:
            self.screen = screen or Screen(columns, rows)
            self.stream = Stream(self.screen)
        self.raw = b""
        self.closed = False
        self.draws = True  # False keeps the bytes only (a long paste, read for its order)

    # ---- what a kind of end provides ----
    def receive(self, seconds):
        """Bytes that came within seconds; b"" when the end has closed, None when none came."""
        raise NotImplementedError

    def filter(self, data):
        """The program's data out of what came (a telnet end takes the protocol out)."""
        return data

    def catch_up(self):
        """Takes what came already without waiting (an end read by a thread of its own)."""

    # ---- reading ----
    def take(self, data):
        data = self.filter(data)
        self.raw += data
        if self.draws:
            self.stream.feed(data.decode("cp437") if self.charset == "cp437" else data)

    def pump(self, seconds=0.05):
        if self.closed:
            time.sleep(seconds)
            return
        data = self.receive(seconds)
        if data is None:
            return
        if not data:
            self.closed = True
            return
        self.take(data)

    def wait_for(self, condition, seconds=20.0, what=None):
        """Reads until condition holds; fails with the screen after seconds."""

        def holds():
            self.catch_up()
            return condition()

        wait_until(holds, lambda: f"{what or 'a condition'}; {self.what}:\n{self.text()}", seconds,
                   self.pump)

    def wait_text(self, text, seconds=20.0):
        self.wait_for(lambda: self.shows(text), seconds, repr(text))

    def wait_bytes(self, marker, seconds=20.0, since=0):
        """Reads until marker has come (after offset since of raw); gives the offset after it."""
        self.wait_for(lambda: self.raw.find(marker, since) >= 0, seconds, repr(marker))
        return self.raw.find(marker, since) + len(marker)

    def read_for(self, seconds):
        """Everything that comes within seconds (where the test's step is a span of time)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(min(0.05, max(0.0, end - time.monotonic())))

    def settle(self, quiet=0.5, seconds=20.0):
        """Reads until nothing has come for quiet seconds: for a screen whose last change has
        no mark of its own to wait for."""
        end = time.monotonic() + seconds
        last, since = len(self.raw), time.monotonic()
        while time.monotonic() - since < quiet:
            if time.monotonic() >= end:
                raise AssertionError(f"{self.what} never settled:\n{self.text()}")
            self.pump()
            self.catch_up()
            if len(self.raw) != last:
                last, since = len(self.raw), time.monotonic()

    # ---- what the screen shows ----
    def text(self):
        self.catch_up()
        return "\n".join(self.screen.display)

    def shows(self, text):
        return text in self.text()

    def row(self, n):
        """Row n, from 1, without trailing blanks."""
        self.catch_up()
        return self.screen.display[n - 1].rstrip()

    def seen(self, data):
        self.catch_up()
        return data in self.raw


class SocketSession(Session):
    """A socket's end (or anything with fileno and recv)."""

    def __init__(self, sock, **kwargs):
        super().__init__(**kwargs)
        self.sock = sock
        self.sock.setblocking(False)

    def receive(self, seconds):
        if not select.select([self.sock], [], [], seconds)[0]:
            return None
        try:
            return self.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return None
        except ConnectionError:
            return b""


class ChildSession(Session):
    """A pexpect child's terminal."""

    def __init__(self, child, **kwargs):
        super().__init__(**kwargs)
        self.child = child

    def receive(self, seconds):
        try:
            return self.child.read_nonblocking(65536, timeout=seconds)
        except pexpect.TIMEOUT:
            return None
        except pexpect.EOF:
            return b""

    def wait_end(self, seconds=20.0):
        """Reads until the child has ended; gives its exit status."""
        self.wait_for(lambda: not self.child.isalive(), seconds, "the program's end")
        end = time.monotonic() + 2
        while not self.closed and time.monotonic() < end:  # what it wrote last
            self.pump()
        self.child.close()
        return self.child.exitstatus


class DrainedSession(Session):
    """A terminal read all the time by a thread of its own: a terminal that stops reading
    would hold the program drawing on it."""

    def __init__(self, fd, **kwargs):
        super().__init__(**kwargs)
        self.fd = fd
        self._lock = threading.Condition()
        self._unread = b""
        self._ended = False
        self._reader = threading.Thread(target=self._drain, daemon=True)
        self._reader.start()

    def _drain(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:  # EIO: the program's side has closed
                data = b""
            with self._lock:
                if not data:
                    self._ended = True
                    self._lock.notify_all()
                    return
                self._unread += data
                self._lock.notify_all()

    def receive(self, seconds):
        with self._lock:
            if not self._unread and not self._ended:
                self._lock.wait(seconds)
            data, self._unread = self._unread, b""
            if data:
                return data
            return b"" if self._ended else None

    def catch_up(self):
        with self._lock:
            data, self._unread = self._unread, b""
        if data:
            self.take(data)

    def join_reader(self, seconds=5):
        self._reader.join(timeout=seconds)
