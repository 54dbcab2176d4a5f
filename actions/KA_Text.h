// Types a text ("system.text"), optionally followed by Enter: exact
// Unicode, also characters the keyboard layout lacks and with Caps Lock on.
// The text is typed once per press; the release types nothing.
//
// GUI thread only.
#pragma once

#include "actions/KTXAction.h"

#include <QObject>
#include <QString>

class KA_Text : public QObject, public KTXAction
{
public:
    KA_Text(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    bool ProcessKeyDown() override;
    bool ProcessKeyUp() override;
    bool isConfigured() const override;
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // The text (settings key "pastedText") and whether Enter follows it
    // ("isSendingEnter"); the text form writes them directly.
    QString pastedText;
    bool isSendingEnter = false;
};
