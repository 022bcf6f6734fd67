"""The BBS ends a door with SIGHUP, SIGTERM and SIGINT: in every line mode, at the reason
prompt and in a chat, the door runs its exit hook and exit chain, gives the line and the
terminal their settings back and ends with 128 + the signal number, or with 3 (carrier lost)
for a hang-up of a caller on its stdio. SIGPIPE never ends it."""

import os
import signal
import subprocess
import time

import pytest

from door_rig import NATTERBY, SAMPLES, CallerLine, door_environment

PLACES = {
    "reason prompt": ([], "Please enter reason to page SysOp"),
    "chat": (["/AUTO"], "[THE SYSOP]"),
}


def expected_code(mode, signo):
    if signo == signal.SIGHUP and mode.startswith("stdio"):
        return 3
    return 128 + signo


@pytest.mark.parametrize("signo", [signal.SIGHUP, signal.SIGTERM, signal.SIGINT],
                         ids=["SIGHUP", "SIGTERM", "SIGINT"])
@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("mode", CallerLine.MODES)
def test_a_signal_ends_the_door_cleanly(mode, place, signo):
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    extra_args, shown = PLACES[place]
    line = CallerLine(mode)
    env = door_environment(line.com1, NATTERBY_CONSOLE="headless", NATTERBY_FOSSIL="no")
    door = subprocess.Popen([NATTERBY, "/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"] + extra_args,
                            cwd=SAMPLES, env=env, stderr=subprocess.PIPE, pass_fds=line.pass_fds,
                            **line.stdio)
    try:
        caller = line.door_started()
        caller.wait_for(lambda: shown in caller.text())
        door.send_signal(signal.SIGPIPE)
        time.sleep(0.3)
        assert door.poll() is None, "SIGPIPE ended the door"
        sent = time.monotonic()
        door.send_signal(signo)
        code = door.wait(timeout=20)
        took = time.monotonic() - sent
        last_screen = door.stderr.read().decode("utf-8", "replace")
        settings_after = line.pty_settings() if mode == "stdio-pty" else None
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
        line.close()
    assert code == expected_code(mode, signo)
    assert took < 5, f"the door took {took:.1f} s to end"
    # The exit hook blanked the two bottom rows, the status bar with them.
    assert "(F1 = help)" not in last_screen
    assert shown.split()[0] in last_screen
    if mode == "stdio-pty":
        assert settings_after == line.settings_before
