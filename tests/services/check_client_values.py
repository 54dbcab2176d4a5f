#!/usr/bin/env python3
"""Checks that the services' client ids and secrets reach the program byte
for byte, whatever characters they hold: values with ";", quotes,
backslashes, "$", "?", "@", "#", UTF-8, spaces and tabs at either end and
enclosing single quotes go from the environment through scripts/client-ids
(read back as scripts/run and scripts/package read it) into a CMake
configuration that writes the values' header with
cmake/ServiceClientValues.cmake, as services/CMakeLists.txt does; a small
program built with that header prints them, and each must equal the value
given. The same build folder is then configured again without the values
(the build folder keeps them), with one value given anew without the
single quotes that enclosed it, and once more without the values. A value
that ends in a carriage return (a file of settings with Windows line
endings), which CMake would keep only until the next configuration, is
refused with a message that names it, by scripts/client-ids and by CMake
when given straight to it; the build folder keeps the values it had.

The build folder is kept: a later run configures it again.

Usage: check_client_values.py SOURCE_DIR BUILD_DIR GENERATOR CMAKE CXX
"""

import os
import subprocess
import sys

SERVICES = ["TWITTER", "YOUTUBE", "STREAMLABS", "TWITCH", "TIPEEESTREAM"]

# One value per kind of trouble.
VALUES = {
    "TP_TWITCH_CLIENT_ID": 'id;with;semicolons',
    "TP_TWITCH_CLIENT_SECRET": 'se"cret\\with\\"quo\'tes\\',
    "TP_YOUTUBE_CLIENT_ID": "ends in a tab\t",
    "TP_YOUTUBE_CLIENT_SECRET": "a$b ${HOME} $<1:x> @PROJECT_NAME@ #x ??= ?? \\n \\0 end\\",
    "TP_TWITTER_CLIENT_ID": "key\twith tab",
    "TP_TWITTER_CLIENT_SECRET": "  spaces at both ends  ",
    "TP_STREAMLABS_CLIENT_ID": "'",
    "TP_STREAMLABS_CLIENT_SECRET": "ünïcödé €;\\x41 1",
    "TP_TIPEEESTREAM_CLIENT_ID": "'enclosed in single quotes'",
    "TP_TIPEEESTREAM_CLIENT_SECRET": "''",
}

PROJECT = """cmake_minimum_required(VERSION 3.16)
project(client_values_check CXX)
include("{source}/cmake/ServiceClientValues.cmake")
tp_service_client_values(${{CMAKE_BINARY_DIR}}/values/KTXServiceClientValues.h)
add_executable(print_values print_values.cpp)
target_include_directories(print_values PRIVATE ${{CMAKE_BINARY_DIR}}/values)
"""

PROGRAM = """#include "KTXServiceClientValues.h"
#include <cstdio>
int main()
{{
{prints}    return 0;
}}
"""


def names():
    return [f"TP_{service}_CLIENT_{kind}" for service in SERVICES for kind in ("ID", "SECRET")]


