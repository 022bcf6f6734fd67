#!/usr/bin/env python3
"""Prints which folders include which: one line per edge, with the number of includes.

Usage: tools/include_graph.py [--depth N] [ROOT]
A folder is a source file's path cut to N parts (default 2 for machine/, 1 elsewhere), so
machine/host and machine/dos show apart while door/ and term/ stay whole.
"""
import argparse
import collections
import pathlib
import re

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_DIRS = ("machine", "door", "sound", "caller", "term", "comm", "runtime", "pagedeck",
               "chirp", "sysop", "testing", "tests", "fuzz", "bench", "tools")


def folder_of(path: str, depth: int) -> str:
    parts = path.split("/")[:-1]
    keep = depth if parts and parts[0] == "machine" else 1
    return "/".join(parts[:keep]) or "."


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("root", nargs="?", default=".")
    ap.add_argument("--depth", type=int, default=2)
    args = ap.parse_args()
    root = pathlib.Path(args.root)
    edges = collections.Counter()
    for top in SOURCE_DIRS:
        for f in sorted((root / top).rglob("*")):
            if f.suffix not in (".cpp", ".h") or "build" in f.parts:
                continue
            rel = f.relative_to(root).as_posix()
            src = folder_of(rel, args.depth)
            for inc in INCLUDE.findall(f.read_text(errors="replace")):
                if "/" not in inc:
                    continue
                dst = folder_of(inc, args.depth)
                if dst != src:
                    edges[(src, dst)] += 1
    for (src, dst), n in sorted(edges.items()):
        back = edges.get((dst, src), 0)
        mark = "  <-> both ways" if back else ""
        print(f"{src:18} -> {dst:18} {n:4}{mark}")


if __name__ == "__main__":
    main()
