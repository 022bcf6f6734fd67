#!/usr/bin/python3
"""The alerts' figures on the real clock (release build): from a page's start (the caller's
Enter after the reason) to each target's request at a local HTTPS receiver, and
natterby-sysop --watch idle with N doors: its CPU share over a long window and its RSS.

Usage: bench/alerts.py --bin build/release [--pages 20] [--doors 250] [--idle-seconds 60]"""

import argparse
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE))
from proc_usage import cpu_seconds, rss_kib, pss_kib  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/release")
    ap.add_argument("--pages", type=int, default=20)
    ap.add_argument("--doors", type=int, default=250)
    ap.add_argument("--idle-seconds", type=float, default=60)
    args = ap.parse_args()
    os.environ["NATTERBY_BIN"] = os.path.abspath(args.bin)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="natterby-alerts-bench-"))
    try:
        run(args, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run(args, tmp):
    # The rigs read NATTERBY_BIN as they load.
    from alerts_rig import Receiver, Watcher, mails, stand_in_sendmail, write_alerts
    from sysop_rig import Door, base_env

    (tmp / "sysop").mkdir(mode=0o700)
    env = base_env(str(tmp / "sysop"))
    env["PATH"] = stand_in_sendmail(str(tmp)) + ":" + env["PATH"]
    receiver = Receiver(str(tmp))
    u = receiver.url
    write_alerts(env["XDG_CONFIG_HOME"] + "/natterby/alerts.conf", f"""[alerts]
ca_file = {receiver.cert}
[target ntfy]
type = ntfy
url = {u}/ntfy
topic = t
[target webhook]
type = webhook
url = {u}/hook
secret = s
[target gotify]
type = gotify
url = {u}/gotify
token = t
[target discord]
type = discord
url = {u}/discord
[target mail]
type = mail
to = sysop@example.org
""")
    watcher = Watcher(env)
    watcher.wait_text("the active watcher")
    # When the page starts: the door's page_started as natterby-sysop --events hears it.
    from sysop_rig import SYSOP
    events = subprocess.Popen([SYSOP, "--events"], env=env, stdout=subprocess.PIPE)
    heard = []

    def read_events():
        for line in events.stdout:
            heard.append((time.monotonic(), line))
    threading.Thread(target=read_events, daemon=True).start()
    paths = {"ntfy": "/ntfy", "webhook": "/hook", "gotify": "/gotify/message", "discord": "/discord"}
    delays = {name: [] for name in [*paths, "mail"]}
    door_part = []
    for i in range(args.pages):
        door = Door(env, node=1)
        door.caller.wait_for(lambda: door.caller.shows("Please enter reason to page SysOp"))
        time.sleep(0.3)
        before = {p: len(receiver.to(p)) for p in paths.values()}
        mail_count = len(mails(str(tmp)))
        mail_seen = None
        heard_before = len(heard)
        enter = time.monotonic()
        door.caller.type(f"Page {i}\r")
        end = enter + 5
        while time.monotonic() < end:
            if mail_seen is None and len(mails(str(tmp))) > mail_count:
                mail_seen = time.monotonic()
            if mail_seen and all(len(receiver.to(p)) > before[p] for p in paths.values()):
                break
            time.sleep(0.001)
        started = [at for at, line in heard[heard_before:] if b"page_started" in line]
        start = started[0] if started else enter
        door_part.append(start - enter)
        for name, p in paths.items():
            got = receiver.to(p)
            if len(got) > before[p]:
                delays[name].append(got[before[p]]["at"] - start)
        if mail_seen:
            delays["mail"].append(mail_seen - start)  # the stand-in's file, polled each ms
        door.caller.type("x")
        door.proc.wait(timeout=20)
        door.stop()
    print(f"the caller's Enter to the door's page start (--events): median "
          f"{statistics.median(door_part) * 1000:.1f} ms")
    for name, d in delays.items():
        if d:
            print(f"page start to {name}'s request: median {statistics.median(d) * 1000:.1f} ms, "
                  f"max {max(d) * 1000:.1f} ms ({len(d)} of {args.pages} pages)")
        else:
            print(f"page start to {name}'s request: none arrived")

    doors = [Door(env, node=100 + i) for i in range(args.doors)]
    for d in doors:
        d.caller.wait_for(lambda: d.caller.shows("Please enter reason to page SysOp"), seconds=120)
    time.sleep(3)
    pid = watcher.proc.pid
    before = cpu_seconds(pid)
    t0 = time.monotonic()
    time.sleep(args.idle_seconds)
    share = (cpu_seconds(pid) - before) / (time.monotonic() - t0) * 100
    links = len(os.listdir(f"/proc/{pid}/fd"))
    print(f"natterby-sysop --watch with {args.doors} idle doors ({links} descriptors), over "
          f"{args.idle_seconds:.0f} s: {share:.4f} % of a core, RSS {rss_kib(pid) / 1024:.1f} MiB "
          f"(PSS {pss_kib(pid) / 1024:.1f} MiB)")
    for d in doors:
        d.stop()
    events.terminate()
    watcher.stop()
    receiver.close()


if __name__ == "__main__":
    main()
