"""Problems the sysop can see wherever the door's own screen goes unread: a start-up failure,
and a warning the door goes on after, reach the system log (a stand-in for /dev/log, bound
over it in a mount namespace of the test's own) and the record in the sysop folder."""

import os
import shutil
import socket
import stat
import subprocess

import pytest

from door_rig import NATTERBY, SAMPLES

# A mount namespace whose /dev is a fresh tmpfs holding the few devices the door uses and the
# test's log socket as /dev/log; then the command.
IN_NAMESPACE = (
    'set -e; mkdir "$T/dev"; mount --rbind /dev "$T/dev"; mount -t tmpfs tmpfs /dev; '
    'for n in null zero full random urandom; do touch /dev/$n; mount --bind "$T/dev/$n" /dev/$n; '
    'done; touch /dev/log; mount --bind "$L" /dev/log; exec "$@"')


class SystemLog:
    """A datagram socket standing in for the system log, and a way to run a program that
    writes to it."""

    def __init__(self, folder):
        if not os.access(NATTERBY, os.X_OK):
            pytest.skip(f"{NATTERBY} not built")
        if shutil.which("unshare") is None:
            pytest.skip("unshare is not installed")
        self.folder = folder
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.path = str(folder / "log.sock")
        self.sock.bind(self.path)
        self.sock.settimeout(0)
        probe = subprocess.run(["unshare", "-rm", "sh", "-c", IN_NAMESPACE, "sh", "true"],
                               env=dict(os.environ, T=str(self.new_dir()), L=self.path),
                               capture_output=True)
        if probe.returncode != 0:
            pytest.skip("no mount namespace for a stand-in /dev/log: "
                        + probe.stderr.decode(errors="replace").strip())

    def new_dir(self):
        n = 0
        while (self.folder / f"ns{n}").exists():
            n += 1
        (self.folder / f"ns{n}").mkdir()
        return self.folder / f"ns{n}"

    def run(self, args, env, cwd=SAMPLES):
        return subprocess.run(["unshare", "-rm", "sh", "-c", IN_NAMESPACE, "sh", NATTERBY, *args],
                              env=dict(env, T=str(self.new_dir()), L=self.path), cwd=str(cwd),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def messages(self):
        got = []
        while True:
            try:
                got.append(self.sock.recv(4096).decode("utf-8", "replace"))
            except BlockingIOError:
                return got

    def close(self):
        self.sock.close()


@pytest.fixture
def system_log(tmp_path):
    log = SystemLog(tmp_path)
    yield log
    log.close()


def door_env(tmp_path, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("NATTERBY_")}
    env.update(RA=".", NATTERBY_SPEAKER="none", NATTERBY_SYSOP_DIR=str(tmp_path / "sysop"),
               NATTERBY_KEYS="{WAIT 300}{F10}")
    env.update(extra)
    return env


def record(tmp_path):
    path = tmp_path / "sysop" / "problems.txt"
    assert stat.S_IMODE(path.stat().st_mode) == 0o600  # the owner's alone
    return path.read_text().splitlines()


def test_a_start_up_failure_reaches_the_system_log_and_the_sysop_folders_record(tmp_path,
                                                                                system_log):
    run = system_log.run(["/N=3", "/F=NONE.SYS"], door_env(tmp_path))
    assert run.returncode == 2
    messages = system_log.messages()
    # user.err, under the program's name and process, with the node.
    assert any(m.startswith("<11>") and "natterby[" in m
               and m.endswith("node 3: Unable to open NONE.SYS!") for m in messages), messages
    lines = record(tmp_path)
    assert len(lines) == 1 and lines[0].endswith(
        " natterby node 3: failure: Unable to open NONE.SYS!"), lines


def test_a_bad_setting_is_a_failure_the_sysop_hears_of(tmp_path, system_log):
    run = system_log.run(["/L", "/T=30"], door_env(tmp_path, NATTERBY_ROWS="26"))
    assert run.returncode == 1
    assert any(m.startswith("<11>") and "NATTERBY_ROWS" in m for m in system_log.messages())
    assert "NATTERBY_ROWS" in record(tmp_path)[-1]


def test_a_missing_config_ra_is_told_at_start_and_the_call_goes_on_as_before(tmp_path,
                                                                             system_log):
    shutil.copy(os.path.join(SAMPLES, "PAGE.SND"), tmp_path)
    run = system_log.run(["/L", "/T=30", "/S=PAGE.SND"], door_env(tmp_path, RA="/no-ra"),
                         cwd=tmp_path)
    assert run.returncode == 0  # F10, as without the warning
    assert b"Please enter reason to page SysOp" in run.stderr  # the last screen, as always
    messages = system_log.messages()
    # user.warning
    assert any(m.startswith("<12>") and "CONFIG.RA cannot be opened: " in m
               and m.endswith("(RA names its folder)") for m in messages), messages
    assert "warning: CONFIG.RA cannot be opened: " in record(tmp_path)[-1]


def test_the_record_keeps_the_latest_problems_within_its_bound(tmp_path, system_log):
    for i in range(150):
        assert system_log.run([f"/N={i + 1}", "/F=NONE.SYS"], door_env(tmp_path)).returncode == 2
        system_log.messages()  # a log that stops reading holds its writers, as a real one does
    lines = record(tmp_path)
    assert (tmp_path / "sysop" / "problems.txt").stat().st_size <= 8192
    assert lines[-1].endswith("node 150: failure: Unable to open NONE.SYS!")
    assert 50 < len(lines) < 150  # the oldest went


def test_natterby_sysop_shows_the_doors_problems(tmp_path, system_log):
    from sysop_rig import SYSOP, SysopClient, base_env
    if not os.access(SYSOP, os.X_OK):
        pytest.skip(f"{SYSOP} not built")
    assert system_log.run(["/N=3", "/F=NONE.SYS"], door_env(tmp_path)).returncode == 2
    assert system_log.run(["/N=4", "/F=GONE.SYS"], door_env(tmp_path)).returncode == 2
    env = base_env(str(tmp_path / "sysop"))
    listed = subprocess.run([SYSOP, "--problems"], env=env, capture_output=True, text=True,
                            timeout=30)
    assert listed.returncode == 0
    lines = listed.stdout.splitlines()
    assert [line.split(" ", 2)[2] for line in lines] == [
        "natterby node 3: failure: Unable to open NONE.SYS!",
        "natterby node 4: failure: Unable to open GONE.SYS!"], lines
    # The overview's news line has the latest.
    client = SysopClient(env)
    try:
        client.wait_for(lambda: any(
            row.strip().startswith("Problem at ")
            and row.strip().endswith(": natterby node 4: failure: Unable to open GONE.SYS!")
            for row in client.screen.display))
    finally:
        client.close()
