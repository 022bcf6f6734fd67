"""natterby-web and the doors, end to end: a door started as a BBS starts it shows in a
browser tab's overview, then its page and reason; the tab opens the node and gets the door's
screen frames, answers, and its typing reaches the caller; F3 is dropped unless the shell is
switched on, and then the shell starts for that tab; F10 ends the door and the tab is told
how. The audit log has the opening, the answer and the keys."""

import asyncio
import json
import os
import time

import pytest

from sysop_rig import NATTERBY, Door, base_env
from web_rig import WEB, Web, next_json, ws_connect


def key(ch):
    return ord(ch)  # the character low, no scan code: as the door takes typed text


async def pump_until(caller, condition, seconds=20.0):
    end = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < end, "the caller's screen:\n" + caller.text()
        caller.pump()
        await asyncio.sleep(0.01)


async def overview_until(ws, caller, condition, seconds=20.0):
    end = time.monotonic() + seconds
    while True:
        assert time.monotonic() < end, "no such overview"
        caller.pump()
        try:
            data = await asyncio.wait_for(ws.recv(), 0.1)
        except asyncio.TimeoutError:
            continue
        if isinstance(data, str):
            m = json.loads(data)
            if m["type"] == "overview":
                door = next((d for d in m["doors"] if d["node"] == 3), None)
                if door and condition(door):
                    return door


@pytest.fixture
def setup(tmp_path):
    if not (os.access(WEB, os.X_OK) and os.access(NATTERBY, os.X_OK)):
        pytest.skip("natterby or natterby-web not built")
    made = []

    def make(shell):
        web = Web(tmp_path, env={"NATTERBY_WEB_SHELL": "on" if shell else "off"})
        door = Door(base_env(web.sysop_dir), node=3)
        made.append((web, door))
        door.caller.wait_for(lambda: door.caller.shows("Please enter reason to page SysOp"))
        web.start()
        return web, door

    yield make
    for web, door in made:
        door.stop()
        web.stop()


def test_a_tab_sees_the_page_opens_the_node_answers_and_chats(setup):
    web, door = setup(shell=False)
    caller = door.caller
    _, cookies = web.login()

    async def scenario():
        ws = await ws_connect(web, cookies)
        row = await overview_until(ws, caller, lambda d: d["phase"] == "reason_prompt")
        assert row["user"] == "Ann Lee" and row["id"] == door.proc.pid
        caller.type("Need a hand\r")
        row = await overview_until(ws, caller, lambda d: d["phase"] == "paging")
        assert row["reason"] == "Need a hand"
        await ws.send(json.dumps({"type": "open", "id": row["id"]}))
        await next_json(ws, "opened")
        # The door's whole screen comes first, as the door sends it.
        while True:
            frame = await asyncio.wait_for(ws.recv(), 20)
            if isinstance(frame, bytes) and frame[0] == 0x03:
                break
        columns, rows = frame[1], frame[2]
        assert (columns, rows) == (80, 25) and len(frame) == 1 + 7 + columns * rows * 2
        # F3 is dropped: the shell is off.
        await ws.send(json.dumps({"type": "shell"}))
        assert (await next_json(ws, "refused"))["what"] == "shell"
        await ws.send(json.dumps({"type": "answer", "chat": "split"}))
        await next_json(ws, "status", where=lambda m: m["door"]["phase"] == "split_chat")
        for ch in "hello":
            await ws.send(json.dumps({"type": "key", "code": key(ch)}))
        await pump_until(caller, lambda: caller.shows("hello"))
        await ws.send(json.dumps({"type": "end"}))
        closed = await next_json(ws, "closed")
        assert closed["door"]["exit_code"] is not None
        await ws.close()

    asyncio.run(scenario())
    log = web.audit()
    for event in (" open door", " answer door", " refused F3", " F10 door"):
        assert event in log, log


def test_with_the_shell_switched_on_f3_starts_it_for_the_tab(setup):
    web, door = setup(shell=True)
    caller = door.caller
    _, cookies = web.login()

    async def scenario():
        ws = await ws_connect(web, cookies)
        row = await overview_until(ws, caller, lambda d: d["phase"] == "reason_prompt")
        await ws.send(json.dumps({"type": "open", "id": row["id"]}))
        await next_json(ws, "opened")
        await ws.send(json.dumps({"type": "shell"}))
        await next_json(ws, "shell_start")
        await ws.send(json.dumps({"type": "shell_input", "data": "echo web-$((6*7))\r"}))
        seen = b""
        end = time.monotonic() + 20
        while b"web-42" not in seen:
            assert time.monotonic() < end, seen
            data = await asyncio.wait_for(ws.recv(), 20)
            if isinstance(data, bytes) and data[0] == 0x11:
                seen += data[1:]
        await ws.send(json.dumps({"type": "shell_input", "data": "exit\r"}))
        await next_json(ws, "shell_end")
        await ws.close()

    asyncio.run(scenario())
    assert " F3 door" in web.audit()
