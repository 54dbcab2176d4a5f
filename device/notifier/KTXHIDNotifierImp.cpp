#include "device/notifier/KTXHIDNotifierImp.h"

#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "device/drivers/KTXHWCommImp.h"
#include "foundation/DebugLog.h"

#include <QTimer>

namespace {

// How long an arrival that the enumeration does not list yet waits before
// it is looked for once more.
constexpr int kLookAgainMs = 500;

} // namespace

KTXHIDNotifierImp::KTXHIDNotifierImp(std::unique_ptr<HidHotplugWatcher> watcher) : mWatcher(std::move(watcher))
{
    setObjectName(QStringLiteral("HID Notifier"));
    ListenerThread()->setObjectName(QStringLiteral("QThread: %1").arg(objectName()));
    connect(this, &KTXHIDNotifierImp::doAdd, this, &KTXHIDNotifierImp::onAdd, Qt::QueuedConnection);
    connect(this, &KTXHIDNotifierImp::doRemove, this, &KTXHIDNotifierImp::onRemove, Qt::QueuedConnection);
}

KTXHIDNotifierImp::~KTXHIDNotifierImp()
{
    // Shutdown() has stopped the watcher on the listener's thread already.
    if (mWatcher)
        mWatcher->Stop();
}

void KTXHIDNotifierImp::onResume()
{
    if (mActive || !HasModels())
        return;
    mActive = true;
    if (mWatcher) {
        std::string error;
        if (!mWatcher->Start([this](const HidHotplugEvent& event) { OnDeviceChange(event); }, &error))
            KTXLOG("cannot watch HID devices: %s", error.c_str());
    }
    // The keypads attached already.
    KTXDeviceManager::GetInstance()->ScanAttachedDevices(kKTXFamilyHID);
}

void KTXHIDNotifierImp::onSuspend()
{
    if (!mActive)
        return;
    mActive = false;
    if (mWatcher)
        mWatcher->Stop();
}

KTXDevice KTXHIDNotifierImp::DescribeEvent(const HidHotplugEvent& event) const
{
    if (event.vendorId < 1 || event.productId < 1)
        return KTXDevice();
    KTXDevice model = FindRegisteredModelByVidPid(event.vendorId, event.productId);
    if (model.GetFamily() == kKTXFamilyNone)
        return KTXDevice();
    // Only the models this listener holds.
    bool held = false;
    for (const auto& entry : GetModels()) {
        if (entry.second.GetIntProperty("$hvid") == event.vendorId &&
            entry.second.GetIntProperty("$hpid") == event.productId) {
            held = true;
            break;
        }
    }
    if (!held)
        return KTXDevice();

    std::string serial;
    std::string path;
    if (event.arrived) {
        std::unique_ptr<KTXHWCommImp> driver = model.CreateDriver();
        if (!driver)
            return KTXDevice();
        for (const KTXDevice& attached : driver->EnumerateDevices()) {
            if (attached.GetProperty("$path") == event.path) {
                serial = attached.GetProperty("$sn");
                path = attached.GetProperty("$path");
                break;
            }
        }
    } else {
        // The node is gone and cannot be enumerated: its path alone tells
        // which open device it was.
        path = event.path;
    }
    model.SetProperty("$sn", serial);
    model.SetProperty("$path", path);
    return model;
}

void KTXHIDNotifierImp::OnDeviceChange(const HidHotplugEvent& event)
{
    handleDeviceChange(event, true);
}

void KTXHIDNotifierImp::handleDeviceChange(const HidHotplugEvent& event, bool mayLookAgain)
{
    if (!mActive)
        return;
    const KTXDevice device = DescribeEvent(event);
    if (device.GetFamily() == kKTXFamilyNone)
        return;
    if (event.arrived && device.GetProperty("$path").empty()) {
        // A node the enumeration does not list (not yet, or gone again, or
        // another device that carries a keypad's USB ids) has no serial
        // number and no path to open: reported, it would look like a keypad
        // that cannot be told apart from an open one.
        if (mayLookAgain) {
            QTimer::singleShot(kLookAgainMs, this, [this, event] { handleDeviceChange(event, false); });
            return;
        }
        KTXLOG("ignoring an arrival that the enumeration does not list: %s", event.path.c_str());
        return;
    }
    if (event.arrived)
        emit doAdd(device);
    else
        emit doRemove(device);
}

void KTXHIDNotifierImp::onAdd(KTXDevice inDeviceId)
{
    if (mActive)
        emit reportDeviceAdded(QString::fromStdString(inDeviceId.ToJson()));
}

void KTXHIDNotifierImp::onRemove(KTXDevice inDeviceId)
{
    if (mActive)
        emit reportDeviceRemoved(QString::fromStdString(inDeviceId.ToJson()));
}
