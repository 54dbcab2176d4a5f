// Test seam of the key grid; the program never calls it.
#pragma once

#include <cstddef>

// The most profiles that one call of KeyItemGridView::ListProfilesInSlices
// has compared or listed since the last call of this; the count starts
// again at 0.
size_t KeyItemGridView_TakeLargestProfileListSliceForTesting();
