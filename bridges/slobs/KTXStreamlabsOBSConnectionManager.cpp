#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/slobs/KTXStreamlabsOBSTesting.h"

#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvString.h"
#include "platform/LoopbackTcp.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <unistd.h>

ORV_DBG_MODULE("KTXStreamlabsOBSConnectionManager")

namespace {

constexpr int kReconnectIntervalMs = 10000;
constexpr int64_t kCollectionSwitchTimeoutMs = 10000;
// A line longer than this without its line feed ends the connection.
constexpr qint64 kMaxLineBytes = 16 * 1024 * 1024;
// Deeper nesting than any message of Streamlabs OBS; refused before parsing.
constexpr int kMaxNesting = 512;

KTXStreamlabsOBSConnectionManager* g_streamlabsOBSConnectionManager = nullptr;

// A line of the peer as the log can carry it: printable ASCII as it is, a
// backslash doubled, every other byte (control bytes, a NUL, bytes of other
// encodings) as \xNN; the line feed that ends it is left out.
QByteArray escapedForLog(const QByteArray& line)
{
    QByteArray bytes = line;
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    QByteArray escaped;
    escaped.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\')
            escaped += "\\\\";
        else if (byte >= 0x20 && byte < 0x7f)
            escaped += c;
        else
            escaped += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
    }
    return escaped;
}

std::function<bool(const std::string&)>& processLookup()
{
    static std::function<bool(const std::string&)> lookup;
    return lookup;
}

std::function<std::optional<uid_t>(uint16_t, uint16_t)>& serverUidLookup()
{
    static std::function<std::optional<uid_t>(uint16_t, uint16_t)> lookup;
    return lookup;
}

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isProcessRunning(const std::string& name)
{
    if (processLookup())
        return processLookup()(name);
    return isOtherInstanceRunning(name);
}

// The text of a JSON string without its quotes: quotes, backslashes and
// control characters escaped, malformed UTF-8 replaced. Ordinary ids come
// back unchanged.
std::string jsonStringContent(const std::string& value)
{
    const std::string quoted = nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

// The parts of one request line.
const char kPrefix[] = "{\"jsonrpc\": \"2.0\", \"id\": ";
const char kFormN[] = "   } }";
const char kFormE[] = ", \"args\": []   } }";
const char kFormT[] = ", \"args\": []} }";

std::string requestLine(int id, const char* method, const std::string& resourceText, const std::string& rest)
{
    std::string line = kPrefix;
    line += std::to_string(id);
    line += ", \"method\": \"";
    line += method;
    line += "\", \"params\": {   \"resource\": \"";
    line += resourceText;
    line += '"';
    line += rest;
    line += '\n';
    return line;
}

std::string stringArgument(const std::string& value)
{
    return ", \"args\": [\"" + jsonStringContent(value) + "\"]   } }";
}

std::string booleanArgument(bool value)
{
    return value ? ", \"args\": [true]   } }" : ", \"args\": [false]   } }";
}

// AudioSource["<id>"], written as the content of the "resource" string.
std::string audioSourceResource(const std::string& sourceId)
{
    return jsonStringContent("AudioSource[\"" + jsonStringContent(sourceId) + "\"]");
}

// SceneItem["<scene>","<item>","<source>"], written likewise.
std::string sceneItemResource(const std::string& sceneId, const std::string& sceneItemId, const std::string& sourceId)
{
    return jsonStringContent("SceneItem[\"" + jsonStringContent(sceneId) + "\",\"" + jsonStringContent(sceneItemId) +
                             "\",\"" + jsonStringContent(sourceId) + "\"]");
}

} // namespace

// Life

KTXStreamlabsOBSConnectionManager* KTXStreamlabsOBSConnectionManager::GetInstance()
{
    if (!g_streamlabsOBSConnectionManager)
        g_streamlabsOBSConnectionManager = new KTXStreamlabsOBSConnectionManager();
    return g_streamlabsOBSConnectionManager;
}

