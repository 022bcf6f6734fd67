"""A caller who is slow to read loses nothing the sysop types, and a stalled caller never
holds the node: the door waits for the caller rather than queueing without bound, and the
sysop's F10 still ends the door while the caller takes nothing."""

import os
import re
import signal
import time

import pytest

from door_rig import (F10, NATTERBY, CallerLine, SysopTerminal, door_environment,
                      lines_missing_or_out_of_order)

LINES = [f"{i:05d} the quick brown fox jumps over the lazy dog" for i in range(2786)]
PASTE = "".join(line + "\r" for line in LINES).encode()  # about 128 KB, as a terminal pastes
CHAT_KEY = {"line": b"c", "split": b"s"}
CHAT_SHOWN = {"line": "Sysop at your services!", "split": "[THE SYSOP]"}
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
CLOCK = re.compile(r"\d\d:\d\d[ap]m")  # the split chat's clock, redrawn as the minute turns


def start(mode, fossil, bps):
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    line = CallerLine(mode, receive_buffer=4096, door_send_buffer=4096)
    env = door_environment(line.com1, NATTERBY_FOSSIL=fossil)
    sysop = SysopTerminal(["/P=1", f"/B={bps}", "/T=30", "/S=PAGE.SND"], env, line.pass_fds)
    return line, sysop


def into_chat(line, sysop, chat):
    caller = line.door_started()
    caller.wait_for(lambda: "Please enter reason to page SysOp" in caller.text())
    caller.type("Need a hand\r")
    caller.wait_for(lambda: "Paging Sysop" in caller.text())
    sysop.send(CHAT_KEY[chat])
    caller.wait_for(lambda: CHAT_SHOWN[chat] in caller.text())
    return caller


def last_line_shown(sysop):
    numbers = [int(n) for n in re.findall(r"(\d{5}) the quick", sysop.text())]
    return max(numbers, default=-1)


def wait_until_held(sysop, timeout=60.0):
    """The echo of the paste stands still before its end: the door waits for the caller. The
    highest line seen counts, as the door may be held just after it blanked the sysop's window."""
    end = time.monotonic() + timeout
    highest, size, since = -1, -1, time.monotonic()
    while time.monotonic() < end:
        highest = max(highest, last_line_shown(sysop))
        sysop.catch_up()
        drawn = len(sysop.raw)
        if drawn != size:
            size, since = drawn, time.monotonic()
        elif 0 <= highest < len(LINES) - 1 and time.monotonic() - since >= 2:
            return highest
        time.sleep(0.25)
    raise AssertionError(f"the door did not wait for its caller (line {highest} shown)")


def in_order(text, lines):
    """The lines missing from text or out of their order; the split chat's clock left out."""
    return lines_missing_or_out_of_order(CLOCK.sub("", ANSI.sub("", text)), lines)


# On a socket the BBS handed over with small buffers, so that what the door itself holds for
# the caller shows. The split chat sends several bytes for each key, enough to reach the
# door's bound within the 10 s even in a sanitizer build; the line chat's echo may not be.
@pytest.mark.parametrize("chat,reaches_bound", [("line", False), ("split", True)])
def test_a_caller_who_stops_reading_gets_every_line_of_a_paste(chat, reaches_bound):
    line, sysop = start("fd", "yes", 38400)
    try:
        caller = into_chat(line, sysop, chat)
        seen_before = len(caller.raw)
        # The caller stops reading for 10 s; the sysop pastes, then leaves the chat with Esc.
        sysop.send(PASTE + b"\x1b")
        stalled = time.monotonic()
        if reaches_bound:
            # What the door holds for a stalled caller stays bounded: the echo stands still
            # before the end of the paste.
            wait_until_held(sysop, timeout=9)
        time.sleep(max(0.0, 10 - (time.monotonic() - stalled)))
        caller.wait_bytes(b"Returning to BBS..", 240, since=seen_before)
        assert sysop.exit_code(timeout=30) == 0
        assert in_order(caller.raw[seen_before:].decode("cp437"), LINES) == []
    finally:
        sysop.close()
        line.close()


@pytest.mark.parametrize("then", ["drain", "SIGTERM"])
def test_f10_ends_the_door_while_a_stalled_caller_holds_a_paste(then):
    line, sysop = start("fd", "yes", 38400)
    try:
        into_chat(line, sysop, "line")
        sysop.send(PASTE)  # the caller reads nothing from here on
        wait_until_held(sysop)
        sysop.send(F10)
        pressed = time.monotonic()
        # The terminal is given back once the exit hook and the exit chain have run.
        sysop.wait_bytes(b"\x1b[?1049l", 5)
        if then == "drain":
            # What is queued gets the usual few seconds at the end, then the door is gone.
            assert sysop.exit_code(timeout=20) == 0
        else:
            # A signal cuts that drain short.
            os.kill(sysop.proc.pid, signal.SIGTERM)
            assert sysop.exit_code(timeout=4) == 128 + signal.SIGTERM
        assert time.monotonic() - pressed < 25
    finally:
        sysop.close()
        line.close()
