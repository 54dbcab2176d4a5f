#pragma once

#include <functional>

namespace platform {

// Calls onQuit on the thread of the calling event loop when the process
// receives SIGINT, SIGTERM or SIGHUP (SIGHUP only when the process was not
// started to ignore it, as nohup does). Call once, after the application object
// exists. Returns false when the handlers cannot be installed.
bool installQuitSignalHandlers(std::function<void()> onQuit);

} // namespace platform
