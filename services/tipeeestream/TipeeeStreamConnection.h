// The scene relay of one TipeeeStream user: a hidden web page, loaded from
// the compiled-in resources, that runs the Socket.IO client (bundled with the
// program) against the service's scene socket and talks to this object
// through a Qt web channel. It joins the room of the account's API key,
// sends item triggers, and reports every item toggle the service announces
// as SceneUpdated. A trigger that went out over the connected socket reports
// the requested state at once (SceneUpdated); one that did not (the socket
// is down) reports SceneTriggerFailed.
//
// The socket's address is the one the service names at
// "/v2.0/site/socket" on its API host ("datas": "host" and "port"), asked
// for as the page opens; when that fails (no answer, an error, an answer
// of another shape, a host that is not https) the socket goes to the fixed
// address of the service's endpoints. The socket is opened with the API key
// as its "access_token".
//
// The web channel exposes a small object of its own under the name
// "TipeeeStreamConnection" that offers OnSceneUpdated alone. The API key and
// the user name reach the page's scripts as JSON string literals, and an
// item id only as an unsigned decimal number.
//
// Owned by TipeeeStreamSync; GUI thread only. The mutex guards the page
// objects; TipeeeStreamSync's mutex is always taken before it.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class KTXWebPage;
class TipeeeStreamPageBridge;

class TipeeeStreamConnection : public QObject
{
    Q_OBJECT

public:
    TipeeeStreamConnection(const QString& userName, const QString& apiKey, QObject* parent = nullptr);
    ~TipeeeStreamConnection() override;

    QString userName() const { return mUserName; }
    QString apiKey() const { return mApiKey; }

    bool openSocketPage();
    bool closeSocketPage();
    // Whether a page is open (loading or loaded).
    bool isPageOpen();
    // Whether the page finished loading and connectSocket ran.
    bool isSocketStarted() const { return mSocketStarted; }

    // The JSON string literal of a text, for a script ("a\"b" for a"b).
    static QString scriptString(const QString& text);
    // Whether a text is an unsigned 32-bit decimal number ("0" to "4294967295").
    static bool isUnsignedDecimal(const QString& text);
    // The socket address of a "/v2.0/site/socket" answer ("https://host:port"),
    // or an empty text when the answer does not name one. An http host is
    // taken only when the API itself is reached over http (apiScheme).
    static QString socketAddressOf(const QByteArray& answer, const QString& apiScheme);
    // The address the page's socket goes to; empty until it is known.
    QString socketAddress();

signals:
    void SceneUpdated(uint sceneId, uint itemId, bool isShown);
    void SceneTriggerFailed(uint sceneId, uint itemId);

public slots:
    // False when no page is open or the item id is not an unsigned number;
    // otherwise true, and the outcome follows as SceneUpdated (sent) or
    // SceneTriggerFailed (not sent).
    bool TriggerSceneRemoteEvent(QString inSceneId, QString inSceneItemId, bool inShow);
    void LoadFinished(bool ok);
    void OnSceneUpdated(QString data);

private:
    void closeLocked();
    // Asks the service for its socket's address (or takes the fixed one).
    void lookUpSocketAddressLocked();
    void onSocketAddressAnswer(QNetworkReply* reply);
    // Starts the page's socket once the page is loaded and the address known.
    void startSocketLocked();

    const QString mUserName;
    const QString mApiKey;
    QMutex mMutex;
    std::unique_ptr<KTXWebPage> mPage;
    TipeeeStreamPageBridge* mBridge = nullptr;
    // Counts the pages closed, so that script results of a closed page are
    // not taken for those of the current one.
    int mPageSerial = 0;
    bool mSocketStarted = false;
    bool mPageLoaded = false;
    bool mAddressKnown = false;
    QString mSocketAddress;
    QNetworkAccessManager* mNetwork = nullptr; // made at the first look-up, a child
    QNetworkReply* mAddressReply = nullptr;
};

// What the page may call: the announcement of toggled items, handed to its
// connection.
class TipeeeStreamPageBridge : public QObject
{
    Q_OBJECT

public:
    explicit TipeeeStreamPageBridge(TipeeeStreamConnection* connection);

public slots:
    void OnSceneUpdated(const QString& data);

private:
    TipeeeStreamConnection* mConnection;
};
