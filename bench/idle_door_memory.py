#!/usr/bin/python3
"""Where an idle door's own memory goes: one NATTERBY with its caller at the reason prompt
beside one trivial C program that sleeps, each mapping's private dirty pages in KiB.

    bench/idle_door_memory.py [--bin BUILD_DIR]

With many doors their shared pages count for little, so these pages are the door's cost (what
bench/idle_doors.py measures as PSS). Also shown: the pages of the machine's memory the door
has written (by real-mode address) and how deep its stack went from where main's started.
"""

import argparse
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from idle_doors import SLEEPER_C, spawn_with_fd3, start_doors, stop, wait_for_prompts  # noqa: E402

PAGE = 4096
MACHINE_BYTES = (0x10FFF0 + PAGE - 1) // PAGE * PAGE


def mappings(pid):
    """(start, end, perms, name, private dirty KiB) for each mapping."""
    rows = []
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                start, end = (int(x, 16) for x in fields[0].split("-"))
                rows.append([start, end, fields[1], fields[5] if len(fields) > 5 else "", 0])
            elif fields[0] == "Private_Dirty:":
                rows[-1][4] = int(fields[1])
    return rows


def present_pages(pid, start, end):
    with open(f"/proc/{pid}/pagemap", "rb") as f:
        f.seek(start // PAGE * 8)
        data = f.read((end - start) // PAGE * 8)
    return [start + i * PAGE for i in range(len(data) // 8)
            if struct.unpack_from("Q", data, i * 8)[0] >> 63]


def deepest_stack_write(pid, stack_start, stack_end):
    """KiB from the start of main's stack down to the lowest byte ever written."""
    low = min(present_pages(pid, stack_start, stack_end))
    with open(f"/proc/{pid}/stat") as f:
        start_of_stack = int(f.read().rsplit(")", 1)[1].split()[25])
    with open(f"/proc/{pid}/mem", "rb") as f:
        f.seek(low)
        data = f.read(PAGE)
    first = next((i for i, b in enumerate(data) if b), PAGE)
    return (start_of_stack - (low + first)) / 1024


def breakdown(pid, program):
    groups = {}
    machine_pages = []
    depth = None
    for start, end, perms, name, dirty in mappings(pid):
        base = os.path.basename(name)
        if name == program:
            key = "program " + ("read-only (headers, relocated data)" if perms == "r--p" else
                                "data" if perms == "rw-p" else "text")
        elif base.startswith("libc.so") or base.startswith("ld-linux") or base.startswith("lib"):
            key = base.split(".so")[0]
        elif name == "[stack]":
            key = "stack"
            depth = deepest_stack_write(pid, start, end)
        elif name == "[heap]":
            key = "heap"
        elif name == "" and end - start >= MACHINE_BYTES:
            key = "anonymous: the machine's memory, thread storage"
            machine_pages = [p - start for p in present_pages(pid, start, start + MACHINE_BYTES)]
        else:
            key = "other " + (name or "anonymous (libc's and ld.so's own)")
        groups[key] = groups.get(key, 0) + dirty
    return groups, machine_pages, depth


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.environ.get("NATTERBY_BIN", "build/release"))
    args = parser.parse_args()
    natterby = os.path.abspath(os.path.join(args.bin, "door", "natterby"))
    if not os.access(natterby, os.X_OK):
        sys.exit(f"idle_door_memory: {natterby} is not built")

    with tempfile.TemporaryDirectory() as tmp:
        sleeper = os.path.join(tmp, "sleeper")
        with open(sleeper + ".c", "w") as f:
            f.write(SLEEPER_C)
        subprocess.run(["cc", "-O2", "-o", sleeper, sleeper + ".c"], check=True)
        a, b = socket.socketpair()
        c_pid = spawn_with_fd3([sleeper], a.fileno())
        a.close()
        doors = start_doors(natterby, 1)
        try:
            ready = wait_for_prompts(doors)
            time.sleep(1.5)
            door_groups, machine_pages, door_depth = breakdown(doors[0][0], natterby)
            c_groups, _, c_depth = breakdown(c_pid, sleeper)
        finally:
            stop([doors[0][0], c_pid])
            b.close()
            doors[0][1].close()
    if not ready:
        sys.exit("idle_door_memory: the door did not reach the reason prompt")

    print("private dirty KiB          NATTERBY  trivial C")
    for key in sorted(set(door_groups) | set(c_groups)):
        d, c = door_groups.get(key, 0), c_groups.get(key, 0)
        if d or c:
            print(f"  {key:<48} {d:5d} {c:5d}")
    print(f"  {'total':<48} {sum(door_groups.values()):5d} {sum(c_groups.values()):5d}")
    print("machine memory written: " + ", ".join(f"{p // 16:04X}:0000" for p in machine_pages)
          + f" ({len(machine_pages) * 4} KiB)")
    print(f"stack: deepest write {door_depth:.1f} KiB below the start of main's stack "
          f"(trivial C: {c_depth:.1f} KiB)")


if __name__ == "__main__":
    main()
