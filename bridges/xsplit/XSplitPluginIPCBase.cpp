#include "bridges/xsplit/XSplitPluginIPCBase.h"

#include "bridges/xsplit/XSplitMessageFramer.h"
#include "foundation/DebugLog.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#define XSPLIT_LOG(function, ...) dbgprintf_(kDbgLevelDebug, "TessalyPad", "", function, __VA_ARGS__)

namespace {

// The threads' names (the system keeps "ORV XSplit read" and "ORV XSplit
// conn" of them).
constexpr const char* kReaderName = "XSplit reader";
constexpr const char* kConnectorName = "XSplit connector";
constexpr size_t kReadChunk = 65536;

using Clock = std::chrono::steady_clock;

// poll(2) on the wake-up (first entry) and the other entries; the wake-up
// is taken when it was given. A thread without a wake-up descriptor wakes
// by itself now and then to see a stop.
int waitFor(platform::WakeupEvent& wakeup, pollfd* entries, int count, int timeoutMs)
{
    entries[0] = {wakeup.fd(), POLLIN, 0};
    if (!wakeup.isValid() && (timeoutMs < 0 || timeoutMs > XSplitPluginIPCBase::kWaitWithoutWakeupMs))
        timeoutMs = XSplitPluginIPCBase::kWaitWithoutWakeupMs;
    const int ready = poll(entries, nfds_t(count), timeoutMs);
    if (ready > 0 && (entries[0].revents & POLLIN))
        wakeup.clear();
    return ready;
}

} // namespace

XSplitPluginIPCBase::~XSplitPluginIPCBase()
{
    stopServer();
    stopClient();
}

void XSplitPluginIPCBase::setCallbacks(XSplitConnectionCallback connectionCallback, XSplitDataCallback dataCallback,
                                       void* userData)
{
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
    // A wake-up left from the last stop would only cost one look.
    mReaderWakeup.clear();
    if (!mReaderThread.Start(ReaderThread, this, kReaderName)) {
        lock.Unlock();
        stopServer();
        return false;
    }
    return true;
}

void XSplitPluginIPCBase::stopServer()
{
    mReaderThread.RequestStop();
    mReaderWakeup.signal();
    {
        // The reader holds the mutex only while it accepts or reads, never
        // while it waits or in a callback. It polls the descriptors closed
        // here only with the stop requested and the wake-up given.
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
    // Also a thread whose routine has just returned, or has not begun yet:
    // either way it has ended once this returns.
    mReaderThread.StopThread(kStopTimeoutMs, false, false);
    COrvThreadMutexLock lock(mServerMutex);
    mServerPath.clear();
}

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
        mConnectorWakeup.clear();
        started = mConnectorThread.Start(ConnectorThread, this, kConnectorName);
    }
    if (!started) {
        stopClient();
        return false;
    }
    return true;
}

void XSplitPluginIPCBase::stopClient()
{
    mConnectorThread.RequestStop();
    mConnectorWakeup.signal();
    {
        COrvThreadMutexLock lock(mCallbackMutex);
        closeClientLocked(true);
    }
    mConnectorThread.StopThread(kStopTimeoutMs, false, false);
    COrvThreadMutexLock lock(mClientMutex);
    mClientPath.clear();
}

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
    OrvThread_SetName(kReaderName);
    static_cast<XSplitPluginIPCBase*>(self)->runReader();
    return 0;
}

uint32_t XSplitPluginIPCBase::ConnectorThread(void* self)
{
    OrvThread_SetName(kConnectorName);
    static_cast<XSplitPluginIPCBase*>(self)->runConnector();
    return 0;
}

