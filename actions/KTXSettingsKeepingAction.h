// The base of action classes whose behaviour is not built yet: they keep
// the settings they are given (setSettings stores a copy, getSettings
// answers it), so that saving, copying or moving such a key never wipes
// what the user set up. Everything else is the base behaviour: not
// configured, so a press shows the alert.
#pragma once

#include "actions/KTXAction.h"

class KTXSettingsKeepingAction : public KTXAction
{
public:
    // The settings start as the record's (null without record).
    KTXSettingsKeepingAction(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

private:
    nlohmann::json mSettings;
};
