// Test seams of the Twitch worker: a shorter limit for the viewer request,
// so that a stalled peer does not hold a test for 9 seconds, a smaller
// pace of chat lines, so that the pacing shows without waiting 30 seconds,
// and a longer retry pause, so that a pause cut short shows. The program
// never calls them.
#pragma once

// 0 puts the built-in 9000 ms back.
void KTXTwitchNetworking_SetViewerTimeoutForTesting(int milliseconds);
// At most lines chat lines in any windowMs; 0 and 0 put the built-in 20
// lines in 30000 ms back.
void KTXTwitchNetworking_SetChatPaceForTesting(int lines, int windowMs);
// The chat's retry pause in milliseconds; 0 puts the built-in 250 ms back.
void KTXTwitchNetworking_SetRetryPauseForTesting(int milliseconds);
