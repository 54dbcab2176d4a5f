#include "platform/LocalSockets.h"

#include "platform/Folders.h"
#include "platform/LocalSocketsTesting.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

std::atomic<bool> gOwnUidOverridden{false};
std::atomic<uid_t> gOwnUid{0};

uid_t ownUid()
{
    return gOwnUidOverridden.load() ? gOwnUid.load() : getuid();
}

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

std::string errnoText(const std::string& what)
{
    return what + ": " + strerror(errno);
}

bool fillAddress(const std::string& path, sockaddr_un* address, std::string* error)
{
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() > maxLocalSocketPathLength() || path.find('\0') != std::string::npos) {
        setError(error, path + ": not a usable socket path");
        return false;
    }
    memcpy(address->sun_path, path.data(), path.size());
    return true;
}

int newSocket(std::string* error)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        setError(error, errnoText("socket"));
    return fd;
}

// Whether a listener accepts connections on path right now.
bool someoneListens(const sockaddr_un& address)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // cannot tell: keep the file
    int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    int code = errno;
    close(fd);
    return result == 0 || code != ECONNREFUSED;
}

// The kernel's flag of a thread that has begun to exit (PF_EXITING in
// include/linux/sched.h; the ninth field of /proc/<pid>/task/<tid>/stat).
constexpr unsigned long kThreadExiting = 0x4;

// Whether the thread whose stat file this is has begun to exit; false when
// the file cannot be read (the thread is gone, or /proc is missing).
bool threadIsExiting(const std::string& statPath)
{
    FILE* file = fopen(statPath.c_str(), "re");
    if (!file)
        return false;
    char text[1024];
    const size_t size = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[size] = '\0';
    // The name in brackets may hold blanks and brackets of its own: the
    // fields follow the last closing bracket.
    const char* fields = strrchr(text, ')');
    unsigned long flags = 0;
    if (!fields || sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) != 1)
        return false;
    return (flags & kThreadExiting) != 0;
}

// Whether every thread of the process has begun to exit: the process is
// ending, and its sockets are being closed one by one. False when the
// process cannot be seen (another pid namespace, or reaped already).
bool processIsEnding(pid_t pid)
{
    if (pid <= 0)
        return false;
    const std::string folder = "/proc/" + std::to_string(pid);
    // The first thread alive means the process is: most answers need one read.
    if (!threadIsExiting(folder + "/stat"))
        return false;
    DIR* tasks = opendir((folder + "/task").c_str());
    if (!tasks)
        return false;
    bool ending = true;
    int seen = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        ++seen;
        if (!threadIsExiting(folder + "/task/" + entry->d_name + "/stat")) {
            ending = false;
            break;
        }
    }
    closedir(tasks);
    return ending && seen > 0;
}

} // namespace

void setOwnUidForTesting(uid_t uid)
{
    gOwnUid = uid;
    gOwnUidOverridden = true;
}

void resetOwnUidForTesting()
{
    gOwnUidOverridden = false;
}

size_t maxLocalSocketPathLength()
{
    return sizeof(sockaddr_un::sun_path) - 1;
}

std::string localSocketPath(const std::string& name, std::string* error)
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        setError(error, "\"" + name + "\" is not a socket name");
        return std::string();
    }
    std::string folder = userRuntimeBaseFolder(error);
    if (folder.empty() || !ensurePrivateFolder(folder, error))
        return std::string();
    std::string path = folder + "/" + name;
    if (path.size() > maxLocalSocketPathLength()) {
        setError(error, path + ": too long for a socket address (at most " +
                            std::to_string(maxLocalSocketPathLength()) + " bytes)");
        return std::string();
    }
    return path;
}

