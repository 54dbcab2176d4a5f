// Test seams of the key sender; the program never includes this.
#pragma once

#include "platform/KeySender.h"

namespace platform {

// Makes keySender() answer the given sender (not owned); null puts the X11
// sender back.
void setKeySenderForTesting(KeySender* sender);

// How long a borrowed keycode keeps its character after its last stroke
// (default 300 ms).
void setBorrowedKeyHoldMsForTesting(int ms);

} // namespace platform
