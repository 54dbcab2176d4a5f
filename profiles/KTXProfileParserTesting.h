// Test seam of the profile reader; the program never calls it.
#pragma once

#include <cstdint>

// Makes bytes the most manifest bytes one tree load reads, in place of
// kMaxManifestBytesPerTree; 0 goes back to that.
void KTXProfileParser_SetManifestBytesPerTreeForTesting(int64_t bytes);
