// The Twitter (X) service: an OAuth 1.0a account (HMAC-SHA1 signatures) and
// tweets with an optional image, GIF or video. A tweet is one JSON request
// to the API's "/2/tweets"; an attachment goes first through the chunked
// media upload on the same host (initialize, one append per segment,
// finalize, and status polls while the service processes a video or GIF;
// processing that has not finished 10 minutes after the finalize, or that
// asks to be polled later than that, fails the tweet).
// X offers such applications no way to change the profile's display name:
// ChangeName fails at once without a request.
//
// Linking keeps the tokens in the credentials map under "token.<id>",
// "tokensecret.<id>", "linked.<id>" and "extratokens.<id>" (id: the
// consumer key); stored tokens link without a sign-in. A sign-in runs in
// the desktop's browser (KTXBrowserSignIn), with the callback address
// http://127.0.0.1:8888 taken on the loopback address; the callback counts
// only when it names this sign-in's request token. Its box with Cancel
// shows from the start, while the request token is asked for, and a
// sign-in that ends without an answer ends the request it waits for. Signing goes through
// QOAuth1 (JSON and multipart bodies are not part of the signature); the
// requests themselves through the service's own network access manager,
// which bounds every one of them (30 s of silence, 2 minutes in all), each
// carrying its operation's data in QNetworkRequest::User.
//
// Results: statusPosted / nameChanged with 0 for success, 89 when the
// account must sign in again (the service answered 401), 1235 when it must
// be relinked, -1 when the service host is unknown, the constants below,
// otherwise the HTTP status of the service's answer or the reply's network
// error number (never 0 for a failed request). An attachment that cannot
// be used or uploaded fails the tweet: the text never goes out alone.
//
// Lives on the GUI thread.
#pragma once

#include "services/base/KTXServiceInstance.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class KTXTwitterOAuth;
struct KTXServiceEndpoint;
class QTimer;
class KTXBrowserSignIn;
class KTXTwitterReplyHandler;

class KTXTwitter : public KTXServiceInstance
{
    Q_OBJECT

public:
    static constexpr int kSegmentSize = 5242880;

    // The attachment names no usable file: nothing is sent.
    static constexpr int kAttachmentUnusable = -2;
    // The service could not process the uploaded media.
    static constexpr int kMediaProcessingFailed = -3;
    // A successful answer without what it must hold (the post's or the
    // media's id).
    static constexpr int kUnexpectedReply = -4;
    // The service did not finish processing the uploaded media within the
    // processing limit (10 minutes), or asked to be polled past it.
    static constexpr int kMediaProcessingTimedOut = -5;
    // The name key's result: the service's own code for an endpoint that
    // applications of the self-serve access levels may not use.
    static constexpr int kNameChangeUnavailable = 453;

    explicit KTXTwitter(bool linkingOnly);
    ~KTXTwitter() override;

    AccountType accountType() override { return AccountTypeTwitter; }
    void shutdown() override {}
    void linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap settings, KTXAccountsSettingsMap credentials,
                     bool freshLogin) override;
    void RepostLastMessage(const QVariant& lastMessage) override;

    void postStatusUpdate(const QVariant& messageWithMedia);
    void ChangeName(const QString& name);
    bool isUploadingMedia() const { return mOperation == 2; }

    // True when the file may be attached, with its category and media type
    // (the name the service's upload knows it by).
    static bool CheckMediaFile(const QString& path, QString* category, QString* mediaType);

    bool isLinked() const;
    QVariantMap extraTokens() const { return mExtraTokens; }
    // The time until the next status poll of a processing upload; -1 while
    // none is waiting.
    int statusPollIntervalMs() const;

signals:
    void statusPosted(int errNo, QVariant messageWithMedia);
    void statusProgress(int chunk, int nchunks, QVariant messageWithMedia);
    void nameChanged(int errNo, QString changedName);

public slots:
    // Opens the sign-in page in the desktop's browser.
    void onOpenBrowser(QUrl url);
    // Ends the sign-in in the browser (its box goes).
    void onCloseBrowser();

private:
    enum Operation
    {
        OpStatus = 0,
        OpUpload = 2
    };

    // Whether a tweet must not go out now: refused gets 89 at once while the
    // client is not linked. Without a client (no link got past its host
    // check) the API host is looked up first, on a lookup thread: once it
    // has answered (on this instance's thread, never after it is gone)
    // refused gets -1 when the host was not found (logged under function),
    // else 1235; or retry runs (the tweet asks again) when a link made the
    // client meanwhile.
    bool notReady(const char* function, const std::function<void()>& retry,
                  const std::function<void(int)>& refused) const;
    void PostStatus(const QString& text, const QString& mediaId, const QVariant& messageWithMedia);
    void UploadMedia(const QString& text, const QString& path);
    void sendAppend(const QVariant& attribute);
    void sendFinalize(const QVariant& attribute);
    QNetworkRequest signedRequest(const QUrl& url, QNetworkAccessManager::Operation operation,
                                  const QVariant& attribute);
    QNetworkReply* postJson(const QUrl& url, const QJsonObject& body, const QVariant& attribute);
    QUrl mediaUrl(const QString& step) const;
    bool CheckReplyForErrors(QNetworkReply* reply);
    void HandleReplyError(QNetworkReply* reply, const QJsonObject& body);
    // Ends the tweet in flight (and any upload) with the failure.
    void failTweet(int errNo, const QVariant& messageWithMedia);
    // The next status poll after the service's "check_after_secs".
    void scheduleStatusPoll(const QJsonObject& processingInfo);
    void resetUpload();
    // A new OAuth 1.0a client for the service's addresses; the one before
    // goes, with whatever it still waits for.
    void createAuth(const KTXServiceEndpoint& endpoint);
    void finishLink(bool ok);
    // The link once the API host was found: the stored tokens, or a sign-in
    // where the link that asked may open one.
    void linkWithHostFound(const QVariant& lastQuery, const KTXAccountsSettingsMap& credentials, bool freshLogin,
                           bool signInAllowed);
    // Ends the sign-in's requests to the service that still run (the
    // request token, the token credentials).
    void endSignInRequests();
    void clearStoredTokens();
    QString key(const char* name) const;

    void onTokensReceived(const QVariantMap& tokens);
    void onSignInRedirect(const QUrl& url);
    void onSignInFailed(const QString& reason);
    void onTweetReplyDone(QNetworkReply* reply);
    void onMediaUploadInitiated(QNetworkReply* reply);
    void onMediaUploadAppended(QNetworkReply* reply);
    void onMediaUploadFinalized(QNetworkReply* reply);
    void onMediaUploadChecked(QNetworkReply* reply);
    void onWaitedForMediaUpload();

    QNetworkAccessManager* mNetwork;
    KTXTwitterOAuth* mAuth = nullptr;
    KTXTwitterReplyHandler* mReplyHandler = nullptr;
    KTXBrowserSignIn* mSignIn = nullptr;
    bool mLinking = false;
    QVariant mLastQuery;
    QString mTemporaryToken;
    QVariantMap mCredentials;
    QVariantMap mExtraTokens;
    int mOperation = OpStatus;
    QString mMediaId;
    QByteArray mMediaBuffer;
    int mSegmentIndex = 0;
    int mSegmentCount = 0;
    QVariant mPendingMessage;
    QTimer* mStatusTimer;
    QElapsedTimer mProcessingClock; // since the finalize answer asked for status polls
};
