#!/usr/bin/python3
"""Start-up and memory of NATTERBY beside a trivial C program, in the same run.

    bench/natterby_startup.py [BUILD_DIR] [RUNS]

Start-up: the time from spawning each program to the first byte of its output, to the first
that brings the usage text (in a terminal a console may write its set-up first), and to its
exit, for NATTERBY's usage text (no arguments) headless (a session of its own, no terminal)
and in a pseudo-terminal, against a C program that writes as much text to standard error and
ends. The runs alternate between the two programs, so both see the same machine.

Memory: peak resident memory of the usage text, and of a whole local call in a
pseudo-terminal (reason, page, split-screen chat, Esc; the speaker off, as the C program has
none), measured with GNU time (/usr/bin/time), whose own small image is all a forked child
carries before it becomes the program.
"""

import fcntl
import os
import pty
import select
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "samples")

TRIVIAL_C = r"""
#include <string.h>
#include <unistd.h>
int main(void) {
  static const char text[] =
      "\nUsage: NATTERBY /S=PAGE.SND /F=C:\\PATH\\DOOR.SYS\n"
      "       NATTERBY /S=PAGE.SND /D=C:\\PATH\\DORINFO1.DEF\n\n"
      "If your BBS can not generate a drop file use:\n"
      "/L          - Force local\n/P=port     - Users comm port\n"
      "/B=Baudrate - Users baud rate\n/N=Node     - Users current node\n"
      "/V=Access   - Users access level\n/U=Username - Users realname\n"
      "/A=Alias    - Alias\n/T=100      - Timeleft\n\n"
      "Use  /AUTO switch to have Natterby start in chat mode\n";
  return write(2, text, strlen(text)) < 0;
}
"""


def build_trivial(folder):
    source = os.path.join(folder, "trivial.c")
    binary = os.path.join(folder, "trivial")
    with open(source, "w") as f:
        f.write(TRIVIAL_C)
    subprocess.run(["cc", "-O2", "-o", binary, source], check=True)
    return binary


def read_first(fd, deadline=5.0):
    """Waits for the first byte on fd, then drains to end of file; the time of the first byte,
    and of the first that brings the usage text (a terminal may be set up before it)."""
    first = None
    text_at = None
    seen = b""
    end = time.perf_counter() + deadline
    while True:
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.perf_counter()))
        if not ready:
            break
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        if first is None:
            first = time.perf_counter()
        if text_at is None:
            seen += data
            if b"Usage:" in seen:
                text_at = time.perf_counter()
    return first, text_at


def run_once(binary, with_terminal):
    env = dict(os.environ, TERM="xterm-256color")
    if with_terminal:
        master, slave = pty.openpty()
        actions = [(os.POSIX_SPAWN_DUP2, slave, fd) for fd in (0, 1, 2)]
        start = time.perf_counter()
        pid = os.posix_spawn(binary, [binary], env, file_actions=actions, setsid=True)
        os.close(slave)
        reader = master
    else:
        devnull = os.open(os.devnull, os.O_RDWR)
        out_read, out_write = os.pipe()
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, out_write, 1),
                   (os.POSIX_SPAWN_DUP2, out_write, 2)]
        start = time.perf_counter()
        # A session of its own: without a controlling terminal the console is headless.
        pid = os.posix_spawn(binary, [binary], env, file_actions=actions, setsid=True)
        os.close(devnull)
        os.close(out_write)
        reader = out_read
    first, text_at = read_first(reader)
    _, status = os.waitpid(pid, 0)
    ended = time.perf_counter()
    os.close(reader)
    assert os.waitstatus_to_exitcode(status) == 0, f"{binary} did not exit with 0"
    assert first is not None and text_at is not None, f"{binary} wrote no usage text"
    return (first - start) * 1000, (text_at - start) * 1000, (ended - start) * 1000


def peak_rss_kib(command, env=None, stdin=subprocess.DEVNULL):
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-o", out.name, "-f", "%M"] + command,
                       stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True, start_new_session=True, env=env)
        return int(out.read().strip().splitlines()[-1])


