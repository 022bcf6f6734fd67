#!/usr/bin/python3
"""Start-up of NATTERBY to its usage text and exit: wall time per run and peak resident
memory, headless and in a pseudo-terminal. Usage: bench/natterby_startup.py BUILD_DIR [RUNS]

Wall time is measured on posix_spawn; peak memory with GNU time (/usr/bin/time), whose own
small image is all a forked child carries before it becomes the program (a copy of this
script would be counted in the program's peak otherwise)."""

import os
import pty
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(binary, with_terminal):
    env = dict(os.environ, TERM="xterm-256color")
    start = time.perf_counter()
    if with_terminal:
        master, slave = pty.openpty()
        actions = [(os.POSIX_SPAWN_DUP2, slave, fd) for fd in (0, 1, 2)]
        pid = os.posix_spawn(binary, [binary], env, file_actions=actions)
        os.close(slave)
        while True:
            try:
                if not os.read(master, 65536):
                    break
            except OSError:
                break
        os.close(master)
    else:
        devnull = os.open(os.devnull, os.O_RDWR)
        actions = [(os.POSIX_SPAWN_DUP2, devnull, fd) for fd in (0, 1, 2)]
        # A session of its own: without a controlling terminal the console is headless.
        pid = os.posix_spawn(binary, [binary], env, file_actions=actions, setsid=True)
        os.close(devnull)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    return wall, os.waitstatus_to_exitcode(status)


def peak_rss_kib(binary):
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-o", out.name, "-f", "%M", binary],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, start_new_session=True)
        return int(out.read().strip())


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    binary = os.path.abspath(os.path.join(build, "door", "natterby"))
    for label, terminal in (("headless", False), ("terminal", True)):
        results = [run_once(binary, terminal) for _ in range(runs)]
        assert all(code == 0 for _, code in results), "natterby did not exit with 0"
        walls = sorted(w * 1000 for w, _ in results)
        print(f"{label:9s} runs={runs} wall median={statistics.median(walls):.2f} ms "
              f"p95={walls[int(runs * 0.95) - 1]:.2f} ms")
    if os.path.exists("/usr/bin/time"):
        print(f"peak RSS (headless): {max(peak_rss_kib(binary) for _ in range(20))} KiB")


if __name__ == "__main__":
    main()
