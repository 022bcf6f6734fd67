"""The tools' settings name the folders that hold code: none that is gone, none left out."""
import pathlib
import re
import runpy
import types

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent


def folders_with_code(under: pathlib.Path) -> set[str]:
    """The folders right below under that hold C++ sources, build trees left out."""
    return {d.name for d in under.iterdir()
            if d.is_dir() and not d.name.startswith((".", "build"))
            and any(p.suffix in (".cpp", ".h") for p in d.rglob("*"))}


def load(tool: str):
    """The tool's names, read by running its file as a module (not as a command)."""
    return types.SimpleNamespace(**runpy.run_path(str(ROOT / "tools" / f"{tool}.py")))


def clang_tidy_folders() -> set[str]:
    text = (ROOT / ".clang-tidy").read_text()
    match = re.search(r"^HeaderFilterRegex: '\(([^)]*)\)/\.\*'$", text, re.M)
    assert match, "HeaderFilterRegex is not (folder|folder|...)/.*"
    return set(match.group(1).split("|"))


def test_every_setting_names_the_folders_that_hold_code():
    code = folders_with_code(ROOT)
    assert "machine" in code and "tests" in code
    settings = {
        ".clang-tidy HeaderFilterRegex": clang_tidy_folders(),
        "tools/layer_check.py TOP_FOLDERS": set(load("layer_check").TOP_FOLDERS),
        "tools/function_sizes.py FOLDERS": set(load("function_sizes").FOLDERS),
    }
    for name, named in settings.items():
        assert named - code == set(), f"{name} names folders with no code"
        assert code - named == set(), f"{name} leaves out folders with code"


def test_the_layer_check_names_the_machines_folders():
    layers = load("layer_check")
    assert set(layers.MACHINE_FOLDERS) == folders_with_code(ROOT / "machine")
