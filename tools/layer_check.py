#!/usr/bin/python3
"""Checks that every #include "..." in the tree goes to a layer its file may use.

Usage: tools/layer_check.py [--graph] [ROOT]

Each source file belongs to one layer (its folder, with the few files named in FILE_LAYERS
placed by name); RULES says which layers a layer may include besides its own. An include
that crosses the wrong way is printed as FILE: includes "HEADER" (layer -> layer) and the
check exits 1. --graph prints the includes between layers instead.
"""
import argparse
import collections
import pathlib
import re
import sys
import textwrap

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TOP_FOLDERS = ("machine", "runtime", "caller", "comm", "term", "door", "sound",
               "chirp", "pagedeck", "sysop", "web", "testing", "tests", "fuzz", "bench", "tools")
MACHINE_FOLDERS = ("devices", "bios", "dos", "host", "board")

# Files whose layer is not their folder's.
FILE_LAYERS = {
    # A run on the host: a machine and its back-ends from the settings, and a program's main.
    "machine/host/host_setup.h": "machine/run",
    "machine/host/host_setup.cpp": "machine/run",
    "machine/host/win32/host_setup.cpp": "machine/run",
    "machine/host/program_main.h": "machine/run",
    "machine/host/program_main.cpp": "machine/run",
}

MACHINE = ("machine/core", "machine/devices", "machine/bios", "machine/dos", "machine/host",
           "machine/board", "machine/run")
PROGRAMS = ("runtime", "caller", "comm", "term", "door", "sound", "chirp",
            "pagedeck", "sysop", "web")

# Which layers each layer may include, besides its own.
RULES = {
    # The machine's vocabulary, the interfaces its parts meet on and the Machine's surface.
    "machine/core": (),
    "machine/devices": ("machine/core",),
    "machine/bios": ("machine/core", "machine/devices"),
    # The host's adapters, and the system services the machine's parts run on.
    "machine/host": ("machine/core",),
    "machine/dos": ("machine/core", "machine/bios", "machine/host"),
    # The Machine put together: its parts built and wired, its services installed.
    "machine/board": ("machine/core", "machine/devices", "machine/bios", "machine/dos",
                      "machine/host"),
    "machine/run": ("machine/core", "machine/host"),
    # The programs see the machine's surface; a DOS program's main starts its run.
    "runtime": ("machine/core",),
    "caller": ("machine/core", "runtime"),
    "comm": ("machine/core", "runtime", "caller"),
    "term": ("machine/core", "runtime", "caller", "comm"),
    "sound": ("machine/core", "runtime"),
    "door": ("machine/core", "machine/run", "runtime", "caller", "comm", "term",
             "sound"),
    "chirp": ("machine/core", "machine/run", "runtime", "sound"),
    "pagedeck": ("machine/core", "machine/run", "runtime", "sound"),
    # natterby-sysop is a Linux program on the host's adapters, not a program on the machine.
    "sysop": ("machine/core", "machine/host"),
    # natterby-web, a Linux program too: the sysop client's door directory and links under it.
    "web": ("machine/core", "machine/host", "sysop"),
    # The test rigs: a machine on a virtual clock, and program modules on it.
    "testing": MACHINE + PROGRAMS,
    "tests": MACHINE + PROGRAMS + ("testing",),
    "fuzz": MACHINE + PROGRAMS + ("testing",),
    "bench": MACHINE + PROGRAMS + ("testing",),
    "tools": MACHINE + PROGRAMS,
}

# Headers that only some of the layers allowed their folder may include: the whole Machine is
# for the machine itself and the rigs; a program has only its Pc (machine/pc.h).
HEADER_USERS = {
    "machine/machine.h": MACHINE + ("testing", "tests", "fuzz", "bench", "tools"),
}


def layer_of(path: str) -> str | None:
    """The layer of a repository path such as machine/bios/video.h, or None if none."""
    if path in FILE_LAYERS:
        return FILE_LAYERS[path]
    parts = path.split("/")
    if len(parts) < 2 or parts[0] not in TOP_FOLDERS:
        return None
    if parts[0] == "machine":
        if len(parts) > 2 and parts[1] in MACHINE_FOLDERS:
            return "machine/" + parts[1]
        return "machine/core" if len(parts) == 2 else None
    return parts[0]


def sources(root: pathlib.Path):
    """Every .cpp and .h below root's folders, build trees and hidden folders left out."""
    for top in sorted(p for p in root.iterdir() if p.is_dir()):
        if top.name.startswith(".") or top.name.startswith("build"):
            continue
        for f in sorted(top.rglob("*")):
            rel = f.relative_to(root)
            if f.suffix in (".cpp", ".h") and not any(
                    part.startswith(".") or part.startswith("build") for part in rel.parts):
                yield rel.as_posix(), f


def rule_table() -> str:
    width = max(len(layer) for layer in RULES)
    lines = [f"{'layer':{width}}  may include (besides itself)"]
    for layer, allowed in RULES.items():
        lines += textwrap.wrap(", ".join(allowed) or "-", 96 - width,
                               initial_indent=f"{layer:{width}}  ",
                               subsequent_indent=" " * (width + 2))
    return "\n".join(lines)


def main() -> int:
    ap = argparse.ArgumentParser(
        description="Fails on an include that crosses a layer the wrong way.",
        epilog="Rule table:\n" + rule_table() + "\n\nPlaced by name:\n" +
        "\n".join(f"  {p} -> {layer}" for p, layer in FILE_LAYERS.items()) +
        "\n\nHeaders for some layers only:\n" +
        "\n".join(f"  {h}: {', '.join(users)}" for h, users in HEADER_USERS.items()),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("root", nargs="?", default=pathlib.Path(__file__).resolve().parent.parent,
                    type=pathlib.Path)
    ap.add_argument("--graph", action="store_true",
                    help="print the includes between layers and their counts")
    args = ap.parse_args()

    faults = []
    edges = collections.Counter()
    for rel, f in sources(args.root):
        src = layer_of(rel)
        if src is None:
            faults.append(f"{rel}: in no layer (add its folder to tools/layer_check.py)")
            continue
        text = f.read_text(errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            inc = m.group(1)
            if "/" not in inc:
                continue  # a file beside the includer
            dst = layer_of(inc)
            if dst is None or dst == src:
                continue
            edges[(src, dst)] += 1
            if dst not in RULES[src]:
                faults.append(f'{rel}:{number}: includes "{inc}" ({src} -> {dst})')
            elif inc in HEADER_USERS and src not in HEADER_USERS[inc]:
                faults.append(f'{rel}:{number}: includes "{inc}" ({src} -> {dst}, a header '
                              "for some layers only)")

    if args.graph:
        for (src, dst), n in sorted(edges.items()):
            back = "  <-> both ways" if (dst, src) in edges else ""
            print(f"{src:18} -> {dst:18} {n:4}{back}")
        return 0
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) cross a layer the wrong way; rules: "
              "tools/layer_check.py --help", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
