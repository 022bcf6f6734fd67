"""Console control events under Wine, as the POSIX signals are on Linux: Ctrl-C typed on the
sysop's console in a terminal (tmux) is the sysop's Ctrl-Break (255); an event another
program on the door's console sends (tests/windows/helpers/console_event.cpp, through
GenerateConsoleCtrlEvent) ends a headless door as SIGINT does (130)."""

import os
import shutil
import subprocess

import pytest

from wine_rig import SAMPLES, WINE, call_tcp, exe, free_port, wait_for, wine_env, windows_path

# The helper's exit code when Windows (here Wine) refuses to send the event.
CANNOT = 99


class Tmux:
    """A terminal of the test's own: one tmux server, one window of 80 x 25."""

    def __init__(self, tmp_path, script):
        self.server = f"natterby-wine-{os.getpid()}-{id(self)}"
        self.rc_file = tmp_path / "rc"
        subprocess.run(["tmux", "-L", self.server, "new-session", "-d", "-x", "80", "-y", "25",
                        f"{script}; echo $? > {self.rc_file}; sleep 60"], check=True)

    def screen(self):
        return subprocess.run(["tmux", "-L", self.server, "capture-pane", "-p"],
                              capture_output=True, text=True).stdout

    def keys(self, *k):
        subprocess.run(["tmux", "-L", self.server, "send-keys", *k], check=True)

    def exit_code(self, timeout):
        wait_for(lambda: self.rc_file.exists() and self.rc_file.read_text().strip() != "",
                 timeout, self.screen)
        return int(self.rc_file.read_text())

    def close(self):
        subprocess.run(["tmux", "-L", self.server, "kill-server"], check=False)


def shell_command(env, *argv):
    settings = " ".join(f"{k}='{v}'" for k, v in env.items()
                        if k.startswith(("WINE", "NATTERBY", "RA")))
    return f"cd {SAMPLES} && env {settings} " + " ".join(f"'{a}'" for a in argv)


@pytest.fixture
def tmux_needed():
    if shutil.which("tmux") is None:
        pytest.skip("tmux is not installed")


def test_ctrl_c_on_the_sysops_console_is_the_sysops_ctrl_break(tmp_path, tmux_needed):
    env = wine_env(RA=".", NATTERBY_SPEAKER="none")
    term = Tmux(tmp_path, shell_command(env, WINE, exe("door", "natterby.exe"), "/L", "/T=30",
                                        "/S=PAGE.SND"))
    try:
        wait_for(lambda: "Please enter reason to page SysOp" in term.screen(), 60, term.screen)
        term.keys("C-c")
        assert term.exit_code(30) == 255
    finally:
        term.close()


@pytest.mark.parametrize("event", ["c", "break"])
def test_a_console_event_from_another_program_ends_a_headless_door(tmp_path, tmux_needed, event):
    port = free_port()
    ready = tmp_path / "ready"
    env = wine_env(RA=".", NATTERBY_COM1=f"tcp-listen:{port},raw", NATTERBY_CONSOLE="headless",
                   NATTERBY_SPEAKER="none")
    errors = tmp_path / "stderr"
    term = Tmux(tmp_path, shell_command(env, WINE, exe("tests", "console_event.exe"),
                                        windows_path(ready), event,
                                        windows_path(exe("door", "natterby.exe")), "/P=1",
                                        "/T=30", "/S=PAGE.SND") + f" 2>{errors}")
    try:
        caller = call_tcp(port, 60)
        caller.wait_for(b"Please enter reason to page SysOp", 60)
        ready.touch()
        code = term.exit_code(30)
        if code == CANNOT and event == "break":
            # Wine 8 sends a console's processes Ctrl-C only; Windows sends Ctrl-Break too.
            assert "GenerateConsoleCtrlEvent failed" in errors.read_text()
            pytest.skip("Wine does not send CTRL_BREAK_EVENT: " + errors.read_text().strip())
        assert code == 130, errors.read_text()
    finally:
        term.close()
