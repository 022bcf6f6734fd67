#!/usr/bin/python3
"""Start-up of NATTERBY to its usage text and exit: wall time per run and peak resident
memory, headless and in a pseudo-terminal. Usage: bench/natterby_startup.py BUILD_DIR [RUNS]"""

import os
import pty
import statistics
import sys
import time


def run_once(binary, with_terminal):
    start = time.perf_counter()
    if with_terminal:
        pid, fd = pty.fork()
        if pid == 0:
            os.environ["TERM"] = "xterm-256color"
            os.execv(binary, [binary])
        while True:
            try:
                if not os.read(fd, 65536):
                    break
            except OSError:
                break
        os.close(fd)
    else:
        pid = os.fork()
        if pid == 0:
            devnull = os.open(os.devnull, os.O_RDWR)
            for target in (0, 1, 2):
                os.dup2(devnull, target)
            os.execv(binary, [binary])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return wall, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    binary = os.path.join(build, "door", "natterby")
    for label, terminal in (("headless", False), ("terminal", True)):
        results = [run_once(binary, terminal) for _ in range(runs)]
        assert all(code == 0 for _, _, code in results), "natterby did not exit with 0"
        walls = sorted(w * 1000 for w, _, _ in results)
        print(f"{label:9s} runs={runs} wall median={statistics.median(walls):.2f} ms "
              f"p95={walls[int(runs * 0.95) - 1]:.2f} ms peak RSS={max(r for _, r, _ in results)} KiB")


if __name__ == "__main__":
    main()
