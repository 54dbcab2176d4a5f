/*
 * Moves the grid model that shows the key to another profile page. A folder key takes its target
 * from its stored ProfileUUID, while a back key works it out at press time from the displayed
 * page's parent. The action's identifier decides between the two, and isConfigured checks that a
 * target can exist before ProcessKeyDown looks it up.
 */
#include "actions/KA_SwitchProfile.h"

#include "actions/KTXActionGrid.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/DebugLog.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileActionSettings.h"
#include "profiles/KTXProfileManager.h"

ORV_DBG_MODULE("KA_SwitchProfile")

KA_SwitchProfile::KA_SwitchProfile(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record)
{
    // The base constructor has already set the definition, which setSettings needs to tell a
    // folder key from a back key.
    if (record)
        setSettings(record->Settings);
}

bool KA_SwitchProfile::IsFolder() const
{
    return GetUUID() == kOpenChildActionUUID;
}

bool KA_SwitchProfile::IsBackToParent() const
{
    return GetUUID() == kBackToParentActionUUID;
}

bool KA_SwitchProfile::ProcessKeyDown()
{
    // Turns away a folder whose sub-profile no longer exists and a back key on a top-level page.
    if (!isConfigured())
        return false;
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this);
    if (!model)
        return false;
    // A local copy, because ProfileUUID is destroyed with this action during the switch.
    std::string target;
    if (IsFolder()) {
        target = ProfileUUID;
    } else if (IsBackToParent()) {
        const KTXProfile* parent =
            KTXProfileManager::GetInstance()->FindParentProfile(model->GetDisplayedProfileUUID());
        if (!parent) {
            KTXLOG("The page %s has no parent page", model->GetDisplayedProfileUUID().c_str());
            return false;
        }
        target = parent->UUID;
    } else {
        return false;
    }
    // The page switch deletes this action with the rest of the old page.
    model->SetDisplayedProfile(target, false);
    return true;
}

bool KA_SwitchProfile::isConfigured() const
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    if (IsFolder())
        return !ProfileUUID.empty() && profiles->FindProfile(ProfileUUID) != nullptr;
    if (IsBackToParent()) {
        const KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this);
        if (!model)
            return false;
        // A page that is its own top-level profile has nothing above it, so a back key there is
        // not configured.
        const KTXProfile* top = profiles->FindTopLevelProfile(model->GetDisplayedProfileUUID());
        return top && top->UUID != model->GetDisplayedProfileUUID();
    }
    return false;
}

void KA_SwitchProfile::setSettings(const nlohmann::json& settings)
{
    if (!IsFolder())
        return;
    // Cleared first, so a missing or non-string value leaves the folder unconfigured instead of
    // keeping its former target.
    ProfileUUID.clear();
    if (settings.is_object()) {
        auto it = settings.find("ProfileUUID");
        if (it != settings.end() && it->is_string())
            ProfileUUID = it->get<std::string>();
    }
}

nlohmann::json KA_SwitchProfile::getSettings() const
{
    if (!IsFolder())
        return nlohmann::json();
    return nlohmann::json{{"ProfileUUID", ProfileUUID}};
}

unsigned int KA_SwitchProfile::CountActionsInFolder() const
{
    if (!IsFolder() || ProfileUUID.empty())
        return 0;
    const KTXProfile* page = KTXProfileManager::GetInstance()->FindProfile(ProfileUUID);
    if (!page)
        return 0;
    unsigned int count = 0;
    for (int32_t row = 0; row < KTXActionGrid::rows; ++row)
        for (int32_t column = 0; column < KTXActionGrid::columns; ++column) {
            const KTXProfileActionSettings* record = page->GetActionSettingsAt(KTXKeyPosition{column, row});
            // Empty keys have no record. A page with a back key and two other actions therefore
            // counts 2.
            if (record && record->UUID != kBackToParentActionUUID)
                ++count;
        }
    return count;
}
