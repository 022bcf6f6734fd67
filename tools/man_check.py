#!/usr/bin/env python3
"""Holds the man pages (docs/man/*.scd) to what the programs say of themselves: each page's
options and environment lists name exactly the switches, options and settings its program's
--help prints, and natterby(7) names every setting of the settings table with every form it
accepts. Run by the tests; prints each disagreement and exits 1.

    man_check.py SOURCE_DIR SETTINGS_TABLE PAGE=PROGRAM... [-- EMULATOR...]
"""

import re
import subprocess
import sys

# A switch (/S=, /L), a long option (--list) or a setting's name (NATTERBY_ROWS).
TOKEN = re.compile(r"(?<![\w\\/.:])(/[A-Z][A-Z0-9]*=?|--[a-z][a-z-]*|NATTERBY_[A-Z0-9_]*[A-Z0-9])")


def sections(scd):
    """The page's sections by heading, each a list of its lines."""
    found, name = {}, None
    for line in scd.splitlines():
        if line.startswith("# "):
            name = line[2:].strip()
            found[name] = []
        elif name:
            found[name].append(line)
    return found


def listed(lines):
    """The tokens on a section's term lines (a definition list's unindented lines)."""
    tokens = set()
    for line in lines:
        if line and not line.startswith("\t") and line[0] in "*_":
            tokens |= set(TOKEN.findall(line.replace("*", "").replace("\\", "")))
    return tokens


def check_program(source, page, command):
    with open(f"{source}/docs/man/{page}.scd", encoding="utf-8") as f:
        parts = sections(f.read())
    usage = subprocess.run(command + ["--help"], capture_output=True, text=True, timeout=60,
                           check=True).stdout
    said = set(TOKEN.findall(usage))
    paged = listed(parts.get("OPTIONS", [])) | listed(parts.get("ENVIRONMENT", []))
    problems = [f"{page}: --help has {t}, the page's OPTIONS/ENVIRONMENT do not"
                for t in sorted(said - paged)]
    problems += [f"{page}: the page lists {t}, --help does not" for t in sorted(paged - said)]
    return problems


def check_settings(source, command):
    with open(f"{source}/docs/man/natterby.7.scd", encoding="utf-8") as f:
        text = f.read()
    table = subprocess.run(command, capture_output=True, text=True, timeout=60,
                           check=True).stdout
    names, forms = set(), {}
    for row in table.splitlines()[2:]:
        cells = row.split("|")
        if len(cells) < 4:
            continue
        row_names = TOKEN.findall(cells[1])
        names |= set(row_names)
        forms[row_names[0]] = re.findall(r"`([^`]+)`", cells[2])
    paged = {t for t in listed(sections(text).get("SETTINGS", [])) if t.startswith("NATTERBY_")}
    problems = [f"natterby.7: the settings table has {n}, SETTINGS does not"
                for n in sorted(names - paged)]
    problems += [f"natterby.7: SETTINGS lists {n}, the settings table does not"
                 for n in sorted(paged - names)]
    plain = text.replace("*", "")
    for name, accepted in forms.items():
        problems += [f"natterby.7: {name} accepts {form}, the page never says so"
                     for form in accepted if form not in plain]
    return problems


def main(argv):
    emulator = []
    if "--" in argv:
        emulator = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, settings_table, pairs = argv[0], argv[1], argv[2:]
    problems = check_settings(source, emulator + [settings_table])
    for pair in pairs:
        page, program = pair.split("=", 1)
        problems += check_program(source, page, emulator + [program])
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"man pages agree with --help and the settings table ({len(pairs)} programs)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
