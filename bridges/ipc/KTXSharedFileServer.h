// A mailbox shared between processes of the same user: a file of fixed size
// in the per-user runtime folder ("Korvain/TessalyPad/<key>"), mapped into
// every process that uses it, locked with flock(2) and ending in a 4-byte
// user count (little-endian) that decides who removes the file. The data
// area in front of the count is the channels' business (IPC_Thread_Base.h).
//
// Only the user can reach it: the folders are 0700, the file 0600, and a
// path that is not a regular file of the user's is refused.
//
// One object per process and mailbox, owned by its channel. It has no lock
// of its own: the channel uses it from its poll thread, or from the owner's
// thread while that thread does not run (CutLockWaits excepted, which any
// thread may call). Two objects on the same file (in one process or in two)
// exclude each other through lock().
//
// The other party is a program of its own (the OBS plugin, or a second
// instance of this program) and is trusted with nothing: lock() gives up
// after kLockWaitMs (or a shorter wait asked for, or at once while waits are
// cut), so that a party that holds the lock for good cannot stall the poll
// thread or the shutdown that waits for it, and a file that the other party
// shortened is grown back before it is read (a mapping past the end of its
// file faults). The file is removed only by the user that takes the count
// to 0, under the lock: Linux would remove a file that another process
// still maps.
#pragma once

#include "bridges/ipc/IPC_RepeatedLines.h"

#include <QString>
#include <QtGlobal>

#include <atomic>

class KTXSharedFileServer
{
public:
    // The longest lock() waits for another user to give the lock back.
    static constexpr int kLockWaitMs = 1000;

    // Tries create(dataSize, lockWaitMs), which builds the folders and the
    // path; the object is usable when that fails (create is retried by later
    // callers, and makes the folders again where they are missing). keepFile
    // is the flag of a user that must not take the file away from the
    // others; since the file only ever goes with its last user here, it
    // changes nothing (it is kept for the callers that pass it).
    KTXSharedFileServer(bool keepFile, const QString& key, qint64 dataSize, int lockWaitMs = kLockWaitMs);
    ~KTXSharedFileServer();

    KTXSharedFileServer(const KTXSharedFileServer&) = delete;
    KTXSharedFileServer& operator=(const KTXSharedFileServer&) = delete;

    // Makes the folders where they are missing (someone may have removed
    // them), then opens or creates the file at dataSize + 4 bytes (a longer
    // file is used
    // as it is), maps it and counts this object as a user, under the lock
    // (waited for at most lockWaitMs, see lock). True at once when already
    // created. A failure that the next try meets again is logged once and
    // then counted (IPC_RepeatedLines), until a try succeeds. Without the
    // lock the file is closed again, uncounted, and a later create opens
    // it anew.
    bool create(qint64 dataSize, int lockWaitMs = kLockWaitMs);
    // Maps the open file when it is not mapped yet.
    bool attach();
    // The start of the mapping (the data area); null, logged, when detached.
    uchar* data();
    // Flushes and unmaps.
    void detach();
    // Takes the lock, waiting at most maxWaitMs for another user (false,
    // logged, after that; 0 takes it only when it is free at once, and says
    // nothing when it is not), and grows a shortened file back / gives the
    // lock back.
    bool lock(int maxWaitMs = kLockWaitMs);
    bool unlock();
    // While cut, lock() takes the lock only when it is free at once, and a
    // wait in progress on another thread ends within a few milliseconds
    // (false, logged): a channel ending its poll thread cuts the waits, so
    // that it never waits for another user's lock through that thread.
    void CutLockWaits(bool cut) { mLockWaitsCut = cut; }
    // Reads bytes of the file without the mapping and without the lock (a
    // look at the slot that must not fault whatever another user did to
    // the file). False when the file does not hold them.
    bool peek(qint64 offset, void* to, qint64 size) const;
    // Grows the file back to the mapped size when another user shortened
    // it. False when it cannot be grown (the mapping must not be read then).
    bool ensureFullSize();
    // Adds a watch for these events (inotify(7)) on the file this object
    // has open, not on whatever lies at the path now: the watch descriptor,
    // or -1 (errno set) when it is not open or cannot be watched.
    int watch(int inotifyFd, quint32 events) const;
    // Leaves the mailbox: when this object counted itself, the count goes
    // down by one under the lock and the file is removed when it reaches 0;
    // without the lock count and file stay as they are. A held lock is given
    // back. Always true.
    bool close();

    bool isCreated() const { return mCreated; }
    bool isLocked() const { return mLocked; }
    bool keepsFile() const { return mKeepFile; }
    bool isAttached() const { return mMapping != nullptr; }
    // The data size plus 4.
    qint64 size() const { return mFullSize; }
    // The size of the mapped data area (the mapping less the count); 0 when
    // detached.
    qint64 dataAreaSize() const { return mMapping ? mMappedSize - 4 : 0; }
    QString key() const { return mKey; }
    QString path() const { return mPath; }
    // The user count in the file; -1 when detached.
    qint32 userCount() const;
    // The same, read from the file rather than the mapping (safe whatever
    // another user did to the file, and without the lock); -1 when detached
    // or the file no longer holds it.
    qint32 peekUserCount() const;
    // Whether the open file is the one at the path, not removed or replaced
    // by someone else (a cleaner of the runtime folder): a mailbox that is no
    // longer at its path reaches nobody, and is to be closed and made again.
    bool isStillAtPath() const;

private:
    // The program's folders in the runtime folder, made (again) where they
    // are missing, and the file's path in them; false when they cannot be
    // had (logged once, then counted, with create's lines).
    bool makeFolders();
    bool openFile(bool existed);
    void closeFile();

    bool mCreated = false;
    bool mLocked = false;
    QString mKey;
    QString mPath;
    qint64 mFullSize = 0;
    int mFd = -1;
    uchar* mMapping = nullptr;
    qint64 mMappedSize = 0;
    bool mKeepFile = false;
    std::atomic<bool> mLockWaitsCut{false};
    // The lines of create and its pieces.
    IPC_RepeatedLines mCreateLines;
};
