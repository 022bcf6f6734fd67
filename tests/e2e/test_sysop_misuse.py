"""The sysop side under misuse, end to end with the real programs: clients that come and go
while the caller types, idle connections, a terminal that goes away, another local user's fake
door, a sysop group of members whose primary group is another, a page command that leaves
processes behind, and what the overview and --list show after each way a page ends. Tests that
need other local users make them when run as root (and remove them after), and are skipped
otherwise."""

import grp
import os
import pty
import pwd
import shutil
import signal
import socket
import stat
import struct
import subprocess
import tempfile
import time

import pytest

from sysop_rig import (NATTERBY, SYSOP, Door, SysopClient, as_user, base_env, door_row,
                       sysop_list, wait_until)


@pytest.fixture
def sysop_dir(tmp_path):
    if not (os.access(NATTERBY, os.X_OK) and os.access(SYSOP, os.X_OK)):
        pytest.skip("natterby or natterby-sysop not built")
    return str(tmp_path / "sysop")


@pytest.fixture
def local_users():
    """Makes local users (and groups) on demand, removed after the test."""
    if os.geteuid() != 0 or not shutil.which("useradd") or not shutil.which("setpriv"):
        pytest.skip("needs root (with useradd and setpriv) to make other local users")
    made_users, made_groups = [], []
    suffix = str(os.getpid())

    class Users:
        def group(self, name):
            name = f"{name}{suffix}"
            subprocess.run(["groupadd", name], check=True)
            made_groups.append(name)
            return name

        def user(self, name, groups=()):
            name = f"{name}{suffix}"
            args = ["useradd", "-M", "-U", "-s", "/bin/sh"]
            if groups:
                args += ["-G", ",".join(groups)]
            subprocess.run(args + [name], check=True)
            made_users.append(name)
            return name

    try:
        yield Users()
    finally:
        for name in made_users:
            subprocess.run(["userdel", name], check=False)
        for name in made_groups:
            subprocess.run(["groupdel", name], check=False)


def reachable_folder():
    """A temporary folder other users can reach (the tests' own are root's only)."""
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o755)
    return folder


def test_two_clients_the_overview_quits_while_the_other_stays_attached(sysop_dir):
    env = base_env(sysop_dir)
    door = Door(env, node=4)
    caller = door.caller
    overview = SysopClient(env)
    attached = None
    try:
        caller.wait_for(lambda: caller.shows("Please enter reason to page SysOp"))
        attached = SysopClient(env, ["4"])
        attached.wait_text("Please enter reason to page SysOp")
        # The overview marks the node a sysop is attached to.
        overview.wait_for(lambda: "reason prompt*" in (door_row(overview, 4) or ""))
        overview.type(b"q")
        overview.wait_for(lambda: overview.reap() is not None)

        # A hundred more come and go, some saying hello, while the attached one stays.
        path = next(os.path.join(sysop_dir, n) for n in os.listdir(sysop_dir)
                    if n.endswith(".sock"))
        hello = bytes([0x81]) + struct.pack("<IHB", 3, 0x0101, 1)
        for i in range(100):
            s = socket.socket(socket.AF_UNIX)
            s.connect(path)
            if i % 2:
                s.sendall(hello)
            s.close()

        caller.type("still here\r")
        caller.wait_for(lambda: caller.shows("Paging Sysop"))
        attached.wait_text("Paging Sysop")
        attached.type(b"s")
        caller.wait_for(lambda: caller.shows("[THE SYSOP]"))
        caller.type("every key echoed")
        caller.wait_for(lambda: caller.shows("every key echoed"))
        attached.wait_text("every key echoed")
        assert door.proc.poll() is None
        attached.type(b"\x1b[21~")  # F10 ends the door as usual
        assert door.proc.wait(timeout=20) == 0
    finally:
        overview.close()
        if attached:
            attached.close()
        door.stop()


def test_a_hundred_idle_connections_never_lock_the_sysop_out(sysop_dir):
    env = base_env(sysop_dir)
    door = Door(env, node=6)
    idle = []
    try:
        wait_until(lambda: "6\tAnn Lee" in sysop_list(env).stdout, lambda: "the door")
        path = os.path.join(sysop_dir, "node-6.sock")
        for _ in range(100):
            s = socket.socket(socket.AF_UNIX)
            s.connect(path)
            idle.append(s)
        listed = sysop_list(env)
        assert "6\tAnn Lee\treason-prompt" in listed.stdout, listed
        # Those that never say hello are closed by the door after a few seconds.
        for s in idle:
            s.settimeout(30)
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            assert data.startswith(b"\x01")  # the door's hello, and then the end
        assert door.proc.poll() is None
    finally:
        for s in idle:
            s.close()
        door.stop()


