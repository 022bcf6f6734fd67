"""A signal while the sysop's shell runs (F3, a terminal console, the caller on a TCP line or a
socket the BBS handed over): the door passes it to the shell's process group, waits for the
shell a short while, and ends as on any signal; the terminal is as it was, the shell is gone
and no dump of the screen is left."""

import os
import re
import shutil
import signal
import time

import pytest

from door_rig import F3, NATTERBY, SAMPLES, CallerLine, SysopTerminal, door_environment

DUMP_NAME = re.compile(r"^[0-9A-F]{8}$")


@pytest.mark.parametrize("signo", [signal.SIGHUP, signal.SIGTERM, signal.SIGINT],
                         ids=["SIGHUP", "SIGTERM", "SIGINT"])
@pytest.mark.parametrize("mode", ["tcp", "fd"])
def test_a_signal_during_the_shell_ends_the_shell_and_the_door(tmp_path, mode, signo):
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    for name in ("CONFIG.RA", "PAGE.SND"):
        shutil.copy(os.path.join(SAMPLES, name), tmp_path)
    shell = tmp_path / "SHELL.SH"
    shell.write_text("#!/bin/sh\necho $$ > shell.pid\nsleep 60\n")
    shell.chmod(0o755)
    line = CallerLine(mode)
    env = door_environment(line.com1, NATTERBY_FOSSIL="yes", NATTERBY_DRIVE_D=str(tmp_path),
                           COMSPEC="D:\\SHELL.SH")
    sysop = SysopTerminal(["/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"], env, line.pass_fds,
                          cwd=tmp_path, stty=True)
    try:
        door = sysop.door_pid()
        caller = line.door_started()
        caller.wait_for(lambda: "Please enter reason to page SysOp" in caller.text())
        sysop.send(F3)
        pid_file = tmp_path / "shell.pid"
        sysop.wait_for(lambda: pid_file.exists() and pid_file.read_text().strip())
        shell_pid = int(pid_file.read_text())
        assert [p for p in os.listdir(tmp_path) if DUMP_NAME.match(p)]  # the screen's dump
        sent = time.monotonic()
        os.kill(door, signo)
        code, before, after = sysop.settings_around(timeout=20)
        took = time.monotonic() - sent
    finally:
        sysop.close()
        line.close()
    assert code == 128 + signo
    assert took < 10, f"the door took {took:.1f} s to end"
    with pytest.raises(ProcessLookupError):
        os.kill(shell_pid, 0)
    assert after == before
    assert not [p for p in os.listdir(tmp_path) if DUMP_NAME.match(p)]
