// The common part of the two shared-memory command channels: the one to the
// OBS plugin (IPC_Thread) and the one between two instances of the program
// (IPC_TessalyPad_Thread). A channel owns one mailbox (KTXSharedFileServer)
// whose data area holds one command record, the slot: a 56-byte header and
// the payload. A party writes a record addressed to another party when the
// slot is free; the addressee handles it and frees the slot.
//
// Threads: the channel object lives on the thread that made it (the GUI
// thread). Its poll thread hands records addressed to the program to
// handleCmd, with the mailbox locked; handlers pass their results on only
// by queued signals and invocations. Callers on any thread queue outgoing
// commands with sendCmdToList (the subclass's mutex guards the list, and
// the poll never holds it while it waits for the file lock); while the
// poll thread does not run, a command is written into the slot at once.
// start, stop and destruction belong to the owner's thread; a subclass
// stops the channel in its destructor, before its own part is gone.
//
// The mailbox's lock on the owner's thread: a channel made with
// LockAtConstruction::TryOnly takes it there only when it is free at once,
// and leaves what it could not do then (counting itself in, the free record
// in a new file) to its poll thread; start never takes it, and stop cuts
// short a wait of the poll thread for it. Such a channel waits for the lock
// on the owner's thread only to count itself out as it is destroyed, and
// to write a command at once while its poll thread does not run.
//
// Looks and pace: a running channel is looked at by the process's one poll
// clock (IPC_PollClock), on the clock's thread: a read of the slot's header
// through the file, without the lock and without waking the poll thread.
// Only a look that finds something to do (a record for the program, one
// that outlived its time to live, a free slot with a command queued, a
// mailbox still to be made) wakes the poll thread, which looks again under
// the lock; a header read half-way through another party's write can only
// bring one such locked look too many, or the record one look later. The
// base interval is the one asked for by start while the far party is there
// to answer quickly (peerIsActive, asked at every look), else
// kIdleIntervalMs at least. While idle a channel acts only on one base tick
// in up to ten (the shared divisor), and the clock visits it only on those:
// every kIdleIntervalMs at the slowest while someone else uses its mailbox,
// at once again when a command has been written. A channel with nobody
// else at its mailbox (no other user counted in the file, no file event
// lately, see IPC_PollClock), a free slot and nothing queued rests: it is
// looked at every kRestIntervalMs, shorter than a record's time to live,
// so that a record whose writer raised no event is still taken in time.
// Two idle channels are thus looked at together, once a second, in one
// wake-up of the clock's thread.
#pragma once

#include "bridges/ipc/IPC_RepeatedLines.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

class IPC_PollClock;
class KTXSharedFileServer;
class QDataStream;
class QThread;

// The parties of a channel.
typedef qint32 ShmID;
enum : ShmID
{
    kShmIdObsPlugin = 0,   // the OBS Studio plugin
    kShmIdApplication = 1, // the program, every instance of it
    kShmIdNobody = 2,      // nobody: the slot is free
    kShmIdStart = 3,       // a later start of the program, for its answer (IPC_TessalyPad_Thread.h)
};

// One command record. In the slot: the header below, little-endian, then
// size bytes of payload (written with QDataStream, Qt 5.9 format).
struct IPC_CMD
{
    ShmID recId = kShmIdNobody;       // offset 0 (4 bytes of padding follow)
    qint64 size = 0;                  // offset 8: payload length
    ShmID sender = kShmIdApplication; // offset 16 (4 bytes of padding follow)
    quint64 senderThread = 0;         // offset 24: informational only
    qint64 created = 0;               // offset 32: ms since 1970-01-01 UTC
    quint64 expiredMs = 1500;         // offset 40: time to live in ms
    quint64 cmdId = 0;                // offset 48: 0 is the free record
    QByteArray payload;

    static constexpr int kHeaderSize = 56;
    // The header as it lies in the slot.
    void writeHeader(uchar* to) const;
    // A record with the header read from the slot (no payload).
    static IPC_CMD readHeader(const uchar* from);
    // Whether the record's time to live has passed at now (ms since the
    // epoch). A creation time after now counts as passed.
    bool isExpired(qint64 now) const;
    // Whether a slot holding this header may be written at now: the free
    // record, any record without a command, whoever it is addressed to, or
    // one whose time to live has passed.
    bool leavesSlotWritable(qint64 now) const { return recId == kShmIdNobody || cmdId == 0 || isExpired(now); }
};

class IPC_Thread_Base : public QObject
{
    Q_OBJECT

public:
    // The data area of both channels' mailboxes.
    static constexpr qint64 kDataSize = 100000;
    // The most a payload can hold behind the header.
    static constexpr qint64 kMaxPayload = kDataSize - IPC_CMD::kHeaderSize;
    // The slowest pace of a channel that someone else uses: its base
    // interval while the far party is not there, and the longest time
    // between two acting polls.
    static constexpr int kIdleIntervalMs = 250;
    // The pace of a channel at rest (see above): nobody else at its mailbox.
    static constexpr int kRestIntervalMs = 1000;
    // The base interval of a channel that was never started.
    static constexpr int kInitialIntervalMs = 25;

