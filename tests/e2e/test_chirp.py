"""!CHIRP run as a sysop or a batch file runs it: in a terminal, its messages read back
through pyte; a script played into a WAV file and measured with sox; a key from the terminal
ending the play, and keys it never asks for left for the next command; and its output streams
sent elsewhere."""

import array
import os
import shutil
import subprocess
import sys
import time
import wave

import pexpect
import pyte
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NATTERBY_BIN", os.path.join(HERE, "../../build"))
CHIRP = os.path.abspath(os.path.join(BIN, "chirp", "!chirp"))


def environment(**extra):
    if not os.access(CHIRP, os.X_OK):
        pytest.skip(f"{CHIRP} not built")
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8",
               NATTERBY_SPEAKER="none")
    env.update(extra)
    return env


def run_in_terminal(args, cwd, **extra):
    child = pexpect.spawn(CHIRP, args, env=environment(**extra), cwd=str(cwd),
                          dimensions=(25, 80), timeout=30)
    output = child.read()  # to the end
    child.close()
    screen = pyte.Screen(80, 25)
    pyte.ByteStream(screen).feed(output)
    return child.exitstatus, screen.display


@pytest.mark.parametrize("args, message", [
    ([], "Usage: !CHIRP <filename>"),
    (["page.snd"], "Error: PAGE.SND does not exist!"),
])
def test_messages_stay_on_the_terminal_and_the_exit_code_is_zero(tmp_path, args, message):
    status, lines = run_in_terminal(args, tmp_path)
    assert status == 0
    # The terminal keeps the text of the last screen once the program has left it.
    assert [line.rstrip() for line in lines if line.strip()] == [message], lines


def first_output(child):
    """Waits for the first bytes the terminal shows and gives them."""
    return child.read_nonblocking(65536, timeout=30)


def in_shell(command, cwd, typed=b"", when="half a second in", **extra):
    """command run by a shell in a terminal, with !CHIRP's path in $CHIRP; typed is sent half
    a second in, or once the terminal shows its first output (when="at the first output").
    Gives the terminal's lines."""
    child = pexpect.spawn("/bin/bash", ["--norc", "--noprofile", "-c", command],
                          env=environment(CHIRP=CHIRP, **extra), cwd=str(cwd),
                          dimensions=(25, 80), timeout=30)
    output = b""
    if typed:
        if when == "at the first output":
            output = first_output(child)
        else:
            time.sleep(0.5)
        child.send(typed)
    output += child.read()
    child.close()
    screen = pyte.Screen(80, 25)
    pyte.ByteStream(screen).feed(output)
    return [line.rstrip() for line in screen.display]


def test_the_screen_is_cleared_first_and_the_message_stays_on_row_one(tmp_path):
    lines = in_shell('seq 1 30; "$CHIRP"; echo "rc=$?"', tmp_path)
    assert lines[:3] == ["Usage: !CHIRP <filename>", "rc=0", ""], lines


def test_messages_reach_the_terminal_with_both_output_streams_redirected(tmp_path):
    lines = in_shell('"$CHIRP" nope.snd >/dev/null 2>&1 </dev/null; echo "rc=$?"', tmp_path)
    assert lines[:2] == ["Error: NOPE.SND does not exist!", "rc=0"], lines


def test_keys_typed_during_a_script_of_pauses_are_read_by_the_next_command(tmp_path):
    (tmp_path / "pauses.snd").write_bytes(b"WAIT 50\r\nWAIT 50\r\n")
    lines = in_shell('"$CHIRP" pauses.snd; read -t 5 line; echo "next got: $line"', tmp_path,
                     typed=b"hello\r")
    assert "next got: hello" in lines, lines


def test_a_script_plays_once_into_a_wav_file(tmp_path):
    if shutil.which("sox") is None:
        pytest.skip("sox is not installed")
    # A Linux-written script: LF line ends are read too.
    (tmp_path / "tune.snd").write_bytes(b"TONE 440 50\nWAIT 20\nTONE 880 30\n")
    wav = tmp_path / "tune.wav"
    status, lines = run_in_terminal(["tune.snd"], tmp_path, NATTERBY_SPEAKER=f"wav:{wav}",
                                    NATTERBY_CLOCK="virtual:1996-02-03T10:00:00")
    assert status == 0
    assert all(line.strip() == "" for line in lines), lines
    # Laid out by machine time: half a second, a fifth of silence, three tenths.
    length = float(subprocess.run(["soxi", "-D", str(wav)], capture_output=True, text=True,
                                  check=True).stdout)
    assert 0.95 < length < 1.1, length


def test_a_closing_pause_is_in_the_wav_file(tmp_path):
    if shutil.which("sox") is None:
        pytest.skip("sox is not installed")
    (tmp_path / "end.snd").write_bytes(b"TONE 440 20\r\nTONE 880 20\r\nWAIT 60\r\n")
    wav = tmp_path / "end.wav"
    status, _ = run_in_terminal(["end.snd"], tmp_path, NATTERBY_SPEAKER=f"wav:{wav}",
                                NATTERBY_CLOCK="virtual:1996-02-03T10:00:00")
    assert status == 0
    length = float(subprocess.run(["soxi", "-D", str(wav)], capture_output=True, text=True,
                                  check=True).stdout)
    assert 0.98 < length < 1.05, length  # two fifths of tones, then the three fifths' pause