KTXStreamlabsOBSConnectionManager::KTXStreamlabsOBSConnectionManager() : QObject(nullptr)
{
    mReconnectTimer = new QTimer(this);
    Init();
    KTXSafeConnect::Connect(mReconnectTimer, SIGNAL(timeout()), this, SLOT(AttemptConnectingToSocket()));
    mReconnectTimer->start(kReconnectIntervalMs);
}

KTXStreamlabsOBSConnectionManager::~KTXStreamlabsOBSConnectionManager()
{
    delete mReconnectTimer;
    mReconnectTimer = nullptr;
    // The sockets go with the QObject base; their last signals must not
    // reach a manager that is half gone.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly))
        socket->disconnect();
    mSocket = nullptr;
    if (g_streamlabsOBSConnectionManager == this)
        g_streamlabsOBSConnectionManager = nullptr;
}

// Connection

void KTXStreamlabsOBSConnectionManager::Init()
{
    // A connection being replaced is closed now: a late signal of it must
    // neither drop the new one nor report a false end.
    if (mSocket)
        DropSocket();
    mDroppedSocket = nullptr;

    QTcpSocket* socket = new QTcpSocket(this);
    mSocket = socket;
    KTXSafeConnect::Connect(socket, &QTcpSocket::readyRead, [this, socket] { OnReadyRead(socket); });
    KTXSafeConnect::Connect(socket, &QTcpSocket::disconnected, [this, socket] { OnDisconnected(socket); });
    KTXSafeConnect::Connect(socket, &QTcpSocket::connected, [this, socket] { OnConnected(socket); });
    KTXSafeConnect::Connect(socket, &QAbstractSocket::errorOccurred,
                            [this, socket](QAbstractSocket::SocketError) { OnError(socket); });
    const int port = Settings::GetStreamlabsObsPort();
    socket->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port), QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
    if (!mSocket)
        KTXLOG("Could not connect to Streamlabs OBS");
}

bool KTXStreamlabsOBSConnectionManager::IsConnected() const
{
    return mSocket && mSocket->isValid() && mSocket->state() == QAbstractSocket::ConnectedState;
}

void KTXStreamlabsOBSConnectionManager::ReconnectIfNeeded()
{
    if (!mSocket || !mSocket->isValid())
        Init();
}

void KTXStreamlabsOBSConnectionManager::SendRequest(const std::string& request)
{
    if (mRequestRecorder) {
        mRequestRecorder(request);
        return;
    }
    if (!mSocket || !mSocket->isValid())
        Init();
    if (mSocket && mSocket->isValid())
        mSocket->write(request.data(), static_cast<qint64>(request.size()));
}

void KTXStreamlabsOBSConnectionManager::AttemptConnectingToSocket()
{
    // A collection switch that no switched event ended within its time
    // never will.
    if (mCollectionSwitchPending && steadyMs() - mCollectionSwitchStartMs >= kCollectionSwitchTimeoutMs) {
        KTXLOG("Streamlabs OBS did not switch the scene collection; giving up");
        ForgetCollectionSwitch();
    }
    if (mSocket && mSocket->isValid())
        return;
    const bool running =
        isProcessRunning(GetStreamlabsObsExeName()) || isProcessRunning(GetStreamlabsObsPreviewExeName());
    if (running && !(mSocket && mSocket->isValid()))
        Init();
}

bool KTXStreamlabsOBSConnectionManager::IsOwnSocket(QTcpSocket* socket) const
{
    if (!socket)
        return false;
    return socket == mSocket || (!mSocket && socket == mDroppedSocket);
}

