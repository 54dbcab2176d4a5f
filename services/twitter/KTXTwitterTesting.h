// Test seam of the Twitter service: tests shorten how long the service may
// process an uploaded video or GIF. The program never calls it.
#pragma once

// The processing limit of uploads finalized from now on (0: 10 minutes).
void KTXTwitter_SetProcessingLimitForTesting(int limitMs);