void XSplitPluginIPCBase::runReader()
{
    while (!mReaderThread.IsStopRequested()) {
        int server;
        {
            COrvThreadMutexLock lock(mServerMutex);
            server = mServerFd;
        }
        if (server < 0)
            return;
        pollfd entries[2];
        entries[1] = {server, POLLIN, 0};
        if (waitFor(mReaderWakeup, entries, 2, -1) <= 0 || !(entries[1].revents & POLLIN) ||
            mReaderThread.IsStopRequested())
            continue;
        bool accepted = false;
        std::string problem;
        {
            COrvThreadMutexLock lock(mServerMutex);
            if (mServerFd != server)
                continue;
            int fd = platform::acceptLocalPeer(mServerFd, &problem);
            if (fd >= 0) {
                mConnectionFd = fd;
                accepted = true;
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
    XSplitMessageFramer framer(kBufferSize);
    std::vector<uint8_t> chunk(kReadChunk);
    auto deliver = [this](const uint8_t* bytes, uint32_t length) { onData(bytes, length); };
    bool gone = false;
    while (!gone && !mReaderThread.IsStopRequested()) {
        int connection;
        int server;
        {
            COrvThreadMutexLock lock(mServerMutex);
            connection = mConnectionFd;
            server = mServerFd;
        }
        if (connection < 0)
            break;
        pollfd entries[3];
        entries[1] = {connection, POLLIN, 0};
        entries[2] = {server, POLLIN, 0};
        if (waitFor(mReaderWakeup, entries, 3, -1) <= 0 || mReaderThread.IsStopRequested())
            continue;
        ssize_t count = 0;
        std::string refused;
        {
            COrvThreadMutexLock lock(mServerMutex);
            if (mConnectionFd != connection)
                break;
            if (entries[1].revents) {
                count = read(mConnectionFd, chunk.data(), chunk.size());
                if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    gone = true;
            } else if (entries[2].revents & POLLIN) {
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
        if (count > 0)
            framer.feed(chunk.data(), size_t(count), deliver);
    }
    {
        COrvThreadMutexLock lock(mServerMutex);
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

bool XSplitPluginIPCBase::tryConnect(const std::string& path, bool* refused, bool* failed)
{
    ++mConnectAttempts;
    std::string problem;
    int fd = platform::connectLocalSocket(path, &problem, refused);
    *failed = fd < 0 && !problem.empty();
    if (fd < 0) {
        if (!problem.empty() && problem != mLastConnectProblem) {
            mLastConnectProblem = problem;
            XSPLIT_LOG("XSplitPluginIPCBase::runConnector", "Cannot connect to the XSplit plugin: %s", problem.c_str());
        }
        return false;
    }
    mLastConnectProblem.clear();
    COrvThreadMutexLock callbackLock(mCallbackMutex);
    COrvThreadMutexLock lock(mClientMutex);
    if (mConnectorThread.IsStopRequested() || mClientFd >= 0) {
        close(fd);
        return mClientFd >= 0;
    }
    mClientFd = fd;
    lock.Unlock();
    reportConnection(true);
    return true;
}

void XSplitPluginIPCBase::runConnector()
{
    const std::string path = clientPath();
    if (path.empty())
        return;
    platform::FolderEntryWatch watch;
    bool watchProblemLogged = false;
    auto watchFolder = [&] {
        std::string problem;
        if (watch.isWatching() || watch.watch(path, &problem) || watchProblemLogged)
            return;
        watchProblemLogged = true;
        XSPLIT_LOG("XSplitPluginIPCBase::runConnector",
                   "Cannot watch for the XSplit plugin's socket (%s); looking "
                   "for it every %d ms",
                   problem.c_str(), mFallbackRetryMs.load());
    };

    // Try now, and again soon after a refusal until this time.
    bool attempt = true;
    bool refused = false;
    // The last try failed otherwise (a peer of another user): no event
    // tells when that changes.
    bool failed = false;
    Clock::time_point retryRefusedUntil = Clock::now() + std::chrono::milliseconds(mRefusedRetryWindowMs.load());
    auto lookAgain = [&] {
        attempt = true;
        retryRefusedUntil = Clock::now() + std::chrono::milliseconds(mRefusedRetryWindowMs.load());
    };
    // After a lost connection the first try waits one short retry period:
    // a plugin in a program that goes on running may close its listening
    // socket just after its connections. (A plugin whose process is ending
    // is recognised as such: see tryConnect.)
    auto lookAgainSoon = [&] {
        attempt = false;
        refused = true;
        retryRefusedUntil = Clock::now() + std::chrono::milliseconds(mRefusedRetryWindowMs.load());
    };
    // The folder's events stay queued until this time once other programs
    // keep the folder busy: a second wake-up for their names within a rest
    // of the last, or events of theirs queued during a rest. A single
    // event of another name costs one wake-up and no rest (a plugin may
    // make a folder of its own before its socket appears).
    Clock::time_point restUntil = Clock::now();
    Clock::time_point lastOtherNames = Clock::now() - std::chrono::hours(1);
    auto takeFolderEvents = [&](bool afterRest) {
        bool any = false;
        if (watch.takeEvents(&any)) {
            lookAgain();
        } else if (any) {
            const Clock::time_point now = Clock::now();
            const std::chrono::milliseconds rest(mBusyFolderRestMs.load());
            if (afterRest || now - lastOtherNames < rest)
                restUntil = now + rest;
            lastOtherNames = now;
        }
    };
    bool wasConnected = false;

    while (!mConnectorThread.IsStopRequested()) {
        int fd;
        {
            COrvThreadMutexLock lock(mClientMutex);
            fd = mClientFd;
        }
        if (fd < 0 && wasConnected)
            lookAgainSoon(); // closed by another thread
        wasConnected = fd >= 0;
        pollfd entries[2];
        entries[1] = {-1, 0, 0};
        int timeoutMs;
        // Whether the wait's end without an event calls for a try.
        bool tryAtTimeout = false;
        if (fd >= 0) {
            if (platform::isPeerGone(fd)) {
                COrvThreadMutexLock lock(mCallbackMutex);
                closeClientLocked(false, true);
                continue;
            }
            // Connected: nothing to do until the plugin closes its end;
            // what happens in the folder meanwhile does not matter.
            watch.stop();
            entries[1] = {fd, POLLRDHUP, 0};
            timeoutMs = -1;
        } else {
            // Watched before the try: a socket that appears in between is
            // seen by one or the other.
            watchFolder();
            if (attempt) {
                attempt = false;
                if (tryConnect(path, &refused, &failed))
                    continue;
            }
            const Clock::time_point now = Clock::now();
            tryAtTimeout = true;
            if (refused && now < retryRefusedUntil) {
                timeoutMs = kRefusedRetryMs;
            } else if (refused || failed || !watch.isWatching()) {
                // A socket that still refuses after the window: its listen
                // comes without an event in the folder.
                timeoutMs = mFallbackRetryMs.load();
            } else {
                timeoutMs = -1;
                tryAtTimeout = false;
            }
            if (watch.isWatching()) {
                if (now < restUntil) {
                    const int restLeftMs = int(std::chrono::ceil<std::chrono::milliseconds>(restUntil - now).count());
                    timeoutMs = timeoutMs < 0 ? restLeftMs : std::min(timeoutMs, restLeftMs);
                } else {
                    entries[1] = {watch.fd(), POLLIN, 0};
                }
            }
        }
        const bool resting = fd < 0 && watch.isWatching() && entries[1].fd < 0;
        const int ready = waitFor(mConnectorWakeup, entries, 2, timeoutMs);
        ++mConnectorWakeups;
        if (ready == 0) {
            // A retry, or the end of a rest: what was queued meanwhile is
            // read now.
            attempt = tryAtTimeout;
            if (resting && Clock::now() >= restUntil)
                takeFolderEvents(true);
            continue;
        }
        // An event about the plugin's socket: look at once; events of other
        // names only: see above. (A wake-up is a stop, or the socket closed
        // by another thread, which the top of the loop sees.)
        if (fd < 0 && (entries[1].revents & POLLIN))
            takeFolderEvents(false);
    }
}

void XSplitPluginIPCBase::closeClientLocked(bool reportAlways, bool onlyIfGone)
{
    bool wasOpen;
    {
        COrvThreadMutexLock lock(mClientMutex);
        wasOpen = mClientFd >= 0 && (!onlyIfGone || platform::isPeerGone(mClientFd));
        if (wasOpen) {
            close(mClientFd);
            mClientFd = -1;
            // The connector may be waiting on it: it looks again.
            mConnectorWakeup.signal();
        }
    }
    if (wasOpen || reportAlways)
        reportConnection(false);
}

void XSplitPluginIPCBase::reportConnection(bool connected)
{
    COrvThreadMutexLock lock(mCallbackMutex);
    if (mConnectionCallback)
        mConnectionCallback(this, connected, mUserData);
}