def local_call_peak_rss_kib(natterby):
    """A whole local call in a pseudo-terminal, under GNU time."""
    with tempfile.NamedTemporaryFile("r") as out:
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(SAMPLES)
            os.environ.update(TERM="xterm-256color", LANG="C.UTF-8", RA=".",
                              NATTERBY_SPEAKER="none", NATTERBY_CONSOLE="terminal")
            os.execv("/usr/bin/time", ["/usr/bin/time", "-o", out.name, "-f", "%M", natterby,
                                       "/L", "/T=30", "/S=PAGE.SND"])
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

        def drain(seconds):
            end = time.monotonic() + seconds
            while (left := end - time.monotonic()) > 0:
                if select.select([fd], [], [], left)[0]:
                    try:
                        os.read(fd, 65536)
                    except OSError:
                        return

        drain(1.0)
        for key in b"Need a hand\r":
            os.write(fd, bytes([key]))
            drain(0.01)
        drain(2.5)          # the page starts
        os.write(fd, b"s")  # the sysop answers: split-screen chat
        drain(1.0)
        for key in b"Hello there, caller":
            os.write(fd, bytes([key]))
            drain(0.01)
        os.write(fd, b"\x1b")  # the sysop leaves the chat; the door says goodbye and ends
        end = time.monotonic() + 20.0
        while True:
            drain(0.2)
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() > end:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                raise AssertionError("the local call did not end")
        os.close(fd)
        assert os.waitstatus_to_exitcode(status) == 0, "the local call did not end with 0"
        return int(out.read().strip().splitlines()[-1])


def median_and_p95(values):
    values = sorted(values)
    return statistics.median(values), values[max(0, int(len(values) * 0.95) - 1)]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    natterby = os.path.abspath(os.path.join(build, "door", "natterby"))
    with tempfile.TemporaryDirectory() as tmp:
        trivial = build_trivial(tmp)
        print(f"start-up to the first byte, {runs} runs each, alternating (ms):")
        for label, terminal in (("headless", False), ("terminal", True)):
            firsts = {trivial: [], natterby: []}
            texts = {trivial: [], natterby: []}
            exits = {trivial: [], natterby: []}
            for _ in range(runs):
                for binary in (trivial, natterby):
                    first, text_at, ended = run_once(binary, terminal)
                    firsts[binary].append(first)
                    texts[binary].append(text_at)
                    exits[binary].append(ended)
            c_first, c_p95 = median_and_p95(firsts[trivial])
            n_first, n_p95 = median_and_p95(firsts[natterby])
            c_text, _ = median_and_p95(texts[trivial])
            n_text, _ = median_and_p95(texts[natterby])
            c_exit, _ = median_and_p95(exits[trivial])
            n_exit, _ = median_and_p95(exits[natterby])
            print(f"  {label:9s} trivial C {c_first:.3f} (p95 {c_p95:.3f})  NATTERBY {n_first:.3f} "
                  f"(p95 {n_p95:.3f})  difference {n_first - c_first:+.3f}   to the usage text: "
                  f"{c_text:.3f} / {n_text:.3f}   to the exit: {c_exit:.3f} / {n_exit:.3f}")
        if not os.path.exists("/usr/bin/time"):
            print("peak RSS: /usr/bin/time (Debian package time) is missing")
            return
        rss_c = max(peak_rss_kib([trivial]) for _ in range(20))
        rss_n = max(peak_rss_kib([natterby]) for _ in range(20))
        print(f"peak RSS, usage text (headless, highest of 20): trivial C {rss_c} KiB, "
              f"NATTERBY {rss_n} KiB ({rss_n / 1024:.2f} MiB)")
        rss_call = max(local_call_peak_rss_kib(natterby) for _ in range(3))
        print(f"peak RSS, a whole local call in a terminal (highest of 3): NATTERBY {rss_call} KiB "
              f"({rss_call / 1024:.2f} MiB)")


if __name__ == "__main__":
    main()
