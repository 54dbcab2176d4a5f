#include "bridges/ipc/IPC_TessalyPad_Thread.h"

#include "bridges/ipc/KTXSharedFileServer.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/MainWindowInterface.h"
#include "platform/InstanceWatch.h"

#include <QDataStream>
#include <QDateTime>
#include <QRandomGenerator>
#include <QTimer>

ORV_DBG_MODULE("IPC_THREAD")

namespace {

IPC_TessalyPad_Thread* gInstance = nullptr;
IPC_TessalyPad_Thread::ProfileImporter gImporter;

// How often an import that waits for the importer is tried again.
constexpr int kImportRetryMs = 100;

// The main window as a Qt object, for its slots by name; null without one.
QObject* mainWindowObject()
{
    return dynamic_cast<QObject*>(GetMainWindowInterface());
}

QByteArray payloadOf(const QString* path)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_9);
    if (path)
        stream << *path;
    return payload;
}

// A start's request, and the answer to it, name the start's process after
// what else they carry (the import's path): this mark, then its process id,
// start time and process-id namespace (platform::ProcessIdentity), so that
// whoever meets the record can tell whether its start still waits for it.
constexpr quint32 kStartMark = 0x54505354;

void writeStart(QDataStream& stream, const platform::ProcessIdentity& start)
{
    stream << kStartMark << qint32(start.pid) << quint64(start.startTime) << quint64(start.pidNamespace);
}

// The start a record names, read after what comes before it in the
// payload (a path: withPath); an identity that is not known when the record
// names none.
platform::ProcessIdentity startNamedIn(const QByteArray& payload, bool withPath)
{
    QDataStream stream(payload);
    stream.setVersion(QDataStream::Qt_5_9);
    if (withPath) {
        QString path;
        stream >> path;
    }
    quint32 mark = 0;
    qint32 pid = 0;
    quint64 startTime = 0;
    quint64 pidNamespace = 0;
    stream >> mark >> pid >> startTime >> pidNamespace;
    platform::ProcessIdentity start;
    if (stream.status() != QDataStream::Ok || mark != kStartMark)
        return start;
    start.pid = pid_t(pid);
    start.startTime = startTime;
    start.pidNamespace = pidNamespace;
    return start;
}

bool isTheRequest(const IPC_CMD& header, const IPC_CMD& request)
{
    return header.recId == kShmIdApplication && header.sender == kShmIdStart &&
           header.senderThread == request.senderThread && header.cmdId == request.cmdId;
}

bool isTheAnswer(const IPC_CMD& header, const IPC_CMD& request)
{
    return header.recId == kShmIdStart && header.senderThread == request.senderThread && header.cmdId == request.cmdId;
}

// A start's request or the answer to it.
bool isOfAStart(const IPC_CMD& header)
{
    return header.cmdId != 0 &&
           (header.recId == kShmIdStart || (header.recId == kShmIdApplication && header.sender == kShmIdStart));
}

// The start that a start's request or its answer names.
platform::ProcessIdentity startOf(const IPC_CMD& record)
{
    return startNamedIn(record.payload,
                        record.recId == kShmIdApplication && record.cmdId == IPC_TessalyPad_Thread::kCmdImportProfile);
}

// The answer to a start's request: its command number and identity,
// addressed to the start, naming the start as the request did.
IPC_CMD answerTo(const IPC_CMD& request, const platform::ProcessIdentity& start)
{
    QByteArray payload;
    if (start.known()) {
        QDataStream stream(&payload, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_5_9);
        writeStart(stream, start);
    }
    IPC_CMD answer =
        IPC_Thread_Base::makeIpcCmd(kShmIdStart, payload, request.cmdId, IPC_TessalyPad_Thread::kAnswerLifeMs);
    answer.senderThread = request.senderThread;
    return answer;
}

