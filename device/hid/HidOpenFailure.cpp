#include "device/hid/HidOpenFailure.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

int HidNodeAccessError(const std::string& node)
{
    if (node.empty())
        return ENOENT;
    return access(node.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}

std::string HidOpenFailureText(const std::string& node, int error, int driverResult)
{
    const std::string what = node.empty() ? std::string("the keypad (no device node)") : node;
    if (error == 0)
        return "cannot open " + what + " (driver result " + std::to_string(driverResult) + ")";
    std::string text = "cannot open " + what + ": " + std::generic_category().message(error);
    if (error == EACCES || error == EPERM)
        text += std::string(" (the udev rule ") + kKeypadUdevRule +
                " gives the signed-in user access to the keypads: install it into /etc/udev/rules.d or "
                "/usr/lib/udev/rules.d, reload the rules and plug the keypad in again)";
    return text;
}
