// A Twitch key ("twitch.*"): a chat line, the live viewer count as the key's
// title, a clip and the last clip opened in the browser, the four chat
// modes (subscribers only, slow, followers only, emote only) as two-state
// keys, a commercial, and the channel's game and stream title. Everything
// goes through the live Twitch service of the key's account: the chat line
// over the chat, the others as requests of their own. A chat-mode key asks
// for the mode its state does not show (on from state 0, off otherwise) and
// then shows the state the service answers.
//
// The shared rules of the service keys (account lookup and adoption,
// routine steps, result connections, relinks, the viewers repeater, marks)
// live in KTXServiceActionSupport, those of the chat keys in
// KTXChatKeyAction. Twitch keys have no request gap.
//
// The chat answers 2 while its connection is being made: the line is sent
// again at once after each such answer (the service pauses its worker
// between them) until an answer comes more than 2000 ms after the first
// retry, which shows the alert.
//
// The last clip of each account is kept process-wide and in the settings
// group "KTXActionGlobalData/KA_Twitch", so an open-last-clip key opens the
// clip any key of its account made.
//
// GUI thread only.
#pragma once

#include "actions/integrations/KTXChatKeyAction.h"

#include <QMap>
#include <QString>
#include <QVariant>

class KA_Twitch : public KTXChatKeyAction
{
    Q_OBJECT

public:
    KA_Twitch(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    bool advancesStateOnKeyUp() const override { return false; }
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    void postTwitchChatMessage(const QString& text);
    void setGameAndStatus();
    void CreateClip();
    // The chat-mode request of a toggle for its current state; false (with
    // a log line) when its stored follow time is no duration the service
    // takes.
    bool setChatMode();
    void startCommercial();
    // Opens the last clip of the key's account in the browser; false when
    // there is none, or its address is not an http or https address.
    bool OpenLastClip();
    void RelinkAfterAuthenticationError(const QVariant& lastQuery, bool freshLogin);
    void StartViewersPolling();
    void StopViewersPolling();

    // The viewer count last reported; -1 before the first.
    int viewerCount() const { return mSupport.viewers(); }
    // The process-wide last clip of each account (account id -> address).
    static QMap<QString, QString> LastClips();
    // The minutes of a follow-time text as the followers key stores it: one
    // or more numbers with a unit ("0m", "10m", "1h", "1d", "1w", "1mo",
    // "3mo", "1h30m"; "mo" a month of 30 days); false for any other text or
    // more than the service takes (129600 minutes).
    static bool followersMinutes(const QString& text, int* minutes);

    // The settings besides accountId and msg (their keys are these names).
    int slowSec = 120;
    QString followersMin = QStringLiteral("10m");
    int commercialLength = 30;
    QString ChannelGameTitle;
    QString ChannelStatus;
    QString LastClip;

private slots:
    void onChatMsgPosted(int errNo, QString errMsg, QString lastMessage);
    void onSetGameAndStatusFinished(int errNo);
    void onCreateClipFinished(int errNo, QString createdClip);
    void onChatModeFinished(int errNo, int mode, bool on);
    void onCommercialFinished(int errNo);

private:
    void TwitchAnswerCleanUp(int errNo, bool channelRequest);
    // The chat mode of a toggle key, -1 for the other kinds.
    int chatMode() const;

    qint64 mRetryStart = 0; // wall-clock ms of the first chat retry, 0 when none runs
};
