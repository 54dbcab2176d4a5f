// A folder key ("profile.openchild"), which opens its own sub-profile page,
// or the back-to-parent key ("profile.backtoparent") of a sub-profile page,
// which returns to the page holding the folder.
#pragma once

#include "actions/KTXAction.h"

#include <string>

inline constexpr char kOpenChildActionUUID[] = "com.korvain.tessalypad.profile.openchild";
inline constexpr char kBackToParentActionUUID[] = "com.korvain.tessalypad.profile.backtoparent";

class KA_SwitchProfile : public KTXAction
{
public:
    KA_SwitchProfile(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    // Switches the page of the model that shows the key, which deletes this
    // action: nothing may use it once this returns true.
    bool ProcessKeyDown() override;
    bool isConfigured() const override;
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // The keys of a folder's sub-profile that hold an action other than the
    // back-to-parent key; 0 for a back-to-parent key or a missing
    // sub-profile.
    unsigned int CountActionsInFolder() const;

    // Folder key: the UUID of its sub-profile; "" at construction.
    std::string ProfileUUID;

private:
    bool IsFolder() const;
    bool IsBackToParent() const;
};
