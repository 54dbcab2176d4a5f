#include "bridges/ipc/KTXSharedFileServer.h"

#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/orv/OrvFile.h"
#include "platform/Folders.h"

#include <QElapsedTimer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

ORV_DBG_MODULE("KTXSharedFileServer")

namespace {

// A folder of the mailbox path: an existing folder, or one made for the user
// alone.
bool ensureFolder(const std::string& folder)
{
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// A regular file of the user's: the only kind of file the mailbox uses.
bool isOwnRegularFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

} // namespace

KTXSharedFileServer::KTXSharedFileServer(bool keepFile, const QString& key, qint64 dataSize, int lockWaitMs)
    : mKey(key), mKeepFile(keepFile)
{
    create(dataSize, lockWaitMs);
    KTXLOG("mapfile location %s", mPath.toUtf8().constData());
}

bool KTXSharedFileServer::makeFolders()
{
    const std::string base = OrvFile_GetApplicationDataFolder(true);
    if (base.empty()) {
        IPC_REPEATED_LOG(mCreateLines, "Could not create shared file folder %s", base.c_str());
        return false;
    }
    std::string folder = base;
    if (!ensureFolder(folder)) {
        IPC_REPEATED_LOG(mCreateLines, "Could not create shared file folder %s", folder.c_str());
        return false;
    }
    // The program's own folders are the user's alone, also when they were
    // there before (made private, or refused when they belong to someone
    // else or are links).
    for (const char* part : {"Korvain", "TessalyPad"}) {
        folder += "/";
        folder += part;
        std::string problem;
        if (!platform::ensurePrivateFolder(folder, &problem)) {
            IPC_REPEATED_LOG(mCreateLines, "Could not create shared file folder %s: %s", folder.c_str(),
                             problem.c_str());
            return false;
        }
    }
    const QString path = QString::fromStdString(folder + "/") + mKey;
    if (path != mPath)
        mPath = path;
    return true;
}

KTXSharedFileServer::~KTXSharedFileServer()
{
    // The file goes with its last user only (close): another process may
    // still map it, whatever keepFile says.
    close();
}

bool KTXSharedFileServer::create(qint64 dataSize, int lockWaitMs)
{
    if (mCreated)
        return true;
    mFullSize = dataSize + 4;
    // The folders again: someone may have removed them since (or put
    // something else in their place, which is refused).
    if (!makeFolders()) {
        IPC_REPEATED_LOG(mCreateLines, "Could not create SharedFile");
        return false;
    }
    const QByteArray path = mPath.toUtf8();
    // A last user that closes meanwhile removes the file it counted on: the
    // open is tried again on the file that then lies at the path.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat info;
        const bool existed = ::lstat(path.constData(), &info) == 0;
        if (!openFile(existed))
            return false;
        if (!GrantEveryoneAccessToFile(path.toStdString()))
            IPC_REPEATED_LOG(mCreateLines, "Could not set the permissions for SharedFile via platform methods");
        if (::fstat(mFd, &info) != 0) {
            closeFile();
            IPC_REPEATED_LOG(mCreateLines, "Could not open SharedFile");
            return false;
        }
        if (info.st_size < mFullSize) {
            if (info.st_size != 0)
                IPC_REPEATED_LOG(mCreateLines, "Opened SHF size is smaller than needed, resized to %lld",
                                 static_cast<long long>(mFullSize));
            if (::ftruncate(mFd, mFullSize) != 0) {
                closeFile();
                IPC_REPEATED_LOG(mCreateLines, "Could not resize SharedFile");
                return false;
            }
        }
        if (!attach()) {
            closeFile();
            return false;
        }

        // Counted under the lock, on the file that still lies at the path: a
        // last user may have removed it between the open and the lock.
        const bool held = mLocked;
        if (!held && !lock(lockWaitMs)) {
            if (lockWaitMs <= 0)
                IPC_REPEATED_LOG(mCreateLines, "SharedFile is locked by another user: not counted in yet");
            detach();
            closeFile();
            return false;
        }
        const bool same = isStillAtPath();
        if (same) {
            uchar* count = mMapping + mMappedSize - 4;
            qToLittleEndian<qint32>(qFromLittleEndian<qint32>(count) + 1, count);
        }
        if (!held)
            unlock();
        if (same) {
            mCreated = true;
            mCreateLines.end();
            return true;
        }
        detach();
        closeFile();
    }
    IPC_REPEATED_LOG(mCreateLines, "Could not open SharedFile");
    return false;
}

