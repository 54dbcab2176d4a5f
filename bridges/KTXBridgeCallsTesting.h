// Test seam of the bridge call record; the program never calls it.
#pragma once

#include <string>
#include <vector>

// Every call recorded since the last take, in order; the record is emptied.
std::vector<std::string> KTXBridgeCalls_TakeForTesting();
