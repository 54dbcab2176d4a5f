#include "device/KTXDeviceManager.h"

#include "device/KTXDeviceRegistry.h"
#include "device/comm/KTXDeviceComm.h"
#include "device/hid/IDHidDev.h"
#include "device/notifier/KTXCommNotifier.h"
#include "foundation/DebugLog.h"
#include "foundation/orv/OrvClock.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace {

bool hasSerial(const KTXDevice& device)
{
    return !device.GetProperty("$sn").empty();
}

// Whether the node an I/O thread opened is gone: its thread no longer
// serves it, or the system no longer lists it.
bool nodeGone(const KTXDeviceComm& comm)
{
    if (!comm.IsReady())
        return true;
    const KTXDevice open = comm.GetDevice();
    std::unique_ptr<KTXHWCommImp> driver = CreateDriverForModel(open.GetProperty("$model"));
    if (!driver)
        return false;
    const std::string path = open.GetProperty("$path");
    for (const KTXDevice& attached : driver->EnumerateDevices()) {
        if (attached.GetProperty("$path") == path)
            return false;
    }
    return true;
}

} // namespace

KTXDeviceManager* KTXDeviceManager::GetInstance()
{
    static KTXDeviceManager* instance = new KTXDeviceManager();
    return instance;
}

KTXDeviceManager::KTXDeviceManager()
{
    RegisterKTXDeviceMetaType();
    RegisterKTXCommMetaTypes();
}

// ---------------------------------------------------------------------------
// Life cycle and listeners

bool KTXDeviceManager::Start(const std::vector<std::string>& modelCodes)
{
    connect(this, &KTXDeviceManager::pingConnectDevice, this, &KTXDeviceManager::onConnectDevice,
            Qt::ConnectionType(Qt::UniqueConnection | Qt::QueuedConnection));
    if (!mNotifier) {
        mNotifier = new KTXCommNotifier();
        connect(mNotifier, &KTXCommNotifier::reportDeviceAdded, this, &KTXDeviceManager::onReportDeviceAdded,
                Qt::QueuedConnection);
        connect(mNotifier, &KTXCommNotifier::reportDeviceRemoved, this, &KTXDeviceManager::onReportDeviceRemoved,
                Qt::QueuedConnection);
    }
    mFamilies = 0;
    for (const std::string& code : modelCodes) {
        const KTXDevice model = MakeDeviceForModel(code);
        if (model.GetFamily() == kKTXFamilyNone) {
            KTXLOG("no registry record for model: %s", code.c_str());
            continue;
        }
        mFamilies |= model.GetFamily();
        mNotifier->RegisterListener(model);
    }
    if ((mFamilies & kKTXFamilyHID) && IDHidDev::iD_HIDOpen() != 0) {
        KTXLOG("HID library failed to start");
        mNotifier->UnregisterListener(kKTXFamilyHID);
        mFamilies &= ~kKTXFamilyHID;
    }
    for (int family : {kKTXFamilyMUX, kKTXFamilyUnused, kKTXFamilyWiFi}) {
        if (mFamilies & family) {
            mNotifier->UnregisterListener(family);
            mFamilies &= ~family;
        }
    }
    return mFamilies != 0;
}

bool KTXDeviceManager::Stop()
{
    if (mNotifier) {
        disconnect(mNotifier, nullptr, this, nullptr);
        // Deleting the facade suspends every listener on its own thread and
        // ends that thread before returning, so no scan runs from here on.
        delete mNotifier;
        mNotifier = nullptr;
    }
    disconnect(this, &KTXDeviceManager::pingConnectDevice, this, &KTXDeviceManager::onConnectDevice);
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        mPingQueue.clear();
    }
    mSuspended = false;
    const auto active = mActive;
    for (const auto& entry : active) {
        if ((entry.second->GetDevice().GetFamily() & kKTXFamilyAll) && entry.second->IsRunning())
            entry.second->Stop();
    }
    WaitForFamilyClosed(kKTXFamilyAll, 1000);
    if ((mFamilies & kKTXFamilyHID) && IDHidDev::iD_HIDClose() == 0)
        mFamilies &= ~kKTXFamilyHID;
    mFamilies &= ~(kKTXFamilyMUX | kKTXFamilyUnused | kKTXFamilyWiFi);
    return mFamilies == 0;
}

