/*
 * Switches a device from the profile it shows to another on a key press. The press looks up the
 * model that shows this key, takes the top-level profile of the displayed page, and picks the
 * target from the device's sorted list: the named profile if the list has it, otherwise the one
 * after the current.
 */
#include "actions/KA_RotateProfiles.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/DebugLog.h"
#include "gui/MainWindowInterface.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileActionSettings.h"
#include "profiles/KTXProfileManager.h"

#include <algorithm>

ORV_DBG_MODULE("KA_RotateProfiles")

KA_RotateProfiles::KA_RotateProfiles(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record)
{
    if (record)
        setSettings(record->Settings);
}

bool KA_RotateProfiles::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this);
    if (!model)
        return false;
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    const KTXProfile* top = profiles->FindTopLevelProfile(model->GetDisplayedProfileUUID());
    if (!top)
        return false;
    const std::string current = top->UUID;
    // The pages rather than their UUIDs: no copy of every UUID at each press.
    const std::vector<const KTXProfile*> list = profiles->GetSortedProfilesForDevice(model->GetDeviceId());
    const auto withUUID = [&list](const std::string& uuid) {
        return std::find_if(list.begin(), list.end(), [&uuid](const KTXProfile* page) { return page->UUID == uuid; });
    };
    std::string target;
    if (!ProfileUUID.empty()) {
        // A named profile that is already shown ends the press; the key does not move on to the
        // next one instead.
        if (ProfileUUID == current) {
            KTXLOG("The profile %s is shown already", current.c_str());
            return false;
        }
        if (withUUID(ProfileUUID) != list.end())
            target = ProfileUUID;
    }
    // Also reached when the named profile is not in the device's list. With the list A, B, C, a
    // press on A gives B and one on C wraps to A. front() has an element to return, as the current
    // profile was found in the list.
    if (target.empty()) {
        auto it = withUUID(current);
        if (it == list.end()) {
            KTXLOG("The shown profile %s is not one of the device's", current.c_str());
            return false;
        }
        ++it;
        target = (it == list.end() ? list.front() : *it)->UUID;
    }
    // The page switch deletes this action with the rest of the old page, and
    // has the key grid draw the new page.
    model->SetDisplayedProfile(target, false);
    // No member may be touched from here on. target is a local string, so it outlives the
    // ProfileUUID it may have been copied from.
    if (MainWindowInterface* window = GetMainWindowInterface())
        window->ShowSwitchedProfileInMenus();
    return true;
}

bool KA_RotateProfiles::isConfigured() const
{
    // With a single profile the next one would be the current one, hence at least 2. An action
    // without a model counts as not configured.
    const KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this);
    // As many as the device's profiles in display order, without sorting them.
    return model && KTXProfileManager::GetInstance()->CountProfilesForDevice(model->GetDeviceId()) >= 2;
}

void KA_RotateProfiles::setSettings(const nlohmann::json& settings)
{
    ProfileUUID.clear();
    if (settings.is_object()) {
        auto it = settings.find("ProfileUUID");
        if (it != settings.end() && it->is_string())
            ProfileUUID = it->get<std::string>();
    }
}

nlohmann::json KA_RotateProfiles::getSettings() const
{
    return nlohmann::json{{"ProfileUUID", ProfileUUID}};
}