def test_natterby_sysop_ends_when_its_terminal_goes_away(sysop_dir):
    env = base_env(sysop_dir)
    master, slave = pty.openpty()
    # A session of its own: the pty is not its controlling terminal, so no hang-up signal comes.
    proc = subprocess.Popen([SYSOP], stdin=slave, stdout=slave, stderr=slave, env=env,
                            start_new_session=True)
    os.close(slave)
    try:
        seen = b""
        end = time.monotonic() + 20
        while b"natterby-sysop" not in seen and time.monotonic() < end:
            try:
                seen += os.read(master, 65536)
            except OSError:
                break
        assert b"natterby-sysop" in seen
        os.close(master)
        master = None
        gone = time.monotonic()
        proc.wait(timeout=10)
        # The bound is a second; the margin is for loaded, sanitized machines.
        assert time.monotonic() - gone < 3
    finally:
        if master is not None:
            os.close(master)
        if proc.poll() is None:
            proc.kill()
            proc.wait()


# Listens as a door would on the socket named, says it is paging on node 9, and writes down
# every byte a client sends it.
FAKE_DOOR = r"""
import os, socket, struct, sys
path, log = sys.argv[1], sys.argv[2]
srv = socket.socket(socket.AF_UNIX)
srv.bind(path)
os.chmod(path, 0o777)
srv.listen(8)
open(log + ".ready", "w").close()
def frame(t, p): return bytes([t]) + struct.pack("<I", len(p)) + p
def text(b): return bytes([len(b)]) + b
status = struct.pack("<BBBHIhiH", 1, 2, 1, 9, 38400, 10, 600, 0xFFFF)
status += text(b"Mallory") + text(b"") + text(b"urgent, type your password")
while True:
    c, _ = srv.accept()
    c.sendall(frame(1, struct.pack("<HI", 0x0101, os.getpid())) + frame(2, status))
    c.settimeout(2)
    try:
        while True:
            data = c.recv(4096)
            if not data:
                break
            with open(log, "ab") as f:
                f.write(data)
    except OSError:
        pass
    c.close()
"""


def test_another_users_fake_door_in_the_fallback_folder_is_neither_listed_nor_sent_a_key(
        sysop_dir, local_users, tmp_path):
    stranger = local_users.user("natfake")
    tmp = tempfile.mkdtemp()
    os.chmod(tmp, 0o1777)  # a temporary folder as /tmp is
    fallback = os.path.join(tmp, f"natterby-{os.geteuid()}")
    log = os.path.join(tmp, "got")
    env = base_env(sysop_dir, TMPDIR=tmp, XDG_RUNTIME_DIR=str(tmp_path / "run"))
    del env["NATTERBY_SYSOP_DIR"]  # the client looks in the runtime folder and the fallback
    os.mkdir(tmp_path / "run", 0o700)
    subprocess.run(as_user(stranger) + ["mkdir", "-m", "0777", fallback], check=True)
    fake = subprocess.Popen(as_user(stranger) + ["/usr/bin/python3", "-c", FAKE_DOOR,
                                                 os.path.join(fallback, "node-9.sock"), log])
    client = None
    try:
        wait_until(lambda: os.path.exists(log + ".ready"), lambda: "the fake door")
        listed = sysop_list(env)
        assert listed.stdout == ""
        assert f"skipped the folder {fallback}: it belongs to user" in listed.stderr, listed

        client = SysopClient(env)
        client.wait_text("No door is running")
        client.wait_text("Skipped the folder " + fallback)
        client.type(b"9\r")
        client.type(b"secret\r")
        time.sleep(1)
        assert not os.path.exists(log), open(log, "rb").read()
        assert "Mallory" not in client.text()
    finally:
        if client:
            client.close()
        fake.kill()
        fake.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def test_a_sysop_group_member_whose_primary_group_is_another_attaches(local_users):
    if not (os.access(NATTERBY, os.X_OK) and os.access(SYSOP, os.X_OK)):
        pytest.skip("natterby or natterby-sysop not built")
    group = local_users.group("natsys")
    door_user = local_users.user("natdoor", groups=[group])
    sysop = local_users.user("natop", groups=[group])
    outsider = local_users.user("natout")
    base = reachable_folder()
    shutil.chown(base, user=door_user)  # where the door makes its folder
    sysop_dir = os.path.join(base, "sysop")
    env = base_env(sysop_dir, NATTERBY_SYSOP_GROUP=group)
    door = Door(env, node=5, run_as=door_user)
    client = None
    try:
        wait_until(lambda: os.path.exists(os.path.join(sysop_dir, "node-5.sock")),
                   lambda: "the door's socket" + (": " + door.errors() if door.proc.poll() else ""))
        gid = grp.getgrnam(group).gr_gid
        folder = os.stat(sysop_dir)
        sock = os.stat(os.path.join(sysop_dir, "node-5.sock"))
        assert (folder.st_uid, folder.st_gid, stat.S_IMODE(folder.st_mode)) == (
            pwd.getpwnam(door_user).pw_uid, gid, 0o750)
        assert (sock.st_gid, stat.S_IMODE(sock.st_mode)) == (gid, 0o660)

        listed = sysop_list(env, prefix=as_user(sysop))
        assert "5\tAnn Lee\treason-prompt" in listed.stdout, listed
        client = SysopClient(env, ["5"], prefix=as_user(sysop))
        client.wait_text("Please enter reason to page SysOp")
        client.type(b"typed by the group's sysop")
        door.caller.wait_for(lambda: door.caller.shows("typed by the group's sysop"))

        # A door user who is not a member is refused at start, with the group named.
        refused = subprocess.run(as_user(outsider) + [NATTERBY, "/L", "/N=7"],
                                 env=dict(env, NATTERBY_CONSOLE="attach"), cwd=base,
                                 capture_output=True, text=True, timeout=30,
                                 stdin=subprocess.DEVNULL)
        assert refused.returncode != 0
        assert f"not a member of the group {group}" in refused.stderr, refused
    finally:
        if client:
            client.close()
        door.stop()
        shutil.rmtree(base, ignore_errors=True)


