/*
 * Keeps one grid model per device id and decides which device the window shows. Models are made on
 * demand, and their signals are passed on as this object's own, so a listener connects once for
 * all devices. Key events are routed by device id to a model that already exists, with the session
 * lock deciding how they are handled. The list of devices joins those with profiles and those
 * connected, and the displayed device is the chosen one if listed, else the saved preference, else
 * the first by name.
 */
#include "actions/KTXMultiDevicesModelManager.h"

#include "actions/KTXActionsGridViewModel.h"
#include "device/KTXDeviceManager.h"
#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "profiles/KTXProfileManager.h"

#include <algorithm>
#include <set>

ORV_DBG_MODULE("KTXMultiDevicesModelManager")

KTXMultiDevicesModelManager* KTXMultiDevicesModelManager::GetInstance()
{
    // The connection is made together with the instance, so later calls do not connect the slot a
    // second time.
    static KTXMultiDevicesModelManager* instance = nullptr;
    if (!instance) {
        instance = new KTXMultiDevicesModelManager();
        // The device manager reports a device gone with this signal; the
        // manager lets go of that device's held keys itself.
        KTXSafeConnect::Connect(KTXDeviceManager::GetInstance(), &KTXDeviceManager::deviceStatusChanged, instance,
                                &KTXMultiDevicesModelManager::onDeviceStatusChanged);
    }
    return instance;
}

KTXMultiDevicesModelManager::KTXMultiDevicesModelManager() = default;

KTXActionsGridViewModel* KTXMultiDevicesModelManager::GetModelForDevice(const std::string& deviceId, bool onlyExisting)
{
    auto it = mModels.find(deviceId);
    if (it != mModels.end())
        return it->second;
    if (onlyExisting)
        return nullptr;
    auto* model = new KTXActionsGridViewModel(deviceId);
    // Connected before the model is stored and returned, so no signal a caller triggers on it is
    // missed.
    KTXSafeConnect::Connect(model, &KTXActionsGridViewModel::ModelDeleteDetailViewFormIfNeededSignal, this,
                            &KTXMultiDevicesModelManager::ModelDeleteDetailViewFormIfNeededSignal);
    KTXSafeConnect::Connect(model, &KTXActionsGridViewModel::ModelUpdateAllUISignal, this,
                            &KTXMultiDevicesModelManager::ModelUpdateAllUISignal);
    KTXSafeConnect::Connect(model, &KTXActionsGridViewModel::ModelUpdateUIForActionSignal, this,
                            &KTXMultiDevicesModelManager::ModelUpdateUIForActionSignal);
    mModels.emplace(deviceId, model);
    return model;
}

KTXActionsGridViewModel* KTXMultiDevicesModelManager::GetDisplayedModel()
{
    return GetModelForDevice(GetDisplayedDeviceUUID(), false);
}

KTXActionsGridViewModel* KTXMultiDevicesModelManager::FindModelForAction(const KTXAction* action) const
{
    if (!action)
        return nullptr;
    // Searches only the models made so far; an action displayed by none of them gives null.
    for (const auto& entry : mModels)
        if (entry.second->IsActionDisplayed(action))
            return entry.second;
    return nullptr;
}

std::vector<std::string> KTXMultiDevicesModelManager::GetDeviceUUIDs() const
{
    // The set drops the duplicates of a device that is both connected and has profiles.
    std::set<std::string> ids;
    for (const std::string& id : KTXProfileManager::GetInstance()->GetProfileDeviceUUIDs())
        ids.insert(id);
    for (const std::string& id : KTXDeviceManager::GetInstance()->GetConnectedDeviceIds())
        ids.insert(id);
    // The empty id is listed only when it stands alone. The set holds it at most once, so two
    // entries mean at least one real device: "" and "A" leave "A", while "" by itself stays.
    if (ids.size() >= 2)
        ids.erase(std::string());
    return std::vector<std::string>(ids.begin(), ids.end());
}

std::vector<std::string> KTXMultiDevicesModelManager::GetSortedDeviceUUIDs()
{
    std::vector<std::pair<std::string, std::string>> named;
    // Asking for a name can create and save one, so sorting the list may write settings and use up
    // a number.
    for (const std::string& id : GetDeviceUUIDs())
        named.emplace_back(GetDeviceName(id), id);
    // Compares the names byte by byte, so capitals sort before small letters. The stable sort
    // leaves devices of equal name in the order of their ids.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> ids;
    for (auto& entry : named)
        ids.push_back(entry.second);
    return ids;
}

