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
// thread while that thread does not run. Two objects on the same file (in
// one process or in two) exclude each other through lock().
#pragma once

#include <QString>
#include <QtGlobal>

class KTXSharedFileServer
{
public:
    // Builds the folders and the path and tries create(dataSize); the object
    // is usable when that fails (create is retried by later callers). With
    // keepFile the destructor leaves the file for the other users.
    KTXSharedFileServer(bool keepFile, const QString& key, qint64 dataSize);
    ~KTXSharedFileServer();

    KTXSharedFileServer(const KTXSharedFileServer&) = delete;
    KTXSharedFileServer& operator=(const KTXSharedFileServer&) = delete;

    // Opens or creates the file at dataSize + 4 bytes (a longer file is used
    // as it is), maps it and counts this object as a user. True at once when
    // already created.
    bool create(qint64 dataSize);
    // Maps the open file when it is not mapped yet.
    bool attach();
    // The start of the mapping (the data area); null, logged, when detached.
    uchar* data();
    // Flushes and unmaps.
    void detach();
    // Takes the lock (blocking) / gives it back.
    bool lock();
    bool unlock();
    // Leaves the mailbox: the count goes down by one and the file is removed
    // when it reaches 0; a held lock is given back. Always true.
    bool close();

    bool isCreated() const { return mCreated; }
    bool isLocked() const { return mLocked; }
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

private:
    bool openFile(bool existed);
    void closeFile();
    // The lock around the user count, also when the caller holds it already.
    bool lockForCount();
    void unlockForCount(bool taken);

    bool mCreated = false;
    bool mLocked = false;
    QString mKey;
    QString mPath;
    qint64 mFullSize = 0;
    int mFd = -1;
    uchar* mMapping = nullptr;
    qint64 mMappedSize = 0;
    bool mKeepFile = false;
};
