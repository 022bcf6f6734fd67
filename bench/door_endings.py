#!/usr/bin/python3
"""How soon NATTERBY ends when the BBS or the sysop ends it: a signal to the end of the process
in every line mode at the reason prompt; a signal while the sysop's shell runs (a shell that
ends on it, and one that ignores it); F10 pressed while a stalled caller holds a paste, to the
terminal given back and to the end of the process after the end-of-run drain; and the door's
memory while a stalled caller holds it.

    bench/door_endings.py [--bin BUILD_DIR] [--runs 5]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from proc_usage import rss_kib  # noqa: E402


def figures(name, times):
    ms = [t * 1000 for t in times]
    print(f"  {name:<44} median {statistics.median(ms):8.1f} ms   max {max(ms):8.1f} ms")


class Reading:
    """Reads the caller's side meanwhile: a caller who reads leaves nothing to drain."""

    def __init__(self, caller):
        self.caller = caller
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop and not self.caller.closed:
            self.caller.pump()

    def close(self):
        self.stop = True
        self.thread.join()


def signal_at_prompt(rig, mode, signo):
    line = rig.CallerLine(mode)
    env = rig.door_environment(line.com1, NATTERBY_CONSOLE="headless", NATTERBY_FOSSIL="no")
    door = subprocess.Popen([rig.NATTERBY, "/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"],
                            cwd=rig.SAMPLES, env=env, stderr=subprocess.DEVNULL,
                            pass_fds=line.pass_fds, **line.stdio)
    try:
        caller = line.door_started()
        caller.wait_for(lambda: "Please enter reason to page SysOp" in caller.text())
        reading = Reading(caller)
        time.sleep(0.2)
        sent = time.monotonic()
        door.send_signal(signo)
        door.wait(timeout=20)
        took = time.monotonic() - sent
        reading.close()
        return took
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
        line.close()


def signal_in_shell(rig, folder, script):
    for name in ("CONFIG.RA", "PAGE.SND"):
        shutil.copy(os.path.join(rig.SAMPLES, name), folder)
    shell = os.path.join(folder, "SHELL.SH")
    with open(shell, "w") as f:
        f.write("#!/bin/sh\n" + script + "\n")
    os.chmod(shell, 0o755)
    pid_file = os.path.join(folder, "shell.pid")
    if os.path.exists(pid_file):
        os.remove(pid_file)
    line = rig.CallerLine("tcp")
    env = rig.door_environment(line.com1, NATTERBY_FOSSIL="yes", NATTERBY_DRIVE_D=folder,
                               COMSPEC="D:\\SHELL.SH")
    sysop = rig.SysopTerminal(["/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"], env, cwd=folder)
    try:
        caller = line.door_started()
        caller.wait_for(lambda: "Please enter reason to page SysOp" in caller.text())
        sysop.send(rig.F3)
        sysop.wait_for(lambda: os.path.exists(pid_file) and open(pid_file).read().strip())
        time.sleep(0.2)
        sent = time.monotonic()
        os.kill(sysop.proc.pid, signal.SIGTERM)
        sysop.exit_code(timeout=20)
        return time.monotonic() - sent
    finally:
        sysop.close()
        line.close()


def f10_while_held(rig, paste_module):
    line = rig.CallerLine("fd", receive_buffer=4096, door_send_buffer=4096)
    env = rig.door_environment(line.com1, NATTERBY_FOSSIL="yes")
    sysop = rig.SysopTerminal(["/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"], env, line.pass_fds)
    try:
        paste_module.into_chat(line, sysop, "line")
        before = rss_kib(sysop.proc.pid)
        sysop.send(paste_module.PASTE)
        paste_module.wait_until_held(sysop)
        held = rss_kib(sysop.proc.pid)
        sysop.send(rig.F10)
        pressed = time.monotonic()
        while not sysop.seen(b"\x1b[?1049l"):
            time.sleep(0.001)
        acted = time.monotonic() - pressed
        sysop.exit_code(timeout=30)
        ended = time.monotonic() - pressed
        return acted, ended, held - before
    finally:
        sysop.close()
        line.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.environ.get("NATTERBY_BIN", "build/release"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    os.environ["NATTERBY_BIN"] = os.path.abspath(args.bin)
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
    import door_rig as rig  # noqa: E402
    import test_slow_caller as paste  # noqa: E402
    if not os.access(rig.NATTERBY, os.X_OK):
        sys.exit(f"door_endings: {rig.NATTERBY} is not built")

    print(f"{rig.NATTERBY}, {args.runs} runs each")
    print("signal to the end of the process, at the reason prompt (the caller reading):")
    for mode in rig.CallerLine.MODES:
        for signo in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT):
            times = [signal_at_prompt(rig, mode, signo) for _ in range(args.runs)]
            figures(f"{mode}, {signal.Signals(signo).name}", times)

    print("SIGTERM while the sysop's shell runs (tcp caller, terminal console):")
    with tempfile.TemporaryDirectory() as folder:
        for name, script in (("a shell that ends on it", "echo $$ > shell.pid; sleep 60"),
                             ("a shell that ignores it",
                              "trap '' TERM INT; echo $$ > shell.pid; sleep 60 & wait; sleep 60")):
            times = [signal_in_shell(rig, folder, script) for _ in range(args.runs)]
            figures(name, times)

    print("F10 while a stalled caller holds a 128 KB paste (socket from the BBS, 4 KiB buffers):")
    runs = [f10_while_held(rig, paste) for _ in range(max(1, args.runs // 2))]
    figures("F10 to the terminal given back", [r[0] for r in runs])
    figures("F10 to the end of the process (drain included)", [r[1] for r in runs])
    grown = [r[2] for r in runs]
    print(f"  {'memory the held paste added (VmRSS)':<44} median {statistics.median(grown):8.0f} KiB"
          f"   max {max(grown):8.0f} KiB")


if __name__ == "__main__":
    main()