std::string KTXMultiDevicesModelManager::GetDeviceName(const std::string& deviceId)
{
    std::string name = Settings::GetDeviceName(deviceId);
    if (!name.empty())
        return name;
    // The empty id stands for the profiles bound to no keypad: it is no
    // keypad, so it takes neither a keypad's number nor a saved name.
    if (deviceId.empty())
        return tr("Tessaly Pad").toStdString();
    for (const KTXDevice& device : KTXDeviceManager::GetInstance()->GetConnectedDevices())
        if (device.GetId() == deviceId) {
            // A connected device may bring its own name; one that is not connected, or whose
            // property is empty, gets a numbered name below.
            name = device.GetProperty("$name");
            break;
        }
    if (name.empty()) {
        // The counter is saved along with the name. If the last index was 3, this device becomes
        // number 4 and the next unnamed one number 5; the saved name is found first from then on,
        // so no further number is taken for it.
        const int number = Settings::GetLastUsedNameIndex() + 1;
        Settings::SetLastUsedNameIndex(number);
        name = tr("Tessaly Pad %1").arg(number).toStdString();
    }
    Settings::SetDeviceName(deviceId, name);
    return name;
}

void KTXMultiDevicesModelManager::SetDeviceName(const std::string& deviceId, const std::string& name)
{
    Settings::SetDeviceName(deviceId, name);
}

namespace {

// Whether a device id other than "" is one of GetDeviceUUIDs, asked without
// listing them: the profile store answers it from the pages it has read
// while the rest of it is still to be read at the start.
bool isListedDevice(const std::string& deviceId)
{
    const std::vector<std::string> connected = KTXDeviceManager::GetInstance()->GetConnectedDeviceIds();
    return std::find(connected.begin(), connected.end(), deviceId) != connected.end() ||
           KTXProfileManager::GetInstance()->HasProfilesForDevice(deviceId);
}

} // namespace

std::string KTXMultiDevicesModelManager::GetDisplayedDeviceUUID()
{
    // The chosen id is kept even while its device is not listed, so the same device is displayed
    // again once it returns.
    if (!mDisplayedDeviceId.empty() && isListedDevice(mDisplayedDeviceId))
        return mDisplayedDeviceId;
    return GetDefaultDeviceUUID();
}

void KTXMultiDevicesModelManager::SetDisplayedDeviceUUID(const std::string& deviceId)
{
    if (deviceId == mDisplayedDeviceId)
        return;
    // The old id is copied before it is overwritten because the signal carries both. Member and
    // setting are updated before the signal, so a slot that asks for the displayed device already
    // works with the new choice.
    const std::string old = mDisplayedDeviceId;
    mDisplayedDeviceId = deviceId;
    Settings::SetPreferredDevice(deviceId);
    emit displayedDeviceUUIDChanged(QString::fromStdString(old), QString::fromStdString(deviceId));
}

std::string KTXMultiDevicesModelManager::GetDefaultDeviceUUID()
{
    const std::string preferred = Settings::GetPreferredDevice();
    if (!preferred.empty() && isListedDevice(preferred))
        return preferred;
    const std::vector<std::string> ids = GetSortedDeviceUUIDs();
    // With no device at all the saved preference is returned though it is not listed, and it may
    // be empty; callers cannot take the result as proof that the device exists.
    return ids.empty() ? preferred : ids.front();
}

void KTXMultiDevicesModelManager::ForgetDevice(const std::string& deviceId)
{
    // Profiles and settings are removed before the signal, so that listeners who read the list
    // again find them gone. A device still connected stays in the list, because its id also comes
    // from the device manager.
    KTXProfileManager::GetInstance()->DeleteProfilesOfDevice(deviceId);
    Settings::RemoveDevice(deviceId);
    emit displayedDevicesListChanged();
}

void KTXMultiDevicesModelManager::onKeyPressed(QString deviceId, int keyIndex)
{
    // Only an existing model is used, so a key event never creates one. A press during a locked
    // session is dropped.
    KTXActionsGridViewModel* model = GetModelForDevice(deviceId.toStdString(), true);
    if (!model || IsSessionLocked())
        return;
    model->onKeyPressed(keyIndex);
}

void KTXMultiDevicesModelManager::onKeyReleased(QString deviceId, int keyIndex)
{
    KTXActionsGridViewModel* model = GetModelForDevice(deviceId.toStdString(), true);
    if (!model)
        return;
    // A key can go down before the session locks and come up afterwards, so the release is still
    // handed to the model, through its separate call for this case.
    if (IsSessionLocked())
        model->onKeyReleasedDummy(keyIndex);
    else
        model->onKeyReleased(keyIndex);
}

void KTXMultiDevicesModelManager::onProController(QString deviceId, KTXProControllerChannels channels)
{
    KTXLOG("CONTROLLER (%s): %u %u %u %u", deviceId.toUtf8().constData(), unsigned(channels[0]), unsigned(channels[1]),
           unsigned(channels[2]), unsigned(channels[3]));
}

void KTXMultiDevicesModelManager::onDeviceStatusChanged(QString deviceId, bool connected)
{
    if (connected)
        return;
    // A device that has gone sends no more releases, so keys held at that moment would otherwise
    // go on repeating. A device without a model has nothing to stop.
    if (KTXActionsGridViewModel* model = GetModelForDevice(deviceId.toStdString(), true)) {
        KTXLOG("Device %s is gone: its held keys are let go", deviceId.toUtf8().constData());
        model->StopAllKeyRepeats();
    }
}
