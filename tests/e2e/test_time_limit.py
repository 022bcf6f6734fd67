"""The caller's time limit while nobody types: NATTERBY ends with "Your time has expired here!"
and exit code 4 within about a second of the deadline, however long the door has been waiting.

On the virtual clock the sysop's keys are scripted at machine times, so F10 (which ends the door
with 0) tells whether the time had run out before it; a page into a WAV file shows when the
door ended. One case runs on the real clock in a terminal."""

import os
import shutil
import subprocess
import time

import pexpect
import pytest

from terminal_screen import Screen, Stream

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
NATTERBY = os.path.abspath(os.path.join(BIN, "door", "natterby"))
SAMPLES = os.path.abspath(os.path.join(HERE, "..", "..", "samples"))

EXPIRED = "Your time has expired here!"


def door_sys(minutes):
    """A local caller's DOOR.SYS with the given minutes left (line 19)."""
    lines = ["COM0:", "38400", "8", "1", "N", "Y", "Y", "Y", "Y", "Ann Caller", "Town",
             "555-1234", "555-5678", "secret", "10", "1", "01/01/96", "3600", str(minutes)]
    return ("\r\n".join(lines) + "\r\n").encode()


def run_headless(args, keys, cwd, **extra):
    """The door on the virtual clock with a headless console in a terminal: its last screen is
    left on the terminal as text. Gives the exit code and the terminal's lines."""
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8", RA=".",
               NATTERBY_CONSOLE="headless", NATTERBY_SPEAKER="none", NATTERBY_KEYS=keys,
               NATTERBY_CLOCK="virtual:1996-02-03T10:00:00")
    env.update(extra)
    child = pexpect.spawn(NATTERBY, args, env=env, cwd=str(cwd), dimensions=(25, 80), timeout=60)
    output = child.read()
    child.close()
    screen = Screen(80, 25)
    Stream(screen).feed(output)
    return child.exitstatus, "\n".join(screen.display)


# F10 half a second before the time is over ends the door normally; a second after it, the time
# has run out already and F10 is never read. (The clock starts at 10:00:00, which DOS, counting
# in ticks, still shows as 09:59:59: with /T=0 the time is over at once.)
@pytest.mark.parametrize("args, before_ms, after_ms", [
    (["/L", "/T=0"], None, 1_200),
    (["/F=DOOR.SYS"], 59_500, 61_200),
])
def test_an_idle_door_ends_within_a_second_of_the_deadline(tmp_path, args, before_ms, after_ms):
    (tmp_path / "DOOR.SYS").write_bytes(door_sys(1))
    if before_ms is not None:
        code, text = run_headless(args, f"{{WAIT {before_ms}}}{{F10}}", tmp_path)
        assert code == 0, text
        assert EXPIRED not in text
    code, text = run_headless(args, f"{{WAIT {after_ms}}}{{F10}}", tmp_path)
    assert code == 4, text
    assert EXPIRED in text


def test_time_running_out_at_the_paging_end_is_heard_in_the_page_file(tmp_path):
    """A minute left: the caller pages at once, nobody answers, and the door waits at the mail
    invitation until the minute is over. The page file runs to the door's end."""
    if shutil.which("soxi") is None:
        pytest.skip("sox is not installed")
    (tmp_path / "DOOR.SYS").write_bytes(door_sys(1))
    shutil.copy(os.path.join(SAMPLES, "PAGE.SND"), tmp_path / "PAGE.SND")
    wav = tmp_path / "page.wav"
    code, text = run_headless(["/F=DOOR.SYS", "/S=PAGE.SND"], "{WAIT 300}help{ENTER}", tmp_path,
                              NATTERBY_SPEAKER=f"wav:{wav}")
    assert code == 4, text
    assert EXPIRED in text
    length = float(subprocess.run(["soxi", "-D", str(wav)], capture_output=True, text=True,
                                  check=True).stdout)
    # From the first tone, a third of a second in, to the end a minute on.
    assert 59.4 < length < 60.6, length


def test_no_time_left_on_the_real_clock_ends_within_three_seconds(tmp_path):
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8",
               NATTERBY_SPEAKER="none")
    started = time.monotonic()
    child = pexpect.spawn(NATTERBY, ["/L", "/T=0"], env=env, cwd=str(tmp_path),
                          dimensions=(25, 80), timeout=3)
    output = child.read()  # pexpect gives up after 3 s with nothing more read
    elapsed = time.monotonic() - started
    child.close()
    screen = Screen(80, 25)
    Stream(screen).feed(output)
    assert child.exitstatus == 4, "\n".join(screen.display)
    assert elapsed < 3.0, elapsed
    assert any(EXPIRED in line for line in screen.display), "\n".join(screen.display)
