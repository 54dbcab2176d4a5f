// Test seam of the Streamlabs OBS keys; the program never includes this
// header.
#pragma once

#include <functional>
#include <string>

// Replaces the keys' check for a running Streamlabs OBS (asked with the
// executable name); null restores the real one.
void KA_StreamlabsOBS_SetProcessLookupForTesting(std::function<bool(const std::string&)> lookup);
