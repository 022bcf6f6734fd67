#!/usr/bin/python3
"""Prints the longest function definitions in the tree, by lines, from universal-ctags."""
import argparse
import json
import pathlib
import subprocess
import sys

FOLDERS = ["machine", "runtime", "caller", "comm", "term", "door", "sound", "chirp", "pagedeck",
           "sysop", "web", "testing", "tests", "fuzz", "bench", "tools"]


def functions(root: pathlib.Path):
    paths = [str(p.relative_to(root)) for f in FOLDERS if (root / f).is_dir()
             for p in sorted((root / f).rglob("*")) if p.suffix in (".cpp", ".h")]
    out = subprocess.run(["ctags", "--output-format=json", "--languages=C++", "--kinds-C++=f",
                          "--fields=+ne", "-f", "-", *paths], cwd=root, capture_output=True,
                         text=True, check=True).stdout
    for line in out.splitlines():
        tag = json.loads(line)
        if "end" in tag:
            scope = tag.get("scope", "")
            name = f"{scope}::{tag['name']}" if scope else tag["name"]
            yield tag["end"] - tag["line"] + 1, tag["path"], tag["line"], name


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("root", nargs="?", default=".")
    parser.add_argument("-n", type=int, default=15, help="how many to print")
    parser.add_argument("--all", action="store_true", help="tests, benches and fuzzers too")
    args = parser.parse_args()
    found = [f for f in functions(pathlib.Path(args.root))
             if args.all or not f[1].startswith(("tests/", "bench/", "fuzz/"))]
    found.sort(reverse=True)
    for lines, path, line, name in found[: args.n]:
        print(f"{lines:5d}  {path}:{line}  {name}")
    over = sum(1 for f in found if f[0] > 60)
    print(f"functions: {len(found)}, over 60 lines: {over}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
