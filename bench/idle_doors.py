#!/usr/bin/python3
"""Many idle doors at once: NATTERBY with a caller on a socket pair at the reason prompt, as a
BBS with many nodes leaves them while callers think, beside as many trivial C programs that
sleep in the same run.

    bench/idle_doors.py [--bin BUILD_DIR] [--doors 250] [--seconds 10]

For each program: proportional set size (PSS, from /proc/PID/smaps_rollup) per process, and
the CPU the whole lot uses over the interval, as a share of one core. The doors get their
caller's socket as descriptor 3 (NATTERBY_COM1=fd:3,raw), a headless console and no speaker;
they are stopped by pid (SIGTERM) at the end, and so are the C programs.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proc_usage import cpu_seconds, pss_kib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.abspath(os.path.join(HERE, "..", "samples"))

SLEEPER_C = r"""
#include <unistd.h>
int main(void) { char c; return read(3, &c, 1) < 0; }
"""


def spawn_with_fd3(argv, fd, env=None, cwd=None):
    """Starts argv in a session of its own with fd as its descriptor 3 and /dev/null as its
    standard input, output and error."""
    devnull = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1),
               (os.POSIX_SPAWN_DUP2, devnull, 2), (os.POSIX_SPAWN_DUP2, fd, 3)]
    here = os.getcwd()
    try:
        if cwd:
            os.chdir(cwd)
        return os.posix_spawn(argv[0], argv, env or os.environ, file_actions=actions, setsid=True)
    finally:
        os.chdir(here)
        os.close(devnull)


def start_doors(natterby, count):
    env = dict(os.environ, RA=".", NATTERBY_COM1="fd:3,raw", NATTERBY_CONSOLE="headless",
               NATTERBY_SPEAKER="none")
    doors = []
    for node in range(count):
        door_end, caller_end = socket.socketpair()
        pid = spawn_with_fd3([natterby, "/P=1", "/B=38400", "/T=30", f"/N={node + 1}",
                              "/U=Idle Caller", "/S=PAGE.SND"], door_end.fileno(), env, SAMPLES)
        door_end.close()
        caller_end.setblocking(False)
        doors.append((pid, caller_end, bytearray()))
    return doors


def stop(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for pid in pids:
        os.waitpid(pid, 0)


def wait_for_prompts(doors, timeout=60.0):
    """Reads what each caller gets until every one shows the reason prompt."""
    end = time.monotonic() + timeout
    waiting = set(range(len(doors)))
    while waiting and time.monotonic() < end:
        for i in list(waiting):
            _, sock, seen = doors[i]
            try:
                seen += sock.recv(65536)
            except BlockingIOError:
                continue
            if b"reason" in seen:
                waiting.discard(i)
        time.sleep(0.01)
    return len(doors) - len(waiting)


def measure(pids, seconds):
    cpu0 = {pid: cpu_seconds(pid) for pid in pids}
    t0 = time.monotonic()
    time.sleep(seconds)
    cpu1 = {pid: cpu_seconds(pid) for pid in pids}
    elapsed = time.monotonic() - t0
    pss = [pss_kib(pid) for pid in pids]
    share = 100 * sum(cpu1[p] - cpu0[p] for p in pids) / elapsed
    return sum(pss) / len(pss), share


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.environ.get("NATTERBY_BIN", "build/release"))
    parser.add_argument("--doors", type=int, default=250)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    natterby = os.path.abspath(os.path.join(args.bin, "door", "natterby"))
    if not os.access(natterby, os.X_OK):
        sys.exit(f"idle_doors: {natterby} is not built")

    with tempfile.TemporaryDirectory() as tmp:
        sleeper = os.path.join(tmp, "sleeper")
        with open(sleeper + ".c", "w") as f:
            f.write(SLEEPER_C)
        subprocess.run(["cc", "-O2", "-o", sleeper, sleeper + ".c"], check=True)
        pairs = [socket.socketpair() for _ in range(args.doors)]
        sleepers = []
        for a, _ in pairs:
            sleepers.append(spawn_with_fd3([sleeper], a.fileno()))
            a.close()
        time.sleep(1.0)
        c_pss, c_cpu = measure(sleepers, args.seconds)
        stop(sleepers)

    doors = start_doors(natterby, args.doors)
    try:
        ready = wait_for_prompts(doors)
        time.sleep(1.0)
        n_pss, n_cpu = measure([d[0] for d in doors], args.seconds)
    finally:
        stop([d[0] for d in doors])
        for _, sock, _ in doors:
            sock.close()
    print(f"{args.doors} processes each, measured over {args.seconds:.0f} s:")
    print(f"  trivial C, sleeping:              PSS {c_pss / 1024:.3f} MiB a process, "
          f"CPU {c_cpu:.3f} % of one core together")
    print(f"  NATTERBY at the reason prompt:    PSS {n_pss / 1024:.3f} MiB a door, "
          f"CPU {n_cpu:.3f} % of one core together ({ready} of {args.doors} at the prompt)")


if __name__ == "__main__":
    main()
