#!/usr/bin/python3
"""natterby-web's figures on the real clock (release build): a key from a WebSocket client to
the caller's socket and the caller's echo back to the client's screen frames; the server's
CPU idle, and with one tab watching N idle doors; its RSS with 10 tabs; a login's time.

Usage: bench/web_console.py --bin build/release [--doors 250]"""

import argparse
import asyncio
import json
import os
import pathlib
import resource
import statistics
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE))
from proc_usage import cpu_seconds, rss_kib  # noqa: E402


def cpu_share(pid, seconds):
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) / seconds * 100


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/release")
    ap.add_argument("--doors", type=int, default=250)
    ap.add_argument("--keys", type=int, default=300)
    ap.add_argument("--idle-seconds", type=float, default=60)
    args = ap.parse_args()
    os.environ["NATTERBY_BIN"] = os.path.abspath(args.bin)
    # Hundreds of doors take more descriptors than a shell's default allows, here and in the
    # server that inherits it.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    from sysop_rig import Door, base_env
    from web_rig import Web, ws_connect

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="natterby-web-bench-"))
    web = Web(tmp)
    web.start()
    pid = web.proc.pid
    times = []
    for _ in range(10):
        start = time.perf_counter()
        assert web.login()[0].status == 303
        times.append(time.perf_counter() - start)
    print(f"login (form, argon2id, session): median {statistics.median(times) * 1000:.1f} ms")
    time.sleep(1)
    print(f"idle, no doors, no tabs, over {args.idle_seconds:.0f} s: "
          f"{cpu_share(pid, args.idle_seconds):.4f} % of a core")

    door = Door(base_env(web.sysop_dir), node=1)
    door.caller.wait_for(lambda: door.caller.shows("Please enter reason to page SysOp"))
    _, cookies = web.login()

    async def round_trips():
        ws = await ws_connect(web, cookies)
        while True:
            m = await asyncio.wait_for(ws.recv(), 20)
            if isinstance(m, str) and json.loads(m)["type"] == "overview" and json.loads(m)["doors"]:
                break
        await ws.send(json.dumps({"type": "open", "id": door.proc.pid}))
        sock = door.caller.sock
        sock.settimeout(5)
        samples = []
        for i in range(args.keys):
            ch = "abcdefgh"[i % 8]
            start = time.perf_counter()
            await ws.send(json.dumps({"type": "key", "code": ord(ch)}))
            got = b""
            while ch.encode() not in got:
                got += sock.recv(4096)  # the door echoes it to its caller
            samples.append(time.perf_counter() - start)
            if i % 60 == 59:  # keep within the reason's line
                for _ in range(60):
                    await ws.send(json.dumps({"type": "key", "code": 0x0E08}))
                while True:
                    try:
                        await asyncio.wait_for(ws.recv(), 0.2)
                    except asyncio.TimeoutError:
                        break
                sock.setblocking(False)
                try:
                    while sock.recv(65536):
                        pass
                except BlockingIOError:
                    pass
                sock.settimeout(5)
        await ws.close()
        return sorted(samples)

    s = asyncio.run(round_trips())
    print(f"key, WebSocket client to the caller's socket: median {statistics.median(s) * 1e6:.0f} µs, "
          f"p99 {s[int(len(s) * 0.99)] * 1e6:.0f} µs ({len(s)} keys)")
    door.stop()

    async def tabs(n, seconds, doors_wanted):
        wss = [await ws_connect(web, cookies) for _ in range(n)]
        end = time.monotonic() + 120
        seen = 0
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            try:
                m = json.loads(await asyncio.wait_for(wss[0].recv(), left))
            except asyncio.TimeoutError:
                break
            if m["type"] == "overview":
                seen = len(m["doors"])
                if seen >= doors_wanted:
                    break
        if seen < doors_wanted:
            print(f"  (the overview showed {seen} of {doors_wanted} doors)")
        await asyncio.sleep(2)
        before = cpu_seconds(pid)
        t0 = time.monotonic()

        async def drain(ws):
            try:
                while True:
                    await ws.recv()
            except Exception:
                pass
        tasks = [asyncio.create_task(drain(w)) for w in wss]
        await asyncio.sleep(seconds)
        share = (cpu_seconds(pid) - before) / (time.monotonic() - t0) * 100
        rss = rss_kib(pid)
        for t in tasks:
            t.cancel()
        for w in wss:
            await asyncio.wait_for(w.close(), 5)
        return share, rss

    share, rss = asyncio.run(tabs(10, 5, 0))
    print(f"10 tabs on the overview, no doors: RSS {rss / 1024:.1f} MiB")
    doors = []
    for i in range(args.doors):
        doors.append(Door(base_env(web.sysop_dir), node=100 + i))
    share, rss = asyncio.run(tabs(1, 10, args.doors))
    print(f"one tab watching {args.doors} idle doors: {share:.3f} % of a core, RSS {rss / 1024:.1f} MiB")
    for d in doors:
        d.stop()
    web.stop()


if __name__ == "__main__":
    main()