    // How a channel takes the mailbox's lock while it is made.
    enum class LockAtConstruction
    {
        // Waits for it (as KTXSharedFileServer::lock does): the channel is
        // counted in when the constructor returns, unless the lock was held
        // for too long. For a channel whose poll thread never runs (a later
        // start's), or whose readiness others wait for.
        Wait,
        // Only when it is free at once; otherwise the mailbox is made on the
        // poll thread by its first poll (or by sendCmd while the poll thread
        // does not run). For a channel made on the GUI thread whose far party
        // may hold the lock for long (the OBS plugin).
        TryOnly,
    };

    // Makes the mailbox "key" (kept for the other users when keepFile is
    // set) and the poll thread "threadName".
    IPC_Thread_Base(const QString& key, const QString& threadName, bool keepFile, QObject* parent = nullptr,
                    LockAtConstruction lockAtConstruction = LockAtConstruction::Wait);
    // Stops the poll thread and waits for it, closes the mailbox (counted
    // out under the lock, waited for as KTXSharedFileServer::close does) and
    // frees the commands still queued.
    ~IPC_Thread_Base() override;

    // Polls every intervalMs from now on (while the far party is there, see
    // above), without waiting for a poll in progress: the poll thread is
    // started (priority inherited) unless it runs, and the clock looks at
    // the channel at the new pace.
    virtual void start(int intervalMs);
    // The same, under the name the main window uses.
    void StartPolling(int intervalMs) { start(intervalMs); }
    // Takes the channel off the clock, ends the poll thread and waits for it.
    // A wait of the poll thread for the mailbox's lock ends at once (what it
    // waited for is not done): stop never waits for another party's lock.
    virtual void stop();

    // A record from this program, stamped now by the calling thread.
    static IPC_CMD makeIpcCmd(ShmID recId, const QByteArray& payload, quint64 cmdId, quint64 expiredMs = 1500);
    // Queues the command for the poll thread (true); while that does not
    // run, the command is written into the slot at once, as sendCmd does,
    // and the answer is whether it was written.
    bool sendCmdToList(ShmID recId, const QByteArray& payload, quint64 cmdId, quint64 expiredMs = 1500);
    // Queues a ready record, whether or not the poll thread runs. The first
    // record of an empty list makes the running poll thread poll at once,
    // instead of on the next look.
    void sendCmdToList(const IPC_CMD& cmd);
    // The longest sendCmd waits for a free slot: a record lives 1500 ms
    // unless its writer gave it another life.
    static constexpr int kSlotWaitMs = 2000;
    // Writes the record into the slot once the slot is free (the free
    // record, or a record that outlived its time to live), never over a
    // record that another party has not taken yet: it waits for that at
    // most maxWaitMs, without holding the lock meanwhile. The record is
    // stamped when it is written, so its life begins in the slot. A channel
    // that holds the lock already looks at the slot once. A mailbox not
    // made yet is made first (while the poll thread does not run). False
    // when the record was not written: no mailbox, no room for it, or the
    // slot was not freed in time.
    bool sendCmd(const IPC_CMD& cmd, int maxWaitMs = kSlotWaitMs);
    // Waits until the slot is free or the record in it has outlived its time
    // to live, at most maxWaitMs. True when the slot can be written.
    bool waitForFreeSlot(int maxWaitMs);

    // The interval of the latest start (-1 before the first) and how often
    // start was called.
    int PollInterval() const { return mInterval; }
    // The base interval now (see the pace above); before the first start
    // the interval a channel is made with.
    int TimerInterval() const { return mInterval < 0 ? kInitialIntervalMs : timerIntervalFor(mInterval, mPeerActive); }
    int StartCount() const { return mStartCount; }
    bool IsThreadRunning() const;
    // How many commands wait in the outgoing list.
    int QueuedCount();

public slots:
    // One base tick, on the calling thread, for a channel that the clock
    // does not visit: a poll (look and work) when the tick acts.
    void onBkTimerTimeout();

protected:
    // A record addressed to the program, on the poll thread with the mailbox
    // locked; the stream reads a copy of the payload. cmdId is the record's
    // command number, or -1 when that is wider than an int (header.cmdId has
    // it whole). Handlers free the slot with sendFreeCmd when done (or put
    // their answer in its place with writeRecord).
    virtual void handleCmd(const IPC_CMD& header, int cmdId, QDataStream& stream) = 0;
    virtual void lockCmdList() = 0;
    virtual void unlockCmdList() = 0;
    // Whether the far party is there to answer, so that the channel may be
    // looked at at the interval asked for. Asked at every look once the
    // mailbox is made, on the clock's thread (or the thread that ticks):
    // it may read the mailbox through the file only. False here.
    virtual bool peerIsActive() { return false; }
    // Whether another user is counted in the mailbox file (any party, any
    // process): the channel does not rest then. Read through the file.
    bool othersUseMailbox() const;

