/*
 * Packs requests to the OBS plugin into byte payloads and decodes the records that come back. A
 * request slot fills a Payload and passes its bytes to sendRequest, which puts them on the base
 * class's command list. Incoming records enter at handleCmd on the poll thread, which sorts them
 * by number and sender and lets handleAnswer decode them. Decoded lists leave as signals of this
 * object, while state changes and notifications are queued to OBS_Sync.
 */
#include "bridges/obs/IPC_Thread.h"

#include "bridges/obs/OBS_Sync.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"

#include <QCoreApplication>
#include <QDataStream>

#include <mutex>

ORV_DBG_MODULE("IPC_THREAD")

namespace {

// Guards the pointer, not the object behind it. It is not recursive, so code running under it must
// not call GetInstance or delete the channel.
std::mutex gInstanceMutex;
IPC_Thread* gInstance = nullptr;

constexpr ShmID kPlugin = kShmIdObsPlugin;
constexpr quint64 kTimeToLiveMs = 1500;

// A request's arguments, as the plugin reads them.
class Payload
{
public:
    Payload() : mStream(&mBytes, QIODevice::WriteOnly) { mStream.setVersion(QDataStream::Qt_5_9); }
    template <typename T> Payload& operator<<(const T& value)
    {
        mStream << value;
        return *this;
    }
    const QByteArray& bytes() const { return mBytes; }

private:
    // Must stay declared before mStream: members are built in this order, and the stream opens on
    // these bytes.
    QByteArray mBytes;
    QDataStream mStream;
};

// The status sticks at the first failed read, so one check after a chain of reads covers the whole
// chain.
bool ok(const QDataStream& stream)
{
    return stream.status() == QDataStream::Ok;
}

// A 16-bit count, taken as unsigned.
bool readCount(QDataStream& stream, int* count)
{
    // The bytes FF FE are read as -2 and the cast makes them 65534, so a count is never negative.
    qint16 raw = 0;
    stream >> raw;
    *count = int(quint16(raw));
    return ok(stream);
}

bool readStrings(QDataStream& stream, int count, QStringList* list)
{
    // The check after each read ends the loop at the first missing string, so a count of 65535
    // over two strings stops at the third read.
    for (int i = 0; i < count; ++i) {
        QString text;
        stream >> text;
        if (!ok(stream))
            return false;
        list->append(text);
    }
    return true;
}

// Hands a call to the relay on the GUI thread.
void toRelay(const char* slot, QGenericArgument a0 = QGenericArgument(nullptr),
             QGenericArgument a1 = QGenericArgument(), QGenericArgument a2 = QGenericArgument(),
             QGenericArgument a3 = QGenericArgument(), QGenericArgument a4 = QGenericArgument(),
             QGenericArgument a5 = QGenericArgument())
{
    // The slot name is text that the compiler does not check: it has to match the declaration in
    // OBS_Sync letter for letter, "Chagned" included.
    KTXSafeConnect::SafeInvoke(OBS_Sync::GetInstance(), slot, Qt::QueuedConnection, a0, a1, a2, a3, a4, a5);
}

} // namespace

IPC_Thread* IPC_Thread::GetInstance()
{
    std::lock_guard<std::mutex> hold(gInstanceMutex);
    if (!gInstance) {
        gInstance = new IPC_Thread(false);
        // Made on another thread (a request from a worker): it belongs to
        // the application's thread all the same.
        if (QCoreApplication* app = QCoreApplication::instance())
            if (gInstance->thread() != app->thread())
                gInstance->moveToThread(app->thread());
    }
    return gInstance;
}

void IPC_Thread::DeleteInstance()
{
    IPC_Thread* instance = nullptr;
    {
        std::lock_guard<std::mutex> hold(gInstanceMutex);
        instance = gInstance;
        gInstance = nullptr;
    }
    // Runs after the mutex is released because the destructor takes it again. Without an instance
    // this deletes null, which does nothing.
    delete instance;
}

