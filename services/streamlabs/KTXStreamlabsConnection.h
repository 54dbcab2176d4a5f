// The OAuth 2 connection of one Streamlabs client: sign-in and token pages on
// the service's API host ("/api/v2.0/authorize", "/api/v2.0/token"), the
// redirect to 127.0.0.1:8888, the token carried as "Authorization: Bearer",
// up to eight requests waiting in line behind the pending one (a key pressed
// while the link still asks for the account's identity and socket token);
// and the client's hidden alert-socket page.
//
// The page ("qrc:///streamlabs/KTXStreamlabsSocket.html") runs the Socket.IO
// client that is compiled into the program against the service's socket
// server over a websocket (the only transport the server takes), with the
// account's socket token, and hands every socket event back
// through a web channel. The channel offers a small object of its own under
// the name "KTXStreamlabsConnection" with OnSocketEvent alone; the socket
// token reaches the page's script as a JSON string literal. Pause and mute
// events become onSocketPauseQueue and onSocketVolumeMute.
//
// At most one page exists per connection: each open replaces the page
// before. GUI thread only.
#pragma once

#include "services/oauth/KTXOAuthConnection.h"

#include <QString>

#include <memory>

class KTXStreamlabsPageBridge;
class KTXWebPage;
class QWidget;

class KTXStreamlabsConnection : public KTXOAuthConnection
{
    Q_OBJECT

public:
    explicit KTXStreamlabsConnection(QObject* parent = nullptr);
    ~KTXStreamlabsConnection() override;

    // Opens a fresh page with the socket token (closing the one before);
    // true when its loading started.
    bool openSocketPage(const QString& socketToken);
    void closeSocketPage();

    // The open page's view (a QWebEngineView; null when none is open) and
    // its token.
    QWidget* socketView() const;
    QString socketToken() const { return mSocketToken; }
    // How many times connectSocket was run on a page of this connection.
    int socketConnectCount() const { return mConnectCount; }

    // The script that starts the page's socket.
    static QString connectScript(const QString& socketToken, const QString& socketServer);

signals:
    void onSocketPauseQueue(bool inPause);
    void onSocketVolumeMute(bool inMute);

public slots:
    QString redirectUri() override;
    void configure() override;
    void LoadFinished(bool ok);
    void OnSocketEvent(QString inData);

private:
    QString mSocketToken;
    std::unique_ptr<KTXWebPage> mPage;
    KTXStreamlabsPageBridge* mBridge = nullptr;
    int mConnectCount = 0;
};

// What the page may call: the socket events, handed to the connection on
// the next turn of the event loop (a key that reacts may delete the client,
// and the page with it).
class KTXStreamlabsPageBridge : public QObject
{
    Q_OBJECT

public:
    explicit KTXStreamlabsPageBridge(KTXStreamlabsConnection* connection);

public slots:
    void OnSocketEvent(const QString& data);

private:
    KTXStreamlabsConnection* mConnection;
};
