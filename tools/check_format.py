#!/usr/bin/env python3
"""Checks that every C++ file of the source tree is formatted as .clang-format
says: runs clang-format --dry-run --Werror over them and prints what it
would change. Exits non-zero on any finding.

    check_format.py <source folder>
"""
import os
import shutil
import subprocess
import sys

SKIPPED = {".git", "node_modules"}
SUFFIXES = (".cpp", ".h")


def sources(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(
            name for name in subfolders
            if name not in SKIPPED and not name.startswith("build"))
        for name in sorted(files):
            if name.endswith(SUFFIXES):
                yield os.path.join(folder, name)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    tool = shutil.which("clang-format-14") or shutil.which("clang-format")
    if not tool:
        print("clang-format is not installed (scripts/deps --test installs it)")
        return 2
    files = list(sources(root))
    failed = False
    for start in range(0, len(files), 200):
        batch = files[start:start + 200]
        result = subprocess.run([tool, "--dry-run", "--Werror", *batch], cwd=root,
                                capture_output=True, text=True)
        if result.returncode != 0:
            failed = True
            sys.stdout.write(result.stderr)
    if failed:
        print("Formatting differs from .clang-format: run clang-format -i on the files above")
        return 1
    print("%d files formatted as .clang-format says" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
