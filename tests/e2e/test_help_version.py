"""Every program answers --help and --version as a Linux user types them: only as the whole
first argument, exactly so spelled, as plain text on standard output, exit code 0. Any other
first argument keeps its meaning."""

import os
import re
import subprocess

import pytest

BIN = os.environ.get("NATTERBY_BIN", os.path.join(os.path.dirname(__file__), "../../build"))
SOURCE = os.path.join(os.path.dirname(__file__), "../..")
PROGRAMS = {
    "natterby": (os.path.join(BIN, "door", "natterby"), "Usage: natterby /S=PAGE.SND"),
    "pagedeck": (os.path.join(BIN, "pagedeck", "pagedeck"), "Usage: pagedeck"),
    "!chirp": (os.path.join(BIN, "chirp", "!chirp"), "Usage: !CHIRP <filename>"),
    "natterby-sysop": (os.path.join(BIN, "sysop", "natterby-sysop"), "Usage: natterby-sysop"),
    "natterby-web": (os.path.join(BIN, "web", "natterby-web"), "Usage: natterby-web"),
}


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(natterby VERSION ([0-9.]+)", f.read()).group(1)


def run(path, args, cwd=None):
    if not os.access(path, os.X_OK):
        pytest.skip(f"{path} not built")
    env = dict(os.environ, TERM="xterm-256color")
    return subprocess.run([path, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=20, env=env, cwd=cwd)


@pytest.mark.parametrize("name", PROGRAMS)
def test_help_and_version_are_plain_text_on_standard_output(name):
    path, usage = PROGRAMS[name]
    helped = run(path, ["--help"])
    assert helped.returncode == 0
    assert helped.stderr == b""
    text = helped.stdout.decode()
    assert usage in text
    assert "\x1b" not in text, "no screen clear, no colour"
    version = run(path, ["--version", "ignored"])
    assert version.returncode == 0
    assert version.stdout.decode() == f"{name} {project_version()}\n"


def test_only_the_exact_first_argument_is_an_option(tmp_path):
    chirp = PROGRAMS["!chirp"][0]
    # Spelled otherwise, or not first, it keeps the program's meaning: a script's name.
    for args in (["--HELP"], ["--help=x"], ["-help"]):
        result = run(chirp, args, cwd=tmp_path)
        assert result.returncode == 0
        assert b"Usage: !CHIRP" not in result.stdout
    # A script named --help is reached as ./--help.
    (tmp_path / "--help").write_bytes(b"")
    played = run(chirp, ["./--help"], cwd=tmp_path)
    assert played.returncode == 0 and b"does not exist" not in played.stdout + played.stderr
    missing = run(chirp, ["./--nope"], cwd=tmp_path)
    assert b"--NOPE does not exist!" in missing.stdout + missing.stderr
    # The door: a second --help is just another argument of the usual run.
    door = run(PROGRAMS["natterby"][0], ["/L", "--help"], cwd=tmp_path)
    assert b"natterby --version" not in door.stdout
