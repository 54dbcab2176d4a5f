// Test seam of the open and website actions; the program never includes it.
#pragma once

// The time limit of a background request in milliseconds; 0 or less puts
// the default (30 s) back.
void KA_Execute_SetWebRequestTimeoutForTesting(int milliseconds);
