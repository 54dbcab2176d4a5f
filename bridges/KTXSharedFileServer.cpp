/*
 * Maps a file into memory and counts its users in the last four bytes of the mapping. The
 * constructor builds the path and calls create, which opens the file, grows it if needed, maps it
 * and then adds one to the count under flock. Locking and access to the data need the mapping, so
 * both fail after detach. close takes the object off the count, unmaps and closes the descriptor,
 * and the destructor runs it before its own cleanup of the path.
 */
#include "bridges/KTXSharedFileServer.h"

#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/orv/OrvFile.h"

#include <QDebug>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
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
    // mkdir reports EEXIST when another process makes the folder between the stat and this call,
    // so that counts as success.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// A regular file of the user's: the only kind of file the mailbox uses.
bool isOwnRegularFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

} // namespace

KTXSharedFileServer::KTXSharedFileServer(bool keepFile, const QString& key, qint64 dataSize)
    : mKey(key), mKeepFile(keepFile)
{
    const std::string base = OrvFile_GetApplicationDataFolder(true);
    if (base.empty()) {
        KTXLOG("Could not create shared file folder %s", base.c_str());
    } else {
        std::string folder = base;
        if (!ensureFolder(folder))
            KTXLOG("Could not create shared file folder %s", folder.c_str());
        // Built one level at a time because mkdir does not make missing parents. A failure is only
        // logged here and shows up again when the file cannot be opened.
        for (const char* part : {"Korvain", "TessalyPad"}) {
            folder += "/";
            folder += part;
            if (!ensureFolder(folder))
                KTXLOG("Could not create shared file folder %s", folder.c_str());
        }
        mPath = QString::fromStdString(folder + "/") + key;
    }
    KTXLOG("mapfile location %s", mPath.toUtf8().constData());
    create(dataSize);
}

KTXSharedFileServer::~KTXSharedFileServer()
{
    close();
    if (!mKeepFile && !mPath.isEmpty()) {
        // Only a file of the mailbox kind is removed; whatever else lies at
        // the path is not ours.
        const QByteArray path = mPath.toUtf8();
        struct stat info;
        if (::lstat(path.constData(), &info) == 0 && isOwnRegularFile(info))
            ::unlink(path.constData());
    }
}

bool KTXSharedFileServer::create(qint64 dataSize)
{
    if (mCreated)
        return true;
    // The four extra bytes hold the user count: a data size of 1024 gives 1028 bytes, with the
    // count at offset 1024.
    mFullSize = dataSize + 4;
    if (mPath.isEmpty()) {
        KTXLOG("Could not create SharedFile");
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
            KTXLOG("Could not set the permissions for SharedFile via platform methods");
        if (::fstat(mFd, &info) != 0) {
            closeFile();
            KTXLOG("Could not open SharedFile");
            return false;
        }
        // ftruncate fills new bytes with zeros, so the count of a fresh file starts at 0. A longer
        // file is not shortened, because processes that mapped it would lose pages they still use.
        if (info.st_size < mFullSize) {
            if (info.st_size != 0)
                KTXLOG("Opened SHF size is smaller than needed, resized to %lld", static_cast<long long>(mFullSize));
            if (::ftruncate(mFd, mFullSize) != 0) {
                closeFile();
                KTXLOG("Could not resize SharedFile");
                return false;
            }
        }
        if (!attach())
            return false;

        const bool taken = lockForCount();
        struct stat atPath;
        // This comparison has to follow the lock: close unlinks under the same lock, so a file
        // that still matches cannot be removed by close before the count goes up. Device and inode
        // are both compared because inode numbers are unique only within one file system.
        const bool same = ::fstat(mFd, &info) == 0 && ::lstat(path.constData(), &atPath) == 0 &&
                          info.st_ino == atPath.st_ino && info.st_dev == atPath.st_dev;
        if (same) {
            // Found from the mapped size, not from mFullSize: a 2052-byte file opened with a data
            // size of 1024 keeps its count at offset 2048, where its other users look for it.
            uchar* count = mMapping + mMappedSize - 4;
            qToLittleEndian<qint32>(qFromLittleEndian<qint32>(count) + 1, count);
        }
        unlockForCount(taken);
        if (same) {
            mCreated = true;
            return true;
        }
        // attach returns at once while a mapping exists, so the old one must go before the next
        // attempt can map the new file.
        detach();
        closeFile();
    }
    KTXLOG("Could not open SharedFile");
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
            KTXLOG("Could not open SharedFile: %s", std::strerror(errno));
        else
            KTXLOG("Could not create SharedFile: %s", std::strerror(errno));
        return false;
    }
    struct stat info;
    // Checked on the descriptor, not the path, so the answer concerns the file just opened even if
    // the path changes meanwhile.
    if (::fstat(mFd, &info) != 0 || !isOwnRegularFile(info)) {
        closeFile();
        KTXLOG("Could not open SharedFile: %s is not a regular file of the user", path.constData());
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
    // With fewer than four bytes the count would lie before the start of the mapping.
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

bool KTXSharedFileServer::lock()
{
    if (!mMapping) {
        KTXLOG("Asked to lock SharedFile while not attached");
        return false;
    }
    int result;
    do {
        // A signal can end the wait with EINTR; only then is the call repeated, and other errors
        // are reported.
        result = ::flock(mFd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        KTXLOG("Could not acquire SharedFile due to %s", std::strerror(errno));
        return false;
    }
    mLocked = true;
    return true;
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

// True only when this call took the lock itself. When the caller already holds it the result is
// false, and unlockForCount then leaves the caller's lock in place instead of releasing it early.
bool KTXSharedFileServer::lockForCount()
{
    return !mLocked && lock();
}

void KTXSharedFileServer::unlockForCount(bool taken)
{
    if (taken)
        unlock();
}

qint32 KTXSharedFileServer::userCount() const
{
    return mMapping ? qFromLittleEndian<qint32>(mMapping + mMappedSize - 4) : -1;
}

bool KTXSharedFileServer::close()
{
    KTXLOG("Close SharedFile");
    // Remembered and cleared first, so a second close, such as the one from the destructor, does
    // not take the object off the count twice.
    const bool counted = mCreated;
    mCreated = false;
    // After a detach the descriptor may still be open; the file is mapped again because the count
    // can only be reached through the mapping.
    if (!mMapping && mFd >= 0)
        attach();
    if (mMapping) {
        // Only an object that counted itself takes itself off the count.
        if (counted) {
            const bool taken = lockForCount();
            uchar* countAt = mMapping + mMappedSize - 4;
            const qint32 count = qFromLittleEndian<qint32>(countAt) - 1;
            qToLittleEndian<qint32>(count, countAt);
            qDebug() << "KTXSharedFileServer::close"
                     << "Access count: " << count;
            // Removed under the lock, so that a user opening it meanwhile
            // sees the file gone and makes a new one.
            if (count <= 0)
                ::unlink(mPath.toUtf8().constData());
            unlockForCount(taken);
        }
        detach();
    }
    // Closing the descriptor also gives back a lock still held.
    closeFile();
    return true;
}
