// Test seam of the key capture; the program never includes this.
#pragma once

#include "platform/KeyCapture.h"

#include <functional>

namespace platform {
namespace keycapture {

// The keysym at level 0 of a group for a keycode (the group as given, 0 to
// 3; 0 for no keysym).
using KeymapLookup = std::function<uint32_t(uint32_t keycode, int group)>;

// Makes levelZeroKeysym answer from the given lookup in place of the live X
// keymap; an empty lookup puts the X keymap back.
void setKeymapLookupForTesting(KeymapLookup lookup);

} // namespace keycapture
} // namespace platform
