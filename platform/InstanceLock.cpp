#include "platform/InstanceLock.h"

#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

std::string systemReason(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The paths of the locks that objects of this process hold. Never
// destroyed: a lock that is itself a static object is released at exit,
// possibly after the function statics made later are gone.
std::vector<std::string>& heldPaths()
{
    static auto* paths = new std::vector<std::string>();
    return *paths;
}

} // namespace

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::Result InstanceLock::acquire(const std::string& path, std::string* error)
{
    if (mFd >= 0)
        return Result::Held;
    if (path.empty()) {
        if (error)
            *error = "no lock file";
        return Result::Unavailable;
    }
    // O_NOFOLLOW: a symlink planted at the path is refused, not followed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error)
            *error = systemReason("cannot open", path);
        return Result::Unavailable;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        if (error)
            *error = path + " is not a regular file of the user's";
        return Result::Unavailable;
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int reason = errno;
        ::close(fd);
        if (reason == EWOULDBLOCK)
            return Result::HeldElsewhere;
        errno = reason;
        if (error)
            *error = systemReason("cannot lock", path);
        return Result::Unavailable;
    }
    mFd = fd;
    mPath = path;
    heldPaths().push_back(path);
    return Result::Held;
}

void InstanceLock::release()
{
    if (mFd < 0)
        return;
    ::close(mFd);
    mFd = -1;
    std::vector<std::string>& held = heldPaths();
    const auto entry = std::find(held.begin(), held.end(), mPath);
    if (entry != held.end())
        held.erase(entry);
    mPath.clear();
}

std::string instanceLockPath(std::string* error)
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
    return folder + "/instance.lock";
}

bool holdsInstanceLock()
{
    const std::vector<std::string>& held = heldPaths();
    if (held.empty())
        return false;
    const std::string path = instanceLockPath();
    return !path.empty() && std::find(held.begin(), held.end(), path) != held.end();
}

std::string programTemporaryFolder(std::string* error)
{
    const std::string lock = instanceLockPath(error);
    if (lock.empty())
        return std::string();
    const std::string folder = lock.substr(0, lock.rfind('/')) + "/tmp";
    if (!ensurePrivateFolder(folder, error))
        return std::string();
    return folder;
}

} // namespace platform
