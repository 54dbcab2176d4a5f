// Test seam of the TipeeeStream worker: shorter libcurl time-outs, so that a
// stalled transfer fails within a test. The program never calls it.
#pragma once

// Connect and whole-transfer time-outs in milliseconds for the requests
// started afterwards; 0 for either restores its default (10 s, 30 s).
void KTXTipeeeStreamNetworking_SetTimeoutsForTesting(long connectMs, long transferMs);