    // Writes the free record into the slot: the record that was in it is
    // taken (or dropped).
    bool sendFreeCmd();
    // A look and what it calls for, under the lock where needed.
    void poll();
    // Writes the free record into a slot of nothing but zero bytes (a file
    // just made), under the lock, waited for at most lockWaitMs. False when
    // the lock was not had (the slot may still be blank).
    bool freeBlankSlot(int lockWaitMs);
    KTXSharedFileServer* sharedFile() const { return mSharedFile; }
    // Writes the record into the slot whatever the slot holds, under the
    // lock unless this channel holds it already.
    bool writeRecord(const IPC_CMD& cmd);

private:
    friend struct IPC_Thread_BaseTesting;
    friend class IPC_PollClock;

    // What a look at the slot calls for.
    enum class SlotWork
    {
        None, // a live record for the other party
        Idle, // a free slot and nothing queued
        Poll, // something to do under the lock (or a mailbox to make)
    };

    KTXSharedFileServer* mSharedFile = nullptr;
    // Lives on the poll thread: the polls that a look asks for run there.
    QObject* mWorker = nullptr;
    QThread* mThread = nullptr;
    QList<IPC_CMD*> mCmdList;
    int timerIntervalFor(int requested, bool peerActive) const;
    // The whole-number divisor for the base interval: 1 to what keeps the
    // acting interval within kIdleIntervalMs.
    int divisorFor(int baseIntervalMs) const;

    // The clock's side (IPC_PollClock), on its thread. The time until the
    // next visit, and the base ticks that visit covers; mayRest tells
    // whether the clock watches the mailbox file and saw no event lately.
    int clockIntervalMs(int* ticks, bool mayRest) const;
    // Adds the clock's watch on the mailbox file once it is made: the watch
    // descriptor, or -1.
    int watchMailbox(int inotifyFd, quint32 events) const;
    // One visit: the ticks, the far party, a look; a poll on the poll
    // thread when the look calls for one.
    void clockVisit(int ticks);
    // Asks the poll thread for one poll, unless one is asked for already.
    void requestPoll();
    // Asks peerIsActive (once the mailbox is made) and keeps the answer.
    void notePeer();
    // The slot's header read through the file, without the lock.
    SlotWork lookAtSlot();

    // The pieces of poll, in its order.
    // Closes a mailbox file that is no longer the one at its path (someone
    // removed it, or its folder, and may have made another): nobody would
    // reach this process through it. ensureMailboxCreated then makes (or
    // opens) the file at the path again.
    void leaveLostMailbox();
    // Makes the mailbox on the first poll when the constructor could not
    // (counted in, the free record in a new file), waiting for the lock;
    // false when it cannot be made (then tried again on every poll, its
    // lines written once and counted).
    bool ensureMailboxCreated();
    // A record addressed to the program, with the mailbox locked: handed to
    // handleCmd, or dropped (and the slot freed) when expired or oversized.
    void takeRecordForProgram(const uchar* data, qint64 area);
    // Frees the slot of a record nobody took within its time to live.
    void dropExpiredRecord(const uchar* data);
    // Writes the first queued command into the free slot; whether it did.
    bool writeFirstQueuedCommand(const uchar* data);
    // The shared divisor: back to 1 after a write, else a little slower for
    // each of the idle acting polls that the look stands for (a look at
    // rest stands for all those of its interval).
    void paceNextPolls(bool wrote, int idlePolls = 1);

    std::atomic<int> mInterval{-1};
    // What peerIsActive last said.
    std::atomic<bool> mPeerActive{false};
    // The last look found nobody else at the mailbox, a free slot and
    // nothing queued: the channel may rest.
    std::atomic<bool> mRestful{false};
    int mStartCount = 0;
    // The mailbox is made, mapped and counted, and a new file's slot is
    // free: from then on its descriptor and mapping stay until it closes,
    // and other threads may look.
    std::atomic<bool> mMailboxReady{false};
    // A poll asked of the poll thread that has not begun yet.
    std::atomic<bool> mPollRequested{false};
    // Whether the clock visits this channel (owner's thread).
    bool mOnClock = false;
    // Commands in the outgoing list (read without the list's mutex).
    std::atomic<int> mQueued{0};
    // This channel's own base ticks; each channel counts its own against
    // the shared divisor, so that two channels ticking in turn both act
    // once in every divisor ticks of their own.
    std::atomic<int> mPollCounter{-1};
    // Looks on acting ticks.
    std::atomic<int> mActingPolls{0};
    // The poll's lines of a mailbox that cannot be made (poll thread, or
    // the owner's thread while that does not run).
    IPC_RepeatedLines mPollLines;

    // Shared by the channels of the process: 1.0 while commands flow, rising
    // by 0.02 with each idle acting poll up to 10.0.
    static std::atomic<double> sPollDivisor;
    // kRestIntervalMs (the tests set another).
    static std::atomic<int> sRestIntervalMs;
};