IPC_Thread::IPC_Thread(bool keepFile)
    : IPC_Thread_Base(QStringLiteral("TESSALYPADSHM"), QStringLiteral("TY IPC Thread"), keepFile, nullptr,
                      LockAtConstruction::TryOnly)
{
}

IPC_Thread::~IPC_Thread()
{
    // The poll thread calls handleCmd of this class: it ends first.
    stop();
    std::lock_guard<std::mutex> hold(gInstanceMutex);
    // An object built directly, not by GetInstance, must leave the singleton's pointer alone.
    if (gInstance == this)
        gInstance = nullptr;
}

void IPC_Thread::SetDeviceConnected(bool connected)
{
    StartPolling(connected ? kPollIntervalDevice : kPollIntervalNoDevice);
}

bool IPC_Thread::peerIsActive()
{
    // Every user of the mailbox counts itself, this channel too: another
    // user is the plugin.
    return othersUseMailbox();
}

void IPC_Thread::sendRequest(quint64 cmdId, const QByteArray& payload)
{
    sendCmdToList(kPlugin, payload, cmdId, kTimeToLiveMs);
}

void IPC_Thread::reqSCList()
{
    sendRequest(kCmdSceneCollections, QByteArray());
}

void IPC_Thread::reqScenesList(QString scName)
{
    sendRequest(kCmdScenes, (Payload() << scName).bytes());
}

void IPC_Thread::RequestSourcesList(QString inCollectionName, QString inSceneName)
{
    sendRequest(kCmdSources, (Payload() << inCollectionName << inSceneName).bytes());
}

void IPC_Thread::reqSourceListOfAll(QString scName)
{
    sendRequest(kCmdSourcesOfAll, (Payload() << scName).bytes());
}

void IPC_Thread::selectOBSSceneCollection(QString scName)
{
    sendRequest(kCmdSelectCollection, (Payload() << scName).bytes());
}

void IPC_Thread::selectOBSScene(QString scName, QString sceneName)
{
    sendRequest(kCmdSelectScene, (Payload() << scName << sceneName).bytes());
}

void IPC_Thread::toggleOBSSource(bool isMixerSrc, QString scName, QString sceneName, QString sourceName,
                                 QString sourceIdStr)
{
    // The order of the arguments is the wire format. A bool takes one byte and a string a 4-byte
    // length plus two bytes per UTF-16 unit, so false, "A", "B", "C", "D" gives 1 + 4 * 6 = 25
    // bytes.
    sendRequest(kCmdToggleSource,
                (Payload() << isMixerSrc << scName << sceneName << sourceName << sourceIdStr).bytes());
}

void IPC_Thread::toggleOBSStream()
{
    sendRequest(kCmdToggleStream, (Payload() << qint32(0)).bytes());
}

void IPC_Thread::toggleOBSRecord()
{
    sendRequest(kCmdToggleRecord, (Payload() << qint32(0)).bytes());
}

void IPC_Thread::handleCmd(const IPC_CMD& header, int, QDataStream& stream)
{
    // The whole number: one wider than 32 bits is no command of the plugin.
    const quint64 cmdId = header.cmdId;
    // The order of the branches matters: the sender check on notifications has to come before the
    // branch that accepts them.
    if (cmdId >= 7 && cmdId <= 10) {
        KTXLOG("Err: not support cmd: %llu", static_cast<unsigned long long>(cmdId));
    } else if (cmdId == kCmdNotify && header.sender != kPlugin) {
        KTXLOG("Notification from ID %d dropped", int(header.sender));
    } else if ((cmdId >= 1 && cmdId <= 6) || cmdId == kCmdNotify) {
        if (!handleAnswer(header, cmdId, stream))
            KTXLOG("Error: truncated payload of command %llu from ID %d (%lld bytes), nothing handed on",
                   static_cast<unsigned long long>(cmdId), int(header.sender), static_cast<long long>(header.size));
    } else {
        KTXLOG("Err: unknow cmd: %llu", static_cast<unsigned long long>(cmdId));
    }
    // Reached from every branch, dropped and truncated records included; an early return above
    // would leave the slot taken.
    sendFreeCmd();
}

