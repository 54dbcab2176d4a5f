// Arrival and removal of hidraw devices, watched through a libudev monitor
// on the "hidraw" subsystem. The monitor's socket is read through a
// QSocketNotifier created by start(), so events are delivered on the thread
// that called start(); stop() must run on that thread too.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct udev_device;

namespace platform {

struct HidrawEvent
{
    bool arrived = false; // false: removed
    int vendorId = -1;    // from the parent HID node's name; -1 when unreadable
    int productId = -1;
    std::string path; // "/dev/hidrawN", the path hidapi opens
    std::string syspath;
};

class UdevHidWatcher
{
public:
    using Callback = std::function<void(const HidrawEvent& event)>;

    UdevHidWatcher();
    ~UdevHidWatcher();
    UdevHidWatcher(const UdevHidWatcher&) = delete;
    UdevHidWatcher& operator=(const UdevHidWatcher&) = delete;

    // Starts watching (stopping first whatever runs). False, with the reason
    // in `error`, when the monitor cannot be set up.
    bool start(Callback callback, std::string* error);
    void stop();
    bool isRunning() const;

    // The USB ids from a hidraw syspath, whose parent HID node is named
    // "BBBB:VVVV:PPPP.NNNN" (bus, vendor, product, instance in hexadecimal),
    // as in ".../0003:1209:0001.0004/hidraw/hidraw2". False when the path
    // has no such node.
    static bool parseHidIds(const std::string& syspath, int* vendorId, int* productId);

    // The handler of every device the monitor receives: the addition or
    // removal of a node becomes one call of the callback; anything else
    // (another action, no node) is dropped.
    static void handleDevice(udev_device* device, const Callback& callback);

private:
    struct State;
    std::unique_ptr<State> mState;
};

} // namespace platform