def wav_pitch_hz(path):
    """The pitch of the sounding samples of a 16-bit mono WAV file: two sign changes a period."""
    with wave.open(str(path)) as w:
        rate = w.getframerate()
        samples = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        samples.byteswap()
    sounding = [v for v in samples if v != 0]
    if not sounding:
        return 0.0
    changes = sum((a > 0) != (b > 0) for a, b in zip(sounding, sounding[1:]))
    return changes * rate / 2 / len(sounding)


def wav_seconds(path):
    with wave.open(str(path)) as w:
        return w.getnframes() / w.getframerate()


# A long first tone at 440 Hz and then nine at 880 Hz: a file of 440 Hz alone is a play that
# ended after the first tone, however long the host took over it.
FIRST_TONE_THEN_OTHERS = b"TONE 440 300\r\n" + b"TONE 880 150\r\n" * 9


def test_a_key_from_the_terminal_ends_the_play_after_the_tone(tmp_path):
    (tmp_path / "long.snd").write_bytes(FIRST_TONE_THEN_OTHERS)
    wav = tmp_path / "long.wav"
    child = pexpect.spawn(CHIRP, ["long.snd"], env=environment(NATTERBY_SPEAKER=f"wav:{wav}"),
                          cwd=str(tmp_path), dimensions=(25, 80), timeout=30)
    first_output(child)  # the screen is cleared before the first tone
    child.send("x")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert abs(wav_pitch_hz(wav) - 440) < 10  # the first tone, none of the others


def test_a_key_typed_before_the_start_stops_the_play_after_the_first_tone(tmp_path):
    # Typed and echoed before !CHIRP starts: the terminal's set-up must not throw it away. On
    # the virtual clock the script would play through at once if the key were lost.
    (tmp_path / "long.snd").write_bytes(b"TONE 440 150\r\n" * 10)
    wav = tmp_path / "long.wav"
    child = pexpect.spawn(
        "/bin/bash", ["--norc", "--noprofile", "-c",
                      'while [ ! -e go ]; do sleep 0.05; done; "$CHIRP" long.snd; echo "rc=$?"'],
        env=environment(CHIRP=CHIRP, NATTERBY_SPEAKER=f"wav:{wav}",
                        NATTERBY_CLOCK="virtual:1996-02-03T10:00:00"),
        cwd=str(tmp_path), dimensions=(25, 80), timeout=30)
    child.send("x")
    child.expect("x")  # the terminal has it
    (tmp_path / "go").touch()
    child.expect(pexpect.EOF)
    child.close()
    assert b"rc=0" in child.before, child.before
    assert 1.45 < wav_seconds(wav) < 2.0  # one tone of a second and a half, not ten


def test_ctrl_c_before_the_first_key_test_ends_the_play_at_that_test(tmp_path):
    # The terminal is not read yet while the first tone sounds: Ctrl-C comes as its signal.
    (tmp_path / "long.snd").write_bytes(FIRST_TONE_THEN_OTHERS)
    wav = tmp_path / "long.wav"
    lines = in_shell('"$CHIRP" long.snd; echo "rc=$?"', tmp_path, typed=b"\x03",
                     when="at the first output", NATTERBY_SPEAKER=f"wav:{wav}")
    assert lines[:2] == ["^C", "rc=255"], lines
    assert abs(wav_pitch_hz(wav) - 440) < 10


def test_standard_output_to_dev_null_still_shows_the_messages(tmp_path):
    (tmp_path / "PAGE.SND").write_bytes(b"TONE 440 20\r\nWAIT 10\r\n")
    cases = [([], ["Usage: !CHIRP <filename>"]),
             (["PAGE.SND"], []),
             (["missing.snd"], ["Error: MISSING.SND does not exist!"])]
    for args, messages in cases:
        # A session of its own: no controlling terminal for CON to reach.
        run = subprocess.run([CHIRP, *args], env=environment(), cwd=str(tmp_path),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, timeout=30, start_new_session=True)
        assert run.returncode == 0, (args, run.stderr)
        # Without any terminal the machine's screen is left as text on standard error: the
        # messages are on it, as they went to CON and not to standard output.
        shown = [line.rstrip() for line in run.stderr.decode().splitlines() if line.strip()]
        assert shown == messages, args


# Typed during the first tone: the keys that stop the play are taken (a key and the one
# waiting after it, or both halves of a function key) and the rest is the next command's.
@pytest.mark.parametrize("typed", [b"xyhello\r", b"\x1bOPhello\r", b"\x1b[15~hello\r"],
                         ids=["two keys", "F1", "F5"])
def test_keys_typed_during_a_tone_beyond_those_that_stop_it_are_read_by_the_next_command(
        tmp_path, typed):
    (tmp_path / "PAGE.SND").write_bytes(FIRST_TONE_THEN_OTHERS)
    lines = in_shell('"$CHIRP" PAGE.SND; echo "rc=$?"; read -t 5 line; echo "next got: $line"',
                     tmp_path, typed=typed, when="at the first output")
    assert "rc=0" in lines and "next got: hello" in lines, lines