bool sameRecord(const IPC_CMD& one, const IPC_CMD& other)
{
    return one.recId == other.recId && one.sender == other.sender && one.senderThread == other.senderThread &&
           one.created == other.created && one.cmdId == other.cmdId && one.size == other.size;
}

} // namespace

IPC_TessalyPad_Thread* IPC_TessalyPad_Thread::GetInstance()
{
    if (!gInstance)
        gInstance = new IPC_TessalyPad_Thread(false);
    return gInstance;
}

void IPC_TessalyPad_Thread::DeleteInstance()
{
    delete gInstance;
    gInstance = nullptr;
}

void IPC_TessalyPad_Thread::SetProfileImporter(ProfileImporter importer)
{
    gImporter = std::move(importer);
}

IPC_TessalyPad_Thread::IPC_TessalyPad_Thread(bool keepFile)
    : IPC_Thread_Base(QStringLiteral("TESSALYPADINTERNALSHM"), QStringLiteral("TY Internal IPC Thread"), keepFile),
      mImportRetry(new QTimer(this))
{
    mImportRetry->setInterval(kImportRetryMs);
    KTXSafeConnect::Connect(mImportRetry, &QTimer::timeout, this, &IPC_TessalyPad_Thread::retryPendingImports);
}

IPC_TessalyPad_Thread::~IPC_TessalyPad_Thread()
{
    // The poll thread calls handleCmd of this class: it ends first.
    stop();
    if (gInstance == this)
        gInstance = nullptr;
}

bool IPC_TessalyPad_Thread::showWindow(ShmID id)
{
    return sendCmdToList(id, payloadOf(nullptr), kCmdShowWindow);
}

bool IPC_TessalyPad_Thread::quitSession(ShmID id)
{
    return sendCmdToList(id, payloadOf(nullptr), kCmdQuitSession);
}

bool IPC_TessalyPad_Thread::importProfile(ShmID id, QString inPath)
{
    return sendCmdToList(id, payloadOf(&inPath), kCmdImportProfile);
}

IPC_CMD IPC_TessalyPad_Thread::MakeRequest(quint64 cmdId, const QString& path)
{
    QByteArray payload;
    {
        QDataStream stream(&payload, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_5_9);
        if (cmdId == kCmdImportProfile)
            stream << path;
        const platform::ProcessIdentity start = platform::thisProcess();
        if (start.known())
            writeStart(stream, start);
    }
    IPC_CMD request = makeIpcCmd(kShmIdApplication, payload, cmdId, kRequestLifeMs);
    request.sender = kShmIdStart;
    do
        request.senderThread = QRandomGenerator::system()->generate64();
    while (request.senderThread == 0);
    return request;
}

bool IPC_TessalyPad_Thread::WriteRequest(const IPC_CMD& request)
{
    KTXSharedFileServer* file = sharedFile();
    if (!file->isCreated() || !file->attach() || file->dataAreaSize() < IPC_CMD::kHeaderSize)
        return false;
    // A look without the lock first: a start that waits for the slot takes
    // the lock only when it may write.
    uchar peeked[IPC_CMD::kHeaderSize];
    if (file->peek(0, peeked, IPC_CMD::kHeaderSize) &&
        !IPC_CMD::readHeader(peeked).leavesSlotWritable(QDateTime::currentMSecsSinceEpoch()))
        return false;
    if (!file->lock())
        return false;
    bool written = false;
    if (IPC_CMD::readHeader(file->data()).leavesSlotWritable(QDateTime::currentMSecsSinceEpoch())) {
        IPC_CMD stamped = request;
        stamped.created = QDateTime::currentMSecsSinceEpoch();
        written = writeRecord(stamped);
    }
    file->unlock();
    return written;
}

bool IPC_TessalyPad_Thread::PeekSlot(IPC_CMD* header)
{
    KTXSharedFileServer* file = sharedFile();
    uchar peeked[IPC_CMD::kHeaderSize];
    if (!file->isCreated() || !file->peek(0, peeked, IPC_CMD::kHeaderSize))
        return false;
    *header = IPC_CMD::readHeader(peeked);
    return true;
}

