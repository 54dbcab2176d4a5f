/*
 * Runs two local socket links for the XSplit plugin: a listening socket whose reader thread serves
 * one peer at a time and passes framed data to the data callback, and an outgoing socket that a
 * connector thread keeps open for send. Where mCallbackMutex and mClientMutex are both held,
 * mCallbackMutex is taken first; mServerMutex is released before a callback runs. The links meet
 * in one place: when the incoming peer goes away, the reader also closes the outgoing socket if
 * that peer is gone too.
 */
#include "bridges/XSplitPluginIPCBase.h"

#include "bridges/XSplitMessageFramer.h"
#include "foundation/DebugLog.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#define XSPLIT_LOG(function, ...) dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, __VA_ARGS__)

namespace {

constexpr const char* kThreadName = "XSplitPluginIPCBase";
constexpr size_t kReadChunk = 65536;

} // namespace

XSplitPluginIPCBase::~XSplitPluginIPCBase()
{
    stopServer();
    stopClient();
}

void XSplitPluginIPCBase::setCallbacks(XSplitConnectionCallback connectionCallback, XSplitDataCallback dataCallback,
                                       void* userData)
{
    // A running callback holds this mutex, so a caller on another thread waits for it to finish;
    // after that the old functions and userData are not used again.
    COrvThreadMutexLock lock(mCallbackMutex);
    mConnectionCallback = connectionCallback;
    mDataCallback = dataCallback;
    mUserData = userData;
}

bool XSplitPluginIPCBase::createServerPipe(const char* name)
{
    if (!name)
        return false;
    // Outside the server mutex: the reader takes it to end.
    if (mReaderThread.IsRunning() || !serverPath().empty())
        stopServer();

    std::string problem;
    std::string path = platform::localSocketPath(name, &problem);
    if (path.empty()) {
        XSPLIT_LOG("XSplitPluginIPCBase::createServerPipe", "Cannot create the socket %s: %s", name, problem.c_str());
        return false;
    }

    // Held until the thread has started: the reader blocks on this mutex and so first sees the
    // socket, its file and its path all set.
    COrvThreadMutexLock lock(mServerMutex);
    platform::LocalSocketFile file;
    int fd = platform::listenLocalSocket(path, &file, &problem);
    if (fd < 0) {
        XSPLIT_LOG("XSplitPluginIPCBase::createServerPipe", "Cannot create the socket %s: %s", path.c_str(),
                   problem.c_str());
        return false;
    }
    mServerPath = path;
    mServerFile = file;
    mServerFd = fd;
    if (!mReaderThread.Start(ReaderThread, this, kThreadName)) {
        // stopServer takes this mutex itself.
        lock.Unlock();
        stopServer();
        return false;
    }
    return true;
}

void XSplitPluginIPCBase::stopServer()
{
    mReaderThread.RequestStop();
    {
        // The reader holds the mutex only while it waits (at most
        // kReadWaitMs) or reads, never in a callback.
        COrvThreadMutexLock lock(mServerMutex);
        if (mConnectionFd >= 0) {
            shutdown(mConnectionFd, SHUT_RDWR);
            close(mConnectionFd);
            mConnectionFd = -1;
        }
        if (mServerFd >= 0) {
            close(mServerFd);
            mServerFd = -1;
            platform::removeLocalSocketFile(mServerFile);
        }
        mServerFile = platform::LocalSocketFile();
    }
    // Waited for with the mutex free, since the reader may need it once more to leave its loop.
    if (mReaderThread.IsRunning())
        mReaderThread.StopThread(kStopTimeoutMs, false, false);
    COrvThreadMutexLock lock(mServerMutex);
    // Cleared last, because the reader may still log the path while it ends.
    mServerPath.clear();
}

// True means only that the connector thread has started; the connection comes later and is
// announced by the connection callback. If the name gives no path, or the thread does not start,
// stopClient runs and the callback gets false.
bool XSplitPluginIPCBase::connectClient(const char* name)
{
    if (!name)
        return false;
    if (mConnectorThread.IsRunning())
        stopClient();

    std::string problem;
    std::string path = platform::localSocketPath(name, &problem);
    if (path.empty()) {
        XSPLIT_LOG("XSplitPluginIPCBase::connectClient", "Cannot use the socket %s: %s", name, problem.c_str());
        stopClient();
        return false;
    }
    bool started;
    {
        COrvThreadMutexLock lock(mClientMutex);
        mClientPath = path;
        mLastConnectProblem.clear();
        started = mConnectorThread.Start(ConnectorThread, this, kThreadName);
    }
    if (!started) {
        stopClient();
        return false;
    }
    return true;
}

