// Test seam of the Twitch worker: a shorter limit for the viewer request, so
// that a stalled peer does not hold a test for 9 seconds. The program never
// calls it.
#pragma once

// 0 puts the built-in 9000 ms back.
void KTXTwitchNetworking_SetViewerTimeoutForTesting(int milliseconds);
