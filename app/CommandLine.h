// The program's command line, read before anything else runs: "--help"
// and "--version" answer and end the process, a word the program does not
// know ends it with the usage and exit code 2. What the options then do
// (start hidden, quit the running instance, import a profile) is up to the
// start-up, which reads them from the raw argument list.
#pragma once

#include <optional>
#include <string>

// The exit code when the command line ends the process at once (0 after
// "--help" or "--version", 2 after an unknown option or a value given to
// an option that takes none); nothing when the program goes on to start.
// Help and version go to standard output, errors and the usage to
// standard error.
std::optional<int> HandleCommandLine(int argc, char* argv[]);

// Argument 1 when it names an existing file (not a folder), the profile
// file to import or hand over; empty otherwise.
std::string ProfileFileArgument(int argc, char* argv[]);
