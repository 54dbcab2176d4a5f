// The Mixer service of one account (account type 3). Mixer closed on
// 22 July 2020: its sign-in, REST interface and chat are gone, so this
// service only keeps stored Mixer accounts and their keys loadable. Every
// link fails at once with one log line saying why; nothing is sent and no
// sign-in opens. The Mixer keys fail on their own without asking the
// service (KA_Mixer), and the Accounts tab shows the reason beside a
// stored Mixer account.
//
// Lives on the GUI thread.
#pragma once

#include "services/base/KTXServiceInstance.h"

#include <QString>

class KTXMixer : public KTXServiceInstance
{
    Q_OBJECT

public:
    // Why no Mixer request is made, as the log says it.
    static const char kClosedReason[];
    // The same, translated, as the user reads it.
    static QString closedReason();

    explicit KTXMixer(bool linkingOnly);

    AccountType accountType() override { return AccountTypeMixer; }
    // Fails at once: logs the reason and emits linkingFailed; stored
    // settings and credentials stay as they are.
    void linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap settings, KTXAccountsSettingsMap credentials,
                     bool freshLogin) override;
    // Nothing to send again: logs the reason.
    void RepostLastMessage(const QVariant& lastMessage) override;
};
