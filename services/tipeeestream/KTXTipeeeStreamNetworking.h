// The worker of a TipeeeStream client: reads the account's remote scenes and
// the items of one scene with blocking libcurl requests, on the client's
// thread "TipeeeStreamNetworking". It touches nothing of the client; requests
// and answers cross as queued signals carrying copies of the lists.
//
// Error numbers of the answers: 0 success (the list may be empty, also for a
// reply it cannot read), 1 the request failed (or, for items, no scene
// token), 2 no API key. The API key and the scene token are percent-encoded
// into the addresses. Every request has a connect time-out (10 s), ends when
// nothing moves for the services' request time-out (30 s) and in any case
// after their overall limit (2 minutes), and ends at once when abort() is
// called, also while it waits on the name server, so that the client's
// shutdown never waits on the network. libcurl's global initialisation
// belongs to the program (the main window).
//
// An item-list answer names the scene token it was asked for, so that the
// client can drop answers for a scene it no longer shows.
#pragma once

#include "services/base/KTXCurlTransfer.h"
#include "services/tipeeestream/KTXTipeeeStreamTypes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class KTXTipeeeStreamNetworking : public QObject
{
    Q_OBJECT

public:
    // Registers the two list types for queued signals.
    KTXTipeeeStreamNetworking();
    ~KTXTipeeeStreamNetworking() override;

    // Any thread: the running request fails at once (error 1), and so does
    // every later one.
    void abort();

    // The lists a reply holds (exposed for the tests of the parsers).
    static QList<KTXTipeeeStreamSceneInfo> parseSceneList(const QByteArray& reply);
    static QList<KTXTipeeeStreamSourceInfo> parseSourceList(const QByteArray& reply);

signals:
    void sceneListQueried(int errNo, QString inAPIToken, QList<KTXTipeeeStreamSceneInfo> outSceneInfoList);
    void sourceListQueried(int errNo, QString sceneToken, QList<KTXTipeeeStreamSourceInfo> outSourceInfoList);

public slots:
    void doQuerySceneList(QString inAPIToken);
    void doQuerySourceList(QString sceneToken, QString inAPIToken);

private:
    // Performs a GET; false (logged under function) when it failed.
    bool get(const QByteArray& url, QByteArray* body, const char* function);

    KTXCurlTransfer mTransfer; // its ended(): abort() was called
};
