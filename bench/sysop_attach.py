#!/usr/bin/python3
"""The sysop's console from anywhere, measured with the real programs: NATTERBY started as a
BBS starts it (its caller on a socket as its stdio, no terminal) and natterby-sysop in a
pseudo-terminal.

  - a caller's key to the attached client's screen, and the client's key to the caller's
    echo, in split-screen chat (/AUTO): median, p99 and worst, in microseconds;
  - host CPU of a door at the reason prompt with nobody attached, and with one idle client
    attached (the door's share and the client's);
  - host CPU of the overview watching 100 idle doors;
  - a phase change at the door to the overview's terminal: the caller's Enter at the reason
    prompt until the overview shows the page, and the caller's key cancelling it until the
    overview shows how the page ended (one door a sample).

    bench/sysop_attach.py [--bin BUILD_DIR] [--keys 2000] [--seconds 10] [--doors 100]
                          [--pages 20]
"""

import argparse
import fcntl
import os
import pty
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proc_usage import cpu_seconds  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "samples")


class Door:
    def __init__(self, natterby, env, node, auto=False):
        self.caller, door_end = socket.socketpair()
        args = [natterby, "/P=1", "/B=38400", f"/N={node}", "/T=600", "/S=PAGE.SND",
                "/U=Bench", f"Caller{node}"] + (["/AUTO"] if auto else [])
        self.proc = subprocess.Popen(args, cwd=SAMPLES, stdin=door_end, stdout=door_end,
                                     stderr=subprocess.DEVNULL,
                                     env=dict(env, NATTERBY_COM1="stdio", NATTERBY_FOSSIL="yes"))
        door_end.close()
        self.caller.setblocking(False)

    def drain(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            ready, _, _ = select.select([self.caller], [], [], left)
            if ready and not self.caller.recv(65536):
                return

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.caller.close()


class Client:
    def __init__(self, sysop, env, args):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(sysop, [sysop] + args, env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 26, 80, 0, 0))
        self.seen = b""

    def drain(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                self.seen = (self.seen + os.read(self.fd, 65536))[-65536:]

    def wait_for(self, text, seconds=20):
        end = time.monotonic() + seconds
        while text not in self.seen and time.monotonic() < end:
            self.drain(0.05)
        if text not in self.seen:
            sys.exit(f"sysop_attach: the client never showed {text!r}")

    def stop(self):
        try:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        except OSError:
            pass
        os.close(self.fd)


def read_until(fd, byte, recv):
    while True:
        data = recv(fd)
        if not data:
            sys.exit("sysop_attach: the line closed")
        if byte in data:
            return


def stats(samples):
    samples = sorted(samples)
    pick = lambda p: samples[min(len(samples) - 1, int(p * (len(samples) - 1)))]  # noqa: E731
    return f"median {pick(0.5):7.1f} us   p99 {pick(0.99):7.1f} us   max {samples[-1]:8.1f} us"


def latency(natterby, sysop, env, keys):
    door = Door(natterby, env, node=1, auto=True)
    client = Client(sysop, env, ["1"])
    try:
        client.wait_for(b"THE SYSOP")
        door.drain(0.5)
        client.drain(0.5)
        caller = door.caller
        caller.setblocking(True)
        to_client, to_caller = [], []

        def settle():
            client.drain(0.003)
            caller.setblocking(False)
            door.drain(0.002)
            caller.setblocking(True)

        # The caller's key, until the client's terminal draws it.
        for i in range(keys):
            c = bytes([ord("a") + i % 26])
            start = time.perf_counter()
            caller.sendall(c)
            read_until(client.fd, c, lambda fd: os.read(fd, 65536))
            to_client.append((time.perf_counter() - start) * 1e6)
            caller.sendall(b"\b")
            settle()
        # The sysop's key in the client's terminal, until the caller gets its echo.
        for i in range(keys):
            c = bytes([ord("a") + i % 26])
            start = time.perf_counter()
            os.write(client.fd, c)
            read_until(caller, c, lambda s: s.recv(65536))
            to_caller.append((time.perf_counter() - start) * 1e6)
            os.write(client.fd, b"\x7f")
            settle()
        print(f"caller's key to the client's screen  {stats(to_client)}   ({keys} keys)")
        print(f"client's key to the caller's echo    {stats(to_caller)}")
    finally:
        client.stop()
        door.stop()


def share(pid, seconds, drain):
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    drain(seconds)
    return 100 * (cpu_seconds(pid) - cpu0) / (time.monotonic() - t0)


def idle_cpu(natterby, sysop, env, seconds):
    door = Door(natterby, env, node=2)
    try:
        door.drain(1.5)
        print(f"door at the reason prompt, nobody attached   {share(door.proc.pid, seconds, door.drain):.3f} % of one core")
        client = Client(sysop, env, ["2"])
        try:
            client.wait_for(b"Please enter reason")
            client.drain(1.0)
            both = {}
            cpu0 = (cpu_seconds(door.proc.pid), cpu_seconds(client.pid))
            t0 = time.monotonic()
            end = t0 + seconds
            while time.monotonic() < end:
                client.drain(min(0.5, end - time.monotonic()))
                door.drain(0.0)
            elapsed = time.monotonic() - t0
            both["door"] = 100 * (cpu_seconds(door.proc.pid) - cpu0[0]) / elapsed
            both["client"] = 100 * (cpu_seconds(client.pid) - cpu0[1]) / elapsed
            print(f"door with one idle client attached          {both['door']:.3f} % of one core"
                  f"   (the client: {both['client']:.3f} %)")
        finally:
            client.stop()
    finally:
        door.stop()


def overview_cpu(natterby, sysop, env, seconds, count):
    doors = []
    try:
        for n in range(count):
            doors.append(Door(natterby, env, node=100 + n))
        time.sleep(3.0)
        client = Client(sysop, env, [])
        try:
            client.wait_for(f"{count} doors".encode(), 60)
            client.drain(2.0)
            print(f"overview watching {count} idle doors            "
                  f"{share(client.pid, seconds, client.drain):.3f} % of one core")
        finally:
            client.stop()
    finally:
        for d in doors:
            d.stop()


def caller_waits_for(door, data, seconds=20):
    """Reads the caller's line until data comes; the moment it came."""
    seen = b""
    end = time.monotonic() + seconds
    while data not in seen:
        left = end - time.monotonic()
        if left <= 0:
            sys.exit(f"sysop_attach: the caller never got {data!r}")
        ready, _, _ = select.select([door.caller], [], [], left)
        if ready:
            chunk = door.caller.recv(65536)
            if not chunk:
                sys.exit("sysop_attach: the line closed")
            seen = (seen + chunk)[-4096:]
    return time.perf_counter()


def client_waits_for(client, data, seconds=20):
    """Reads the client's terminal until data comes, looking after every read."""
    end = time.monotonic() + seconds
    while data not in client.seen:
        left = end - time.monotonic()
        if left <= 0:
            sys.exit(f"sysop_attach: the client never showed {data!r}")
        ready, _, _ = select.select([client.fd], [], [], left)
        if ready:
            client.seen = (client.seen + os.read(client.fd, 65536))[-65536:]


def phase_latency(natterby, sysop, env, pages):
    """From the door's change (what it writes to its caller right around it) to the overview's
    terminal: the page's bar is drawn just before the page's news, and the screen is cleared
    for the goodbye just after the news of its end."""
    client = Client(sysop, env, [])
    to_paging, to_ended = [], []
    try:
        client.wait_for(b"natterby-sysop")
        for i in range(pages):
            door = Door(natterby, env, node=40 + i)
            try:
                client.wait_for(f"Caller{40 + i}".encode())
                door.drain(1.0)
                client.drain(0.2)
                client.seen = b""
                door.caller.sendall(b"r\r")
                start = caller_waits_for(door, b"\xb0")
                client_waits_for(client, b"paging")
                to_paging.append(max(time.perf_counter() - start, 0) * 1e6)
                door.drain(0.3)
                client.drain(0.2)
                door.caller.sendall(b"x")
                start = caller_waits_for(door, b"\x1b[")
                client_waits_for(client, b"cancelled by the caller")
                to_ended.append(max(time.perf_counter() - start, 0) * 1e6)
                door.proc.wait(timeout=20)
            finally:
                door.stop()
        print(f"page's bar to the overview's paging      {stats(to_paging)}   ({pages} pages)")
        print(f"goodbye to the overview's page outcome   {stats(to_ended)}")
    finally:
        client.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.environ.get("NATTERBY_BIN", "build/release"))
    parser.add_argument("--keys", type=int, default=2000)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--doors", type=int, default=100)
    parser.add_argument("--pages", type=int, default=20)
    args = parser.parse_args()
    natterby = os.path.abspath(os.path.join(args.bin, "door", "natterby"))
    sysop = os.path.abspath(os.path.join(args.bin, "sysop", "natterby-sysop"))
    for program in (natterby, sysop):
        if not os.access(program, os.X_OK):
            sys.exit(f"sysop_attach: {program} is not built")
    folder = tempfile.mkdtemp(prefix="natterby-bench-")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("NATTERBY_", "SSH_"))}
    env.update(RA=".", TERM="xterm-256color", LANG="C.UTF-8", NATTERBY_SPEAKER="none",
               NATTERBY_SYSOP_SPEAKER="none", NATTERBY_SYSOP_DIR=os.path.join(folder, "sysop"))
    try:
        latency(natterby, sysop, env, args.keys)
        idle_cpu(natterby, sysop, env, args.seconds)
        overview_cpu(natterby, sysop, env, args.seconds, args.doors)
        phase_latency(natterby, sysop, env, args.pages)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