bool KTXSharedFileServer::openFile(bool existed)
{
    const QByteArray path = mPath.toUtf8();
    // Never through a symlink, never blocking on something that is not a
    // file; made for the user alone.
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (!existed)
        flags |= O_CREAT;
    mFd = ::open(path.constData(), flags, 0600);
    if (mFd < 0) {
        if (existed)
            IPC_REPEATED_LOG(mCreateLines, "Could not open SharedFile: %s", std::strerror(errno));
        else
            IPC_REPEATED_LOG(mCreateLines, "Could not create SharedFile: %s", std::strerror(errno));
        return false;
    }
    struct stat info;
    if (::fstat(mFd, &info) != 0 || !isOwnRegularFile(info)) {
        closeFile();
        IPC_REPEATED_LOG(mCreateLines, "Could not open SharedFile: %s is not a regular file of the user",
                         path.constData());
        return false;
    }
    ::fcntl(mFd, F_SETFL, ::fcntl(mFd, F_GETFL) & ~O_NONBLOCK);
    return true;
}

void KTXSharedFileServer::closeFile()
{
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
    mLocked = false;
}

bool KTXSharedFileServer::attach()
{
    if (mMapping)
        return true;
    if (mFd < 0) {
        KTXLOG("Unable to open or create SharedFile");
        return false;
    }
    struct stat info;
    if (::fstat(mFd, &info) != 0 || info.st_size < 4) {
        KTXLOG("Could not map SharedFile");
        return false;
    }
    void* mapping = ::mmap(nullptr, size_t(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
    if (mapping == MAP_FAILED) {
        KTXLOG("Could not map SharedFile");
        return false;
    }
    mMapping = static_cast<uchar*>(mapping);
    mMappedSize = info.st_size;
    return true;
}

uchar* KTXSharedFileServer::data()
{
    if (!mMapping)
        KTXLOG("Asked for data while not attached");
    return mMapping;
}

void KTXSharedFileServer::detach()
{
    if (!mMapping) {
        KTXLOG("Asked to detach SharedFile while not attached");
        return;
    }
    ::msync(mMapping, size_t(mMappedSize), MS_ASYNC);
    ::munmap(mMapping, size_t(mMappedSize));
    mMapping = nullptr;
    mMappedSize = 0;
}

bool KTXSharedFileServer::lock(int maxWaitMs)
{
    if (!mMapping) {
        KTXLOG("Asked to lock SharedFile while not attached");
        return false;
    }
    // Tried without blocking, in short steps up to the deadline: a blocking
    // flock cannot be given a time limit, nor be cut short.
    QElapsedTimer waited;
    waited.start();
    useconds_t pause = 50;
    for (;;) {
        if (::flock(mFd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            KTXLOG("Could not acquire SharedFile due to %s", std::strerror(errno));
            return false;
        }
        if (maxWaitMs <= 0)
            return false;
        if (mLockWaitsCut) {
            KTXLOG("Could not acquire SharedFile due to %s", "another user holding the lock while waits are cut");
            return false;
        }
        if (waited.elapsed() >= maxWaitMs) {
            KTXLOG("Could not acquire SharedFile due to another user holding the lock for more than %d ms", maxWaitMs);
            return false;
        }
        ::usleep(pause);
        pause = std::min<useconds_t>(pause * 2, 2000);
    }
    mLocked = true;
    if (!ensureFullSize()) {
        unlock();
        return false;
    }
    return true;
}

bool KTXSharedFileServer::peek(qint64 offset, void* to, qint64 size) const
{
    if (mFd < 0 || offset < 0 || size < 0)
        return false;
    qint64 done = 0;
    while (done < size) {
        const ssize_t got = ::pread(mFd, static_cast<char*>(to) + done, size_t(size - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

bool KTXSharedFileServer::ensureFullSize()
{
    if (!mMapping)
        return false;
    struct stat info;
    if (::fstat(mFd, &info) != 0) {
        KTXLOG("Could not check the size of SharedFile: %s", std::strerror(errno));
        return false;
    }
    if (info.st_size >= mMappedSize)
        return true;
    if (::ftruncate(mFd, mMappedSize) != 0) {
        KTXLOG("Could not resize SharedFile: %s", std::strerror(errno));
        return false;
    }
    // Written once the file has its size again: a reader of the log may
    // take the file as whole from this line on.
    KTXLOG("SharedFile was shortened to %lld bytes, grown back to %lld", static_cast<long long>(info.st_size),
           static_cast<long long>(mMappedSize));
    return true;
}

int KTXSharedFileServer::watch(int inotifyFd, quint32 events) const
{
    if (mFd < 0) {
        errno = EBADF;
        return -1;
    }
    // Through the descriptor's own link, which names the open file even
    // when another one took its place at the path.
    const std::string own = "/proc/self/fd/" + std::to_string(mFd);
    return ::inotify_add_watch(inotifyFd, own.c_str(), events);
}

bool KTXSharedFileServer::unlock()
{
    if (!mMapping) {
        KTXLOG("Asked to unlock while not attached");
        return false;
    }
    if (::flock(mFd, LOCK_UN) != 0) {
        KTXLOG("Could not release SharedFile due to %s", std::strerror(errno));
        return false;
    }
    mLocked = false;
    return true;
}

qint32 KTXSharedFileServer::userCount() const
{
    return mMapping ? qFromLittleEndian<qint32>(mMapping + mMappedSize - 4) : -1;
}

qint32 KTXSharedFileServer::peekUserCount() const
{
    uchar count[4];
    if (!mMapping || !peek(mMappedSize - 4, count, sizeof count))
        return -1;
    return qFromLittleEndian<qint32>(count);
}

bool KTXSharedFileServer::close()
{
    KTXLOG("Close SharedFile");
    const bool counted = mCreated;
    mCreated = false;
    if (!mMapping && mFd >= 0)
        attach();
    if (mMapping) {
        // Only an object that counted itself takes itself off the count, and
        // only under the lock: without it count and file stay.
        if (counted) {
            const bool held = mLocked;
            if (held || lock()) {
                uchar* countAt = mMapping + mMappedSize - 4;
                const qint32 count = qFromLittleEndian<qint32>(countAt) - 1;
                qToLittleEndian<qint32>(count, countAt);
                KTXLOG("Access count: %d", int(count));
                // Removed under the lock, so that a user opening it meanwhile
                // sees the file gone and makes a new one; only the file this
                // object has open, not one that took its place.
                if (count <= 0 && isStillAtPath())
                    ::unlink(mPath.toUtf8().constData());
                if (!held)
                    unlock();
            } else {
                KTXLOG("Could not leave SharedFile: the user count and the file stay");
            }
        }
        detach();
    }
    // Closing the descriptor also gives back a lock still held.
    closeFile();
    return true;
}

bool KTXSharedFileServer::isStillAtPath() const
{
    struct stat own;
    struct stat atPath;
    return mFd >= 0 && ::fstat(mFd, &own) == 0 && ::lstat(mPath.toUtf8().constData(), &atPath) == 0 &&
           own.st_ino == atPath.st_ino && own.st_dev == atPath.st_dev;
}
