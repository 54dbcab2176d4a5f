// The stand-in for a key whose action cannot be run: its identifier is not
// in the catalogue, or no class serves it. It never runs (a press shows the
// alert), shows the "btn_unknown_action" picture with its name (or
// "Unknown"), and keeps the key's record whole, so that saving, copying or
// moving the key loses nothing of what the missing plugin would need.
#pragma once

#include "actions/KTXAction.h"

class KTXUnknownAction : public KTXAction
{
public:
    using KTXAction::KTXAction;

    // A new KTXUnknownAction with the same definition (or none) and a deep
    // copy of the record: identifier, name, state, titles, images and
    // settings stay as they were.
    KTXAction* Clone() const override;
    void stopKeyRepeat() override;
    bool ProcessKeyDown() override;
    bool ProcessKeyUp() override;
    bool isConfigured() const override;
    bool customTitle(std::string& title, bool forDevice) const override;
    bool customImage(QPixmap& image, bool forDevice) const override;
    // A copy of the record's settings (null without record).
    nlohmann::json getSettings() const override;
};