void XSplitPluginIPCBase::stopClient()
{
    // Requested before the callback mutex is taken: the connector tests the request again under
    // that mutex before it keeps a new socket, so none can appear after closeClientLocked.
    mConnectorThread.RequestStop();
    {
        COrvThreadMutexLock lock(mCallbackMutex);
        closeClientLocked(true);
    }
    if (mConnectorThread.IsRunning())
        mConnectorThread.StopThread(kStopTimeoutMs, false, false);
    COrvThreadMutexLock lock(mClientMutex);
    mClientPath.clear();
}

// Holds mClientMutex for the whole write, so the connector cannot close the socket midway. True
// only when every byte was written. If 40 of 100 bytes go out, the connection is shut down; if
// none do, it stays open and the message is dropped.
bool XSplitPluginIPCBase::send(const void* bytes, uint32_t length)
{
    if (!bytes)
        return false;
    COrvThreadMutexLock lock(mClientMutex);
    if (mClientFd < 0)
        return false;
    std::string problem;
    size_t written = platform::writeAllLocal(mClientFd, bytes, length, kSendTimeoutMs, &problem);
    if (written == length)
        return true;
    if (written > 0) {
        // The plugin would read the rest of this message as the start of the
        // next one: end the connection; the connector reports it and opens
        // the socket again.
        XSPLIT_LOG("XSplitPluginIPCBase::send", "Wrote %zu of %u bytes to the XSplit plugin (%s); reconnecting",
                   written, length, problem.c_str());
        // Only shut down, not closed: mClientFd stays set, so the loss is still found and reported
        // through closeClientLocked, which needs mCallbackMutex before the mutex held here.
        shutdown(mClientFd, SHUT_RDWR);
    } else {
        XSPLIT_LOG("XSplitPluginIPCBase::send", "Cannot write %u bytes to the XSplit plugin: %s", length,
                   problem.c_str());
    }
    return false;
}

void XSplitPluginIPCBase::onData(const uint8_t* bytes, uint32_t length)
{
    if (!bytes || !length)
        return;
    COrvThreadMutexLock lock(mCallbackMutex);
    if (mDataCallback)
        mDataCallback(this, bytes, length, mUserData);
}

bool XSplitPluginIPCBase::isClientConnected()
{
    COrvThreadMutexLock lock(mClientMutex);
    return mClientFd >= 0;
}

std::string XSplitPluginIPCBase::serverPath()
{
    COrvThreadMutexLock lock(mServerMutex);
    return mServerPath;
}

std::string XSplitPluginIPCBase::clientPath()
{
    COrvThreadMutexLock lock(mClientMutex);
    return mClientPath;
}

uint32_t XSplitPluginIPCBase::ReaderThread(void* self)
{
    static_cast<XSplitPluginIPCBase*>(self)->runReader();
    return 0;
}

uint32_t XSplitPluginIPCBase::ConnectorThread(void* self)
{
    static_cast<XSplitPluginIPCBase*>(self)->runConnector();
    return 0;
}

void XSplitPluginIPCBase::runReader()
{
    while (!mReaderThread.IsStopRequested()) {
        bool accepted = false;
        std::string problem;
        {
            COrvThreadMutexLock lock(mServerMutex);
            if (mServerFd < 0)
                return;
            pollfd entry{mServerFd, POLLIN, 0};
            // The wait is bounded so that the loop returns to test the stop request and frees the
            // mutex for stopServer; a timeout or a poll error accepts nobody.
            if (poll(&entry, 1, kReadWaitMs) > 0 && !mReaderThread.IsStopRequested()) {
                int fd = platform::acceptLocalPeer(mServerFd, &problem);
                if (fd >= 0) {
                    mConnectionFd = fd;
                    accepted = true;
                }
            }
        }
        if (!problem.empty())
            XSPLIT_LOG("XSplitPluginIPCBase::runReader", "Refused a connection to %s: %s", serverPath().c_str(),
                       problem.c_str());
        if (accepted)
            serveConnection();
    }
}

