// Test seam of the scene relay: ends the singleton with every connection it
// holds, so that each test starts from an empty registry. The program never
// calls it.
#pragma once

void TipeeeStreamSync_DeleteForTesting();
