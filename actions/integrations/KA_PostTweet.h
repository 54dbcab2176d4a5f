// A tweet key ("twitter.tweet"): posts a fixed tweet, optionally with one
// media attachment (a file, or a folder the service picks a file from).
//
// The action works through the live KTXTwitter instance of its account,
// looked up again at every step. A tweet keeps the account's gap (5 s, 20 s
// with an attachment; the "timestamp" property every Twitter action of the
// account shares) and relinks the account on 89 (sign-in again) and 1235
// (stored tokens again), after which the service posts it again. While its
// attachment uploads the key is busy (the key grid ignores its presses),
// shows each upload step as the progress look on the keypad, and a second
// tweet key of the account counts as not set up. An attachment that cannot
// be used or uploaded fails the key: its text never goes out alone. The
// busy state ends with the tweet's result, or when the instance it waits on
// goes away (the account was removed or linked anew), since no result comes
// then.
//
// With an attachment and no picture of the user's own on state 0 the key
// shows "btn_twitter_post_message_attachment".
//
// GUI thread only.
#pragma once

#include "actions/KTXAction.h"
#include "actions/integrations/KTXServiceActionSupport.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>

class KA_PostTweet : public QObject, public KTXAction
{
    Q_OBJECT

public:
    KA_PostTweet(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    ~KA_PostTweet() override;

    void prepareForDisplay(KTXBridgeMask& mask) override;
    bool ProcessKeyDown() override;
    bool customImage(QPixmap& image, bool forDevice) const override;
    int alertDurationSeconds() const override { return 5; }
    bool isConfigured() const override;
    bool canRunInRoutine() const override { return true; }
    bool isBusy() const override { return mBusy; }
    bool awaitsResult() const override { return mSupport.awaitsResult(); }
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    void postTweetMsg(const QString& text);
    void RelinkAfterAuthenticationError(const QVariant& lastRequest, bool freshLogin);

    // The percentage an upload step shows: the ceiling of chunk * 100 /
    // nchunks; -1 for nchunks of 0 or less (the report is ignored).
    static int ProgressPercent(int chunk, int nchunks);

    QString accountId;
    QString msg;
    QString attachPatch;

private slots:
    void onTweetStatusPosted(int errNo, QVariant messageWithMedia);
    void onTweetStatusProgress(int chunk, int nchunks, QVariant messageWithMedia);

private:
    void clearBusy();

    bool mBusy = false;
    QMetaObject::Connection mBusyWatch; // the awaited instance's destroyed signal
    KTXServiceActionSupport mSupport;   // after accountId, which it reads
};
