// Pieces shared by the fuzz targets and their seed makers: a private working
// folder, tree helpers, and the offscreen application object some inputs need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace fuzzsupport {

// Quiets the log and makes the private working folder (once per process).
void init();
// Also creates an offscreen application object (pixmaps need one).
void initWithApplication(const char* programName);

// The private working folder, and a path in it.
std::string root();
std::string rootPath(const std::string& name);

// Writes the bytes as the whole file.
void writeInput(const std::string& path, const uint8_t* data, size_t size);
// Removes a tree without following symlinks.
void removeTree(const std::string& path);
// The names in folder other than "." and ".." (aborts when it cannot be read).
std::set<std::string> namesIn(const std::string& folder);
// Reports a broken property and aborts, so that the fuzzer keeps the input.
[[noreturn]] void fail(const char* what);

} // namespace fuzzsupport
