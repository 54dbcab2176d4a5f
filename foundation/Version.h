#pragma once

// The application's version text: the project's version in the top-level
// CMakeLists.txt, the one place it is written (the package's changelog names
// it too), compiled in from a source that the configuration generates
// (foundation/Version.cpp.in).
extern const char kTessalyPadVersion[];
