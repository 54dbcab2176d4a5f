// Test seam of the hidraw watcher: feeds its event handler a udev device
// made from recorded properties, as `udevadm monitor --property` prints
// them (ACTION, DEVPATH, SUBSYSTEM, DEVNAME, SEQNUM, ...), for machines
// where no hidraw event can be caused. The program never calls it.
#pragma once

#include "platform/UdevHidWatcher.h"

#include <string>
#include <utility>
#include <vector>

namespace platform {

// False when libudev makes no device of the properties (the handler then
// is not called). libudev reads them from the process environment: for the
// moment of that call the environment is replaced by the properties alone,
// so no other thread may read it then.
bool UdevHidWatcher_HandleRecordedDevice(const std::vector<std::pair<std::string, std::string>>& properties,
                                         const UdevHidWatcher::Callback& callback);

} // namespace platform
