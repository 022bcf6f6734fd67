"""The sysop's terminal as a PC screen: what the programs leave on it when they hand it to the
command interpreter or end, and a terminal too small for the screen. The programs run from a
shell in a pseudo-terminal, read back through pyte."""

import os
import shutil
import signal
import time

import pexpect
import pytest

from session import ChildSession

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
PROGRAMS = {
    "natterby": os.path.abspath(os.path.join(BIN, "door", "natterby")),
    "pagedeck": os.path.abspath(os.path.join(BIN, "pagedeck", "pagedeck")),
    "!chirp": os.path.abspath(os.path.join(BIN, "chirp", "!chirp")),
}
F3 = b"\x1b[13~"
F10 = b"\x1b[21~"


class Terminal(ChildSession):
    """A shell running command in a terminal of rows x cols, with the programs' paths in
    $NATTERBY, $PAGEDECK and $CHIRP."""

    def __init__(self, command, cwd, rows=25, cols=80, **extra):
        for path in PROGRAMS.values():
            if not os.access(path, os.X_OK):
                pytest.skip(f"{path} not built")
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8", RA=".",
                   NATTERBY_SPEAKER="none", NATTERBY=PROGRAMS["natterby"],
                   PAGEDECK=PROGRAMS["pagedeck"], CHIRP=PROGRAMS["!chirp"])
        env.update(extra)
        # bash, as dash ends its script at the interrupt that Ctrl-C sends the whole job.
        super().__init__(pexpect.spawn("/bin/bash", ["--norc", "--noprofile", "-c", command],
                                       env=env, cwd=str(cwd), dimensions=(rows, cols)),
                         columns=cols, rows=rows)

    def wait_for(self, condition, seconds=15.0, what=None):
        super().wait_for(condition, seconds, what)

    def text(self):
        return "\n".join(f"{i + 1:2d}|{line.rstrip()}" for i, line in enumerate(self.screen.display))

    def run_to_end(self):
        self.wait_for(lambda: self.closed, 30, "the end of the shell's output")

    def resize(self, rows, cols):
        self.child.setwinsize(rows, cols)
        self.screen.resize(rows, cols)

    def close(self):
        self.child.close(force=True)


@pytest.fixture
def terminals():
    made = []

    def make(*args, **kwargs):
        made.append(Terminal(*args, **kwargs))
        return made[-1]

    yield make
    for t in made:
        t.close()


def test_the_shell_starts_below_its_three_lines_and_the_door_comes_back(tmp_path, terminals):
    drive = tmp_path / "d"
    drive.mkdir()
    shell = drive / "shell.sh"
    shell.write_text('#!/bin/sh\necho "stand-in shell: $$"\nread line\n')
    shell.chmod(0o755)
    term = terminals('"$NATTERBY" /L /T=30', tmp_path, NATTERBY_DRIVE_D=str(drive),
                     COMSPEC="D:\\SHELL.SH")
    term.wait_for(lambda: "Please enter reason to page SysOp" in term.row(7))
    term.child.send(F3)
    # While the stand-in runs, the door's lines stand above its output, as on a PC.
    term.wait_for(lambda: term.row(4).startswith("stand-in shell:"))
    assert term.row(1).startswith("Current free heap space: ")
    assert term.row(2) == "Freeing unused heap space, and running command interpreter..."
    assert term.row(3) == "Type EXIT to return"
    assert term.screen.buffer[0][0].fg == "green" and term.screen.buffer[0][0].bold  # 0Ah
    assert (term.screen.cursor.y, term.screen.cursor.x) == (4, 0)
    term.child.send(b"\r")  # the stand-in ends
    term.wait_for(lambda: "Please enter reason to page SysOp" in term.row(7)
                  and term.row(25).startswith(" User:") and term.row(1) == "")
    assert "stand-in shell" not in term.text()
    term.child.send(F10)
    term.child.expect(pexpect.EOF)


def test_a_start_up_failure_keeps_its_colour_and_place_when_the_shell_goes_on(tmp_path,
                                                                               terminals):
    term = terminals('echo "earlier output"; "$NATTERBY" /F=NONE.SYS; echo "rc=$?"; '
                     'echo "the shell goes on"', tmp_path)
    term.run_to_end()
    assert term.row(1) == "Unable to open NONE.SYS!"
    cell = term.screen.buffer[0][0]
    assert (cell.fg, cell.bold) == ("red", True)  # light red, 0Ch
    assert term.row(2) == "rc=2"
    assert term.row(3) == "the shell goes on"
    assert "earlier output" not in term.text()