int listenLocalSocket(const std::string& path, LocalSocketFile* file, std::string* error)
{
    sockaddr_un address;
    if (!fillAddress(path, &address, error))
        return -1;

    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            setError(error, path + ": a file that is not a socket is in the way");
            return -1;
        }
        if (info.st_uid != getuid()) {
            setError(error, path + ": a socket of another user is in the way");
            return -1;
        }
        if (someoneListens(address)) {
            setError(error, path + ": another program listens on this socket");
            return -1;
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            setError(error, errnoText(path + ": cannot remove the stale socket"));
            return -1;
        }
    } else if (errno != ENOENT) {
        setError(error, errnoText(path));
        return -1;
    }

    int fd = newSocket(error);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        setError(error, errnoText(path + ": bind"));
        close(fd);
        return -1;
    }
    // Nobody can connect before listen(): narrowing the mode here leaves no
    // moment in which the socket is open to others, and unlike a umask it
    // does not touch files that other threads create meanwhile.
    struct stat bound;
    if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &bound) != 0 || !S_ISSOCK(bound.st_mode)) {
        setError(error, errnoText(path + ": cannot make the socket private"));
        unlink(path.c_str());
        close(fd);
        return -1;
    }
    if (listen(fd, 4) != 0) {
        setError(error, errnoText(path + ": listen"));
        unlink(path.c_str());
        close(fd);
        return -1;
    }
    if (file) {
        file->path = path;
        file->device = bound.st_dev;
        file->inode = bound.st_ino;
    }
    return fd;
}

void removeLocalSocketFile(const LocalSocketFile& file)
{
    struct stat info;
    if (file.path.empty() || lstat(file.path.c_str(), &info) != 0)
        return;
    if (S_ISSOCK(info.st_mode) && info.st_dev == file.device && info.st_ino == file.inode)
        unlink(file.path.c_str());
}

bool isOwnPeer(int fd, std::string* error)
{
    ucred credentials;
    socklen_t size = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
        setError(error, errnoText("SO_PEERCRED"));
        return false;
    }
    if (credentials.uid != ownUid()) {
        setError(error, "peer process " + std::to_string(credentials.pid) + " runs as user " +
                            std::to_string(credentials.uid) + ", not as " + std::to_string(ownUid()));
        return false;
    }
    return true;
}

int acceptLocalPeer(int listenFd, std::string* error)
{
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            setError(error, errnoText("accept"));
        return -1;
    }
    if (!isOwnPeer(fd, error)) {
        close(fd);
        return -1;
    }
    return fd;
}

int connectLocalSocket(const std::string& path, std::string* error, bool* refused)
{
    if (refused)
        *refused = false;
    sockaddr_un address;
    if (!fillAddress(path, &address, error))
        return -1;
    int fd = newSocket(error);
    if (fd < 0)
        return -1;
    // A Unix socket connects at once or fails; with a full backlog a
    // non-blocking connect gives EAGAIN instead of waiting.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // Nobody there yet, or busy: the caller simply tries again.
        if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN)
            setError(error, errnoText(path + ": connect"));
        else if (refused)
            *refused = errno != ENOENT;
        close(fd);
        return -1;
    }
    if (!isOwnPeer(fd, error)) {
        close(fd);
        return -1;
    }
    // A process that is ending closes its sockets one after another: its
    // listening socket may still take a connection into its backlog after
    // the others are closed, and would never accept it. Such a listener
    // counts as one that does not accept yet.
    ucred credentials;
    socklen_t size = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof(credentials) &&
        processIsEnding(credentials.pid)) {
        if (refused)
            *refused = true;
        close(fd);
        return -1;
    }
    return fd;
}

bool isPeerGone(int fd)
{
    pollfd entry{fd, POLLRDHUP, 0};
    int result = poll(&entry, 1, 0);
    return result < 0 || (result > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)));
}

size_t writeAllLocal(int fd, const void* data, size_t length, int timeoutMs, std::string* error)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < length) {
        ssize_t result = send(fd, bytes + written, length - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result > 0) {
            written += size_t(result);
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            setError(error, errnoText("send"));
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            setError(error, "the peer takes no more data (waited " + std::to_string(timeoutMs) + " ms)");
            break;
        }
        pollfd entry{fd, POLLOUT, 0};
        if (poll(&entry, 1, int(left)) < 0 && errno != EINTR) {
            setError(error, errnoText("poll"));
            break;
        }
    }
    return written;
}

} // namespace platform
