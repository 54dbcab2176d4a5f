// The X resource database of the display: the text that xrdb keeps in the
// RESOURCE_MANAGER property of the first screen's root window.
#pragma once

#include <optional>
#include <string>

namespace platform {
namespace x11 {

// The value of "Xft.dpi" in the resource database of the X server that
// $DISPLAY names; nothing when no server can be reached, the database is
// empty or holds no positive number under that name. Opens and closes a
// connection of its own on every call.
std::optional<double> xftDpi();

// The value of "Xft.dpi" in the text of a resource database ("name:value"
// lines); nothing when the text has no such line or its value is not a
// positive number. The last such line counts, as later lines override
// earlier ones in the database.
std::optional<double> xftDpiFromResources(const std::string& resources);

} // namespace x11
} // namespace platform