void KTXDeviceManager::SuspendDeviceListeners(int mask)
{
    if (mNotifier)
        mNotifier->SuspendListeners(mask);
}

void KTXDeviceManager::ResumeDeviceListeners(int mask)
{
    if (mNotifier)
        mNotifier->ResumeListeners(mask);
}

void KTXDeviceManager::RestartDeviceListeners(int mask)
{
    if (mNotifier)
        mNotifier->RestartListeners(mask);
}

void KTXDeviceManager::ScanAttachedDevices(int mask)
{
    std::vector<KTXDevice> found;
    for (const std::string& code : deviceTypesForMask(mask)) {
        std::unique_ptr<KTXHWCommImp> driver = CreateDriverForModel(code);
        if (!driver)
            continue;
        for (const KTXDevice& device : driver->EnumerateDevices())
            found.push_back(device);
    }
    if (Enqueue(found) || QueueWaiting())
        emit pingConnectDevice();
}

// ---------------------------------------------------------------------------
// The queue

bool KTXDeviceManager::Enqueue(const std::vector<KTXDevice>& devices)
{
    std::lock_guard<std::mutex> lock(mQueueLock);
    for (const KTXDevice& device : devices)
        mPingQueue.push_back(device);
    return !mPingQueue.empty() && mInProgress.GetFamily() == kKTXFamilyNone;
}

bool KTXDeviceManager::QueueWaiting()
{
    return Enqueue({});
}

void KTXDeviceManager::ClearInProgressIf(const std::string& deviceId)
{
    bool ping = false;
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        if (mInProgress.GetFamily() != kKTXFamilyNone && mInProgress.GetId() == deviceId) {
            mInProgress = KTXDevice();
            ping = !mPingQueue.empty();
        }
    }
    if (ping)
        emit pingConnectDevice();
}

void KTXDeviceManager::onReportDeviceAdded(QString serializedDeviceId)
{
    KTXLOG("device attached: %s", serializedDeviceId.toUtf8().constData());
    const KTXDevice device = KTXDevice::FromSerialized(serializedDeviceId.toStdString());
    if (device.GetFamily() == kKTXFamilyNone)
        return;
    if (Enqueue({device}))
        emit pingConnectDevice();
}

void KTXDeviceManager::onConnectDevice()
{
    KTXLOG("ping opening queue");
    // Over a system sleep the queue waits for the wake.
    if (mSuspended)
        return;
    KTXDevice device;
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        if (mPingQueue.empty() || mInProgress.GetFamily() != kKTXFamilyNone)
            return;
        device = mPingQueue.front();
        mPingQueue.pop_front();
    }
    if (!CheckDeviceConflicts(device)) {
        if (QueueWaiting())
            emit pingConnectDevice();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        mInProgress = device;
    }
    const std::string id = device.GetId();
    const auto probe = mProbes.find(id + device.GetProperty("$path"));
    if (probe != mProbes.end())
        device.AddProperty("$hprobe", std::to_string(probe->second));

    KTXDeviceComm* comm = nullptr;
    const auto latent = mLatent.find(id);
    if (latent != mLatent.end()) {
        KTXLOG("waking up device: %s", id.c_str());
        comm = latent->second;
        mLatent.erase(latent);
    } else {
        KTXLOG("opening device: %s", id.c_str());
        std::unique_ptr<KTXHWCommImp> driver = device.CreateDriver();
        if (!driver) {
            // Only descriptors of registered models are queued; a foreign
            // one is dropped.
            KTXLOG("no driver for device: %s", id.c_str());
            ClearInProgressIf(id);
            return;
        }
        comm = new KTXDeviceComm(driver.release());
        connect(comm, &KTXDeviceComm::deviceStatusChanged, this, &KTXDeviceManager::onDeviceStatusChanged);
        connect(comm, &KTXDeviceComm::deviceListenerDismissed, this, &KTXDeviceManager::onDeviceListenerDismissed);
        connect(comm, &KTXDeviceComm::reportDiagnosis, this, &KTXDeviceManager::reportDiagnosis);
        connect(comm, &KTXDeviceComm::reportKeyPressed, this, &KTXDeviceManager::reportKeyPressed);
        connect(comm, &KTXDeviceComm::reportKeyReleased, this, &KTXDeviceManager::reportKeyReleased);
        connect(comm, &KTXDeviceComm::reportProController, this, &KTXDeviceManager::reportProController);
    }
    mActive.emplace_back(id, comm);
    comm->Start();
}

