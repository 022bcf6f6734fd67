"""The sysop's console of a door started with no terminal is served only once the run needs
it: the usage text leaves no socket and no word about the sysop folder behind, while a door
with a caller is in natterby-sysop's list before it waits for the caller's reason. A folder
that cannot be used is told then, and the caller is served all the same."""

import os
import subprocess

import pytest

from sysop_rig import NATTERBY, SYSOP, Door, base_env, sysop_list


@pytest.fixture
def sysop_dir(tmp_path):
    if not (os.access(NATTERBY, os.X_OK) and os.access(SYSOP, os.X_OK)):
        pytest.skip("natterby or natterby-sysop not built")
    return str(tmp_path / "sysop")


def test_the_usage_text_makes_no_sysop_folder_and_a_door_serves_before_its_prompt(sysop_dir,
                                                                                   tmp_path):
    env = base_env(sysop_dir)
    usage = subprocess.run([NATTERBY], cwd=tmp_path, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, start_new_session=True, timeout=20)
    assert b"Usage:" in usage.stderr
    assert not os.path.exists(sysop_dir)

    door = Door(env, node=5)
    try:
        door.caller.wait_for(lambda: door.caller.shows("Please enter reason to page SysOp"))
        assert [name for name in os.listdir(sysop_dir) if name.endswith(".sock")] == ["node-5.sock"]
        assert "Ann Lee" in sysop_list(env).stdout
    finally:
        door.stop()


def test_an_unusable_sysop_folder_is_told_when_the_door_needs_it_and_the_caller_is_served(
        tmp_path):
    not_a_folder = tmp_path / "sysop"
    not_a_folder.write_text("")
    env = base_env(str(not_a_folder))
    usage = subprocess.run([NATTERBY], cwd=tmp_path, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, start_new_session=True, timeout=20)
    assert b"Usage:" in usage.stderr and b"cannot be attached" not in usage.stderr

    door = Door(env, node=2)
    try:
        door.caller.wait_for(lambda: door.caller.shows("Please enter reason to page SysOp"))
        door.proc.terminate()
        door.proc.wait(timeout=20)
        errors = door.errors()
        assert "the sysop's console cannot be attached: " in errors, errors
        assert str(not_a_folder) in errors
    finally:
        door.stop()
