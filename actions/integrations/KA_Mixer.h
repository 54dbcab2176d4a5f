// A Mixer key ("mixer.*"): posts a fixed chat message, clears the channel's
// chat, switches slow chat on and off (two states: 0 off, 1 on), or shows
// the channel's viewer count as the key's title on the keypad.
//
// The action works through the live KTXMixer instance of its account,
// looked up again at every step. Every request keeps the account's 2 s gap
// (the "timestamp" property every action of the account shares) and
// relinks the account on 1234 (sign-in again) and 1235 (stored tokens
// again). The repost map holds the latest request in the form the service's
// RepostLastMessage reads. Only a chat message keeps its result connection
// while the relink runs: the reposted clear or slow-chat change finds no key
// listening, so its outcome shows nothing on the key.
//
// Slow chat does not advance on release: its state follows the channel
// preference the service reports after a successful change.
//
// GUI thread only.
#pragma once

#include "actions/integrations/KTXChatKeyAction.h"

#include <QString>
#include <QVariantMap>

class KA_Mixer : public KTXChatKeyAction
{
    Q_OBJECT

public:
    KA_Mixer(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    int alertDurationSeconds() const override { return 5; }
    bool advancesStateOnKeyUp() const override { return false; }
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    void sendMixerMsg(const QString& text);
    void clearMixerChat();
    void slowMode(int seconds);
    void RelinkAfterAuthenticationError(const QString& text, bool freshLogin);

    // The latest request, as RepostLastMessage reads it; empty at start and
    // after a chat message's result.
    const QVariantMap& repostMap() const { return mRepost; }

    // The settings besides accountId and msg.
    int slowSec = 120;

private slots:
    void onMixerMessagePosted(int errNo, QString errMsg, QString lastMessage);
    void onMixerChatCleared(int errNo, QString errMsg);
    void onMixerSlowMode(int errNo, QString errMsg);

private:
    // The common start of the clear and slow-chat results: drops the result
    // connection; for a routine step nothing more; an authorisation error
    // relinks with the repost map, any other error shows the alert. True
    // when the request succeeded.
    bool takeResult(const char* slotName, int errNo, const char* signal, const char* slot);

    QVariantMap mRepost;
};