bool KTXDeviceManager::CheckDeviceConflicts(const KTXDevice& device)
{
    // HID keypads without a serial number share one id: the node's path
    // tells them apart.
    const std::string path = device.GetProperty("$path");
    KTXDeviceComm* active = device.GetFamily() == kKTXFamilyHID ? Find(device.GetId()) : nullptr;
    if (active) {
        const std::string activePath = active->GetDevice().GetProperty("$path");
        // The node of an open device reported again (a rescan).
        if (activePath == path)
            return false;
        // Re-attached at a new node before the thread of the old one ended
        // (a removal names no serial number, so it matched no entry): end
        // the old thread and try again once it is dismissed.
        if (!path.empty() && nodeGone(*active)) {
            KTXLOG("device re-attached, closing its old node: %s %s -> %s", device.GetId().c_str(), activePath.c_str(),
                   path.c_str());
            Enqueue({device});
            if (active->IsRunning())
                active->Stop();
            return false;
        }
    }
    const int family = device.GetFamily();
    if (family == kKTXFamilyHID) {
        // Only a node the enumeration listed can be opened, and only such a
        // node can be a keypad that is told apart by its serial number alone.
        if (path.empty()) {
            KTXLOG("ignoring a device without a listed node: %s", device.GetId().c_str());
            return false;
        }
        for (const auto& entry : mActive) {
            const KTXDevice open = entry.second->GetDevice();
            if (open.GetFamily() != kKTXFamilyHID)
                continue;
            if (!hasSerial(device)) {
                emit reportDiagnosis(kDiagnosisNoSerial, QString::fromStdString(device.ToJson()));
                return false;
            }
            if (!hasSerial(open)) {
                emit reportDiagnosis(kDiagnosisOpenWithoutSerial, QString::fromStdString(device.ToJson()));
                return false;
            }
        }
    } else if (family == kKTXFamilyMUX) {
        const std::string sn2 = device.GetProperty("$sn2");
        if (sn2.empty())
            return false;
        for (const auto& entry : mActive) {
            if (entry.second->GetDevice().GetFamily() == kKTXFamilyWiFi && entry.second->GetSerialNumber() == sn2) {
                KTXLOG("newly connected MUX device preemptes Wifi's one: %s <- %s", device.GetId().c_str(),
                       entry.first.c_str());
                Enqueue({device});
                entry.second->Stop();
                return false;
            }
        }
    } else if (family == kKTXFamilyWiFi) {
        const std::string sn = device.GetProperty("$sn");
        if (sn.empty())
            return false;
        for (const auto& entry : mActive) {
            const KTXDevice open = entry.second->GetDevice();
            if (open.GetFamily() == kKTXFamilyMUX && open.GetProperty("$sn2") == sn) {
                KTXLOG("already connected MUX device supersedes Wifi's one: %s <- %s", entry.first.c_str(),
                       device.GetId().c_str());
                return false;
            }
        }
    }
    return Find(device.GetId()) == nullptr;
}

void KTXDeviceManager::onDeviceStatusChanged(QString deviceId, bool deviceConnected)
{
    KTXLOG("device changed status(%s): %s", deviceConnected ? "true" : "false", deviceId.toUtf8().constData());
    if (deviceConnected)
        ClearInProgressIf(deviceId.toStdString());
    emit deviceStatusChanged(deviceId, deviceConnected);
}

