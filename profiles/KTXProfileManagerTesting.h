// Test seam of the profile manager; the program never calls it.
#pragma once

#include <functional>
#include <string>

// Makes source the maker of new profile UUIDs (NewProfileUUID); an empty
// function goes back to random UUIDs.
void KTXProfileManager_SetUUIDSourceForTesting(std::function<std::string()> source);
