#include "bridges/ipc/IPC_TessalyPad_Thread.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/MainWindowInterface.h"

#include <QDataStream>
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

void IPC_TessalyPad_Thread::handleCmd(const IPC_CMD& header, int cmdId, QDataStream& stream)
{
    // Everything the commands do happens on the GUI thread; the poll thread
    // only reads the request and frees the slot.
    switch (cmdId) {
    case kCmdShowWindow:
        QMetaObject::invokeMethod(
            this, [] { KTXSafeConnect::SafeInvoke(mainWindowObject(), "bringWindowToFront", Qt::DirectConnection); },
            Qt::QueuedConnection);
        break;
    case kCmdImportProfile: {
        QString path;
        stream >> path;
        if (stream.status() != QDataStream::Ok || path.isEmpty())
            KTXLOG("Error: unreadable import request from ID %d", int(header.sender));
        else
            KTXSafeConnect::SafeInvoke(this, "ImportProfileMainThread", Qt::QueuedConnection, Q_ARG(QString, path));
        break;
    }
    case kCmdQuitSession:
        QMetaObject::invokeMethod(
            this, [] { KTXSafeConnect::SafeInvoke(mainWindowObject(), "quitSession", Qt::DirectConnection); },
            Qt::QueuedConnection);
        break;
    default:
        KTXLOG("Err: unknow cmd: %d", cmdId);
        break;
    }
    sendFreeCmd();
}