void KTXDeviceManager::onDeviceListenerDismissed(QString deviceId)
{
    KTXLOG("device listener is about to die: %s", deviceId.toUtf8().constData());
    const std::string id = deviceId.toStdString();
    auto it = std::find_if(mActive.begin(), mActive.end(), [&](const auto& entry) { return entry.first == id; });
    if (it == mActive.end()) {
        KTXLOG("unregistered device ceased to be active: %s", deviceId.toUtf8().constData());
    } else {
        KTXDeviceComm* comm = it->second;
        mActive.erase(it);
        if (mLatent.count(id)) {
            KTXLOG("device became latent: %s", deviceId.toUtf8().constData());
        } else {
            KTXLOG("device purged: %s", deviceId.toUtf8().constData());
            const KTXDevice device = comm->GetDevice();
            const std::string key = id + device.GetProperty("$path");
            if (comm->GetCaps().probeUSBTransactions)
                mProbes[key] = device.GetIntProperty("$hprobe");
            else
                mProbes.erase(key);
            disconnect(comm, nullptr, this, nullptr);
            comm->deleteLater();
        }
    }
    ClearInProgressIf(id);
}

void KTXDeviceManager::onReportDeviceRemoved(QString serializedDeviceId)
{
    KTXLOG("device detached: %s", serializedDeviceId.toUtf8().constData());
    const KTXDevice device = KTXDevice::FromSerialized(serializedDeviceId.toStdString());
    if (device.GetFamily() == kKTXFamilyNone)
        return;
    // A removal has no serial number, so its id may name several devices
    // over time: when it carries the node's path, only the device opened
    // there is meant.
    const std::string path = device.GetProperty("$path");
    KTXDeviceComm* comm = Find(device.GetId());
    if (comm && !path.empty() && comm->GetDevice().GetProperty("$path") != path)
        comm = nullptr;
    if (!comm) {
        KTXLOG("ignoring unregistered detached device: %s", device.GetProperty("$sn").c_str());
        return;
    }
    if (comm->IsRunning())
        comm->Stop();
}

// ---------------------------------------------------------------------------
// Sleep and wake

void KTXDeviceManager::onSuspend()
{
    KTXLOG("system wanna sleep in");
    // Nothing is opened until the wake, not even by the events handled
    // while waiting below.
    mSuspended = true;
    mLatent.clear();
    const auto active = mActive;
    for (const auto& entry : active) {
        if (entry.second->IsRunning()) {
            mLatent[entry.first] = entry.second;
            entry.second->Stop();
        }
    }
    WaitForFamilyClosed(kKTXFamilyAll, 1000);
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        mInProgress = KTXDevice();
    }
    KTXLOG("system wanna sleep out");
}

void KTXDeviceManager::onResume()
{
    KTXLOG("system woke up");
    mSuspended = false;
    std::vector<KTXDevice> devices;
    for (const auto& entry : mLatent)
        devices.push_back(entry.second->GetDevice());
    if (Enqueue(devices))
        emit pingConnectDevice();
}

// ---------------------------------------------------------------------------
// Requests and queries

KTXDeviceComm* KTXDeviceManager::Find(const std::string& deviceId) const
{
    for (const auto& entry : mActive) {
        if (entry.first == deviceId)
            return entry.second;
    }
    return nullptr;
}

void KTXDeviceManager::SetBrightness(const std::string& deviceId, unsigned level, KTXCommCallback callback)
{
    if (KTXDeviceComm* comm = Find(deviceId))
        comm->SetBrightness(static_cast<int>(std::min(level, 100u)), callback);
    else if (callback)
        callback(QVariant(false));
}

void KTXDeviceManager::ShowLogo(const std::string& deviceId, KTXCommCallback callback)
{
    if (KTXDeviceComm* comm = Find(deviceId))
        comm->ShowLogo(callback);
    else if (callback)
        callback(QVariant(false));
}

void KTXDeviceManager::ReadFirmwareVersion(const std::string& deviceId, KTXCommCallback callback)
{
    if (KTXDeviceComm* comm = Find(deviceId))
        comm->ReadFirmwareVersion(callback);
    else if (callback)
        callback(QVariant(QString()));
}

