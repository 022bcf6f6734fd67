"""NATTERBY pages the sysop for real, in a terminal on the real clock, with the speaker going
into a WAV file: a script of TONE 440 100 lines, measured with sox, sounds at about 440 Hz
for about 1.1 s a tone, and the unanswered page ends with the mail invitation."""

import os
import re
import shutil
import subprocess
import time

import pexpect
import pytest

from session import ChildSession

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
NATTERBY = os.path.abspath(os.path.join(BIN, "door", "natterby"))


def sox_stat(path, *effects):
    run = subprocess.run(["sox", path, "-n", *effects, "stat", "-freq"], capture_output=True,
                         text=True, check=True)
    return run.stderr


def test_a_real_page_into_a_wav_file(tmp_path):
    if not os.access(NATTERBY, os.X_OK):
        pytest.skip(f"{NATTERBY} not built")
    if shutil.which("sox") is None:
        pytest.skip("sox is not installed")
    (tmp_path / "tone.snd").write_bytes(b"TONE 440 100\r\nWAIT 50\r\n")
    wav = tmp_path / "page.wav"
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8",
               NATTERBY_SPEAKER=f"wav:{wav}")
    child = pexpect.spawn(NATTERBY, ["/L", "/T=30", "/S=TONE.SND"], env=env, cwd=str(tmp_path),
                          dimensions=(25, 80), timeout=60)
    door = ChildSession(child)
    door.wait_text("Please enter reason to page SysOp", 10)
    for c in "test page\r":
        child.send(c)
        time.sleep(0.01)
    door.wait_text("Why not try leaving the SysOp some mail?", 60)
    child.send("\r")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0

    # The first tone on its own: sox cuts it at the first silence.
    first = tmp_path / "first.wav"
    subprocess.run(["sox", str(wav), str(first), "silence", "1", "0.001", "1%", "1", "0.05", "1%"],
                   check=True)
    length = float(subprocess.run(["soxi", "-D", str(first)], capture_output=True, text=True,
                                  check=True).stdout)
    assert 1.0 < length < 1.2, length
    # The strongest frequency of the square wave is its fundamental.
    spectrum = sox_stat(str(first))
    peak = max(((float(hz), float(power)) for hz, power in
                re.findall(r"^\s*([0-9.]+)\s+([0-9.]+)\s*$", spectrum, re.M)),
               key=lambda row: row[1])[0]
    assert 420 < peak < 460, peak
    # Eighteen seconds or so of paging: a tone and a pause a cycle, each moving the bar.
    total = float(subprocess.run(["soxi", "-D", str(wav)], capture_output=True, text=True,
                                 check=True).stdout)
    assert 12 < total < 22, total