def test_the_ra_lines_stay_readable_above_what_follows(tmp_path, terminals):
    term = terminals('"$NATTERBY" /L /T=30 /AUTO; echo "rc=$?"; seq 1 5', tmp_path,
                     RA="/no-ra")
    term.run_to_end()
    assert term.row(1).startswith(" Error Reading ")
    assert term.row(2) == " Is the RA enviroment variable set?"
    assert term.row(3) == " ie: SET RA=C:\\RA"
    assert [term.row(n) for n in range(4, 10)] == ["rc=1", "1", "2", "3", "4", "5"]
    assert term.row(25).startswith(" User:")  # the status bar stays, as the program left it


@pytest.mark.parametrize("program, command, name", [
    ("natterby", '"$NATTERBY" /L /T=30', "NATTERBY"),
    ("pagedeck", '"$PAGEDECK"', "PAGEDECK"),
    ("!chirp", '"$CHIRP" waits.snd', "!CHIRP"),
])
def test_a_terminal_smaller_than_the_screen_says_so_until_it_is_enlarged(tmp_path, terminals,
                                                                         program, command, name):
    (tmp_path / "waits.snd").write_bytes(b"WAIT 100\r\n" * 30)
    term = terminals(command, tmp_path, rows=24)
    notice = f"terminal is 80x24: {name} needs 80x25, enlarge the window"
    term.wait_for(lambda: term.row(24) == notice)
    assert term.screen.buffer[23][0].reverse
    term.resize(25, 80)
    term.wait_for(lambda: "terminal is" not in term.text())
    if program == "natterby":
        # The whole screen again: the status bar on row 25 had no room before.
        term.wait_for(lambda: term.row(25).startswith(" User:"))
        term.resize(25, 70)  # too narrow is told as well
        term.wait_for(lambda: term.row(25) == f"terminal is 70x25: {name} needs 80x25, "
                      "enlarge the window")


def test_a_caller_on_the_terminal_itself_never_gets_the_sysops_screen(tmp_path, terminals):
    # The terminal is also COM1's serial line: the sysop's console must not be drawn on it.
    term = terminals('NATTERBY_COM1="serial:$(tty)" "$NATTERBY" /P=1 /B=38400 /T=30; '
                     'echo "rc=$?"', tmp_path, NATTERBY_KEYS="{WAIT 1500}{F10}")
    raw = term.child.read()
    assert b"rc=0" in raw, raw
    assert b"Please enter reason to page SysOp" in raw  # the caller's screen, in ANSI
    assert b"\x1b[?1049h" not in raw  # no console took the terminal
    assert b"User:" not in raw  # the status bar is the sysop's only


def door_in(shell_pid):
    """The door the shell started: the shell's one child."""
    with open(f"/proc/{shell_pid}/task/{shell_pid}/children") as f:
        return int(f.read().split()[0])


# Esc leaves the chat and the door says goodbye; Ctrl-Break and the signals end it at the
# reason prompt, with the cursor inside the prompt's box.
@pytest.mark.parametrize("end, code", [("esc", 0), ("ctrl-break", 255),
                                        ("SIGINT", 255), ("SIGHUP", 129), ("SIGTERM", 143)])
def test_every_end_leaves_the_shell_below_the_doors_last_line(tmp_path, terminals, end, code):
    shutil.copy(os.path.join(HERE, "../../samples/CONFIG.RA"), tmp_path)
    term = terminals('"$NATTERBY" /L /T=30 /AUTO; echo "rc=$?"' if end == "esc" else
                     '"$NATTERBY" /L /T=30; echo "rc=$?"', tmp_path)
    if end == "esc":
        term.wait_for(lambda: "THE SYSOP" in term.text().upper())
        term.child.send(b"\x1b")
    else:
        term.wait_for(lambda: "Please enter reason to page SysOp" in term.row(7))
        term.child.send(b"abc")
        term.wait_for(lambda: "abc" in term.row(9))
        if end == "ctrl-break":
            term.child.send(b"\x03")
        else:
            os.kill(door_in(term.child.pid), getattr(signal, end))
    term.wait_for(lambda: f"rc={code}" in term.text())
    rows = [term.row(n) for n in range(1, 26)]
    prompt = next(n for n, text in enumerate(rows) if text.startswith("rc="))
    door_rows = [n for n, text in enumerate(rows[:prompt]) if text.strip()]
    assert door_rows, term.text()
    assert rows[prompt] == f"rc={code}"  # a row of its own, from its first column
    assert prompt == door_rows[-1] + 1, term.text()
    if end != "esc":
        assert any("Please enter reason to page SysOp" in text for text in rows[:prompt])
