"""The layer check on small trees: which includes it lets pass and which it names."""
import pathlib
import subprocess

import pytest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "tools" / "layer_check.py"


def run_check(tree: pathlib.Path, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run(["/usr/bin/python3", str(CHECK), *args, str(tree)],
                          capture_output=True, text=True, timeout=60)


def make_tree(root: pathlib.Path, files: dict[str, str]) -> pathlib.Path:
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


@pytest.mark.parametrize("includer,header,allowed", [
    ("term/door_output.cpp", "caller/terminal_settings.h", True),
    ("caller/drop_files.cpp", "term/door_output.h", False),
    ("comm/caller_port.cpp", "term/door_output.h", False),
    ("machine/devices/uart8250.h", "machine/line_device.h", True),
    ("machine/devices/uart8250.h", "machine/host/stream_line.h", False),
    ("machine/bios/video.cpp", "machine/dos/dos_files.h", False),
    ("machine/machine.h", "machine/host/signal_watcher.h", False),
    ("machine/board/machine.cpp", "machine/bios/video.h", True),
    ("machine/host/terminal_console.cpp", "machine/bios/video.h", False),
    ("runtime/screen.cpp", "machine/pc.h", True),
    ("runtime/screen.cpp", "machine/machine.h", False),
    ("testing/test_machine.h", "machine/machine.h", True),
    ("runtime/screen.cpp", "machine/bios/video.h", False),
    ("runtime/screen.cpp", "machine/host/program_main.h", False),
    ("door/natterby_main.cpp", "machine/host/program_main.h", True),
    ("door/natterby_main.cpp", "machine/host/terminal_console.h", False),
    ("sysop/door_link.cpp", "machine/host/attach_protocol.h", True),
    ("fuzz/fuzz_chats.cpp", "testing/chat_rig.h", True),
    ("fuzz/fuzz_chats.cpp", "tests/term/door_io_fixture.h", False),
    ("testing/test_machine.h", "tests/machine/helper.h", False),
    ("machine/dos/dos_files.cpp", "runtime/screen.h", False),
])
def test_an_include_passes_only_where_the_rules_allow_it(tmp_path, includer, header, allowed):
    tree = make_tree(tmp_path, {includer: f'#include <vector>\n\n#include "{header}"\n',
                                header: "#pragma once\n"})
    result = run_check(tree)
    if allowed:
        assert result.returncode == 0, result.stdout
        assert result.stdout == ""
    else:
        assert result.returncode == 1
        [fault] = result.stdout.splitlines()
        assert fault.startswith(f'{includer}:3: includes "{header}" (')


def test_a_fault_names_both_layers(tmp_path):
    tree = make_tree(tmp_path, {"caller/drop_files.cpp": '#include "term/door_output.h"\n'})
    result = run_check(tree)
    assert result.stdout.strip() == (
        'caller/drop_files.cpp:1: includes "term/door_output.h" (caller -> term)')


def test_a_file_in_no_layer_fails_and_build_trees_are_left_out(tmp_path):
    tree = make_tree(tmp_path, {
        "machine/cpu/decode.cpp": '#include "machine/machine.h"\n',
        "newfolder/x.h": "#pragma once\n",
        "build/sanitize/gen/term/x.cpp": '#include "machine/bios/video.h"\n',
        ".git/hooks/x.cpp": '#include "machine/bios/video.h"\n',
    })
    result = run_check(tree)
    assert result.returncode == 1
    assert sorted(result.stdout.splitlines()) == [
        "machine/cpu/decode.cpp: in no layer (add its folder to tools/layer_check.py)",
        "newfolder/x.h: in no layer (add its folder to tools/layer_check.py)",
    ]


def test_help_prints_the_rule_table():
    result = subprocess.run(["/usr/bin/python3", str(CHECK), "--help"], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0
    assert "Rule table:" in result.stdout
    assert "machine/devices  machine/core" in result.stdout
    assert "machine/host/program_main.h -> machine/run" in result.stdout
