// Processes of the signed-in user, read from /proc.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// The resolved executable path of a process (/proc/<pid>/exe); empty when the
// process is gone or cannot be inspected. A binary that was replaced while it
// ran keeps its old path (the kernel's " (deleted)" mark is dropped).
std::string processExecutablePath(pid_t pid);

// When the process started, in clock ticks since boot (field "starttime" of
// /proc/<pid>/stat); 0 when the process is gone or cannot be read. Larger
// values are newer processes.
unsigned long long processStartTime(pid_t pid);

// Looks for a process of the calling user (same real uid) whose executable
// file name equals baseName byte for byte, the process excludedPid left out.
// On the first match the executable's full path goes to outPath (when given)
// and the result is true. False when none matches or /proc cannot be read;
// then errorText (when given) receives the reason, or stays empty.
bool findUserProcessByName(const std::string& baseName, pid_t excludedPid, std::string* outPath = nullptr,
                           std::string* errorText = nullptr);

} // namespace platform
