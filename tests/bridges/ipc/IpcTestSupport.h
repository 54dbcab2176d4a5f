// Shared pieces of the channel tests: a private runtime folder per test, a
// peer that reads and writes the slot as another process would, another
// process's hold on the mailbox's lock, and a probe channel that records
// what it handles.
#pragma once

#include "bridges/ipc/IPC_Thread_Base.h"
#include "bridges/ipc/KTXSharedFileServer.h"
#include "support/TestSupport.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Each test gets a runtime folder of its own.
class RuntimeFolderTest : public ::testing::Test
{
protected:
    RuntimeFolderTest() : mRuntimeEnv("XDG_RUNTIME_DIR", mRuntime.path().toUtf8().constData()) {}

    QString mailboxPath(const QString& key) const { return mRuntime.path() + "/Korvain/TessalyPad/" + key; }

    QTemporaryDir mRuntime;
    ScopedEnv mRuntimeEnv;
};

// Takes the lock of the mailbox file at path as another process does,
// through a file description of its own, waiting for it; with create set
// the file is made (mode 0600) when missing. The descriptor, which holds
// the lock until it is closed; -1 when the file cannot be opened or locked.
inline int holdMailboxLock(const QString& path, bool create = false)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The other end of a mailbox: another user of the file, which never removes
// it, writing and reading the slot under the lock.
class SlotPeer
{
public:
    explicit SlotPeer(const QString& key) : mFile(true, key, IPC_Thread_Base::kDataSize) {}

    void write(const IPC_CMD& record, qint64 sizeField)
    {
        ASSERT_TRUE(mFile.lock());
        IPC_CMD header = record;
        header.size = sizeField;
        header.writeHeader(mFile.data());
        if (!record.payload.isEmpty())
            std::memcpy(mFile.data() + IPC_CMD::kHeaderSize, record.payload.constData(), size_t(record.payload.size()));
        mFile.unlock();
    }
    void write(const IPC_CMD& record) { write(record, record.payload.size()); }

    IPC_CMD read()
    {
        EXPECT_TRUE(mFile.lock());
        IPC_CMD record = IPC_CMD::readHeader(mFile.data());
        if (record.size > 0 && record.size <= IPC_Thread_Base::kMaxPayload)
            record.payload =
                QByteArray(reinterpret_cast<const char*>(mFile.data() + IPC_CMD::kHeaderSize), int(record.size));
        mFile.unlock();
        return record;
    }

    // A record as a foreign writer makes it.
    static IPC_CMD record(ShmID recId, quint64 cmdId, const QByteArray& payload = QByteArray(), qint64 ageMs = 0,
                          quint64 expiredMs = 1500)
    {
        IPC_CMD made = IPC_Thread_Base::makeIpcCmd(recId, payload, cmdId, expiredMs);
        made.created -= ageMs;
        return made;
    }

    KTXSharedFileServer& file() { return mFile; }

private:
    KTXSharedFileServer mFile;
};

// A channel that records the commands it is handed and frees the slot.
class ProbeChannel : public IPC_Thread_Base
{
public:
    explicit ProbeChannel(const QString& key, bool keepFile = false,
                          LockAtConstruction lockAtConstruction = LockAtConstruction::Wait)
        : IPC_Thread_Base(key, QStringLiteral("Probe Thread"), keepFile, nullptr, lockAtConstruction)
    {
    }
    ~ProbeChannel() override { stop(); }

    struct Handled
    {
        quint64 cmdId;
        QByteArray payload;
        QString thread;
    };
    std::vector<Handled> handled()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mHandled;
    }

protected:
    void handleCmd(const IPC_CMD& header, int cmdId, QDataStream&) override
    {
        {
            std::lock_guard<std::mutex> hold(mMutex);
            mHandled.push_back({quint64(cmdId), header.payload, QThread::currentThread()->objectName()});
        }
        sendFreeCmd();
    }
    void lockCmdList() override { mListMutex.lock(); }
    void unlockCmdList() override { mListMutex.unlock(); }

private:
    QMutex mListMutex;
    std::mutex mMutex;
    std::vector<Handled> mHandled;
};
