// Test seam of the OBS keys; the program never includes this header.
#pragma once

#include <functional>
#include <string>

// Replaces the check for a running OBS process (asked with the executable
// name; it fills the path when it finds one), also for KA_OBS::IsProgramRunning;
// null restores the real check.
// A stand-in is asked at every check unless cached is set; the real check
// stands for 500 ms.
void KA_OBS_SetProcessLookupForTesting(std::function<bool(const std::string& name, std::string* fullPath)> lookup,
                                       bool cached = false);
// The next check looks at the processes again.
void KA_OBS_ForgetProcessCheckForTesting();
