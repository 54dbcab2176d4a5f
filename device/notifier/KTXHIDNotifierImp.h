// The arrival and removal listener of the HID family. While active it runs
// a hotplug watcher on its own thread and reports every arrival and removal
// of a keypad of one of its models; each time it becomes active it has the
// device manager scan the keypads already attached.
//
// An arrival carries the serial number and path that enumeration reports
// for the device node. An arrival that the enumeration does not list is
// looked for once more a moment later and then ignored: it has neither a
// serial number nor a path, so it could only be mistaken for a keypad that
// cannot be told apart from another one. A removal carries no serial number
// (the device can no longer be enumerated) but the node's path, so that the
// manager stops only the device that was opened there.
#pragma once

#include "device/KTXDevice.h"
#include "device/notifier/HidHotplugWatcher.h"
#include "device/notifier/KTXCommNotifierImp.h"

#include <memory>

class KTXHIDNotifierImp : public KTXCommNotifierImp
{
    Q_OBJECT

public:
    explicit KTXHIDNotifierImp(std::unique_ptr<HidHotplugWatcher> watcher);
    ~KTXHIDNotifierImp() override;

    // The descriptor reported for a watcher event: the registered model with
    // "$sn" and "$path" added; the empty descriptor for a foreign device or a
    // model this listener does not hold.
    KTXDevice DescribeEvent(const HidHotplugEvent& event) const;

signals:
    void doAdd(KTXDevice inDeviceId);
    void doRemove(KTXDevice inDeviceId);

public slots:
    void onSuspend() override;
    void onResume() override;

private slots:
    void onAdd(KTXDevice inDeviceId);
    void onRemove(KTXDevice inDeviceId);

private:
    void OnDeviceChange(const HidHotplugEvent& event);
    void handleDeviceChange(const HidHotplugEvent& event, bool mayLookAgain);

    std::unique_ptr<HidHotplugWatcher> mWatcher;
};