void KTXStreamlabsOBSConnectionManager::DropSocket()
{
    QTcpSocket* socket = mSocket;
    mSocket = nullptr;
    if (!socket)
        return;
    // Silence it first: abort() would emit disconnected and error.
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

bool KTXStreamlabsOBSConnectionManager::ServerBelongsToUser(QTcpSocket* socket)
{
    const uint16_t serverPort = socket->peerPort();
    const uint16_t clientPort = socket->localPort();
    const std::optional<uid_t> owner = serverUidLookup() ? serverUidLookup()(serverPort, clientPort)
                                                         : platform::loopbackTcpServerUid(serverPort, clientPort);
    if (!owner) {
        KTXLOG("Could not find who serves port %u; not talking to it", static_cast<unsigned>(serverPort));
        return false;
    }
    if (*owner != getuid()) {
        KTXLOG("Port %u is served by user %u, not by this user; not talking to it", static_cast<unsigned>(serverPort),
               static_cast<unsigned>(*owner));
        return false;
    }
    return true;
}

void KTXStreamlabsOBSConnectionManager::OnConnected(QTcpSocket* socket)
{
    if (socket != mSocket)
        return;
    if (!ServerBelongsToUser(socket)) {
        DropSocket();
        ForgetCollectionSwitch();
        return;
    }
    KTXLOG("Connected to slobs!");
    SubscribeStreamingStateChange();
    SubscribeCollectionSwitched();
    SubscribeCollectionAdded();
    SubscribeCollectionRemoved();
    SubscribeCollectionUpdated();
    SubscribeSceneSwitched();
    SubscribeSceneAdded();
    SubscribeSceneRemoved();
    SubscribeSourceAdded();
    SubscribeSourceRemoved();
    SubscribeSourceUpdated();
    SubscribeItemAdded();
    SubscribeItemRemoved();
    SubscribeItemUpdated();
    FetchSceneCollectionsSchema();
    RequestStreamingModel();
}

void KTXStreamlabsOBSConnectionManager::OnReadyRead(QTcpSocket* socket)
{
    // The socket may be dropped by what a message leads to: keep to the one
    // that delivered the bytes, and stop once it is no longer ours.
    while (socket == mSocket && socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        // A log line holds at most 4095 characters.
        KTXLOG("Streamlabs OBS read %s", escapedForLog(line.left(4095)).constData());
        nlohmann::json message;
        const bool tooDeep =
            OrvString_JsonNestsDeeperThan(line.constData(), static_cast<size_t>(line.size()), kMaxNesting);
        if (!tooDeep)
            message = nlohmann::json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        if (tooDeep || message.is_discarded()) {
            KTXLOG("Could not parse data %s", escapedForLog(line).constData());
            continue;
        }
        Dispatch(message);
    }
    if (socket == mSocket && !socket->canReadLine() && socket->bytesAvailable() > kMaxLineBytes) {
        KTXLOG("A line of more than %lld bytes without its end; closing the connection",
               static_cast<long long>(kMaxLineBytes));
        DropSocket();
        ForgetCollectionSwitch();
    }
}

void KTXStreamlabsOBSConnectionManager::OnDisconnected(QTcpSocket* socket)
{
    if (!IsOwnSocket(socket))
        return;
    KTXLOG("Got disconnected from Streamlabs OBS");
    if (mSocket) {
        mSocket->deleteLater();
        mSocket = nullptr;
    }
    mDroppedSocket = nullptr;
    ForgetCollectionSwitch();
    emit streamlabsOBS_Terminated();
}

void KTXStreamlabsOBSConnectionManager::OnError(QTcpSocket* socket)
{
    if (!mSocket || socket != mSocket)
        return;
    KTXLOG("Streamlabs OBS returned error %s", socket->errorString().toUtf8().constData());
    mSocket->deleteLater();
    mSocket = nullptr;
    mDroppedSocket = socket;
    ForgetCollectionSwitch();
}

// Requests

void KTXStreamlabsOBSConnectionManager::StartStreaming()
{
    SendRequest(requestLine(1, "startStreaming", "StreamingService", kFormN));
}

void KTXStreamlabsOBSConnectionManager::StopStreaming()
{
    SendRequest(requestLine(2, "stopStreaming", "StreamingService", kFormN));
}

void KTXStreamlabsOBSConnectionManager::StartRecording()
{
    SendRequest(requestLine(3, "startRecording", "StreamingService", kFormN));
}

void KTXStreamlabsOBSConnectionManager::StopRecording()
{
    SendRequest(requestLine(4, "stopRecording", "StreamingService", kFormN));
}

void KTXStreamlabsOBSConnectionManager::LoadSceneCollection(const std::string& collectionId)
{
    mCollectionSwitchPending = true;
    mCollectionSwitchStartMs = steadyMs();
    SendRequest(requestLine(6, "load", "SceneCollectionsService", stringArgument(collectionId)));
}

void KTXStreamlabsOBSConnectionManager::FetchSceneCollectionsSchema()
{
    SendRequest(requestLine(8, "fetchSceneCollectionsSchema", "SceneCollectionsService", kFormT));
}

void KTXStreamlabsOBSConnectionManager::RequestScenes()
{
    SendRequest(requestLine(9, "getScenes", "ScenesService", kFormE));
}

void KTXStreamlabsOBSConnectionManager::RequestSources()
{
    SendRequest(requestLine(10, "getSources", "SourcesService", kFormE));
}

void KTXStreamlabsOBSConnectionManager::RequestMakeSceneActive(const std::string& sceneId)
{
    SendRequest(requestLine(11, "makeSceneActive", "ScenesService", stringArgument(sceneId)));
}

void KTXStreamlabsOBSConnectionManager::RequestActiveSceneId()
{
    SendRequest(requestLine(12, "activeSceneId", "ScenesService", kFormE));
}

void KTXStreamlabsOBSConnectionManager::MuteSource(const std::string& sourceId)
{
    SendRequest(requestLine(13, "setMuted", audioSourceResource(sourceId), booleanArgument(true)));
}

void KTXStreamlabsOBSConnectionManager::UnmuteSource(const std::string& sourceId)
{
    SendRequest(requestLine(14, "setMuted", audioSourceResource(sourceId), booleanArgument(false)));
}

void KTXStreamlabsOBSConnectionManager::HideSceneItem(const std::string& sceneId, const std::string& sceneItemId,
                                                      const std::string& sourceId)
{
    SendRequest(
        requestLine(15, "setVisibility", sceneItemResource(sceneId, sceneItemId, sourceId), booleanArgument(false)));
}

void KTXStreamlabsOBSConnectionManager::ShowSceneItem(const std::string& sceneId, const std::string& sceneItemId,
                                                      const std::string& sourceId)
{
    SendRequest(
        requestLine(16, "setVisibility", sceneItemResource(sceneId, sceneItemId, sourceId), booleanArgument(true)));
}

void KTXStreamlabsOBSConnectionManager::SubscribeSceneSwitched()
{
    SendRequest(requestLine(17, "sceneSwitched", "ScenesService", kFormT));
}

void KTXStreamlabsOBSConnectionManager::SubscribeSceneAdded()
{
    SendRequest(requestLine(18, "sceneAdded", "ScenesService", kFormT));
}

void KTXStreamlabsOBSConnectionManager::SubscribeSceneRemoved()
{
    SendRequest(requestLine(19, "sceneRemoved", "ScenesService", kFormT));
}

void KTXStreamlabsOBSConnectionManager::SubscribeSourceAdded()
{
    SendRequest(requestLine(20, "sourceAdded", "SourcesService", kFormT));
}

void KTXStreamlabsOBSConnectionManager::SubscribeSourceRemoved()
{
    SendRequest(requestLine(21, "sourceRemoved", "SourcesService", kFormT));
}

void KTXStreamlabsOBSConnectionManager::SubscribeSourceUpdated()
{
    SendRequest(requestLine(22, "sourceUpdated", "SourcesService", kFormT));
}

void KTXStreamlabsOBSConnectionManager::SubscribeItemAdded()
{
    SendRequest(requestLine(23, "itemAdded", "ScenesService", kFormT));
}

void KTXStreamlabsOBSConnectionManager::SubscribeItemRemoved()
{
    SendRequest(requestLine(24, "itemRemoved", "ScenesService", kFormT));
}

void KTXStreamlabsOBSConnectionManager::SubscribeItemUpdated()
{
    SendRequest(requestLine(25, "itemUpdated", "ScenesService", kFormT));
}

void KTXStreamlabsOBSConnectionManager::SubscribeStreamingStateChange()
{
    SendRequest(requestLine(26, "streamingStateChange", "StreamingService", kFormT));
}

void KTXStreamlabsOBSConnectionManager::RequestActiveCollection()
{
    SendRequest(requestLine(27, "activeCollection", "SceneCollectionsService", kFormE));
}

void KTXStreamlabsOBSConnectionManager::SubscribeCollectionAdded()
{
    SendRequest(requestLine(28, "collectionAdded", "SceneCollectionsService", kFormE));
}

void KTXStreamlabsOBSConnectionManager::SubscribeCollectionRemoved()
{
    SendRequest(requestLine(29, "collectionRemoved", "SceneCollectionsService", kFormE));
}

void KTXStreamlabsOBSConnectionManager::SubscribeCollectionSwitched()
{
    SendRequest(requestLine(30, "collectionSwitched", "SceneCollectionsService", kFormE));
}

void KTXStreamlabsOBSConnectionManager::RequestStreamingModel()
{
    SendRequest(requestLine(31, "getModel", "StreamingService", kFormN));
}

void KTXStreamlabsOBSConnectionManager::SubscribeCollectionUpdated()
{
    SendRequest(requestLine(32, "collectionUpdated", "SceneCollectionsService", kFormE));
}

// Test seams

std::unique_ptr<KTXStreamlabsOBSConnectionManager> KTXStreamlabsOBSTestAccess::Create()
{
    return std::unique_ptr<KTXStreamlabsOBSConnectionManager>(new KTXStreamlabsOBSConnectionManager());
}

void KTXStreamlabsOBSTestAccess::SetMessageObserver(KTXStreamlabsOBSConnectionManager* manager,
                                                    std::function<void(const nlohmann::json&)> observer)
{
    manager->mMessageObserver = std::move(observer);
}

void KTXStreamlabsOBSTestAccess::SetRequestRecorder(KTXStreamlabsOBSConnectionManager* manager,
                                                    std::function<void(const std::string&)> recorder)
{
    manager->mRequestRecorder = std::move(recorder);
}

QTcpSocket* KTXStreamlabsOBSTestAccess::Socket(KTXStreamlabsOBSConnectionManager* manager)
{
    return manager->mSocket;
}

void KTXStreamlabsOBSTestAccess::AgeCollectionSwitch(KTXStreamlabsOBSConnectionManager* manager, int64_t ms)
{
    manager->mCollectionSwitchStartMs -= ms;
}

bool KTXStreamlabsOBSTestAccess::IsCollectionSwitchPending(KTXStreamlabsOBSConnectionManager* manager)
{
    return manager->mCollectionSwitchPending;
}

void KTXStreamlabsOBSTestAccess::Dispatch(KTXStreamlabsOBSConnectionManager* manager, const nlohmann::json& message)
{
    manager->Dispatch(message);
}

void KTXStreamlabsOBS_SetProcessLookupForTesting(std::function<bool(const std::string&)> lookup)
{
    processLookup() = std::move(lookup);
}

void KTXStreamlabsOBS_SetServerUidLookupForTesting(
    std::function<std::optional<uid_t>(uint16_t serverPort, uint16_t clientPort)> lookup)
{
    serverUidLookup() = std::move(lookup);
}
