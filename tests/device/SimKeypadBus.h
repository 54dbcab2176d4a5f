// The simulated keypad bus in place of the system's: the device kinds
// registered and every HID notifier fed by a SimHotplugWatcher, so that a
// plug on the bus arrives as the system's hotplug event would. A whole
// program run in the process (a test's child, a benchmark) also finds its
// files in the build tree.
#pragma once

#include "SimHotplugWatcher.h"

#include "device/KTXDeviceRegistry.h"
#include "device/notifier/KTXHIDNotifierImp.h"
#include "foundation/KTXApplicationInformationTesting.h"
#include "foundation/ModulesTesting.h"
#include "simkeypad/SimKeypad.h"

#include <QFile>
#include <QString>

#include <memory>
#include <mutex>

struct SimKeypadBus
{
    // The USB ids the watchers give the nodes, shared with them.
    std::shared_ptr<SimHotplugWatcher::Ids> ids = std::make_shared<SimHotplugWatcher::Ids>();
    // The HID notifier factory the bus replaced; restore() puts it back.
    KTXNotifierFactory previous;

    void restore() const { RegisterNotifierFactory(kKTXFamilyHID, previous); }

    // The next node plugged on the bus announces these USB ids.
    void announceNext(int vendorId, int productId) const
    {
        std::lock_guard<std::mutex> lock(ids->mutex);
        ids->next = {vendorId, productId};
    }
    // Hands the running HID watcher an event as the system would report
    // it; false when no watcher runs.
    bool deliver(const HidHotplugEvent& event) const
    {
        std::lock_guard<std::mutex> lock(ids->mutex);
        if (!ids->deliver)
            return false;
        ids->deliver(event);
        return true;
    }
    // The next node plugged announces itself as a keypad of the model.
    void announceNextKeypad(simkeypad::Model model = simkeypad::Model::Keys15) const
    {
        announceNext(simkeypad::kVendorId, simkeypad::layoutOf(model).productId);
    }
};

// Registers the device kinds and makes the HID notifiers watch the simulated
// bus. With programDataDir, first tells the program that it is this
// executable, with its plugins, profile templates and modules in
// programDataDir.
inline SimKeypadBus installSimKeypadBus(const char* programDataDir = nullptr)
{
    if (programDataDir) {
        KTXApplicationInformation_SetProgramLocationForTesting(
            QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toStdString(), programDataDir);
        KTXModules_SetFolderForTesting(programDataDir);
    }
    RegisterDeviceKinds();
    SimKeypadBus bus;
    bus.previous = RegisterNotifierFactory(
        kKTXFamilyHID, [ids = bus.ids] { return new KTXHIDNotifierImp(std::make_unique<SimHotplugWatcher>(ids)); });
    return bus;
}
