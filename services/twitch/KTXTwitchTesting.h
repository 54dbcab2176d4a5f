// Test seam of the Twitch service: a shorter time in which a clip must be
// listed, and a shorter interval between the looks, so that a clip that is
// never listed fails within a test. The program never calls it.
#pragma once

// 0 and 0 put the built-in 15000 ms and 1000 ms back.
void KTXTwitch_SetClipCheckForTesting(int confirmMs, int intervalMs);