bool IPC_TessalyPad_Thread::FreeSlotOfAnEndedStart()
{
    KTXSharedFileServer* file = sharedFile();
    if (!file->isCreated() || !file->attach() || file->dataAreaSize() < IPC_CMD::kHeaderSize)
        return false;
    uchar peeked[IPC_CMD::kHeaderSize];
    if (!file->peek(0, peeked, IPC_CMD::kHeaderSize))
        return false;
    IPC_CMD seen = IPC_CMD::readHeader(peeked);
    if (!isOfAStart(seen) || seen.size <= 0 || seen.size > file->dataAreaSize() - IPC_CMD::kHeaderSize)
        return false;
    seen.payload.resize(int(seen.size));
    if (!file->peek(IPC_CMD::kHeaderSize, seen.payload.data(), seen.size))
        return false;
    const platform::ProcessIdentity start = startOf(seen);
    if (!platform::processEnded(start))
        return false;
    // Freed under the lock, only while the slot still holds that record.
    if (!file->lock())
        return false;
    const bool freed = sameRecord(IPC_CMD::readHeader(file->data()), seen) && sendFreeCmd();
    file->unlock();
    if (freed)
        KTXLOG("The mailbox's slot held %s %d of a start that has ended (process %d): freed",
               seen.recId == kShmIdStart ? "the answer to request" : "request", int(seen.cmdId), int(start.pid));
    return freed;
}

IPC_TessalyPad_Thread::RequestState IPC_TessalyPad_Thread::LookForAnswer(const IPC_CMD& request, bool withdraw)
{
    KTXSharedFileServer* file = sharedFile();
    if (!file->isCreated() || !file->attach() || file->dataAreaSize() < IPC_CMD::kHeaderSize)
        return RequestState::NoMailbox;
    uchar peeked[IPC_CMD::kHeaderSize];
    if (!withdraw && file->peek(0, peeked, IPC_CMD::kHeaderSize) && isTheRequest(IPC_CMD::readHeader(peeked), request))
        return RequestState::Waiting;
    // Looked at and changed under one lock: the running instance takes the
    // request and answers it under the same lock, so exactly one of the
    // answer and the withdrawal happens.
    if (!file->lock())
        return RequestState::Waiting;
    const IPC_CMD header = IPC_CMD::readHeader(file->data());
    RequestState state = RequestState::Gone;
    if (isTheRequest(header, request)) {
        state = withdraw && sendFreeCmd() ? RequestState::Withdrawn : RequestState::Waiting;
    } else if (isTheAnswer(header, request)) {
        sendFreeCmd();
        state = RequestState::Answered;
    }
    file->unlock();
    return state;
}

void IPC_TessalyPad_Thread::StopTakingRequests()
{
    std::lock_guard<std::mutex> hold(mTakeMutex);
    mTakesRequests = false;
}

void IPC_TessalyPad_Thread::FinishTakenRequests()
{
    for (;;) {
        TakenRequest request;
        if (!takeNextTaken(&request))
            break;
        if (request.cmdId == kCmdImportProfile)
            ImportProfileMainThread(request.path);
        else
            KTXLOG("Request %d taken before the instance began to quit is left: the instance is ending", request.cmdId);
    }
    retryPendingImports();
    if (!mPendingImports.isEmpty())
        KTXLOG("%d imports still wait for the preferences dialog as the instance ends", int(mPendingImports.size()));
}

bool IPC_TessalyPad_Thread::TakesRequests()
{
    std::lock_guard<std::mutex> hold(mTakeMutex);
    return mTakesRequests;
}

