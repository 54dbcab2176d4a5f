// A YouTube live-chat key ("livechat.*"): posts a fixed message to the chat
// of the account's live broadcast, starts an ad break of a set length, or
// shows the broadcast's viewer count as the key's title on the keypad.
//
// The action works through the live KTXLiveChat instance of its account,
// looked up again at every step. A chat message keeps the account's 5 s gap
// (the "timestamp" property every action of the account shares), relinks
// the account on 204 (sign-in again) and 1235 (stored tokens again) and
// records a failure's text as the account's last error; the ad break (a cue
// point of the live broadcast, as long as commercialLength says) checks no
// gap, leaves no stamp and only shows its outcome.
//
// GUI thread only.
#pragma once

#include "actions/integrations/KTXChatKeyAction.h"

#include <QString>

class KA_LiveChat : public KTXChatKeyAction
{
    Q_OBJECT

public:
    KA_LiveChat(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    int alertDurationSeconds() const override { return 5; }
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    void sendLiveChatMsg(const QString& text);
    void startAds();
    void RelinkAfterAuthenticationError(const QString& text, bool freshLogin);

    // The settings besides accountId and msg.
    int commercialLength = 30;

private slots:
    void onLiveChatMessagePosted(int errNo, QString errMsg, QString lastMessage);
    void onAdsStarted(int numOfViewers, QString errMsg);
};
