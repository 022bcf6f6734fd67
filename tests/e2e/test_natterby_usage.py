"""NATTERBY started by hand with no arguments, in a terminal: the usage text stays on the
screen after the program has ended, and the exit code is 0."""

import os
import subprocess

import pexpect
import pyte
import pytest

import terminal_screen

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


def test_usage_in_a_terminal_leaves_the_machines_screen_without_setting_the_terminal_up(tmp_path):
    """A run that ends before it needs its console loads no curses library and never enters the
    alternate screen, yet leaves the machine's screen on the terminal as a set-up console does:
    each row at its place, in its colours, the cursor under the text, the terminal's earlier
    lines scrolled away and its modes as they were."""
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    # The machine's screen, as the headless console prints its text.
    headless = subprocess.run([NATTERBY], stdin=subprocess.DEVNULL, capture_output=True,
                              env=env, start_new_session=True, timeout=20, check=True)
    machine_rows = (headless.stdout + headless.stderr).decode().split("\n")

    loads = tmp_path / "loads"
    script = 'stty -g; echo "earlier text"; "$0"; echo; echo "@@AFTER"; stty -g'
    child = pexpect.spawn("/bin/sh", ["-c", script, NATTERBY], dimensions=(25, 80), timeout=20,
                          env=dict(env, LD_DEBUG="files", LD_DEBUG_OUTPUT=str(loads)))
    raw = child.read()
    child.close()
    stty_before = raw.split(b"\r\n", 1)[0].strip()
    ran, after = raw.rsplit(b"\r\n@@AFTER", 1)
    assert after.split(b"\r\n")[1].strip() == stty_before

    screen = terminal_screen.ColourScreen(80, 25)
    terminal_screen.Stream(screen).feed(ran)
    rows = [line.rstrip() for line in screen.display]
    assert rows == (machine_rows + [""] * 25)[:25]
    last = max(r for r, line in enumerate(rows) if line)
    assert (screen.cursor.y, screen.cursor.x) == (last + 1, 0)
    drop_file_row = rows.index("If your BBS can not generate a drop file use:")
    assert screen.buffer[drop_file_row][0].fg == "brightbrown"
    assert screen.buffer[drop_file_row + 1][0].fg == "default"

    assert b"\x1b[?1049h" not in ran
    loaded = "".join(p.read_text() for p in tmp_path.glob("loads.*"))
    assert "libtinfo.so.6" in loaded
    assert "libncursesw" not in loaded