void KTXDeviceManager::ReadSerialNumber(const std::string& deviceId, KTXCommCallback callback)
{
    if (KTXDeviceComm* comm = Find(deviceId))
        comm->ReadSerialNumber(callback);
    else if (callback)
        callback(QVariant(QString()));
}

void KTXDeviceManager::UpdateFirmware(const std::string& deviceId, const std::string& firmwarePath,
                                      KTXCommCallback callback)
{
    if (KTXDeviceComm* comm = Find(deviceId))
        comm->UpdateFirmware(firmwarePath, callback);
    else if (callback)
        callback(QVariant(false));
}

void KTXDeviceManager::UploadKeyImage(const std::string& deviceId, int keyIndex, const QPixmap& image, unsigned flags,
                                      int extra, KTXCommCallback callback)
{
    if (KTXDeviceComm* comm = Find(deviceId))
        comm->UploadKeyImage(keyIndex, image, static_cast<int>(flags), extra, callback);
    else if (callback)
        callback(QVariant(false));
}

KTXDevice KTXDeviceManager::GetDevice(const std::string& deviceId) const
{
    const KTXDeviceComm* comm = Find(deviceId);
    return comm ? comm->GetDevice() : KTXDevice();
}

bool KTXDeviceManager::IsDeviceReady(const std::string& deviceId) const
{
    const KTXDeviceComm* comm = Find(deviceId);
    return comm && comm->IsReady();
}

bool KTXDeviceManager::IsDeviceRunning(const std::string& deviceId) const
{
    const KTXDeviceComm* comm = Find(deviceId);
    return comm && comm->IsRunning();
}

std::string KTXDeviceManager::GetFirmwareVersion(const std::string& deviceId) const
{
    const KTXDeviceComm* comm = Find(deviceId);
    return comm && comm->IsReady() ? comm->GetFirmwareVersion() : std::string();
}

std::string KTXDeviceManager::GetSerialNumber(const std::string& deviceId) const
{
    const KTXDeviceComm* comm = Find(deviceId);
    return comm && comm->IsReady() ? comm->GetSerialNumber() : std::string();
}

bool KTXDeviceManager::ParseFirmwareVersion(const std::string& deviceId, const std::string& text,
                                            KTXFirmwareVersion& version) const
{
    const KTXDeviceComm* comm = Find(deviceId);
    return comm && comm->IsReady() && comm->GetDriver()->ParseFirmwareVersion(text, version);
}

bool KTXDeviceManager::GetParsedFirmwareVersion(const std::string& deviceId, KTXFirmwareVersion& version) const
{
    const KTXDeviceComm* comm = Find(deviceId);
    return comm && comm->IsReady() && comm->GetDriver()->ParseFirmwareVersion(comm->GetFirmwareVersion(), version);
}

bool KTXDeviceManager::IsNewerFirmware(const std::string& deviceId, const KTXFirmwareVersion& candidate,
                                       const KTXFirmwareVersion* current) const
{
    KTXDeviceComm* comm = Find(deviceId);
    return comm && comm->IsReady() && comm->IsNewerFirmware(candidate, current);
}

bool KTXDeviceManager::IsHighResolutionDevice(const std::string& deviceId) const
{
    const KTXDeviceComm* comm = Find(deviceId);
    return comm && comm->GetCaps().highResolution;
}

QSize KTXDeviceManager::GetKeyGridSize(const std::string& deviceId) const
{
    const KTXDeviceComm* comm = Find(deviceId);
    return comm ? comm->GetCaps().keyGrid : QSize();
}

int KTXDeviceManager::GetVendorProductId(const std::string& deviceId) const
{
    const KTXDeviceComm* comm = Find(deviceId);
    return comm ? comm->GetDriver()->GetVendorProductId() : 0;
}

bool KTXDeviceManager::HasPendingIconUpload(const std::string& deviceId, int keyIndex, bool delayedOnly) const
{
    KTXDeviceComm* comm = Find(deviceId);
    return comm ? comm->HasPendingIconUpload(keyIndex, delayedOnly) : true;
}

void KTXDeviceManager::CancelIconUploads(const std::string& deviceId, int keyIndex)
{
    if (KTXDeviceComm* comm = Find(deviceId))
        comm->CancelIconUploads(keyIndex);
}