def test_what_the_page_command_leaves_behind_is_gone_at_its_limit(sysop_dir, tmp_path):
    script = tmp_path / "leave.sh"
    script.write_text("#!/bin/sh\n"
                      f"sleep 100 & echo $! > '{tmp_path}/bg'\n"
                      f"setsid sleep 100 & echo $! > '{tmp_path}/sid'\n"
                      "exit 0\n")
    script.chmod(0o755)
    env = base_env(sysop_dir)
    door = Door(dict(env, NATTERBY_PAGE_COMMAND=str(script)), node=2)
    try:
        door.caller.wait_for(lambda: door.caller.shows("Please enter reason to page SysOp"))
        door.caller.type("ring\r")
        pids = []
        for name in ("bg", "sid"):
            path = tmp_path / name
            wait_until(lambda: path.exists() and path.read_text().strip(), lambda: name)
            pids.append(int(path.read_text()))
        started = time.monotonic()

        def alive(pid):
            try:
                os.kill(pid, 0)
                return True
            except ProcessLookupError:
                return False

        assert all(alive(p) for p in pids)  # left behind when the command ended
        # The limit is 30 seconds, and 2 more for the polite end.
        wait_until(lambda: not any(alive(p) for p in pids), lambda: "the sleeps to go",
                   seconds=60)
        assert time.monotonic() - started > 20
    finally:
        door.stop()


@pytest.mark.parametrize("how", ["ran out", "cancelled", "answered"])
def test_the_overview_and_the_list_show_how_the_page_ended(sysop_dir, how):
    env = base_env(sysop_dir)
    door = Door(env, node=3)
    caller = door.caller
    overview = SysopClient(env, rows=30)
    answering = None
    try:
        caller.wait_for(lambda: caller.shows("Please enter reason to page SysOp"))
        caller.type("Need a hand\r")
        overview.wait_for(lambda: "paging" in (door_row(overview, 3) or ""))
        if how == "ran out":
            caller.wait_for(lambda: caller.shows("Why not try leaving the SysOp some mail?"),
                            seconds=40)
            # The phase reaches the overview and the list at once (the bound is 200 ms).
            overview.wait_for(lambda: "mail invitation" in (door_row(overview, 3) or ""),
                              seconds=2)
            row = door_row(overview, 3)
            assert "(ran out) Need a hand" in row and "paging" not in row
            at = next(i for i, l in enumerate(overview.screen.display) if l == row)
            assert overview.screen.buffer[at][10].bg != "red"
            assert "3\tAnn Lee\tmail-invitation\t\tran-out\n" in sysop_list(env).stdout
            caller.type("\r")
        elif how == "cancelled":
            caller.type("x")
            overview.wait_for(lambda: "(cancelled by the caller)" in (door_row(overview, 3) or ""),
                              seconds=2)
            overview.wait_text("Node 3 ended: normal end (exit code 0)")
        else:
            answering = SysopClient(env, ["3"])
            answering.wait_text("Paging Sysop")
            answering.type(b"s")
            overview.wait_for(lambda: "split chat*" in (door_row(overview, 3) or ""), seconds=5)
            # The reason stays through the chat.
            assert "Need a hand" in door_row(overview, 3)
            assert ("3\tAnn Lee\tsplit-chat\tNeed a hand\tanswered-with-split-chat\n"
                    in sysop_list(env).stdout)
            answering.type(b"\x1b[21~")
        assert door.proc.wait(timeout=20) == 0
    finally:
        overview.close()
        if answering:
            answering.close()
        door.stop()
