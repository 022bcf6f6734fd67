#!/usr/bin/python3
"""Host CPU that NATTERBY costs in a local call on the real clock, in a pseudo-terminal:
waiting at the reason prompt (under the default multitasker identity and under plain DOS),
and paging the sysop for its eighteen seconds with the speaker into a WAV file.

    bench/door_cpu.py [--bin BUILD_DIR] [--seconds 10]
"""

import argparse
import fcntl
import os
import pty
import struct
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proc_usage import cpu_seconds, drain, wakeups  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "samples")


def measure(natterby, env, before_keys, seconds):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(SAMPLES)
        os.environ.update(env, TERM="xterm-256color", LANG="C.UTF-8", RA=".")
        os.execv(natterby, [natterby, "/L", "/T=30", "/S=PAGE.SND"])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    drain(fd, 1.0)
    if before_keys:
        os.write(fd, before_keys)
        drain(fd, 0.3)
    cpu0, wake0, t0 = cpu_seconds(pid), wakeups(pid), time.monotonic()
    drain(fd, seconds)
    cpu1, wake1, t1 = cpu_seconds(pid), wakeups(pid), time.monotonic()
    os.write(fd, b"\x1b[21~")  # F10 ends the door from any wait
    drain(fd, 1.0)
    _, status = os.waitpid(pid, 0)
    return (100 * (cpu1 - cpu0) / (t1 - t0), (wake1 - wake0) / (t1 - t0),
            os.waitstatus_to_exitcode(status))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.environ.get("NATTERBY_BIN", "build/release"))
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    natterby = os.path.abspath(os.path.join(args.bin, "door", "natterby"))
    if not os.access(natterby, os.X_OK):
        sys.exit(f"door_cpu: {natterby} is not built")
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "page.wav")
        scenarios = [
            ("reason prompt, default identity", {}, b"", args.seconds),
            ("reason prompt, plain DOS", {"NATTERBY_MULTITASKER": "none"}, b"", args.seconds),
            ("paging, speaker to a WAV file", {"NATTERBY_SPEAKER": f"wav:{wav}"}, b"help me\r", 17.0),
        ]
        for label, env, keys, seconds in scenarios:
            share, wakes, code = measure(natterby, env, keys, seconds)
            print(f"{label:34s} {share:.3f} % of one core, {wakes:.1f} wake-ups a second "
                  f"(exit status {code})")


if __name__ == "__main__":
    main()
