#!/usr/bin/env python3
"""Checks that every source of a build compiles with clang 14 as well as gcc.

    scripts/check-clang.py <build dir>

Reads the build's compile_commands.json (written by the gcc build), runs each
command again with clang++-14 -fsyntax-only, in parallel, and prints the
errors of the files that fail.  Exits 1 when one does.
"""
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

CLANG = "clang++-14"
# gcc's own options that clang does not know.
GCC_ONLY = {"-Wno-restrict"}


def clang_command(entry):
    words = shlex.split(entry["command"])
    out = [CLANG, "-fsyntax-only", "-Wno-unknown-warning-option"]
    skip = False
    for w in words[1:]:
        if skip:
            skip = False
            continue
        if w == "-o":
            skip = True
            continue
        if w in GCC_ONLY or w.startswith("-fsanitize"):
            continue
        out.append(w)
    return out


def check(entry):
    r = subprocess.run(clang_command(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], r.returncode, r.stderr


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(os.path.join(sys.argv[1], "compile_commands.json")) as f:
        entries = json.load(f)
    failed = 0
    with ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        for file, code, err in pool.map(check, entries):
            if code != 0:
                failed += 1
                sys.stderr.write(f"clang 14 cannot compile {file}:\n{err}\n")
    print(f"clang 14: {len(entries) - failed} of {len(entries)} sources compile")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
