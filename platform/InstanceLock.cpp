#include "platform/InstanceLock.h"

#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

// How long a start keeps trying while the name is taken but its holder does
// not take connections yet (it is between its bind and its listen, or
// ending), and how long it waits for the holder's answer, the connection
// included (a holder whose queue of connections is full takes none).
constexpr int kHolderWaitMs = 2000;
constexpr int kAnswerWaitMs = 10000;
// How long the holder waits before it takes connections again when it has
// no descriptor for one (EMFILE, ENFILE): the connection waits meanwhile.
constexpr int kNoDescriptorPauseMs = 100;
// The longest runtime folder an answer carries.
constexpr size_t kAnswerLimit = 8192;

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

std::string systemReason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// The names of the instance locks and the paths of the runtime folder
// locks that objects of this process hold. Never
// destroyed: a lock that is itself a static object is released at exit,
// possibly after the function statics made later are gone.
std::vector<std::string>& heldNames()
{
    static auto* names = new std::vector<std::string>();
    return *names;
}

// The abstract address of name: a NUL, then the name, without a NUL at its
// end. False when the name does not fit.
bool abstractAddress(const std::string& name, sockaddr_un* address, socklen_t* length)
{
    if (name.empty() || name.size() + 1 > sizeof(address->sun_path))
        return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path + 1, name.data(), name.size());
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

uid_t peerUid(int fd, bool* known)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    *known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
    return credentials.uid;
}

long long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

enum class Asked
{
    Answered,   // folder holds the holder's runtime folder
    NoListener, // nobody takes connections on the name
    Silent,     // the holder closed without an answer (it is ending)
    Refused,    // another user's process, or no answer in time: error says why
    Failed,     // no socket to ask with: error says why
};

// Connects to the holder of the name and reads the runtime folder it
// answers with, up to the end of its connection.
Asked askHolder(const sockaddr_un& address, socklen_t length, const std::string& name, std::string* folder,
                std::string* error)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, systemReason("cannot make a socket for the instance lock"));
        return Asked::Failed;
    }
    const auto start = std::chrono::steady_clock::now();
    // A connection waits while the holder's queue is full, and a holder that
    // never takes one (another account's process can hold the name) would
    // keep it waiting for ever: the wait for the connection is part of the
    // wait for the answer. A unix socket's connect waits at most its send
    // time-out and then fails with EAGAIN.
    int connected = -1;
    errno = EAGAIN;
    for (long long left = kAnswerWaitMs; left > 0; left = kAnswerWaitMs - millisecondsSince(start)) {
        const timeval bound{time_t(left / 1000), suseconds_t(left % 1000 * 1000)};
        if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) {
            setError(error, systemReason("cannot bound the wait for the instance lock"));
            close(fd);
            return Asked::Failed;
        }
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
        if (connected == 0 || errno != EINTR)
            break;
        errno = EAGAIN;
    }
    if (connected != 0) {
        const int reason = errno;
        close(fd);
        if (reason == ECONNREFUSED || reason == ENOENT)
            return Asked::NoListener;
        if (reason == EAGAIN) {
            setError(error, "the holder of the instance lock " + name + " takes no connections");
            return Asked::Refused;
        }
        errno = reason;
        setError(error, systemReason("cannot reach the holder of the instance lock " + name));
        return Asked::Refused;
    }
    bool known = false;
    const uid_t holder = peerUid(fd, &known);
    if (!known || holder != getuid()) {
        close(fd);
        setError(error, "the instance lock " + name + " is held by a process of " +
                            (known ? "user " + std::to_string(holder) : std::string("an unknown user")));
        return Asked::Refused;
    }
    std::string answer;
    for (;;) {
        const long long left = kAnswerWaitMs - millisecondsSince(start);
        pollfd readable{fd, POLLIN, 0};
        const int ready = left > 0 ? poll(&readable, 1, int(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            close(fd);
            setError(error, "the holder of the instance lock " + name + " does not answer");
            return Asked::Refused;
        }
        char buffer[512];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        answer.append(buffer, size_t(got));
        if (answer.size() > kAnswerLimit)
            break;
    }
    close(fd);
    if (answer.empty())
        return Asked::Silent;
    if (answer[0] != '/' || answer.size() > kAnswerLimit || answer.find('\0') != std::string::npos) {
        setError(error, "the holder of the instance lock " + name + " answered no runtime folder");
        return Asked::Refused;
    }
    *folder = answer;
    return Asked::Answered;
}

} // namespace

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::Result InstanceLock::acquire(const std::string& name, const std::string& runtimeFolder,
                                           std::string* error)
{
    if (mFd >= 0)
        return Result::Held;
    mHolderFolder.clear();
    sockaddr_un address;
    socklen_t length = 0;
    if (!abstractAddress(name, &address, &length)) {
        setError(error, "\"" + name + "\" is not a name for the instance lock");
        return Result::Unavailable;
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (!runtimeFolder.empty()) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                setError(error, systemReason("cannot make the socket of the instance lock"));
                return Result::Unavailable;
            }
            if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
                if (listen(fd, 16) != 0 || pipe2(mWakePipe, O_CLOEXEC) != 0) {
                    setError(error, systemReason("cannot listen on the instance lock " + name));
                    close(fd);
                    return Result::Unavailable;
                }
                mFd = fd;
                mName = name;
                mRuntimeFolder = runtimeFolder;
                heldNames().push_back(name);
                mAnswers = std::thread([this] { answerLaterStarts(); });
                return Result::Held;
            }
            const int reason = errno;
            close(fd);
            if (reason != EADDRINUSE) {
                errno = reason;
                setError(error, systemReason("cannot take the instance lock " + name));
                return Result::Unavailable;
            }
        }
        std::string folder;
        std::string problem;
        const Asked asked = askHolder(address, length, name, &folder, &problem);
        if (asked == Asked::Answered) {
            mHolderFolder = folder;
            return Result::HeldElsewhere;
        }
        if (asked == Asked::Refused || asked == Asked::Failed) {
            setError(error, problem);
            return asked == Asked::Refused ? Result::Blocked : Result::Unavailable;
        }
        if (runtimeFolder.empty()) {
            setError(error, "no instance of the user's runs");
            return Result::Unavailable;
        }
        // Taken, but its holder takes no connections yet, or is ending: it
        // listens, or the name is free, a moment later.
        if (millisecondsSince(start) >= kHolderWaitMs) {
            setError(error, "the instance lock " + name + " is taken, but its holder takes no connections");
            return Result::Blocked;
        }
        usleep(10000);
    }
}