// Each case decodes into locals and hands on after its last check, so a false return has had no
// outside effect. Bytes left over after the expected fields are ignored.
bool IPC_Thread::handleAnswer(const IPC_CMD&, quint64 cmdId, QDataStream& stream)
{
    int count = 0;
    switch (cmdId) {
    case kCmdSceneCollections: {
        QStringList list;
        QString current;
        if (!readCount(stream, &count) || !readStrings(stream, count, &list))
            return false;
        stream >> current;
        if (!ok(stream))
            return false;
        // Queued before the signal, so the relay knows the collection when
        // the receivers run.
        toRelay("onSceneCollectionChagned", Q_ARG(QString, current));
        emit onOBS_SCListUpdate(list, current);
        return true;
    }
    case kCmdScenes: {
        QStringList list;
        QString selected;
        if (!readCount(stream, &count))
            return false;
        for (int i = 0; i < count; ++i) {
            QString name;
            bool isSelected = false;
            stream >> name >> isSelected;
            if (!ok(stream))
                return false;
            list.append(name);
            // With several scenes flagged the last one wins, with none the name stays empty: ("A",
            // false), ("B", true) gives the list A, B and the selection "B".
            if (isSelected)
                selected = name;
        }
        emit onOBS_SceneListUpdate(list, selected);
        return true;
    }
    case kCmdSources:
    case kCmdSourcesOfAll: {
        // The error text comes first on the wire but last in the signal. A count has to follow it
        // even when there are no sources.
        QString error;
        QStringList scenes, sources, ids;
        stream >> error;
        if (!ok(stream) || !readCount(stream, &count))
            return false;
        for (int i = 0; i < count; ++i) {
            QString scene, source, id;
            stream >> scene >> source >> id;
            if (!ok(stream))
                return false;
            // Appended together after the check, so that index i means the same source in the
            // three lists.
            scenes.append(scene);
            sources.append(source);
            ids.append(id);
        }
        emit onOBS_SourceListUpdate(scenes, sources, ids, error);
        return true;
    }
    case kCmdCurrentScene: {
        // Read just to move the stream past these two bytes; without it the strings would be read
        // from the wrong offset.
        qint16 unused = 0;
        QString collection, scene;
        stream >> unused >> collection >> scene;
        if (!ok(stream))
            return false;
        toRelay("onSceneChagned", Q_ARG(QString, collection), Q_ARG(QString, scene));
        return true;
    }
    case kCmdSourceState: {
        qint16 unused = 0;
        QString mixer, collection, scene, source, id, visible;
        stream >> unused >> mixer >> collection >> scene >> source >> id >> visible;
        if (!ok(stream))
            return false;
        // Both flags travel as text. Text that is no number gives 0, so "1" is a mixer source
        // while "" and "true" are not.
        const bool isMixer = mixer.toInt() != 0;
        const int isVisible = visible.toInt();
        toRelay("onSourceStateChagned", Q_ARG(bool, isMixer), Q_ARG(QString, collection), Q_ARG(QString, scene),
                Q_ARG(QString, source), Q_ARG(QString, id), Q_ARG(int, isVisible));
        return true;
    }
    case kCmdNotify: {
        QStringList list;
        if (!readCount(stream, &count) || !readStrings(stream, count, &list))
            return false;
        toRelay("onNotify", Q_ARG(QStringList, list));
        return true;
    }
    // Not reached from handleCmd, whose numbers have their cases above. A new command needs both
    // its number there and a case here, or it is dropped without a log line.
    default:
        return true;
    }
}
