"""NATTERBY started by hand with no arguments, in a terminal: the usage text stays on the
screen after the program has ended, and the exit code is 0."""

import os

import pexpect
import pyte
import pytest

BIN = os.environ.get("NATTERBY_BIN", os.path.join(os.path.dirname(__file__), "../../build"))
NATTERBY = os.path.join(BIN, "door", "natterby")


def run_in_terminal(args, env_extra=None):
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.update(env_extra or {})
    child = pexpect.spawn(NATTERBY, args, env=env, dimensions=(25, 80), timeout=20)
    output = child.read()  # to the end
    child.close()
    screen = pyte.Screen(80, 25)
    pyte.ByteStream(screen).feed(output)
    return child.exitstatus, screen.display, output


def test_usage_text_is_left_on_the_terminal_and_the_exit_code_is_zero():
    status, lines, _ = run_in_terminal([])
    assert status == 0
    # The rows side by side, as a long program path wraps them at the screen's edge.
    text = "".join(lines)
    assert "Usage: " in text
    assert " /S=PAGE.SND /F=C:\\PATH\\DOOR.SYS" in text
    assert "If your BBS can not generate a drop file use:" in text
    assert "/T=100      - Timeleft" in text
    assert "Use  /AUTO switch to have Natterby start in chat mode" in text
    # The path shown is the program's own, as the machine presents it.
    path = text.split("Usage: ", 1)[1].split(" /S=PAGE.SND", 1)[0]
    assert path.startswith("C:\\") and path.endswith("\\NATTERBY"), path


def test_a_bad_setting_is_one_line_and_exit_code_one():
    status, _, output = run_in_terminal([], {"NATTERBY_ROWS": "30"})
    assert status == 1
    assert output.strip() == b"natterby: NATTERBY_ROWS='30': expected 25, 43 or 50"
