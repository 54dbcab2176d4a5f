// Test seam of the TipeeeStream worker: shorter libcurl time-outs, so that a
// stalled transfer fails within a test. The program never calls it.
#pragma once

// Connect and silence time-outs in milliseconds for the requests started
// afterwards (the silence counted in whole seconds, at least one); 0 for
// either restores its default (10 s, the services' request time-out). The
// overall limit is the services' (KTXServiceEndpoints_SetRequestLimitForTesting).
void KTXTipeeeStreamNetworking_SetTimeoutsForTesting(long connectMs, long silenceMs);
