#include "bridges/ipc/IPC_Thread_Base.h"

#include "bridges/ipc/IPC_PollClock.h"
#include "bridges/ipc/KTXSharedFileServer.h"
#include "foundation/DebugLog.h"

#include <QDataStream>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

ORV_DBG_MODULE("IPC_THREAD")

std::atomic<double> IPC_Thread_Base::sPollDivisor{1.0};
std::atomic<int> IPC_Thread_Base::sRestIntervalMs{IPC_Thread_Base::kRestIntervalMs};

namespace {

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The free record: nobody is addressed, nothing to do.
IPC_CMD freeRecord()
{
    return IPC_Thread_Base::makeIpcCmd(kShmIdNobody, QByteArray(), 0);
}

// A header of nothing but zero bytes: a mailbox file just made.
bool isBlankHeader(const uchar* slot)
{
    for (int i = 0; i < IPC_CMD::kHeaderSize; ++i)
        if (slot[i] != 0)
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// IPC_CMD

void IPC_CMD::writeHeader(uchar* to) const
{
    std::memset(to, 0, kHeaderSize);
    qToLittleEndian<qint32>(recId, to + 0);
    qToLittleEndian<qint64>(size, to + 8);
    qToLittleEndian<qint32>(sender, to + 16);
    qToLittleEndian<quint64>(senderThread, to + 24);
    qToLittleEndian<qint64>(created, to + 32);
    qToLittleEndian<quint64>(expiredMs, to + 40);
    qToLittleEndian<quint64>(cmdId, to + 48);
}

IPC_CMD IPC_CMD::readHeader(const uchar* from)
{
    IPC_CMD record;
    record.recId = qFromLittleEndian<qint32>(from + 0);
    record.size = qFromLittleEndian<qint64>(from + 8);
    record.sender = qFromLittleEndian<qint32>(from + 16);
    record.senderThread = qFromLittleEndian<quint64>(from + 24);
    record.created = qFromLittleEndian<qint64>(from + 32);
    record.expiredMs = qFromLittleEndian<quint64>(from + 40);
    record.cmdId = qFromLittleEndian<quint64>(from + 48);
    return record;
}

bool IPC_CMD::isExpired(qint64 at) const
{
    // Unsigned difference: a creation time after now is a huge age.
    return quint64(at) - quint64(created) >= expiredMs;
}

// ---------------------------------------------------------------------------
// IPC_Thread_Base

namespace {

int lockWaitFor(IPC_Thread_Base::LockAtConstruction lockAtConstruction)
{
    return lockAtConstruction == IPC_Thread_Base::LockAtConstruction::Wait ? KTXSharedFileServer::kLockWaitMs : 0;
}

} // namespace

IPC_Thread_Base::IPC_Thread_Base(const QString& key, const QString& threadName, bool keepFile, QObject* parent,
                                 LockAtConstruction lockAtConstruction)
    : QObject(parent), mSharedFile(new KTXSharedFileServer(keepFile, key, kDataSize, lockWaitFor(lockAtConstruction))),
      mWorker(new QObject), mThread(new QThread)
{
    mThread->setObjectName(threadName);
    mWorker->moveToThread(mThread);
    mMailboxReady = mSharedFile->isCreated() && freeBlankSlot(lockWaitFor(lockAtConstruction));
    if (!mMailboxReady && lockAtConstruction == LockAtConstruction::TryOnly)
        KTXLOG("The mailbox %s is made on its poll thread", key.toUtf8().constData());
}

bool IPC_Thread_Base::freeBlankSlot(int lockWaitMs)
{
    // A new file is all zero: "no command, for the plugin". The plugin
    // writes only into a free slot, so the free record goes in first.
    if (mSharedFile->dataAreaSize() < IPC_CMD::kHeaderSize)
        return true;
    if (!mSharedFile->lock(lockWaitMs))
        return false;
    if (isBlankHeader(mSharedFile->data()))
        sendFreeCmd();
    mSharedFile->unlock();
    return true;
}

IPC_Thread_Base::~IPC_Thread_Base()
{
    stop();
    delete mWorker;
    delete mThread;
    mMailboxReady = false;
    delete mSharedFile;
    qDeleteAll(mCmdList);
    mCmdList.clear();
}

void IPC_Thread_Base::start(int intervalMs)
{
    ++mStartCount;
    const bool changed = intervalMs != mInterval;
    mInterval = intervalMs;
    if (!mThread->isRunning()) {
        // The poll thread does not run: the mailbox is this thread's. A poll
        // asked for before a stop may still wait for the thread: one more
        // is harmless, none would be for good.
        notePeer();
        mPollRequested = false;
        mThread->start(QThread::InheritPriority);
    }
    if (!mOnClock) {
        mOnClock = true;
        IPC_PollClock::instance().add(this);
    } else if (changed) {
        IPC_PollClock::instance().reschedule(this);
    }
}

int IPC_Thread_Base::timerIntervalFor(int requested, bool peerActive) const
{
    const int interval = std::max(0, requested);
    return peerActive ? interval : std::max(interval, kIdleIntervalMs);
}

int IPC_Thread_Base::divisorFor(int baseIntervalMs) const
{
    const int most = std::max(1, kIdleIntervalMs / std::max(1, baseIntervalMs));
    return std::clamp(int(sPollDivisor.load()), 1, most);
}

void IPC_Thread_Base::stop()
{
    // Off the clock first: a visit in progress ends before the thread does.
    if (mOnClock) {
        IPC_PollClock::instance().remove(this);
        mOnClock = false;
    }
    // A poll that waits for the lock (up to kLockWaitMs, more than once in
    // one poll) gives up: the thread ends without waiting for another
    // party. Once it has ended, lock waits are whole again (the count-out
    // at destruction, a command written at once).
    mSharedFile->CutLockWaits(true);
    mThread->quit();
    mThread->wait();
    mSharedFile->CutLockWaits(false);
}

bool IPC_Thread_Base::IsThreadRunning() const
{
    return mThread->isRunning();
}

int IPC_Thread_Base::QueuedCount()
{
    lockCmdList();
    const int count = mCmdList.size();
    unlockCmdList();
    return count;
}

IPC_CMD IPC_Thread_Base::makeIpcCmd(ShmID recId, const QByteArray& payload, quint64 cmdId, quint64 expiredMs)
{
    IPC_CMD record;
    record.recId = recId;
    record.size = payload.size();
    record.sender = kShmIdApplication;
    record.senderThread = quint64(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    record.created = now();
    record.expiredMs = expiredMs;
    record.cmdId = cmdId;
    record.payload = payload;
    return record;
}

bool IPC_Thread_Base::sendCmdToList(ShmID recId, const QByteArray& payload, quint64 cmdId, quint64 expiredMs)
{
    const IPC_CMD record = makeIpcCmd(recId, payload, cmdId, expiredMs);
    if (!mThread->isRunning())
        return sendCmd(record);
    sendCmdToList(record);
    return true;
}

void IPC_Thread_Base::sendCmdToList(const IPC_CMD& cmd)
{
    lockCmdList();
    const bool first = mCmdList.isEmpty();
    mCmdList.append(new IPC_CMD(cmd));
    mQueued = mCmdList.size();
    unlockCmdList();
    // The first command of a quiet list does not wait for the next look (up
    // to kIdleIntervalMs away while idle): the poll thread polls at once,
    // outside the tick count, and writes it if the slot is free.
    if (first && mThread->isRunning())
        requestPoll();
}

bool IPC_Thread_Base::sendCmd(const IPC_CMD& cmd, int maxWaitMs)
{
    if (!mMailboxReady && !mThread->isRunning() && !ensureMailboxCreated())
        return false;
    if (!mSharedFile->attach() || mSharedFile->dataAreaSize() < IPC_CMD::kHeaderSize)
        return false;
    if (qint64(cmd.payload.size()) > mSharedFile->dataAreaSize() - IPC_CMD::kHeaderSize) {
        KTXLOG("Error: command %llu of %d bytes does not fit the slot", static_cast<unsigned long long>(cmd.cmdId),
               int(cmd.payload.size()));
        return false;
    }
    const bool held = mSharedFile->isLocked();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (!held && !mSharedFile->lock()) {
            KTXLOG("sendCmd not locked");
            return false;
        }
        // Looked at and written under one lock: nobody writes in between.
        const bool writable = IPC_CMD::readHeader(mSharedFile->data()).leavesSlotWritable(now());
        bool written = false;
        if (writable) {
            IPC_CMD record = cmd;
            record.created = now();
            written = writeRecord(record);
        }
        if (!held)
            mSharedFile->unlock();
        if (writable)
            return written;
        if (held || waited.elapsed() >= maxWaitMs) {
            KTXLOG("Command %llu not written: the slot holds a request that was not taken yet",
                   static_cast<unsigned long long>(cmd.cmdId));
            return false;
        }
        QThread::msleep(5);
    }
}

bool IPC_Thread_Base::writeRecord(const IPC_CMD& cmd)
{
    if (!mSharedFile->attach())
        return false;
    const bool held = mSharedFile->isLocked();
    if (!held && !mSharedFile->lock()) {
        KTXLOG("sendCmd not locked");
        return false;
    }
    bool written = false;
    uchar* data = mSharedFile->data();
    const qint64 room = mSharedFile->dataAreaSize() - IPC_CMD::kHeaderSize;
    if (data && qint64(cmd.payload.size()) <= room) {
        IPC_CMD record = cmd;
        record.size = cmd.payload.size();
        record.writeHeader(data);
        if (!cmd.payload.isEmpty())
            std::memcpy(data + IPC_CMD::kHeaderSize, cmd.payload.constData(), size_t(cmd.payload.size()));
        written = true;
    } else if (data) {
        KTXLOG("Error: command %llu of %d bytes does not fit the slot", static_cast<unsigned long long>(cmd.cmdId),
               int(cmd.payload.size()));
    }
    if (!held)
        mSharedFile->unlock();
    return written;
}

bool IPC_Thread_Base::sendFreeCmd()
{
    return writeRecord(freeRecord());
}

bool IPC_Thread_Base::waitForFreeSlot(int maxWaitMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (!mSharedFile->attach() || mSharedFile->dataAreaSize() < IPC_CMD::kHeaderSize)
            return false;
        const bool held = mSharedFile->isLocked();
        if (!held && !mSharedFile->lock())
            return false;
        const IPC_CMD header = IPC_CMD::readHeader(mSharedFile->data());
        if (!held)
            mSharedFile->unlock();
        if (header.leavesSlotWritable(now()))
            return true;
        if (waited.elapsed() >= maxWaitMs)
            return false;
        QThread::msleep(5);
    }
}

void IPC_Thread_Base::notePeer()
{
    mPeerActive = mMailboxReady && peerIsActive();
}

void IPC_Thread_Base::onBkTimerTimeout()
{
    notePeer();
    // Each channel counts its own ticks against the shared divisor, which
    // never stretches the time between two acting polls beyond the idle
    // interval.
    const int tick = ++mPollCounter;
    if (tick % divisorFor(TimerInterval()) != 0)
        return;
    ++mActingPolls;
    poll();
}

int IPC_Thread_Base::clockIntervalMs(int* ticks, bool mayRest) const
{
    const int base = std::max(1, TimerInterval());
    const int divisor = divisorFor(base);
    const int acting = base * divisor;
    *ticks = divisor;
    if (!mayRest || !mRestful || mQueued > 0)
        return acting;
    const int rest = std::max(acting, sRestIntervalMs.load());
    *ticks = std::max(1, rest / base);
    return rest;
}

int IPC_Thread_Base::watchMailbox(int inotifyFd, quint32 events) const
{
    // The descriptor and the mapping stay from then on until the channel
    // has left the clock.
    return mMailboxReady ? mSharedFile->watch(inotifyFd, events) : -1;
}

bool IPC_Thread_Base::othersUseMailbox() const
{
    return mMailboxReady && mSharedFile->peekUserCount() > 1;
}

void IPC_Thread_Base::clockVisit(int ticks)
{
    notePeer();
    mPollCounter += ticks;
    ++mActingPolls;
    const SlotWork work = lookAtSlot();
    mRestful = work == SlotWork::Idle && !mPeerActive && !othersUseMailbox();
    switch (work) {
    case SlotWork::None:
        break;
    case SlotWork::Idle:
        paceNextPolls(false, std::max(1, ticks / divisorFor(std::max(1, TimerInterval()))));
        break;
    case SlotWork::Poll:
        requestPoll();
        break;
    }
}

void IPC_Thread_Base::requestPoll()
{
    if (mPollRequested.exchange(true))
        return;
    QMetaObject::invokeMethod(
        mWorker,
        [this] {
            mPollRequested = false;
            poll();
        },
        Qt::QueuedConnection);
}

IPC_Thread_Base::SlotWork IPC_Thread_Base::lookAtSlot()
{
    if (!mMailboxReady)
        return SlotWork::Poll;
    // Through the file rather than the mapping, which would fault where
    // the other party shortened the file; a file too short to hold the
    // header is grown back by the poll.
    uchar peeked[IPC_CMD::kHeaderSize];
    if (!mSharedFile->peek(0, peeked, IPC_CMD::kHeaderSize))
        return SlotWork::Poll;
    // Removed or replaced by someone else: the poll makes it again.
    if (!mSharedFile->isStillAtPath())
        return SlotWork::Poll;
    const IPC_CMD header = IPC_CMD::readHeader(peeked);
    const qint64 at = now();
    if (header.recId == kShmIdApplication && header.cmdId != 0)
        return SlotWork::Poll;
    if (header.cmdId != 0 && header.isExpired(at))
        return SlotWork::Poll;
    if (!header.leavesSlotWritable(at))
        return SlotWork::None;
    return mQueued > 0 ? SlotWork::Poll : SlotWork::Idle;
}

// The pieces of a poll log under the name of the poll itself.
#define POLLLOG(...) dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "IPC_Thread_Base::poll", __VA_ARGS__)

void IPC_Thread_Base::poll()
{
    if (mMailboxReady && !mSharedFile->isStillAtPath())
        leaveLostMailbox();
    if (!ensureMailboxCreated())
        return;
    uchar* data = mSharedFile->data();
    const qint64 area = mSharedFile->dataAreaSize();
    if (!data || area < IPC_CMD::kHeaderSize)
        return;

    // A look without the lock, through the file rather than the mapping,
    // which would fault where the other party shortened the file. A file
    // shorter than the mapping is grown back before anything else.
    uchar peeked[IPC_CMD::kHeaderSize];
    if (!mSharedFile->ensureFullSize() || !mSharedFile->peek(0, peeked, IPC_CMD::kHeaderSize))
        return;
    const IPC_CMD header = IPC_CMD::readHeader(peeked);

    // A record for the program (one without a command is a free slot).
    if (header.recId == kShmIdApplication && header.cmdId != 0 && mSharedFile->lock()) {
        takeRecordForProgram(data, area);
        mSharedFile->unlock();
        return;
    }
    if (header.cmdId != 0 && header.isExpired(now())) {
        dropExpiredRecord(data);
    } else if (header.leavesSlotWritable(now())) {
        const bool wrote = writeFirstQueuedCommand(data);
        paceNextPolls(wrote);
        if (wrote)
            mRestful = false;
    }
    // Commands flow, or wait: the clock looks again at the fast pace (a
    // channel that is not on the clock is not rescheduled).
    if (!mRestful || mQueued > 0)
        IPC_PollClock::instance().reschedule(this);
}

void IPC_Thread_Base::leaveLostMailbox()
{
    POLLLOG("The mailbox %s is no longer the file at its path (removed or replaced by someone else): it is made "
            "again",
            mSharedFile->path().toUtf8().constData());
    // No look of the clock reaches the file from here on, until the new
    // one is ready.
    IPC_PollClock::instance().forgetMailbox(this);
    mSharedFile->close();
}

bool IPC_Thread_Base::ensureMailboxCreated()
{
    if (mMailboxReady)
        return true;
    if (!mSharedFile->create(kDataSize)) {
        // Tried on every poll: written once, then counted.
        mPollLines.write("IPC_Thread_Base::poll", "Error: Could not create SharedFile.");
        return false;
    }
    // Counted in: a lock not had for the free record (logged) is tried
    // again on the next poll.
    if (!freeBlankSlot(KTXSharedFileServer::kLockWaitMs))
        return false;
    mPollLines.end();
    mMailboxReady = true;
    return true;
}

void IPC_Thread_Base::takeRecordForProgram(const uchar* data, qint64 area)
{
    IPC_CMD header = IPC_CMD::readHeader(data);
    if (header.recId != kShmIdApplication) {
        POLLLOG("Error: Shared Memory ID mismatch");
        return;
    }
    if (header.cmdId == 0) {
        // Freed meanwhile: the next poll finds it free.
        return;
    }
    if (header.size < 0 || header.size > area - IPC_CMD::kHeaderSize) {
        // No room in the slot for such a record: whatever wrote it is
        // not to be trusted with the rest either.
        POLLLOG("Error: bad record size %lld from ID %d, dropped", static_cast<long long>(header.size),
                int(header.sender));
        sendFreeCmd();
    } else if (!header.isExpired(now())) {
        header.payload = QByteArray(reinterpret_cast<const char*>(data + IPC_CMD::kHeaderSize), int(header.size));
        QDataStream stream(header.payload);
        stream.setVersion(QDataStream::Qt_5_9);
        // A number wider than an int is no command of ours; cut to 32
        // bits it could pass for one.
        const int cmdId = header.cmdId <= quint64(std::numeric_limits<int>::max()) ? int(header.cmdId) : -1;
        handleCmd(header, cmdId, stream);
    } else {
        POLLLOG("skip expired cmd, form id %d", int(header.sender));
        sendFreeCmd();
    }
}

void IPC_Thread_Base::dropExpiredRecord(const uchar* data)
{
    if (!mSharedFile->lock())
        return;
    const IPC_CMD current = IPC_CMD::readHeader(data);
    if (current.cmdId != 0 && current.isExpired(now())) {
        POLLLOG("Warning: Skipping expired command from ID %d", int(current.sender));
        sendFreeCmd();
    }
    mSharedFile->unlock();
}

bool IPC_Thread_Base::writeFirstQueuedCommand(const uchar* data)
{
    // The list's mutex is held only to copy the first command and to take it
    // off, never while the file lock is waited for (up to kLockWaitMs while
    // another party holds it): callers on the GUI thread queue theirs
    // meanwhile. Only the poll takes commands off the list, so the first
    // one stays first until then.
    lockCmdList();
    const IPC_CMD* first = mCmdList.isEmpty() ? nullptr : mCmdList.first();
    const IPC_CMD record = first ? *first : IPC_CMD();
    unlockCmdList();
    if (!first || !mSharedFile->lock())
        return false;
    // Looked at again under the lock: the other party may have written
    // meanwhile.
    const bool wrote = IPC_CMD::readHeader(data).leavesSlotWritable(now()) && writeRecord(record);
    mSharedFile->unlock();
    if (wrote) {
        lockCmdList();
        if (!mCmdList.isEmpty() && mCmdList.first() == first)
            delete mCmdList.takeFirst();
        mQueued = mCmdList.size();
        unlockCmdList();
    }
    return wrote;
}

void IPC_Thread_Base::paceNextPolls(bool wrote, int idlePolls)
{
    if (wrote) {
        sPollDivisor.store(1.0);
    } else {
        double divisorNow = sPollDivisor.load();
        while (!sPollDivisor.compare_exchange_weak(divisorNow, std::min(10.0, divisorNow + 0.02 * idlePolls))) {
        }
    }
}
