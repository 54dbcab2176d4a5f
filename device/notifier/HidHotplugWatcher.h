// What the HID listener needs of the system: a watcher that reports hidraw
// devices as they arrive and leave. It is started and stopped on the
// listener's thread and delivers its events there.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct HidHotplugEvent
{
    bool arrived = false;
    int vendorId = -1;
    int productId = -1;
    std::string path; // the device node hidapi opens
};

class HidHotplugWatcher
{
public:
    using Handler = std::function<void(const HidHotplugEvent& event)>;

    virtual ~HidHotplugWatcher() = default;
    // False, with the reason in `error`, when watching cannot start.
    virtual bool Start(Handler handler, std::string* error) = 0;
    // Harmless when nothing runs.
    virtual void Stop() = 0;
};

// The system's watcher: the udev monitor of the Linux layer.
std::unique_ptr<HidHotplugWatcher> CreateUdevHidHotplugWatcher();
