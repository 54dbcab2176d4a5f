// Test seam of the delay action; the program never includes it.
#pragma once

#include <QUrl>

// How often a delay asked the done sound to play since the process started.
int KA_MultiActionsDelay_DoneSoundPlaysForTesting();
// The number of animation frames loaded (0 before the first
// prepareForDisplay of a delay).
int KA_MultiActionsDelay_FrameCountForTesting();
// The source of the done sound the delays play.
QUrl KA_MultiActionsDelay_DoneSoundSourceForTesting();
