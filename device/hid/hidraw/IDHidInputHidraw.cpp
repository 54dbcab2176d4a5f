// The input descriptor for hidapi's hidraw backend, which keeps one
// descriptor of its own on the device node per handle. A duplicate of it
// shares its queue of reports: it polls readable exactly when hidapi's next
// read has something to return, or the device is gone. Linked with the
// system's hidapi only (the tests' simulated keypad brings its own).
#include "device/hid/IDHidInput.h"

#include <hidapi/hidapi.h>

#include <sys/stat.h>

int IDHidOpenInputDescriptor(hid_device* device)
{
    const hid_device_info* info = device ? hid_get_device_info(device) : nullptr;
    struct stat node;
    if (!info || !info->path || stat(info->path, &node) != 0 || !S_ISCHR(node.st_mode))
        return -1;
    return IDHidDuplicateOnlyDescriptorOf(node.st_rdev);
}