void XSplitPluginIPCBase::serveConnection()
{
    // A new framer for each connection, so a message cut off by a lost peer is not joined to the
    // next peer's first bytes.
    XSplitMessageFramer framer(kBufferSize);
    std::vector<uint8_t> chunk(kReadChunk);
    auto deliver = [this](const uint8_t* bytes, uint32_t length) { onData(bytes, length); };
    bool gone = false;
    while (!gone && !mReaderThread.IsStopRequested()) {
        ssize_t count = 0;
        std::string refused;
        {
            COrvThreadMutexLock lock(mServerMutex);
            if (mConnectionFd < 0)
                break;
            pollfd entries[2] = {{mConnectionFd, POLLIN, 0}, {mServerFd, POLLIN, 0}};
            if (poll(entries, 2, kReadWaitMs) <= 0 || mReaderThread.IsStopRequested())
                continue;
            // Any event counts, not just POLLIN: after a hang-up or an error the read gives 0 or
            // fails, which ends the connection. Pending data goes before a waiting second peer.
            if (entries[0].revents) {
                count = read(mConnectionFd, chunk.data(), chunk.size());
                if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    gone = true;
            } else if (entries[1].revents & POLLIN) {
                // One plugin at a time: a second one is turned away.
                int second = platform::acceptLocalPeer(mServerFd, &refused);
                if (second >= 0) {
                    close(second);
                    refused = "a plugin is connected already";
                }
            }
        }
        if (!refused.empty())
            XSPLIT_LOG("XSplitPluginIPCBase::serveConnection", "Refused a connection to %s: %s", serverPath().c_str(),
                       refused.c_str());
        // Fed with the server mutex free, because deliver runs the data callback.
        if (count > 0)
            framer.feed(chunk.data(), size_t(count), deliver);
    }
    {
        COrvThreadMutexLock lock(mServerMutex);
        // Already -1 if stopServer closed it, so the descriptor is not closed twice.
        if (mConnectionFd >= 0) {
            close(mConnectionFd);
            mConnectionFd = -1;
        }
    }
    if (gone && !mReaderThread.IsStopRequested()) {
        // The plugin went away: its own socket goes with it, unless that
        // link is alive (the end of a connection may be seen late, after
        // the plugin came back and the connector reached it again).
        COrvThreadMutexLock lock(mCallbackMutex);
        closeClientLocked(false, true);
    }
}

void XSplitPluginIPCBase::runConnector()
{
    while (!mConnectorThread.IsStopRequested()) {
        bool open;
        bool gone = false;
        std::string path;
        {
            COrvThreadMutexLock lock(mClientMutex);
            open = mClientFd >= 0;
            gone = open && platform::isPeerGone(mClientFd);
            path = mClientPath;
        }
        if (gone) {
            COrvThreadMutexLock lock(mCallbackMutex);
            closeClientLocked(false, true);
        } else if (!open && !path.empty()) {
            std::string problem;
            // Connects without a mutex, so send and isClientConnected are not held up meanwhile;
            // the state is therefore tested again below.
            int fd = platform::connectLocalSocket(path, &problem);
            if (fd >= 0) {
                mLastConnectProblem.clear();
                COrvThreadMutexLock callbackLock(mCallbackMutex);
                COrvThreadMutexLock lock(mClientMutex);
                if (mConnectorThread.IsStopRequested() || mClientFd >= 0) {
                    close(fd);
                } else {
                    mClientFd = fd;
                    // The callback mutex stays held while the client mutex is freed: the callback
                    // can send, and no report of a close can overtake this true.
                    lock.Unlock();
                    reportConnection(true);
                }
            } else if (!problem.empty() && problem != mLastConnectProblem) {
                // An unchanged problem is logged once, not on every attempt; a successful connect
                // clears it, so the same problem is logged again later.
                mLastConnectProblem = problem;
                XSPLIT_LOG("XSplitPluginIPCBase::runConnector", "Cannot connect to the XSplit plugin: %s",
                           problem.c_str());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectIntervalMs));
    }
}

// The caller holds mCallbackMutex, which keeps the reports in the order of the changes. With
// onlyIfGone the peer is tested under the same lock as the close, since the socket may have been
// replaced after the caller looked. With nothing open, reportAlways still sends false to the
// callback; without it the call is silent.
void XSplitPluginIPCBase::closeClientLocked(bool reportAlways, bool onlyIfGone)
{
    bool wasOpen;
    {
        COrvThreadMutexLock lock(mClientMutex);
        wasOpen = mClientFd >= 0 && (!onlyIfGone || platform::isPeerGone(mClientFd));
        if (wasOpen) {
            close(mClientFd);
            mClientFd = -1;
        }
    }
    if (wasOpen || reportAlways)
        reportConnection(false);
}

void XSplitPluginIPCBase::reportConnection(bool connected)
{
    // closeClientLocked and runConnector arrive with this mutex already held, so it has to be
    // recursive.
    COrvThreadMutexLock lock(mCallbackMutex);
    if (mConnectionCallback)
        mConnectionCallback(this, connected, mUserData);
}
