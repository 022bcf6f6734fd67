#!/usr/bin/python3
"""The Windows build under Wine beside the Linux build, in one run, as ratios: host CPU while
a TCP caller sits at the reason prompt, the time from start to the caller's first byte, and
how fast the sysop's paste in line chat reaches the caller (/B=115200, the door's own UART
driver, raw). The runs alternate between the builds, so both see the same machine. Under Wine
the door's own process is counted, and the prefix's wineserver beside it, with what that
costs while the door waits for its caller and wakes for nothing (Wine's own services).

    bench/windows_vs_linux.py [--linux build/release] [--windows build/mingw]
                              [--seconds 10] [--runs 3]
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "samples")
WINE = "/usr/lib/wine/wine64"
PASTE_BYTES = 16 * 1024
PROMPT = b"Please enter reason to page SysOp"


def cpu_seconds(pid):
    """CPU time of every thread of the process, in seconds, from the scheduler's nanosecond
    counts (a thread that ended meanwhile is not counted)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
    return total / 1e9


def wakeups(pid):
    """Voluntary context switches of every thread of the process."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


def wineserver_of(prefix):
    """The pid of the wineserver that serves the prefix, if one runs."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if b"wineserver" not in f.read().split(b"\0")[0]:
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"WINEPREFIX={prefix}".encode() in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def paste_text():
    """Numbered lines of the sysop's paste, the last one a marker."""
    lines = []
    i = 0
    while sum(len(x) + 1 for x in lines) < PASTE_BYTES - 100:
        lines.append(f"{i:04d} the quick brown fox jumps over the lazy dog")
        i += 1
    return "{ENTER}".join(lines) + "{ENTER}@@END{ENTER}"


class Build:
    def __init__(self, name, command, env):
        self.name = name
        self.command = command
        self.env = env

    def start(self, port, keys):
        env = dict(self.env, RA=".", NATTERBY_COM1=f"tcp-listen:{port},raw",
                   NATTERBY_CONSOLE="headless", NATTERBY_SPEAKER="none", NATTERBY_FOSSIL="no",
                   NATTERBY_KEYS=keys)
        return subprocess.Popen([*self.command, "/P=1", "/B=115200", "/T=30", "/S=PAGE.SND"],
                                cwd=SAMPLES, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def connect(port, door, timeout=60):
    """Connects as soon as the door listens; the moment of the first byte, and the socket."""
    end = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=timeout)
        except OSError:
            if time.monotonic() > end or door.poll() is not None:
                raise
            time.sleep(0.002)


def read_until(sock, received, marker, timeout=60):
    end = time.monotonic() + timeout
    while marker not in received[-len(marker) - 65536:]:
        sock.settimeout(max(0.01, end - time.monotonic()))
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError(f"the line closed before {marker!r}")
        received += chunk
    return received


def finish(door):
    if door.poll() is None:
        door.kill()
    door.wait()


