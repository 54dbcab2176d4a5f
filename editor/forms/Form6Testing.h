// Test seam of the OBS and Streamlabs OBS scene and source form; the program
// never includes this header.
#pragma once

#include <functional>
#include <string>

// Replaces the form's checks for a running OBS Studio ("obs", which fills
// the path when it finds one) and for a running 32-bit OBS ("obs32", asked
// without a path); null restores the real check of the running processes.
void Form6_SetProcessLookupForTesting(std::function<bool(const std::string& name, std::string* fullPath)> lookup);