void IPC_TessalyPad_Thread::ImportProfileMainThread(QString inPath)
{
    // The preferences dialog comes at the end of start-up: a request that
    // arrives earlier waits for it, in the order received.
    if (!mPendingImports.isEmpty() || !gImporter || !gImporter(inPath)) {
        if (!mPendingImports.contains(inPath))
            mPendingImports.append(inPath);
        KTXLOG("The import of %s waits for the preferences dialog", inPath.toUtf8().constData());
        if (!mImportRetry->isActive())
            mImportRetry->start();
    }
}

void IPC_TessalyPad_Thread::retryPendingImports()
{
    while (!mPendingImports.isEmpty()) {
        if (!gImporter || !gImporter(mPendingImports.first()))
            return;
        mPendingImports.removeFirst();
    }
    mImportRetry->stop();
}

bool IPC_TessalyPad_Thread::takeNextTaken(TakenRequest* request)
{
    std::lock_guard<std::mutex> hold(mTakeMutex);
    if (mTaken.isEmpty())
        return false;
    *request = mTaken.takeFirst();
    return true;
}

void IPC_TessalyPad_Thread::carryOutTakenRequests()
{
    // One at a time: a request may run an event loop of its own (an import's
    // box), in which the instance may begin to quit and finish the rest.
    TakenRequest request;
    while (takeNextTaken(&request)) {
        switch (request.cmdId) {
        case kCmdShowWindow:
            KTXSafeConnect::SafeInvoke(mainWindowObject(), "bringWindowToFront", Qt::DirectConnection);
            break;
        case kCmdImportProfile:
            ImportProfileMainThread(request.path);
            break;
        case kCmdQuitSession:
            KTXSafeConnect::SafeInvoke(mainWindowObject(), "quitSession", Qt::DirectConnection);
            break;
        default:
            break;
        }
    }
}

void IPC_TessalyPad_Thread::handleCmd(const IPC_CMD& header, int cmdId, QDataStream& stream)
{
    // Everything the requests do happens on the GUI thread; the poll thread
    // only takes them, in order, and answers or frees the slot. A start's
    // request whose start has ended (killed while it waited) is carried out
    // for nobody: it is dropped, and the slot freed for the next.
    const platform::ProcessIdentity start =
        header.sender == kShmIdStart ? startOf(header) : platform::ProcessIdentity();
    if (platform::processEnded(start)) {
        KTXLOG("Request %d from a start that has ended (process %d) dropped", cmdId, int(start.pid));
        sendFreeCmd();
        return;
    }
    std::lock_guard<std::mutex> hold(mTakeMutex);
    if (!mTakesRequests) {
        // Left in the slot: its writer takes it back when this instance has
        // let go of its lock, and the start goes to the instance after it.
        if (header.senderThread != mLeftRequest) {
            mLeftRequest = header.senderThread;
            KTXLOG("Request %d from ID %d left in the mailbox: this instance takes no more requests", cmdId,
                   int(header.sender));
        }
        return;
    }
    TakenRequest taken{cmdId, QString()};
    switch (cmdId) {
    case kCmdShowWindow:
        break;
    case kCmdImportProfile:
        stream >> taken.path;
        if (stream.status() != QDataStream::Ok || taken.path.isEmpty()) {
            KTXLOG("Error: unreadable import request from ID %d", int(header.sender));
            sendFreeCmd();
            return;
        }
        break;
    case kCmdQuitSession:
        // The last request this instance takes: a start after it runs once
        // this one has let go of its lock.
        mTakesRequests = false;
        break;
    default:
        KTXLOG("Err: unknow cmd: %d", cmdId);
        sendFreeCmd();
        return;
    }
    KTXLOG("Request %d from ID %d taken%s", cmdId, int(header.sender),
           mTakesRequests ? "" : ": this instance takes no more requests");
    mTaken.append(taken);
    if (mTaken.size() == 1)
        QMetaObject::invokeMethod(
            this, [this] { carryOutTakenRequests(); }, Qt::QueuedConnection);
    if (header.sender == kShmIdStart)
        writeRecord(answerTo(header, start));
    else
        sendFreeCmd();
}
