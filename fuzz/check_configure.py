#!/usr/bin/env python3
"""Configures the fuzz build as README.md says, without building it, and
fails when it does not configure or when a compilation that uses a
precompiled header is given other code-generation flags than the
compilation that made it (clang refuses such a header, so the fuzz build
would stop at its first file).

The build folder is kept: a later run only reconfigures it, in seconds.
Exits with 77 (skipped) where clang is not installed.

Usage: check_configure.py SOURCE_DIR BUILD_DIR [GENERATOR [CMAKE]]
"""

import json
import os
import shlex
import shutil
import subprocess
import sys

SKIPPED = 77

# The options of the fuzz build in README.md.
FUZZ_OPTIONS = [
    "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
    "-DTP_SANITIZE=ON",
    "-DTP_BUILD_TESTS=OFF",
    "-DTP_BUILD_FUZZ=ON",
]

# Flags that a precompiled header records and checks against the
# compilations that use it; the one that only its maker takes is left out.
CODE_FLAG_PREFIXES = ("-f", "-O", "-g", "-std=", "-m")
MAKER_ONLY_FLAGS = {"-fpch-instantiate-templates"}


def configure(cmake, source_dir, build_dir, generator):
    env = dict(os.environ, CC="clang", CXX="clang++")
    command = [cmake, "-S", source_dir, "-B", build_dir, "-G", generator] + FUZZ_OPTIONS
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        print(result.stdout)
        print("The fuzz build does not configure: " + shlex.join(command))
        return False
    return True


def code_flags(arguments):
    return sorted(a for a in arguments if a.startswith(CODE_FLAG_PREFIXES) and a not in MAKER_ONLY_FLAGS)


def value_after(arguments, flag):
    """The argument after flag, skipping a "-Xclang" in between."""
    for i, argument in enumerate(arguments[:-1]):
        if argument == flag:
            following = arguments[i + 1 :]
            if following[0] == "-Xclang" and len(following) > 1:
                return following[1]
            return following[0]
    return None


def target_of(object_file):
    """The target an object file belongs to (".../CMakeFiles/<target>.dir/...")."""
    for part in object_file.split("/"):
        if part.endswith(".dir"):
            return part[: -len(".dir")]
    return object_file


def check_precompiled_headers(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    makers = {}
    users = []
    for entry in entries:
        arguments = shlex.split(entry["command"])
        if "-emit-pch" in arguments:
            output = os.path.normpath(os.path.join(entry["directory"], value_after(arguments, "-o")))
            makers[output] = code_flags(arguments)
        header = value_after(arguments, "-include-pch")
        if header:
            users.append((target_of(value_after(arguments, "-o")), os.path.normpath(header), code_flags(arguments)))
    if not users:
        print("No compilation of the fuzz build uses a precompiled header: the check has nothing to compare")
        return False
    # One line per header and difference, not one per file.
    problems = {}
    for target, header, flags in users:
        if header not in makers:
            problem = "which no compilation makes"
        else:
            missing = " ".join(f for f in makers[header] if f not in flags) or "-"
            extra = " ".join(f for f in flags if f not in makers[header]) or "-"
            if missing == "-" and extra == "-":
                continue
            problem = f"without flags it was made with: {missing}; with flags it was not: {extra}"
        problems.setdefault((header, problem), []).append(target)
    for (header, problem), targets in sorted(problems.items()):
        names = ", ".join(sorted(set(targets)))
        print(f"{len(targets)} compilations of {names} use {os.path.relpath(header, build_dir)}, {problem}")
    if problems:
        return False
    print(f"{len(users)} compilations use a precompiled header made with their flags")
    return True


def main():
    if len(sys.argv) not in (3, 4, 5):
        print(__doc__)
        return 2
    source_dir, build_dir = sys.argv[1], sys.argv[2]
    generator = sys.argv[3] if len(sys.argv) > 3 else "Ninja"
    cmake = sys.argv[4] if len(sys.argv) > 4 else "cmake"
    if not shutil.which("clang") or not shutil.which("clang++"):
        print("clang is not installed: the fuzz build is not checked")
        return SKIPPED
    if not configure(cmake, source_dir, build_dir, generator):
        return 1
    return 0 if check_precompiled_headers(build_dir) else 1


if __name__ == "__main__":
    sys.exit(main())
