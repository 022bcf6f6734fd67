"""A caller on a COM port under Wine: the prefix's COM1 is linked to one end of a socat
pseudo-terminal pair and the test is the caller on the other. The caller pages, the sysop
answers with line chat and leaves, and the door ends with 0. A pseudo-terminal has no modem
lines: it counts as carrier, CTS and DSR always on, as on Linux."""

import os
import select
import shutil
import subprocess
import time

import pytest

from wine_rig import SAMPLES, WINE, exe, wait_for, wine_env


class PortLink:
    """dosdevices/com1 of the prefix linked to a path for the test's time, and put back after.
    Wine's mount manager links it anew to what the registry's Ports key names whenever the
    prefix's services start: the key names the path too."""

    KEY = "HKLM\\Software\\Wine\\Ports"

    def __init__(self, target):
        self.link = os.path.join(wine_env()["WINEPREFIX"], "dosdevices", "com1")
        self.reg("add", "/v", "COM1", "/t", "REG_SZ", "/d", target, "/f")
        self.before = os.readlink(self.link) if os.path.islink(self.link) else None
        self.point(target)

    def point(self, target):
        if os.path.lexists(self.link):
            os.remove(self.link)
        if target is not None:
            os.symlink(target, self.link)

    def reg(self, *args):
        subprocess.run([WINE, "reg", args[0], self.KEY, *args[1:]], env=wine_env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def close(self):
        self.reg("delete", "/v", "COM1", "/f")
        self.point(self.before)


def read_until(fd, received, marker, timeout):
    end = time.monotonic() + timeout
    while marker not in received:
        left = end - time.monotonic()
        if left <= 0:
            raise AssertionError(f"{marker!r} not seen; got {received[-300:]!r}")
        if select.select([fd], [], [], left)[0]:
            received += os.read(fd, 65536)
    return received


def test_a_caller_on_com1_pages_and_chats(tmp_path):
    if shutil.which("socat") is None:
        pytest.skip("socat is not installed")
    door_end, caller_end = tmp_path / "door-end", tmp_path / "caller-end"
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={door_end}",
                              f"pty,raw,echo=0,link={caller_end}"])
    port = None
    door = None
    try:
        wait_for(lambda: door_end.exists() and caller_end.exists(), 10)
        port = PortLink(os.path.realpath(door_end))
        fd = os.open(caller_end, os.O_RDWR | os.O_NOCTTY)
        door = subprocess.Popen(
            [WINE, exe("door", "natterby.exe"), "/P=1", "/B=38400", "/T=30", "/S=PAGE.SND"],
            cwd=SAMPLES, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=wine_env(RA=".", NATTERBY_COM1="serial:COM1", NATTERBY_CONSOLE="headless",
                         NATTERBY_SPEAKER="none",
                         NATTERBY_KEYS="{WAIT 8000}c{WAIT 1500}hi{ENTER}{WAIT 1000}{ESC}"))
        received = read_until(fd, b"", b"Please enter reason to page SysOp", 60)
        os.write(fd, b"Need a hand\r")
        received = read_until(fd, received, b"Paging Sysop", 10)
        received = read_until(fd, received, b"Sysop at your services!", 20)
        received = read_until(fd, received, b"hi", 10)
        received = read_until(fd, received, b"Returning to BBS", 10)
        assert door.wait(timeout=30) == 0
        os.close(fd)
    finally:
        if door is not None and door.poll() is None:
            door.kill()
            door.wait()
        if port is not None:
            port.close()
        socat.terminate()
        socat.wait()