def startup_and_idle(build, seconds, prefix):
    """Seconds from the spawn to the caller's first byte, and the CPU share at the prompt
    (the door's; the wineserver's under Wine)."""
    port = free_port()
    started = time.monotonic()
    door = build.start(port, "")
    try:
        sock = connect(port, door)
        sock.settimeout(60)
        first = sock.recv(65536)
        first_byte = time.monotonic() - started
        read_until(sock, bytearray(first), PROMPT)
        time.sleep(1.0)
        server = wineserver_of(prefix) if prefix else None
        srv0 = cpu_seconds(server) if server else 0.0
        cpu0, wake0, t0 = cpu_seconds(door.pid), wakeups(door.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, wake1, t1 = cpu_seconds(door.pid), wakeups(door.pid), time.monotonic()
        srv1 = cpu_seconds(server) if server else 0.0
        sock.close()
        idle = {"idle": 100 * (cpu1 - cpu0) / (t1 - t0), "wakes": (wake1 - wake0) / (t1 - t0)}
        if server:
            idle["server"] = 100 * (srv1 - srv0) / (t1 - t0)
        return first_byte, idle
    finally:
        finish(door)


def wine_baseline(build, seconds, prefix):
    """The wineserver's CPU share while the door waits for its caller and wakes for nothing:
    what Wine's own services cost, beside any door."""
    door = build.start(free_port(), "")
    try:
        time.sleep(3.0)
        server = wineserver_of(prefix)
        srv0, wake0, t0 = cpu_seconds(server), wakeups(door.pid), time.monotonic()
        time.sleep(seconds)
        srv1, wake1, t1 = cpu_seconds(server), wakeups(door.pid), time.monotonic()
        return 100 * (srv1 - srv0) / (t1 - t0), (wake1 - wake0) / (t1 - t0)
    finally:
        finish(door)


def paste_rate(build):
    """Bytes a second of the sysop's paste as the caller receives them in line chat."""
    port = free_port()
    door = build.start(port, "{WAIT 3000}c{WAIT 1500}" + paste_text() + "{WAIT 30000}{ESC}")
    try:
        sock = connect(port, door)
        received = read_until(sock, bytearray(), PROMPT)
        sock.sendall(b"Need a hand\r")
        received = read_until(sock, received, b"Sysop at your services!\r\n")
        before = len(received)
        sock.settimeout(10)
        received += sock.recv(65536)  # the paste's first bytes
        started = time.monotonic()
        first = len(received)
        received = read_until(sock, received, b"@@END")
        took = time.monotonic() - started
        assert len(received) - before > PASTE_BYTES * 0.9
        return (len(received) - first) / took
    finally:
        finish(door)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux", default="build/release")
    parser.add_argument("--windows", default="build/mingw")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    natterby = os.path.abspath(os.path.join(args.linux, "door", "natterby"))
    exe = os.path.abspath(os.path.join(args.windows, "door", "natterby.exe"))
    for path in (natterby, exe):
        if not os.path.exists(path):
            sys.exit(f"windows_vs_linux: {path} is not built")
    prefix = os.path.abspath(os.path.join(args.windows, "wine-prefix"))
    wine_env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    subprocess.run([WINE, "wineboot", "-i"], env=wine_env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    linux = Build("Linux", [natterby], dict(os.environ))
    windows = Build("Windows under Wine", [WINE, exe], wine_env)
    results = {b.name: {"first": [], "idle": [], "wakes": [], "server": [], "rate": []}
               for b in (linux, windows)}
    # A Wine call before the measured ones: the prefix's services are up from then on.
    startup_and_idle(windows, 0.5, prefix)
    for _ in range(args.runs):
        for build in (linux, windows):
            first, idle = startup_and_idle(build, args.seconds,
                                           prefix if build is windows else None)
            r = results[build.name]
            r["first"].append(first)
            for key, value in idle.items():
                r[key].append(value)
            r["rate"].append(paste_rate(build))
    for name, r in results.items():
        line = (f"{name:20s} first byte {1000 * statistics.median(r['first']):7.1f} ms, "
                f"idle at the prompt {statistics.median(r['idle']):.4f} % of a core, "
                f"{statistics.median(r['wakes']):.1f} wake-ups/s")
        if r["server"]:
            line += f" (wineserver {statistics.median(r['server']):.4f} %)"
        line += f", paste {statistics.median(r['rate']) / 1024:.1f} KiB/s"
        print(line)
    baseline, wakes = wine_baseline(windows, args.seconds, prefix)
    print(f"{'':20s} wineserver while the door waits for its caller: {baseline:.4f} % of a "
          f"core (the door {wakes:.1f} wake-ups/s): Wine's own services")
    lin, win = results[linux.name], results[windows.name]
    print(f"ratios Windows/Linux: first byte "
          f"{statistics.median(win['first']) / statistics.median(lin['first']):.2f}, idle CPU "
          f"{statistics.median(win['idle']) / max(statistics.median(lin['idle']), 1e-6):.2f}, "
          f"paste rate {statistics.median(win['rate']) / statistics.median(lin['rate']):.2f}")


if __name__ == "__main__":
    main()
