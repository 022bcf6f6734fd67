#!/usr/bin/python3
"""Host CPU that a program costs while it waits for a key on the sysop's terminal (real clock).

Runs tools/machine_demo in a pseudo-terminal, lets it sit at its int 16h key wait, and reads its
CPU time and wake-ups from /proc before and after. Reports the share of one core; the machine's
aim is below 0.1 %.

    bench/wait_cpu.py [--bin BUILD_DIR] [--seconds 10]
"""

import argparse
import fcntl
import os
import pty
import struct
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proc_usage import cpu_seconds, drain, wakeups  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.environ.get("NATTERBY_BIN", "build/release"))
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    demo = os.path.join(args.bin, "tools", "machine_demo")
    if not os.access(demo, os.X_OK):
        sys.exit(f"wait_cpu: {demo} is not built")

    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update(TERM="xterm-256color", LANG="C.UTF-8")
        os.execv(demo, [demo])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    drain(fd, 1.0)  # start-up and the first drawing are not part of the wait

    cpu0, wake0, t0 = cpu_seconds(pid), wakeups(pid), time.monotonic()
    drain(fd, args.seconds)
    cpu1, wake1, t1 = cpu_seconds(pid), wakeups(pid), time.monotonic()

    os.write(fd, b"\x1b")
    time.sleep(0.1)
    os.write(fd, b"\x1b")
    drain(fd, 0.5)
    _, status = os.waitpid(pid, 0)

    elapsed = t1 - t0
    cpu = cpu1 - cpu0
    print(f"waiting for a key: {elapsed:.1f} s, CPU {cpu * 1000:.1f} ms = "
          f"{100 * cpu / elapsed:.3f} % of one core, "
          f"{(wake1 - wake0) / elapsed:.0f} wake-ups a second "
          f"(exit status {os.waitstatus_to_exitcode(status)})")


if __name__ == "__main__":
    main()
