// The monitors of the X display, as the RandR extension counts them.
#pragma once

namespace platform {
namespace x11 {

// The number of active monitors of the X server that $DISPLAY names
// (RandR GetMonitors on the first screen's root window); 1 when no server
// can be reached, the server lacks RandR 1.5 or it reports no monitor.
// Opens and closes a connection of its own.
int monitorCount();

} // namespace x11
} // namespace platform
