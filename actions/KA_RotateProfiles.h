// The profile rotation key ("profile.rotate"): shows the top-level profile
// it names, or the next profile of the device in the device's order.
#pragma once

#include "actions/KTXAction.h"

#include <string>

class KA_RotateProfiles : public KTXAction
{
public:
    KA_RotateProfiles(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    // Switches the page of the model that shows the key, which deletes this
    // action: nothing may use it once this returns true.
    bool ProcessKeyDown() override;
    bool isConfigured() const override;
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // The top-level profile to show; "" for the next one.
    std::string ProfileUUID;
};