void KTXDeviceManager::CancelAllIconUploads(const std::string& deviceId)
{
    if (KTXDeviceComm* comm = Find(deviceId))
        comm->CancelAllIconUploads();
}

void KTXDeviceManager::CancelDelayedIconUploads(const std::string& deviceId, int keyIndex)
{
    if (KTXDeviceComm* comm = Find(deviceId))
        comm->CancelDelayedIconUploads(keyIndex);
}

void KTXDeviceManager::SetIdleTimeout(const std::string& deviceId, int64_t milliseconds)
{
    if (KTXDeviceComm* comm = Find(deviceId))
        comm->SetIdleTimeout(milliseconds);
}

std::string KTXDeviceManager::GetPersistentDeviceId(const std::string& deviceId) const
{
    const KTXDeviceComm* comm = Find(deviceId);
    if (!comm)
        return std::string();
    KTXDevice model = MakeDeviceForModel(comm->GetDevice().GetProperty("$model"));
    if (model.GetFamily() != kKTXFamilyHID)
        return std::string();
    model.SetProperty("$sn", comm->GetSerialNumber());
    return model.GetId();
}

std::vector<std::string> KTXDeviceManager::GetConnectedDeviceIds() const
{
    std::vector<std::string> ids;
    for (const auto& entry : mActive)
        ids.push_back(entry.first);
    return ids;
}

std::vector<KTXDevice> KTXDeviceManager::GetConnectedDevices() const
{
    std::vector<KTXDevice> devices;
    for (const auto& entry : mActive)
        devices.push_back(entry.second->GetDevice());
    return devices;
}

std::vector<std::string> KTXDeviceManager::GetReadyDeviceIds() const
{
    std::vector<std::string> ids;
    for (const auto& entry : mActive) {
        if (entry.second->IsReady())
            ids.push_back(entry.first);
    }
    return ids;
}

// ---------------------------------------------------------------------------
// Families

bool KTXDeviceManager::HasDevicesOfFamily(int mask) const
{
    if (mask == kKTXFamilyAll)
        return !mActive.empty();
    for (const auto& entry : mActive) {
        if (entry.second->GetDevice().GetFamily() & mask)
            return true;
    }
    return false;
}

int KTXDeviceManager::WaitForFamilyClosed(int mask, int timeoutMs)
{
    const int64_t start = OrvTime_GetMonotonicUs() / 1000;
    while (HasDevicesOfFamily(mask) && OrvTime_GetMonotonicUs() / 1000 - start < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (HasDevicesOfFamily(mask))
            QThread::usleep(500); // the dismissals are queued by threads that have ended already
    }
    return HasDevicesOfFamily(mask) ? -2 : 0;
}

int KTXDeviceManager::StopDevicesOfFamily(int mask, int timeoutMs)
{
    const auto active = mActive;
    for (const auto& entry : active) {
        if ((entry.second->GetDevice().GetFamily() & mask) && entry.second->IsRunning())
            entry.second->Stop();
    }
    return timeoutMs <= 0 ? 0 : WaitForFamilyClosed(mask, timeoutMs);
}

int KTXDeviceManager::UpdateFirmwareOfModel(const std::string& modelCode, const std::string& firmwarePath,
                                            const std::string& versionText, KTXCommCallback progress)
{
    const KTXDevice model = MakeDeviceForModel(modelCode);
    if (model.GetFamily() == kKTXFamilyNone)
        return -7;
    std::unique_ptr<KTXHWCommImp> driver = CreateDriverForModel(modelCode);
    KTXFirmwareVersion version{};
    if (!driver || !driver->ParseFirmwareVersion(versionText, version))
        return -7;
    const auto active = mActive;
    for (const auto& entry : active) {
        if ((entry.second->GetDevice().GetFamily() & model.GetFamily()) && entry.second->IsRunning())
            entry.second->Stop();
    }
    if (WaitForFamilyClosed(model.GetFamily(), 1000) == -2)
        return -2;
    return driver->UpdateAttachedDevices(firmwarePath, version, progress);
}
