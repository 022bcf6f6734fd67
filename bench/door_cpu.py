#!/usr/bin/python3
"""Host CPU that NATTERBY costs on the real clock: a local call in a pseudo-terminal waiting
at the reason prompt (under the default multitasker identity and under plain DOS) and paging
the sysop for its eighteen seconds with the speaker into a WAV file; and a remote caller who
types nothing, at the reason prompt and in split chat, for every multitasker setting, both
port drivers (the door's own UART driver, the FOSSIL) and every kind of line (tcp, fd:N,
stdio).

    bench/door_cpu.py [--bin BUILD_DIR] [--seconds 10] [--remote-seconds 4] [--local-only]
"""

import argparse
import fcntl
import itertools
import os
import pty
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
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


def keep_reading(sock):
    """The caller reads all the door sends, in the background, and types nothing."""
    def run():
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass
    threading.Thread(target=run, daemon=True).start()


def start_remote(natterby, kind, env, args):
    """The door with a caller on a line of the kind given, and no sysop's console."""
    env = dict(os.environ, **env, RA=".", NATTERBY_CONSOLE="headless", NATTERBY_SPEAKER="none")
    argv = [natterby, "/P=1", "/B=38400", "/T=30", "/S=PAGE.SND", *args]
    quiet = {"stderr": subprocess.DEVNULL, "cwd": SAMPLES}
    if kind == "tcp":
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        env["NATTERBY_COM1"] = f"tcp:127.0.0.1:{listener.getsockname()[1]}"
        door = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, **quiet)
        listener.settimeout(10)
        caller, _ = listener.accept()
        listener.close()
        return door, caller
    door_end, caller = socket.socketpair()
    if kind == "fd":
        env["NATTERBY_COM1"] = f"fd:{door_end.fileno()}"
        door = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, pass_fds=[door_end.fileno()],
                                **quiet)
    else:
        env["NATTERBY_COM1"] = "stdio"
        door = subprocess.Popen(argv, env=env, stdin=door_end, stdout=door_end, **quiet)
    door_end.close()
    return door, caller


def measure_remote(natterby, kind, env, args, seconds):
    door, caller = start_remote(natterby, kind, env, args)
    keep_reading(caller)
    try:
        time.sleep(1.5)  # start-up, and the first screen sent
        cpu0, wake0, t0 = cpu_seconds(door.pid), wakeups(door.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, wake1, t1 = cpu_seconds(door.pid), wakeups(door.pid), time.monotonic()
        alive = door.poll() is None
    finally:
        if door.poll() is None:
            door.send_signal(signal.SIGTERM)
        door.wait(timeout=10)
        caller.close()
    return 100 * (cpu1 - cpu0) / (t1 - t0), (wake1 - wake0) / (t1 - t0), alive


def remote_scenarios(natterby, seconds):
    print(f"remote caller typing nothing, {seconds:g} s each (% of one core, wake-ups a second)")
    multitaskers = ["windows", "os2", "desqview", "none"]
    for phase, args in (("reason prompt", []), ("split chat", ["/AUTO"])):
        for multitasker, fossil, kind in itertools.product(multitaskers, ("no", "yes"),
                                                           ("tcp", "fd", "stdio")):
            env = {"NATTERBY_MULTITASKER": multitasker, "NATTERBY_FOSSIL": fossil}
            share, wakes, alive = measure_remote(natterby, kind, env, args, seconds)
            driver = "FOSSIL" if fossil == "yes" else "UART driver"
            note = "" if alive else "  (the door ended before the measurement did)"
            print(f"  {phase:13s} {multitasker:8s} {driver:11s} {kind:5s} {share:7.3f} %  "
                  f"{wakes:6.1f}{note}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.environ.get("NATTERBY_BIN", "build/release"))
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--remote-seconds", type=float, default=4.0)
    parser.add_argument("--local-only", action="store_true")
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
    if not args.local_only:
        remote_scenarios(natterby, args.remote_seconds)


if __name__ == "__main__":
    main()
