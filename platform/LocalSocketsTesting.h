// Test seam of platform/LocalSockets.h: the user id that the peer check
// accepts. Tests set another id to play a peer of another user; the program
// never includes this header.
#pragma once

#include <sys/types.h>

namespace platform {

// From now on peers count as the caller's own only when they run as uid.
void setOwnUidForTesting(uid_t uid);
// Back to the real user id of the process.
void resetOwnUidForTesting();

} // namespace platform
