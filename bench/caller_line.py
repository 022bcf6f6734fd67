#!/usr/bin/python3
"""How fast the sysop's paste in line chat reaches a TCP caller, and in how many system calls:
64 KiB pasted on the sysop's terminal, from the first byte typed to the last byte of its echo
at the caller, at /B=2400, /B=38400 and /B=115200 through the door's UART driver and through
the FOSSIL; beside it, in the same run, the same 64 KiB through a raw loopback socket. With
strace installed, the door's system calls during one paste (per KiB the caller received),
and its frames drawn on the sysop's terminal.

    bench/caller_line.py [--bin BUILD_DIR] [--runs 3] [--no-strace]
"""

import argparse
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PASTE_BYTES = 64 * 1024


def paste_text():
    """64 KiB of numbered lines, as a terminal pastes them, the last one a marker."""
    text = b""
    i = 0
    while len(text) < PASTE_BYTES - 100:
        text += f"{i:05d} the quick brown fox jumps over the lazy dog\r".encode()
        i += 1
    tail = b"@@END\r"
    text += b"x" * (PASTE_BYTES - len(text) - len(tail) - 1) + b"\r" + tail
    assert len(text) == PASTE_BYTES
    return text


def raw_socket_seconds(nbytes):
    """The same bytes through a loopback TCP connection: one sender, one reader."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    sender = socket.create_connection(listener.getsockname())
    reader, _ = listener.accept()
    listener.close()
    data = b"x" * nbytes
    started = time.monotonic()
    thread = threading.Thread(target=sender.sendall, args=(data,))
    thread.start()
    got = 0
    while got < nbytes:
        got += len(reader.recv(65536))
    took = time.monotonic() - started
    thread.join()
    sender.close()
    reader.close()
    return took


class Strace:
    """strace -c on the door while the paste goes: the calls by name, from attach to detach."""

    def __init__(self, pid, path):
        self.path = path
        self.proc = subprocess.Popen(["strace", "-c", "-f", "-q", "-o", path, "-p", str(pid)],
                                     stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # attached

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=10)
        calls = {}
        with open(self.path) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 5 and fields[-1] != "total" and fields[3].isdigit():
                    calls[fields[-1]] = int(fields[3])
        return calls


def one_paste(rig, paste, bps, fossil, trace_to=None):
    """Seconds from the first byte of the paste to the last of its echo at the caller, the
    bytes the caller received meanwhile, the door's calls (when traced) and its frames."""
    line = rig.CallerLine("tcp")
    env = rig.door_environment(line.com1, NATTERBY_FOSSIL=fossil)
    sysop = rig.SysopTerminal(["/P=1", f"/B={bps}", "/T=30", "/S=PAGE.SND"], env)
    try:
        caller = line.door_started()
        caller.wait_for(lambda: "Please enter reason to page SysOp" in caller.text())
        caller.type("Need a hand\r")
        caller.wait_for(lambda: "Paging Sysop" in caller.text())
        sysop.send(b"c")
        caller.wait_for(lambda: "Sysop at your services!" in caller.text())
        time.sleep(0.3)
        while caller.sock in select.select([caller.sock], [], [], 0.2)[0]:
            caller.pump()
        before = len(caller.raw)
        tracer = Strace(sysop.proc.pid, trace_to) if trace_to else None
        with sysop.lock:
            frames_before = sysop.raw.count(b"\x1b[?25")  # cursor shown or hidden: a frame
            drawn_before = len(sysop.raw)
        started = time.monotonic()
        sender = threading.Thread(target=sysop.send, args=(paste,))
        sender.start()
        # The caller's side only gathers bytes here; the screen is not fed meanwhile.
        caller_raw = bytearray()
        caller.sock.setblocking(True)
        caller.sock.settimeout(60)
        while b"@@END" not in caller_raw[-4096:]:
            data = caller.sock.recv(65536)
            if not data:
                raise RuntimeError("the caller's line closed")
            caller_raw += data
        took = time.monotonic() - started
        sender.join()
        calls = tracer.stop() if tracer else None
        with sysop.lock:
            drawn = len(sysop.raw) - drawn_before
        received = len(caller_raw)
        sysop.send(b"\x1b")  # leaves the chat; the door says goodbye
        sysop.exit_code(timeout=20)
        return took, received, calls, drawn
    finally:
        sysop.close()
        line.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.environ.get("NATTERBY_BIN", "build/release"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--speeds", default="2400,38400,115200")
    parser.add_argument("--no-strace", action="store_true")
    args = parser.parse_args()
    os.environ["NATTERBY_BIN"] = os.path.abspath(args.bin)
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
    import door_rig as rig  # noqa: E402
    if not os.access(rig.NATTERBY, os.X_OK):
        sys.exit(f"caller_line: {rig.NATTERBY} is not built")
    paste = paste_text()

    print(f"{rig.NATTERBY}: a 64 KiB paste in line chat to a TCP caller, {args.runs} runs each")
    raw = [raw_socket_seconds(PASTE_BYTES) for _ in range(args.runs)]
    print(f"  {'raw loopback socket, 64 KiB':<40} median {statistics.median(raw) * 1000:9.2f} ms")
    for bps in (int(b) for b in args.speeds.split(",")):
        for fossil, driver in (("no", "UART driver"), ("yes", "FOSSIL")):
            runs = [one_paste(rig, paste, bps, fossil) for _ in range(args.runs)]
            times = [r[0] for r in runs]
            median = statistics.median(times)
            nominal = PASTE_BYTES * 10 / bps
            print(f"  {f'/B={bps}, {driver}':<40} median {median * 1000:9.2f} ms   "
                  f"max {max(times) * 1000:9.2f} ms   {PASTE_BYTES / median / 1024:8.1f} KiB/s   "
                  f"(the nominal speed: {nominal:6.1f} s)")

    if args.no_strace or shutil.which("strace") is None:
        if not args.no_strace:
            print("strace is not installed: no system call figures (scripts/install-deps)")
        return
    print("system calls of the door during one paste (strace -c), per KiB the caller received:")
    with tempfile.TemporaryDirectory() as tmp:
        for fossil, driver in (("no", "UART driver"), ("yes", "FOSSIL")):
            _, received, calls, drawn = one_paste(rig, paste, 38400, fossil,
                                                  os.path.join(tmp, "calls"))
            kib = received / 1024
            total = sum(calls.values())
            top = sorted(calls.items(), key=lambda kv: -kv[1])[:6]
            sends = sum(calls.get(n, 0) for n in ("sendto", "send", "sendmsg"))
            print(f"  /B=38400, {driver}: {total / kib:.2f} calls per KiB ({total} calls, "
                  f"{kib:.0f} KiB); sends to the caller per 4 KiB {4 * sends / kib:.2f}; "
                  f"the sysop's terminal got {drawn / 1024:.0f} KiB")
            print("    " + ", ".join(f"{name} {count}" for name, count in top))


if __name__ == "__main__":
    main()
