"""What the Windows end-to-end tests share: the built .exe files, Wine in a prefix of the
build's own (never ~/.wine), loopback callers."""

import os
import socket
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_WIN_BIN", os.path.join(HERE, "../../../build/mingw"))
SAMPLES = os.path.abspath(os.path.join(HERE, "..", "..", "..", "samples"))
WINE = "/usr/lib/wine/wine64"


def exe(*parts):
    return os.path.abspath(os.path.join(BIN, *parts))


def wine_env(**settings):
    env = dict(os.environ, WINEDEBUG="-all",
               WINEPREFIX=os.environ.get("WINEPREFIX", os.path.join(BIN, "wine-prefix")))
    env.pop("NATTERBY_KEYS", None)
    env.update(settings)
    return env


def windows_path(path):
    """A Linux path as Wine's programs name it: Z: is the root."""
    return "Z:" + str(path).replace("/", "\\")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout, show=lambda: ""):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.2)
    raise AssertionError(f"timed out; screen:\n{show()}")


class Caller:
    def __init__(self, sock):
        self.sock = sock
        self.received = b""

    def wait_for(self, data, timeout):
        end = time.monotonic() + timeout
        while data not in self.received:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{data!r} not seen; got {self.received[-400:]!r}")
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise AssertionError(f"closed before {data!r}; got {self.received[-400:]!r}")
            self.received += chunk

    def read_to_end(self, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.sock.settimeout(max(0.1, end - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                break
            if not chunk:
                break
            self.received += chunk
        return self.received


def call_tcp(port, timeout):
    """Connects to the door's listening line, trying until it listens."""
    end = time.monotonic() + timeout
    while True:
        try:
            return Caller(socket.create_connection(("127.0.0.1", port), timeout=5))
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.2)
