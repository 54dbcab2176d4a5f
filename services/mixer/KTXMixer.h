// The Mixer service of one account (account type 3): links the account
// (stored tokens or a sign-in, then the current user), and offers the Mixer
// actions chat messages, clearing the chat, the slow-chat interval and the
// viewer count on the repeater "viewers".
//
// Every REST operation is a chain tied together by the "type" of its refCon
// (1971 the link, 1972 to 1981 below): an operation that lacks the user or
// channel id first asks for the current user. Each call ends in exactly one
// result signal.
//
// Chat messages and clearing go over the channel's chat websocket: one
// socket per service, opened on demand on one of the chat endpoints; the
// authentication frame goes first, then the queued requests one at a time,
// each sent only once it heads the queue and answered by the reply carrying
// its frame id. Frame ids come from one counter for the whole process.
//
// Traces go to Qt's debug output ("### Mixer ..."); they never carry the
// access token or the chat authentication key.
//
// Lives on the GUI thread.
#pragma once

#include "services/base/KTXOAuthServiceInstance.h"

#include <QAbstractSocket>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QStringList>

class QWebSocket;

// The kind of request a repost map carries ("RepostTypeKey").
enum MixerRepostType : qint32
{
    MixerRepostNone = 0,
    MixerRepostChatMessage = 1,
    MixerRepostSlowChat = 2,
    MixerRepostClearChat = 3,
};
Q_DECLARE_METATYPE(MixerRepostType)

class KTXMixer : public KTXOAuthServiceInstance
{
    Q_OBJECT

public:
    enum RequestType
    {
        kLink = 1971,
        kUser = 1972,
        kUserForMessage = 1973,
        kChatInfoForMessage = 1974,
        kUserForClear = 1975,
        kChatInfoForClear = 1976,
        kUserForViewers = 1977,
        kChannel = 1978,
        kUserForPrefs = 1979,
        kPrefsRead = 1980,
        kPrefsWrite = 1981,
    };

    // Kinds of the chat queue's records.
    enum WSKind
    {
        kWSAuth = 1,
        kWSMessage = 2,
        kWSClear = 3,
    };

    explicit KTXMixer(bool linkingOnly);
    ~KTXMixer() override;

    void RepostLastMessage(const QVariant& lastMessage) override;
    // Closes the chat socket.
    void accountRemoved() override;

    void postChatMessage(QString message);
    void clearChat();
    void setSlowChat(int seconds);
    // The slow-chat interval in seconds, -1 when the preferences hold none.
    int slowChatSeconds() const;

    int userId() const { return mUserId; }
    int channelId() const { return mChannelId; }
    QVariantMap channelPrefs() const { return mChannelPrefs; }
    QStringList chatEndpoints() const { return mChatEndpoints; }
    bool hasChatAuthKey() const { return !mChatAuthKey.isEmpty(); }
    int queuedWSMessages() const;
    QWebSocket* webSocket() const { return mWebSocket; }

    // The preference body: a compact JSON object, keys in alphabetical
    // order; null, bools, texts and unsigned numbers, other values left out.
    static QByteArray preferencesBody(const QVariantMap& preferences);
    // The members of a preference reply; empty when it is not an object.
    static QVariantMap preferencesOf(const QByteArray& data);

signals:
    void messagePosted(int errNo, QString errMsg, QString lastMessage);
    void chatCleared(int errNo, QString errMsg);
    void viewersQueried(int numOfViewers, QString errMsg);
    void channelPrefsUpdated(int errNo, QString errMsg);

public slots:
    void onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                           QVariant refCon) override;
    void onRepeaterTimeout(QString repeaterName, QMap<void*, QVariant> refCons);
    void onWSConnected();
    void onWSDisconnected();
    void onWSMsgFeedback(QString response);
    void onWSError(QAbstractSocket::SocketError error);

protected:
    KTXOAuthConnection* createConnection() override;

private:
    struct _KTXMixerWSMessage
    {
        int type = 0;
        QString text;
        qint64 id = 0;
    };

    void requestCurrentUser(const QVariant& text, const QVariantMap& extras, int type);
    void requestChatInfo(const QString& text, int type);
    void requestChannel(int type);
    void requestChannelPreferences(const QVariantMap& extras, int type);
    void updateChannelPreferences(const QVariantMap& preferences, int type);
    void queryLiveViewers();
    void reportViewers(int count, const QString& text);
    void onRequestError(int type, const QVariant& query);
    void onUserReply(int type, const QByteArray& data, const QVariantMap& refCon);
    void onChatInfoReply(int type, const QByteArray& data, const QString& text);
    void failPrefs(int errNo, const char* errMsg);
    bool hostResolves() const;

    // The chat socket.
    void enqueueWSMessage(int type, const QString& text);
    void sendWSMessage();
    void sendNextWSMessage();
    void failWSRequest(int type, const QString& text, const QString& errMsg);
    void releaseWebSocket();
    void appendWSMessage(int type, const QString& text);
    _KTXMixerWSMessage takeWSMessage();
    _KTXMixerWSMessage peekWSMessage() const;
    void updateWSMessage(int type, qint64 id, const QString& text);
    QList<_KTXMixerWSMessage> takeAllWSMessages();
    void clearWSMessages();

    mutable QMutex mQueueMutex;
    QList<_KTXMixerWSMessage*> mWSMessages;
    QWebSocket* mWebSocket = nullptr;
    bool mWSConnected = false; // the current socket reached the connected state
    int mUserId = 0;
    int mChannelId = 0;
    QVariantMap mChannelPrefs;
    QStringList mChatEndpoints;
    QString mChatAuthKey;
};
