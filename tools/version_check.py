#!/usr/bin/env python3
"""The suite has one version: debian/changelog's newest entry (its upstream part) must be
project(VERSION) in CMakeLists.txt. Prints both and exits 1 when they differ.

    version_check.py [SOURCE_DIR]
"""

import re
import sys


def versions(source):
    with open(f"{source}/CMakeLists.txt", encoding="utf-8") as f:
        project = re.search(r"project\(\s*natterby\s+VERSION\s+([0-9][0-9.]*)", f.read())
    with open(f"{source}/debian/changelog", encoding="utf-8") as f:
        entry = re.match(r"natterby \(([^)]+)\)", f.readline())
    package = entry.group(1) if entry else None
    # The upstream part: no epoch, no Debian revision.
    upstream = re.sub(r"^[0-9]+:", "", package).rsplit("-", 1)[0] if package else None
    return (project.group(1) if project else None), upstream


def main(argv):
    project, upstream = versions(argv[0] if argv else ".")
    if project is None or upstream is None or project != upstream:
        print(f"project(VERSION) is {project}, debian/changelog says {upstream}: they must agree")
        return 1
    print(f"version {project} in CMakeLists.txt and debian/changelog")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
