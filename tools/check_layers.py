#!/usr/bin/env python3
"""Fails when a source file includes from a layer it may not use.

The layers, bottom up (folders on one line sit side by side):

    platform
    foundation, resources
    gui
    device, profiles, services, bridges, updates
    actions
    preferences
    editor
    app

Each layer folder declares the layer libraries it uses in its CMakeLists.txt
(the DEPS of tp_add_subsystem, or target_link_libraries). A declared library must sit on the same line
or lower, and the declarations must not form a cycle. A file may include
from its own layer and from every layer its declarations reach, directly or
through another layer; anything else is reported as "file:line: include".

Usage: check_layers.py [SOURCE_DIR]   (default: the repository root)
"""

import os
import re
import sys

RANKS = [
    ["platform"],
    ["foundation", "resources"],
    ["gui"],
    ["device", "profiles", "services", "bridges", "updates"],
    ["actions"],
    ["preferences"],
    ["editor"],
    ["app"],
]
RANK = {folder: i for i, line in enumerate(RANKS) for folder in line}
# Libraries whose name is not their folder's.
LIBRARY_FOLDER = {"tp_resources": "resources"}

SUBSYSTEM_RE = re.compile(r"tp_add_subsystem\s*\(\s*(\S+)([^)]*)\)", re.S)
LINK_RE = re.compile(r"target_link_libraries\s*\(\s*(\S+)([^)]*)\)", re.S)
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*[<"]([A-Za-z0-9_]+)/')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


def declared_layers(root, folder):
    """The layer folders that <folder>/CMakeLists.txt declares, or None when
    it defines no library (tp_add_subsystem, or add_library with
    target_link_libraries)."""
    path = os.path.join(root, folder, "CMakeLists.txt")
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    libraries = set(re.findall(r"add_library\s*\(\s*(\S+)", text))
    deps = []
    for match in SUBSYSTEM_RE.finditer(text):
        libraries.add(match.group(1))
        words = match.group(2).split()
        if "DEPS" in words:
            deps += words[words.index("DEPS") + 1:]
    if not libraries:
        return None
    for match in LINK_RE.finditer(text):
        if match.group(1) in libraries:
            deps += match.group(2).split()
    layers = set()
    for dep in deps:
        dep_folder = LIBRARY_FOLDER.get(dep, dep)
        if dep_folder in RANK:
            layers.add(dep_folder)
    return layers


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    problems = []

    declared = {}
    for folder in RANK:
        layers = declared_layers(root, folder)
        if layers is None:
            if os.path.isdir(os.path.join(root, folder)):
                problems.append(f"{folder}/CMakeLists.txt: the layer folder defines "
                                "no library (tp_add_subsystem)")
            continue
        declared[folder] = layers
        for dep in sorted(layers):
            if RANK[dep] > RANK[folder]:
                problems.append(f"{folder}/CMakeLists.txt: uses {dep}, a layer above it")

    def reach(folder, seen):
        for dep in declared.get(folder, ()):
            if dep not in seen:
                seen.add(dep)
                reach(dep, seen)
        return seen

    allowed = {}
    for folder in declared:
        allowed[folder] = reach(folder, set())
        if folder in allowed[folder]:
            problems.append(f"{folder}/CMakeLists.txt: its declared layers lead back to it (a cycle)")
        allowed[folder].add(folder)

    for folder in sorted(declared):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE_RE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        if target in RANK and target not in allowed[folder]:
                            problems.append(f"{rel}:{number}: {line.strip()}"
                                            f"  ({folder} may not use {target})")

    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layering problem(s); the layers, bottom up: "
              + " | ".join(", ".join(line) for line in RANKS))
        return 1
    print(f"layers ok: {len(declared)} layer folders checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
