// The TipeeeStream client of one account (account type 6): links the account
// (stored tokens or a sign-in, then the identity "/v1.0/me", then the API key
// "/v1.0/me/api", kept as "apiKey" beside the tokens; a stored "apiKey" links
// at once), and reads the account's remote scenes and a scene's items for the
// property form through its worker on the thread "TipeeeStreamNetworking".
// Showing and hiding items goes through the scene relay (TipeeeStreamSync).
//
// The form reads queryState (0 nothing asked, 1 scene list asked, 2 item
// list asked) and the caches on this client's thread. The cached items and
// sourceListSceneToken always describe the same scene: an item answer for
// another scene than the one last asked for is dropped.
//
// Reply traces ("TipeeeStream RESP") go to the log with the access token
// and the API key masked and e-mail addresses shortened.
//
// The client, its connection and caches live on the GUI thread; shutdown and
// the destructor stop the worker, ending a request that still runs.
#pragma once

#include "services/base/KTXOAuthServiceInstance.h"
#include "services/tipeeestream/KTXTipeeeStreamTypes.h"

#include <QList>
#include <QString>
#include <QThread>

class KTXTipeeeStreamNetworking;

class KTXTipeeeStream : public KTXOAuthServiceInstance
{
    Q_OBJECT

public:
    enum RequestType
    {
        kLink = 1971,
        kUser = 1972,
        kApiKey = 1973,
    };

    explicit KTXTipeeeStream(bool linkingOnly);
    ~KTXTipeeeStream() override;

    int queryState = 0;

    void requestSceneList(QString apiKey);
    void requestSourceList(QString sceneToken, QString apiKey);

    const QList<KTXTipeeeStreamSceneInfo>& sceneInfoList() const { return mSceneInfoList; }
    const QList<KTXTipeeeStreamSourceInfo>& sourceInfoList() const { return mSourceInfoList; }
    const QString& sourceListSceneToken() const { return mSourceListSceneToken; }

    void shutdown() override;
    void linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap settings, KTXAccountsSettingsMap credentials,
                     bool freshLogin) override;
    void RepostLastMessage(const QVariant& lastMessage) override;
    // Closes the account's scene page (the keys open it again only for a
    // listed account).
    void accountRemoved() override;

    // A reply body as the trace shows it: the token reply masked whole, the
    // values of "apiKey", "access_token" and "refresh_token" masked.
    static QByteArray maskedReply(int type, const QByteArray& body);

signals:
    void signalRequestSceneList(QString inAPIToken);
    void signalRequestSourceList(QString inSceneToken, QString inAPIToken);
    void sceneInfoListUpdated(QString accountId);
    void sourceInfoListUpdated(QString accountId);

public slots:
    void onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                           QVariant refCon) override;

private slots:
    void onSceneListQueried(int errNo, QString inAPIToken, QList<KTXTipeeeStreamSceneInfo> outSceneInfoList);
    void onSourceListQueried(int errNo, QString sceneToken, QList<KTXTipeeeStreamSourceInfo> outSourceInfoList);

protected:
    KTXOAuthConnection* createConnection() override;

private:
    void queryUser(const QString& last);
    void queryApiKey(const QString& last);
    void onUser(const QByteArray& data, const QString& last);
    void stopWorker();

    QThread mNetworkingThread;
    KTXTipeeeStreamNetworking* mWorker = nullptr; // until the worker thread stops
    QList<KTXTipeeeStreamSceneInfo> mSceneInfoList;
    QList<KTXTipeeeStreamSourceInfo> mSourceInfoList;
    QString mSourceListSceneToken;
    QString mUserName; // the name the scene relay knows the account by
};
