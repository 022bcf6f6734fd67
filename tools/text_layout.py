#!/usr/bin/python3
"""Writes the list of code sections that keeps NATTERBY's start-up code together.

    tools/text_layout.py [BUILD_DIR] [-o door/natterby_layout.ld]

The kernel maps a program's code in blocks of 64 KiB around each page it runs, so code a run
needs, scattered over the whole program, makes every block resident. This runs a release
NATTERBY under callgrind (valgrind) in the runs a door makes most - the usage text without and
with a terminal, a door on a socket waiting at the reason prompt, a whole local call - and lists
the code sections those runs execute, the usage text's first. The link (cmake/text_layout.cmake)
puts them at the start of the program's code in that order. Sections the list names that a later
build no longer has are simply not found, so an old list only costs memory, never correctness;
run this again after large changes.
"""

import argparse
import bisect
import fcntl
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SAMPLES = os.path.join(ROOT, "samples")
# Generous: under callgrind the door runs some fifty times slower.
SLOW = 40.0


def callgrind(out_file):
    return ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", "--dump-instr=no",
            "--compress-strings=no", "--compress-pos=no", "--demangle=no", "-q"]


def drain(fd, seconds):
    end = time.monotonic() + seconds
    seen = b""
    while (left := end - time.monotonic()) > 0:
        if select.select([fd], [], [], left)[0]:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            seen += data
    return seen


def wait_for(fd, text, seconds):
    end = time.monotonic() + seconds
    seen = b""
    while text not in seen and time.monotonic() < end:
        seen += drain(fd, 0.2)
    if text not in seen:
        raise RuntimeError(f"no {text!r} within {seconds} s")


def in_terminal(command, env, keys, folder=SAMPLES):
    """Runs command in a pseudo-terminal of 80x25; keys() then talks to it through the fd."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execvpe(command[0], command, env)
    fcntl_winsize(fd)
    try:
        keys(fd)
        end = time.monotonic() + 10 * SLOW
        while time.monotonic() < end:
            drain(fd, 0.2)
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done:
                return
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        raise RuntimeError(f"{command[-1]} did not end")
    finally:
        os.close(fd)


def fcntl_winsize(fd):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))


def without_speaker_setting(env):
    """The usage text is timed and measured as a sysop starts it: with the default speaker."""
    return {k: v for k, v in env.items() if k != "NATTERBY_SPEAKER"}


def usage_headless(prefix, natterby, env):
    subprocess.run(prefix + [natterby], env=without_speaker_setting(env), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                   check=True, cwd=ROOT)


def usage_in_terminal(prefix, natterby, env):
    in_terminal(prefix + [natterby], dict(without_speaker_setting(env), TERM="xterm-256color"),
                lambda fd: None, ROOT)


def door_at_reason_prompt(prefix, natterby, env):
    door_end, caller_end = socket.socketpair()
    devnull = os.open(os.devnull, os.O_RDWR)
    command = prefix + [natterby, "/P=1", "/B=38400", "/T=30", "/N=1", "/U=Idle Caller",
                        "/S=PAGE.SND"]
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1),
               (os.POSIX_SPAWN_DUP2, devnull, 2), (os.POSIX_SPAWN_DUP2, door_end.fileno(), 3)]
    here = os.getcwd()
    os.chdir(SAMPLES)
    try:
        pid = os.posix_spawnp(command[0], command,
                              dict(env, NATTERBY_COM1="fd:3,raw", NATTERBY_CONSOLE="headless"),
                              file_actions=actions, setsid=True)
    finally:
        os.chdir(here)
    door_end.close()
    os.close(devnull)
    wait_for(caller_end.fileno(), b"reason", SLOW)
    drain(caller_end.fileno(), 2.0)
    os.kill(pid, signal.SIGTERM)
    os.waitpid(pid, 0)
    caller_end.close()


def local_call(prefix, natterby, env):
    def keys(fd):
        wait_for(fd, b"reason", SLOW)
        for key in b"Need a hand\r":
            os.write(fd, bytes([key]))
            drain(fd, 0.1)
        drain(fd, 8.0)      # the page starts
        os.write(fd, b"s")  # the sysop answers: split-screen chat
        drain(fd, 4.0)
        for key in b"Hello there, caller":
            os.write(fd, bytes([key]))
            drain(fd, 0.1)
        os.write(fd, b"\x1b")

    in_terminal(prefix + [natterby, "/L", "/T=30", "/S=PAGE.SND"],
                dict(env, TERM="xterm-256color", NATTERBY_CONSOLE="terminal"), keys)


# The shortest run first: the code it needs comes first and lies in the fewest blocks.
RUNS = [("the usage text", usage_headless),
        ("the usage text in a terminal", usage_in_terminal),
        ("a door at the reason prompt", door_at_reason_prompt),
        ("a whole local call", local_call)]


def executed_functions(profile, program):
    """Symbol names of the functions callgrind saw run in the program's own image."""
    names, image = [], None
    with open(profile, errors="replace") as f:
        for line in f:
            if line.startswith("ob="):
                image = line[3:].strip()
            elif line.startswith("fn=") and image and os.path.basename(image) == program:
                names.append(line[3:].strip())
    return names


