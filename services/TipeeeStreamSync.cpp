#include "services/TipeeeStreamSync.h"

#include "foundation/DebugLog.h"
#include "services/tipeeestream/TipeeeStreamSyncTesting.h"

#include <QMutexLocker>

namespace {

TipeeeStreamSync* gTipeeeStreamSync = nullptr;
int gCreations = 0;

} // namespace

TipeeeStreamSync* TipeeeStreamSync::instance()
{
    if (!gTipeeeStreamSync) {
        gTipeeeStreamSync = new TipeeeStreamSync();
        ++gCreations;
    }
    return gTipeeeStreamSync;
}

int TipeeeStreamSync::CreationCount()
{
    return gCreations;
}

TipeeeStreamSync::TipeeeStreamSync()
{
    setObjectName(QStringLiteral("TipeeeStreamSync"));
}

TipeeeStreamSync::~TipeeeStreamSync()
{
    QMutexLocker lock(&mMutex);
    for (TipeeeStreamConnection* connection : qAsConst(mConnections)) {
        connection->closeSocketPage();
        delete connection;
    }
    mConnections.clear();
}

void TipeeeStreamSync::removeLocked(const QString& userName)
{
    TipeeeStreamConnection* connection = mConnections.take(userName);
    if (!connection)
        return;
    connection->closeSocketPage();
    delete connection;
}

bool TipeeeStreamSync::AddConnection(QString userName, QString apiKey, bool force)
{
    QMutexLocker lock(&mMutex);
    const auto it = mConnections.constFind(userName);
    if (it != mConnections.constEnd()) {
        if (!force && (*it)->apiKey() == apiKey)
            return true;
        removeLocked(userName);
    }
    if (apiKey.isEmpty())
        return false;
    auto* connection = new TipeeeStreamConnection(userName, apiKey, nullptr);
    if (!connection->openSocketPage()) {
        KTXLOG("No scene connection for %s: its page could not be opened", userName.toUtf8().constData());
        delete connection;
        return false;
    }
    mConnections.insert(userName, connection);
    return true;
}

bool TipeeeStreamSync::RemoveConnection(QString userName)
{
    QMutexLocker lock(&mMutex);
    if (!mConnections.contains(userName))
        return false;
    removeLocked(userName);
    return true;
}

TipeeeStreamConnection* TipeeeStreamSync::GetConnection(QString userName)
{
    // GUI thread only, like every change of the map.
    return mConnections.value(userName, nullptr);
}

bool TipeeeStreamSync::TriggerSceneRemoteEvent(QString inUserName, QString inSceneId, QString inSceneItemId,
                                               bool inShow)
{
    QMutexLocker lock(&mMutex);
    TipeeeStreamConnection* connection = mConnections.value(inUserName, nullptr);
    if (!connection) {
        KTXLOG("No scene connection for %s", inUserName.toUtf8().constData());
        return false;
    }
    return connection->TriggerSceneRemoteEvent(inSceneId, inSceneItemId, inShow);
}

void TipeeeStreamSync_DeleteForTesting()
{
    delete gTipeeeStreamSync;
    gTipeeeStreamSync = nullptr;
}
