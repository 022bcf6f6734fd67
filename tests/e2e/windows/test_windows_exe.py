"""The Windows build's programs under Wine (wine64): a local call on the Win32 console in a
terminal driven by tmux, a TCP caller through tcp-listen who pages and hangs up (exit 3), a
DOOR32.SYS that names no socket of the door's, a page into a WAV file, !CHIRP and PAGEDECK.
The same bytes reach a TCP caller from this build as from the Linux build for one scripted
call (tests/e2e/windows/test_same_bytes.py)."""

import os
import shutil
import socket
import subprocess
import time

import pytest

from wine_rig import (BIN, SAMPLES, WINE, call_tcp, exe, free_port, wine_env, wait_for,
                      windows_path)


def test_the_usage_text_and_its_exit_code():
    run = subprocess.run([WINE, exe("door", "natterby.exe")], env=wine_env(), capture_output=True,
                         timeout=120)
    shown = (run.stdout + run.stderr).replace(b"\r\n", b"").replace(b"\n", b"")
    assert b"Usage:" in shown  # the last screen, written out as the door ends
    assert b"NATTERBY.EXE /S=PAGE.SND /F=C:\\PATH\\DOOR.SYS" in shown


def test_a_local_call_on_the_console_in_a_terminal(tmp_path):
    if shutil.which("tmux") is None:
        pytest.skip("tmux is not installed")
    server = f"natterby-wine-{os.getpid()}"
    rc_file = tmp_path / "rc"
    env = wine_env(RA=".", NATTERBY_SPEAKER="none")
    command = " ".join([f"{k}='{v}'" for k, v in env.items() if k.startswith(("WINE", "NATTERBY",
                                                                           "RA"))])
    script = (f"cd {SAMPLES} && env {command} {WINE} {exe('door', 'natterby.exe')} /L /T=30 "
              f"/S=PAGE.SND; echo $? > {rc_file}; sleep 60")
    subprocess.run(["tmux", "-L", server, "new-session", "-d", "-x", "80", "-y", "25", script],
                   check=True)

    def screen():
        return subprocess.run(["tmux", "-L", server, "capture-pane", "-p"], capture_output=True,
                              text=True).stdout

    def keys(*k):
        subprocess.run(["tmux", "-L", server, "send-keys", *k], check=True)

    try:
        wait_for(lambda: "Please enter reason to page SysOp" in screen(), 60, screen)
        assert "(F1 = help)" in screen()
        keys("hello sysop", "Enter")
        wait_for(lambda: "Paging Sysop" in screen(), 30, screen)
        keys("F10")
        wait_for(lambda: rc_file.exists() and rc_file.read_text().strip() != "", 30, screen)
        assert rc_file.read_text().strip() == "0"
    finally:
        subprocess.run(["tmux", "-L", server, "kill-server"], check=False)


def start_door(args, cwd=SAMPLES, **settings):
    env = wine_env(**{"RA": ".", "NATTERBY_CONSOLE": "headless", "NATTERBY_SPEAKER": "none",
                      **settings})
    return subprocess.Popen([WINE, exe("door", "natterby.exe"), *args], cwd=cwd, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def test_a_tcp_caller_pages_then_hangs_up_and_the_door_ends_with_carrier_lost(tmp_path):
    port = free_port()
    wav = tmp_path / "page.wav"
    door = start_door(["/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"],
                      NATTERBY_COM1=f"tcp-listen:{port},raw",
                      NATTERBY_SPEAKER=f"wav:{windows_path(wav)}")
    try:
        caller = call_tcp(port, 60)
        caller.wait_for(b"Please enter reason to page SysOp", 60)
        caller.sock.sendall(b"Need a hand\r")
        caller.wait_for(b"Paging Sysop", 30)
        time.sleep(3)  # a few seconds of the page's tones
        caller.sock.close()
        assert door.wait(timeout=60) == 3
    finally:
        if door.poll() is None:
            door.kill()
    # The page sounded into the WAV file: a header and samples after it.
    assert wav.exists() and wav.stat().st_size > 44 + 22050


def test_a_door32_handle_that_is_no_socket_is_refused_with_a_clear_message(tmp_path):
    # Wine 8 gives a child an inherited socket that is no socket there (WSAENOTSOCK), so the
    # handover itself is checked in win32_tests with a socket of the same process.
    (tmp_path / "DOOR32.SYS").write_bytes(b"2\r\n999\r\n38400\r\nBBS\r\n1\r\nJoe Caller\r\n"
                                          b"Joe\r\n30\r\n45\r\n1\r\n1\r\n")
    shutil.copy(os.path.join(SAMPLES, "PAGE.SND"), tmp_path)
    door = start_door(["/D32=DOOR32.SYS", "/S=PAGE.SND"], cwd=str(tmp_path))
    out, err = door.communicate(timeout=120)
    assert door.returncode == 1
    assert b"the caller's line on handle 999:" in err
    assert b"not a socket" in err
    assert b"Unable to take the caller's line on handle 999!" in out + err


def test_chirp_plays_a_script_into_a_wav_file(tmp_path):
    (tmp_path / "TONE.SND").write_bytes(b"TONE 440 50\r\n")
    wav = tmp_path / "chirp.wav"
    run = subprocess.run([WINE, exe("chirp", "!chirp.exe"), "TONE.SND"], cwd=str(tmp_path),
                         env=wine_env(NATTERBY_CONSOLE="headless",
                                      NATTERBY_SPEAKER=f"wav:{windows_path(wav)}"),
                         capture_output=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    assert wav.exists() and wav.stat().st_size > 44 + 22050 // 2


def test_pagedeck_runs_on_its_folder_and_ends_on_esc(tmp_path):
    shutil.copy(os.path.join(SAMPLES, "PAGE.SND"), tmp_path)
    run = subprocess.run([WINE, exe("pagedeck", "pagedeck.exe")], cwd=str(tmp_path),
                         env=wine_env(NATTERBY_KEYS="{WAIT 3000}{ESC}", NATTERBY_SPEAKER="none"),
                         capture_output=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