def input_sections(map_file):
    """(start, end, section, object) of every input code section in a GNU ld map."""
    rows, pending, started = [], None, False
    with open(map_file) as f:
        for line in f:
            if line.startswith("Linker script and memory map"):
                started = True
                continue
            if not started:
                continue
            m = re.match(r"^ (\.text\S*|\.init|\.fini)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)",
                         line)
            if m:
                pending = None
                start, size = int(m.group(2), 16), int(m.group(3), 16)
                rows.append((start, start + size, m.group(1), m.group(4)))
                continue
            m = re.match(r"^ (\.text\S*)$", line.rstrip())
            if m:
                pending = m.group(1)
                continue
            if pending:
                m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)", line)
                if m:
                    start, size = int(m.group(1), 16), int(m.group(2), 16)
                    rows.append((start, start + size, pending, m.group(3)))
                pending = None
    rows = sorted(r for r in rows if r[1] > r[0])
    return rows


def pattern_for(section, obj):
    """The input-section pattern that names this section and no unrelated one."""
    if section != ".text":
        return f"*({section})"
    # Objects built without a section per function: the whole object's code.
    m = re.match(r"(.*)\((.*)\)$", obj)
    if m:
        return f"*{os.path.basename(m.group(1))}:{m.group(2)}(.text)"
    return f"*{os.path.basename(obj)}(.text)"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("-o", "--output", default=os.path.join(ROOT, "door", "natterby_layout.ld"))
    args = parser.parse_args()
    natterby = os.path.abspath(os.path.join(args.build, "door", "natterby"))
    map_file = natterby + ".map"
    for needed in (natterby, map_file):
        if not os.path.exists(needed):
            sys.exit(f"text_layout: {needed} is missing: build the release preset first")

    env = dict(os.environ, RA=".", NATTERBY_SPEAKER="none", LANG="C.UTF-8")
    env.pop("NATTERBY_CONSOLE", None)
    ordered = []
    with tempfile.TemporaryDirectory() as tmp:
        for label, run in RUNS:
            profile = os.path.join(tmp, "callgrind.out")
            print(f"text_layout: {label} ...", file=sys.stderr)
            run(callgrind(profile), natterby, env)
            ordered.append(executed_functions(profile, os.path.basename(natterby)))
            print(f"text_layout: {len(ordered[-1])} functions ran", file=sys.stderr)
            if len(ordered[-1]) < 100:
                # callgrind names no function in code it cannot place in the image's sections.
                sys.exit(f"text_layout: too few functions seen in {label}; list left as it was")

    sections = input_sections(map_file)
    starts = [s[0] for s in sections]
    address = {}
    nm = subprocess.run(["nm", "--defined-only", natterby], capture_output=True, text=True,
                        check=True).stdout
    for line in nm.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tTwW":
            address.setdefault(fields[2], int(fields[0], 16))

    # A section goes with the first run that needs it. The C start-up code runs in every run
    # but callgrind reports it under no function of the image. A function's rarely run part
    # (error paths, the usage text before the exit) goes beside it: which runs reach it
    # depends on the folder and settings the run has.
    placed = ["*Scrt1.o(.text)", "*crtbeginS.o(.text)"]
    names_in_map = {section for _, _, section, _ in sections}
    for names in ordered:
        # In name order within a run, so that the list changes only where the code did.
        for name in sorted(set(names)):
            at = address.get(name)
            if at is None:
                continue
            i = bisect.bisect_right(starts, at) - 1
            if i < 0 or at >= sections[i][1] or sections[i][2] in (".init", ".fini"):
                continue
            section = sections[i][2]
            if section.startswith(".text.unlikely."):
                section = ".text." + section[len(".text.unlikely."):]
            for part in (section, ".text.unlikely." + section[len(".text."):]):
                if part not in names_in_map and part != sections[i][2]:
                    continue
                pattern = pattern_for(part, sections[i][3])
                if pattern not in placed:
                    placed.append(pattern)

    with open(args.output, "w") as out:
        out.write("/* Written by tools/text_layout.py: the code sections NATTERBY's common runs "
                  "execute,\n   the usage text's first. */\n")
        for pattern in placed:
            out.write(f"{pattern}\n")
    print(f"text_layout: {len(placed)} sections written to {args.output}", file=sys.stderr)


if __name__ == "__main__":
    main()
