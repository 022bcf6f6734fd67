"""tools/version_check.py: the changelog's upstream version against project(VERSION)."""

import os
import subprocess
import sys

import pytest

TOOL = os.path.join(os.path.dirname(__file__), "../../tools/version_check.py")


@pytest.mark.parametrize("project,changelog,agrees", [
    ("0.1", "0.1-1", True),
    ("0.1", "1:0.1-2", True),
    ("0.1", "0.2-1", False),
    ("0.1.3", "0.1-1", False),
])
def test_the_changelog_and_the_project_must_agree(tmp_path, project, changelog, agrees):
    (tmp_path / "debian").mkdir()
    (tmp_path / "CMakeLists.txt").write_text(f"project(natterby VERSION {project} LANGUAGES CXX)\n")
    (tmp_path / "debian" / "changelog").write_text(
        f"natterby ({changelog}) unstable; urgency=medium\n\n  * x\n")
    result = subprocess.run([sys.executable, TOOL, str(tmp_path)], capture_output=True, text=True)
    assert (result.returncode == 0) == agrees, result.stdout
