// The Twitter service: an OAuth 1.0a account (HMAC-SHA1 signatures), tweets
// with an optional image, GIF or video attached through the chunked media
// upload (INIT, APPEND segments, FINALIZE, STATUS polling), and changes of
// the profile's display name.
//
// Linking keeps the tokens in the credentials map under "token.<id>",
// "tokensecret.<id>", "linked.<id>" and "extratokens.<id>" (id: the
// consumer key); stored tokens link without a sign-in. A sign-in runs in
// the desktop's browser (KTXBrowserSignIn), with the callback address
// http://127.0.0.1:8888 taken on the loopback address; the callback counts
// only when it names this sign-in's request token. Signing goes through
// QOAuth1; the requests themselves through the service's own network access
// manager, each carrying its operation's data in QNetworkRequest::User.
//
// Results: statusPosted / nameChanged with 0 for success, 89 when the
// account must sign in again, 1235 when it must be relinked, -1 when the
// service host is unknown, otherwise the service's error code or the
// reply's network error number (never 0 for a failed reply).
//
// Lives on the GUI thread.
#pragma once

#include "services/base/KTXServiceInstance.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

class QNetworkAccessManager;
class KTXTwitterOAuth;
class QTimer;
class KTXBrowserSignIn;
class KTXTwitterReplyHandler;

class KTXTwitter : public KTXServiceInstance
{
    Q_OBJECT

public:
    static constexpr int kSegmentSize = 5242880;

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

    // True when the file may be attached, with its category and media type.
    static bool CheckMediaFile(const QString& path, QString* category, QString* mediaType);

    bool isLinked() const;
    QVariantMap extraTokens() const { return mExtraTokens; }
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
        OpName = 1,
        OpUpload = 2
    };

    // 0 when linked; otherwise -1 (host unknown), 1235 or 89.
    int checkReady(const char* function);
    void PostStatus(const QString& text, const QString& mediaId);
    void UploadMedia(const QString& text, const QString& path);
    void sendAppend(const QVariant& attribute);
    QNetworkReply* sendSigned(const QUrl& url, const QList<QPair<QString, QString>>& params, bool post,
                              const QVariant& attribute);
    bool CheckReplyForErrors(QNetworkReply* reply);
    void HandleReplyError(QNetworkReply* reply, const QJsonObject& body);
    void resetUpload();
    void finishLink(bool ok);
    void clearStoredTokens();
    QString key(const char* name) const;

    void onTokensReceived(const QVariantMap& tokens);
    void onSignInRedirect(const QUrl& url);
    void onSignInFailed(const QString& reason);
    void onTweetReplyDone(QNetworkReply* reply);
    void onNameChangedReply(QNetworkReply* reply);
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
};