def main():
    source_dir, build_dir, generator, cmake, cxx = sys.argv[1:6]
    project_dir = os.path.join(build_dir, "project")
    os.makedirs(project_dir, exist_ok=True)
    with open(os.path.join(project_dir, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write(PROJECT.format(source=source_dir))
    # Each value followed by a NUL, in a fixed order.
    prints = "".join(f'    std::fwrite({name}, 1, sizeof {name}, stdout);\n' for name in names())
    with open(os.path.join(project_dir, "print_values.cpp"), "w", encoding="utf-8") as f:
        f.write(PROGRAM.format(prints=prints))

    binary_dir = os.path.join(build_dir, "build")
    unquoted = "TP_TIPEEESTREAM_CLIENT_ID"
    given_anew = dict(VALUES)
    given_anew[unquoted] = VALUES[unquoted].strip("'")
    rounds = [
        ("given", VALUES, VALUES),
        ("kept by the build folder", {}, VALUES),
        ("given anew without its enclosing quotes", given_anew, given_anew),
        ("kept by the build folder after that", {}, given_anew),
    ]
    for what, given, expected in rounds:
        problems = configure_and_check(source_dir, project_dir, binary_dir, generator, cmake, cxx, given, expected)
        if problems:
            print(f"Values {what}:")
            print("\n".join(problems))
            return 1

    # A carriage return at the end: through scripts/client-ids (both values
    # of one service; one with a carriage return inside too), and straight
    # to CMake in its quotes.
    env = client_free_environment()
    for refused in ({"TP_TWITCH_CLIENT_ID": "id\r", "TP_TWITCH_CLIENT_SECRET": "secret\r"},
                    {"TP_YOUTUBE_CLIENT_ID": "a\rb\r"}):
        result = subprocess.run(["bash", os.path.join(source_dir, "scripts", "client-ids")], env=dict(env, **refused),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        name = sorted(refused)[0]
        if result.returncode == 0 or f"{name} ends in a carriage return" not in result.stderr:
            print(f"scripts/client-ids took {refused!r} (exit {result.returncode}): {result.stdout}{result.stderr}")
            return 1
    name = "TP_STREAMLABS_CLIENT_SECRET"
    result = subprocess.run([cmake, "-S", project_dir, "-B", binary_dir, "-G", generator, f"-D{name}='given\r'"],
                            env=dict(env, CXX=cxx), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode == 0 or f"{name} ends in a carriage return" not in result.stdout:
        print(f"CMake took a value of {name} that ends in a carriage return: {result.stdout}")
        return 1
    problems = configure_and_check(source_dir, project_dir, binary_dir, generator, cmake, cxx, {}, given_anew)
    if problems:
        print("Values kept by the build folder after a refused one:")
        print("\n".join(problems))
        return 1
    print(f"{len(VALUES)} values with ; \" \\ $ ? @ #, UTF-8, blanks at their ends and enclosing quotes reach the "
          "program unchanged, given and kept by the build folder; one that ends in a carriage return is refused")
    return 0


def client_free_environment():
    """This process's environment without any client id or secret."""
    return {k: v for k, v in os.environ.items() if not (k.startswith("TP_") and "CLIENT" in k)}


def configure_and_check(source_dir, project_dir, binary_dir, generator, cmake, cxx, given, expected):
    """Configures and builds with the values given in the environment, read
    through scripts/client-ids as scripts/run reads them back, and returns
    what the program holds other than the expected values."""
    env = client_free_environment()
    env.update(given)
    env["CXX"] = cxx
    script = (
        'set -euo pipefail\n'
        'client_ids=()\n'
        'ids=$(bash "$1/scripts/client-ids")\n'
        '[ -z "$ids" ] || eval "client_ids=($ids)"\n'
        '"$2" -S "$3" -B "$4" -G "$5" "${client_ids[@]}"\n'
        '"$2" --build "$4"\n'
    )
    result = subprocess.run(
        ["bash", "-c", script, "bash", source_dir, cmake, project_dir, binary_dir, generator],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        return [result.stdout, "The values did not configure and build"]

    output = subprocess.run([os.path.join(binary_dir, "print_values")], stdout=subprocess.PIPE, check=True).stdout
    printed = output.split(b"\0")[:-1]
    problems = []
    for name, value in zip(names(), printed):
        placeholder = "tessalypad-{}-client-{}".format(name.split("_")[1].lower(), name.split("_")[3].lower())
        wanted = expected.get(name, placeholder).encode("utf-8")
        if value != wanted:
            problems.append(f"{name}: the program holds {value!r}, not {wanted!r}")
    if len(printed) != len(names()):
        problems.append(f"{len(printed)} values printed, not {len(names())}")
    return problems


if __name__ == "__main__":
    sys.exit(main())
