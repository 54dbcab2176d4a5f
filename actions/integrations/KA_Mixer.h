// A Mixer key ("mixer.*"): a fixed chat message, clearing the channel's
// chat, slow chat on and off (two states: 0 off, 1 on), or the channel's
// viewer count as the key's title.
//
// Mixer closed on 22 July 2020. The keys stay as they were made, with their
// settings (account, message, slow-chat seconds) read and written unchanged,
// so profiles keep them; but a press of any kind fails at once with the
// alert and one log line saying that the service closed. Nothing is sent,
// no sign-in opens, the viewers key shows its stored title, and a page with
// a Mixer key adopts no account and polls nothing.
//
// GUI thread only.
#pragma once

#include "actions/integrations/KTXChatKeyAction.h"

class KA_Mixer : public KTXChatKeyAction
{
    Q_OBJECT

public:
    KA_Mixer(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    void prepareForDisplay(KTXBridgeMask& mask) override;
    bool ProcessKeyDown() override;
    int alertDurationSeconds() const override { return 5; }
    bool advancesStateOnKeyUp() const override { return false; }
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // The setting besides accountId and msg.
    int slowSec = 120;
};
