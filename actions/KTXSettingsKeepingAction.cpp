#include "actions/KTXSettingsKeepingAction.h"

#include "profiles/KTXProfileActionSettings.h"

KTXSettingsKeepingAction::KTXSettingsKeepingAction(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record), mSettings(record ? record->Settings : nlohmann::json())
{
}

void KTXSettingsKeepingAction::setSettings(const nlohmann::json& settings)
{
    mSettings = settings;
}

nlohmann::json KTXSettingsKeepingAction::getSettings() const
{
    return mSettings;
}
