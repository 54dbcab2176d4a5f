// Test seam of KTXUsageTracking.
#pragma once

#include <string>

// Deletes the tracker (closing "Cache.db"); the next instance() makes a new
// one, as a new start of the program would.
void KTXUsageTracking_ResetForTesting();
// The code the summary gives the action identifier.
std::string KTXUsageTracking_ActionCodeForTesting(const std::string& identifier);
