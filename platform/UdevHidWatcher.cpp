/*
 * Reports hidraw nodes that appear or vanish, as announced by a udev monitor. start() builds the
 * context, monitor and socket notifier held in State; each activation fetches a device and hands
 * it to handleDevice(), which filters it, adds the IDs found by parseHidIds() and runs the
 * callback. Recorded properties take the same path through handleDevice() without a monitor.
 * stop() undoes start(), and also serves its failure paths and the destructor.
 */
#include "platform/UdevHidWatcher.h"
#include "platform/UdevHidWatcherTesting.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

// Holds raw handles that stop() releases. The notifier's lambda keeps a pointer to this object, so
// the notifier must not outlive it.
struct UdevHidWatcher::State
{
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr;
    Callback callback;
};

namespace {

// Exactly `count` hexadecimal digits at `text`.
bool readHex(const std::string& text, size_t at, size_t count, int* value)
{
    if (at + count > text.size())
        return false;
    int result = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // "1b" gives 1 * 16 + 11 = 27. Callers ask for at most four digits, so the int cannot
        // overflow.
        result = result * 16 + digit;
    }
    *value = result;
    return true;
}

} // namespace

UdevHidWatcher::UdevHidWatcher() : mState(std::make_unique<State>()) {}

UdevHidWatcher::~UdevHidWatcher()
{
    stop();
}

// For ".../0003:1234:ABCD.0005/hidraw/hidraw2" the node is "0003:1234:ABCD.0005", giving vendor
// 0x1234 and product 0xABCD. The outputs are written only when the whole node matches.
bool UdevHidWatcher::parseHidIds(const std::string& syspath, int* vendorId, int* productId)
{
    // The component before "/hidraw/"; a syspath that ends in the node
    // itself is accepted too.
    size_t end = syspath.rfind("/hidraw/");
    if (end == std::string::npos)
        end = syspath.size();
    // Searches from end - 1 because end may itself be the slash of "/hidraw/", which would be
    // found again and leave an empty node.
    const size_t start = syspath.rfind('/', end == 0 ? 0 : end - 1);
    const std::string node =
        syspath.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    // BBBB:VVVV:PPPP.NNNN
    int bus = 0, vendor = 0, product = 0, instance = 0;
    // The fixed part is 4+1+4+1+4+1+4 = 19 characters; testing the size first keeps the indexing
    // of the separators in range.
    if (node.size() < 19 || !readHex(node, 0, 4, &bus) || node[4] != ':' || !readHex(node, 5, 4, &vendor) ||
        node[9] != ':' || !readHex(node, 10, 4, &product) || node[14] != '.' || !readHex(node, 15, 4, &instance))
        return false;
    // The instance number may be longer than four digits, as in ".12345", but the rest must be
    // hexadecimal too.
    for (size_t i = 19; i < node.size(); ++i) {
        int digit;
        if (!readHex(node, i, 1, &digit))
            return false;
    }
    *vendorId = vendor;
    *productId = product;
    return true;
}

bool UdevHidWatcher::start(Callback callback, std::string* error)
{
    // A restart drops the earlier monitor and callback first, so a failed start leaves the watcher
    // stopped.
    stop();
    State& s = *mState;
    s.context = udev_new();
    if (!s.context) {
        if (error)
            *error = "udev_new failed";
        return false;
    }
    // "udev" selects the events sent after the udev daemon has processed its rules, rather than
    // the kernel's raw ones.
    s.monitor = udev_monitor_new_from_netlink(s.context, "udev");
    if (!s.monitor) {
        // The text is built before stop(), whose cleanup could change errno.
        if (error)
            *error = std::string("udev monitor unavailable: ") + std::strerror(errno);
        stop();
        return false;
    }
    // Set before receiving is enabled, so that events of other subsystems do not queue up in the
    // socket.
    int rc = udev_monitor_filter_add_match_subsystem_devtype(s.monitor, "hidraw", nullptr);
    if (rc >= 0)
        rc = udev_monitor_enable_receiving(s.monitor);
    if (rc < 0) {
        if (error)
            *error = std::string("udev monitor cannot receive: ") + std::strerror(-rc);
        stop();
        return false;
    }
    const int fd = udev_monitor_get_fd(s.monitor);
    if (fd < 0) {
        if (error)
            *error = "udev monitor has no socket";
        stop();
        return false;
    }
    s.callback = std::move(callback);
    s.notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    State* state = mState.get();
    QObject::connect(s.notifier, &QSocketNotifier::activated, s.notifier, [state](int) {
        // Takes one device per activation; if more are queued the socket stays readable and the
        // notifier fires again.
        udev_device* device = udev_monitor_receive_device(state->monitor);
        if (!device)
            return;
        handleDevice(device, state->callback);
        udev_device_unref(device);
    });
    return true;
}

void UdevHidWatcher::handleDevice(udev_device* device, const Callback& callback)
{
    const char* action = udev_device_get_action(device);
    const char* devnode = udev_device_get_devnode(device);
    const char* syspath = udev_device_get_syspath(device);
    const bool add = action && std::strcmp(action, "add") == 0;
    const bool remove = action && std::strcmp(action, "remove") == 0;
    // Only additions and removals with a node are of interest.
    if (!(add || remove) || !devnode || !*devnode || !syspath || !callback)
        return;
    HidrawEvent event;
    event.arrived = add;
    event.path = devnode;
    event.syspath = syspath;
    // The result is not checked: an event whose syspath does not parse is still delivered, with
    // its IDs left as they were constructed.
    parseHidIds(event.syspath, &event.vendorId, &event.productId);
    callback(event);
}

bool UdevHidWatcher_HandleRecordedDevice(const std::vector<std::pair<std::string, std::string>>& properties,
                                         const UdevHidWatcher::Callback& callback)
{
    // libudev makes a device from properties only out of the environment
    // (as for a program that udev runs), and it splits the entries it reads
    // in place: it reads a private copy for the moment of the call.
    std::vector<std::string> entries;
    for (const auto& property : properties)
        entries.push_back(property.first + "=" + property.second);
    // A second loop, because growing entries could move the strings and leave earlier pointers
    // dangling.
    std::vector<char*> table;
    for (std::string& entry : entries)
        table.push_back(&entry[0]);
    table.push_back(nullptr);

    udev* context = udev_new();
    if (!context)
        return false;
    char** own = environ;
    environ = table.data();
    udev_device* device = udev_device_new_from_environment(context);
    // Restored before handleDevice() runs, so the callback sees the process's own environment. The
    // swap affects the whole process while it lasts.
    environ = own;
    if (device) {
        UdevHidWatcher::handleDevice(device, callback);
        udev_device_unref(device);
    }
    udev_unref(context);
    // True means that a device could be made, not that the callback ran: handleDevice() may have
    // filtered it out.
    return device != nullptr;
}

void UdevHidWatcher::stop()
{
    State& s = *mState;
    // The notifier goes first, as it watches the descriptor that the monitor owns. Resetting each
    // pointer lets stop() run repeatedly or on a half-finished start.
    delete s.notifier;
    s.notifier = nullptr;
    s.callback = nullptr;
    if (s.monitor)
        udev_monitor_unref(s.monitor);
    s.monitor = nullptr;
    if (s.context)
        udev_unref(s.context);
    s.context = nullptr;
}

bool UdevHidWatcher::isRunning() const
{
    // The notifier is created last in start() and deleted first in stop(), so it stands for the
    // whole setup.
    return mState->notifier != nullptr;
}

} // namespace platform