void InstanceLock::answerLaterStarts()
{
    bool pause = false;
    for (;;) {
        // Without a descriptor for the waiting connection the socket stays
        // readable: only the wake-up is watched for a moment, rather than
        // the socket over and over.
        pollfd watched[2] = {{mWakePipe[0], POLLIN, 0}, {mFd, POLLIN, 0}};
        const int ready = pause ? poll(watched, 1, kNoDescriptorPauseMs) : poll(watched, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[0].revents != 0)
            return;
        if (pause) {
            pause = false;
            continue;
        }
        if (watched[1].revents == 0)
            continue;
        const int peer = accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            pause = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
            continue;
        }
        bool known = false;
        // Only the user's own processes learn where the instance runs.
        if (peerUid(peer, &known) == getuid() && known) {
            // A short answer fits the socket's buffer: it never blocks.
            const ssize_t sent = send(peer, mRuntimeFolder.data(), mRuntimeFolder.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)sent;
        }
        close(peer);
    }
}

void InstanceLock::release()
{
    if (mFd < 0)
        return;
    const char wake = 1;
    const ssize_t written = write(mWakePipe[1], &wake, 1);
    (void)written;
    if (mAnswers.joinable())
        mAnswers.join();
    close(mFd);
    close(mWakePipe[0]);
    close(mWakePipe[1]);
    mFd = -1;
    mWakePipe[0] = mWakePipe[1] = -1;
    std::vector<std::string>& held = heldNames();
    const auto entry = std::find(held.begin(), held.end(), mName);
    if (entry != held.end())
        held.erase(entry);
    mName.clear();
    mRuntimeFolder.clear();
}

std::string instanceLockName()
{
    std::string name = "tessalypad-instance-" + std::to_string(getuid());
    const char* key = std::getenv("TESSALYPAD_TEST_INSTANCE_KEY");
    if (!key || !*key)
        return name;
    // FNV-1a: a fixed, short name for a key of any length.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char* at = key; *at; ++at)
        hash = (hash ^ std::uint8_t(*at)) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return name + "-test-" + hex;
}

RuntimeFolderLock::~RuntimeFolderLock()
{
    release();
}

InstanceLock::Result RuntimeFolderLock::acquire(const std::string& path, std::string* error)
{
    if (mFd >= 0)
        return InstanceLock::Result::Held;
    if (path.empty()) {
        setError(error, "no lock file");
        return InstanceLock::Result::Unavailable;
    }
    // O_NOFOLLOW: a link put at the path is refused, not followed.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        setError(error, systemReason("cannot open " + path));
        return InstanceLock::Result::Unavailable;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
        close(fd);
        setError(error, path + " is not a regular file of the user's");
        return InstanceLock::Result::Unavailable;
    }
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int reason = errno;
        close(fd);
        if (reason == EWOULDBLOCK)
            return InstanceLock::Result::HeldElsewhere;
        errno = reason;
        setError(error, systemReason("cannot lock " + path));
        return InstanceLock::Result::Unavailable;
    }
    mFd = fd;
    mPath = path;
    heldNames().push_back(path);
    return InstanceLock::Result::Held;
}

void RuntimeFolderLock::release()
{
    if (mFd < 0)
        return;
    close(mFd);
    mFd = -1;
    std::vector<std::string>& held = heldNames();
    const auto entry = std::find(held.begin(), held.end(), mPath);
    if (entry != held.end())
        held.erase(entry);
    mPath.clear();
}

std::string runtimeFolderLockPath(std::string* error)
{
    const std::string folder = programRuntimeFolder(error);
    return folder.empty() ? std::string() : folder + "/instance.lock";
}

bool holdsInstanceLock()
{
    const std::vector<std::string>& held = heldNames();
    if (held.empty())
        return false;
    if (std::find(held.begin(), held.end(), instanceLockName()) != held.end())
        return true;
    const std::string path = runtimeFolderLockPath();
    return !path.empty() && std::find(held.begin(), held.end(), path) != held.end();
}

std::string programRuntimeFolder(std::string* error)
{
    std::string folder = userRuntimeBaseFolder(error);
    if (folder.empty())
        return std::string();
    for (const char* part : {"Korvain", "TessalyPad"}) {
        folder += "/";
        folder += part;
        if (!ensurePrivateFolder(folder, error))
            return std::string();
    }
    return folder;
}

std::string programTemporaryFolder(std::string* error)
{
    const std::string own = programRuntimeFolder(error);
    if (own.empty())
        return std::string();
    const std::string folder = own + "/tmp";
    if (!ensurePrivateFolder(folder, error))
        return std::string();
    return folder;
}

} // namespace platform
