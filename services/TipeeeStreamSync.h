// The TipeeeStream scene relay of the whole program: one
// TipeeeStreamConnection (a hidden socket page) per TipeeeStream user name,
// made by the TipeeeStream keys with the account's API key, kept until it is
// replaced or removed or the program ends. The main window creates the
// singleton early.
//
// GUI thread only (the web pages live there). The registry's mutex guards
// the map and the connections' lifetime; it is taken before a connection's
// own mutex, never after, and neither is taken twice by one call.
#pragma once

#include "services/tipeeestream/TipeeeStreamConnection.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

class TipeeeStreamSync : public QObject
{
    Q_OBJECT

public:
    // Created on first use.
    static TipeeeStreamSync* instance();
    // How many times the singleton was made (1 after the first instance()).
    static int CreationCount();

    ~TipeeeStreamSync() override;

    // True when a connection for the user name with this key exists
    // afterwards: an existing one with the same key is kept unless force is
    // set; otherwise it is replaced. An empty key removes the user's
    // connection and returns false.
    bool AddConnection(QString userName, QString apiKey, bool force);
    // True when a connection was found and closed.
    bool RemoveConnection(QString userName);
    // The user's connection, or null.
    TipeeeStreamConnection* GetConnection(QString userName);

public slots:
    // False when the user has no connection, its page is not open or the
    // item id is not an unsigned number.
    bool TriggerSceneRemoteEvent(QString inUserName, QString inSceneId, QString inSceneItemId, bool inShow);

private:
    friend void TipeeeStreamSync_DeleteForTesting();
    TipeeeStreamSync();
    void removeLocked(const QString& userName);

    QMutex mMutex;
    QMap<QString, TipeeeStreamConnection*> mConnections;
};
