// Why a keypad could not be opened, in words for the log: the device node
// and the system's reason ("cannot open /dev/hidraw3: Permission denied"),
// and for a refused permission the udev rule that grants it.
#pragma once

#include <string>

// The udev rule that lets the signed-in user open the keypads' nodes.
inline constexpr const char kKeypadUdevRule[] = "70-tessalypad.rules";

// The system's reason (an errno value) why this process may not open node
// for reading and writing; 0 when nothing stands in the way.
int HidNodeAccessError(const std::string& node);

// The log line of a keypad whose node could not be opened: the node and the
// system's text of error, naming the udev rule when error is a refused
// permission. With error 0 (the node is open to this process, something
// else failed) it gives the driver's result instead.
std::string HidOpenFailureText(const std::string& node, int error, int driverResult);
