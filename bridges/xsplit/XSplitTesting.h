// Test seam of the XSplit client: moves the clock that the answer caches
// read forward, so that tests need not wait for a cache to grow stale. The
// program never includes this header.
#pragma once

#include <cstdint>

void XSplitTesting_AdvanceClock(int64_t ms);
