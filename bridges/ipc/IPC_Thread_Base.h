// The common part of the two shared-memory command channels: the one to the
// OBS plugin (IPC_Thread) and the one between two instances of the program
// (IPC_TessalyPad_Thread). A channel owns one mailbox (KTXSharedFileServer)
// whose data area holds one command record, the slot: a 56-byte header and
// the payload. A party writes a record addressed to another party when the
// slot is free; the addressee handles it and frees the slot.
//
// Threads: the channel object lives on the thread that made it (the GUI
// thread). Its poll thread runs onBkTimerTimeout on a timer and hands records
// addressed to the program to handleCmd, with the mailbox locked; handlers
// pass their results on only by queued signals and invocations. Callers on
// any thread queue outgoing commands with sendCmdToList (the subclass's mutex
// guards the list); while the poll thread does not run, a command is written
// into the slot at once. start, stop and destruction belong to the owner's
// thread. Lock order: the outgoing list, then the mailbox.
//
// Pace: the poll thread's timer runs at the interval asked for by start
// only while the far party is there to answer quickly (peerIsActive, asked
// at every tick); otherwise it ticks every kIdleIntervalMs at most, so that
// an idle program wakes up seldom. Whatever the pace, an idle channel acts
// at least once every kIdleIntervalMs (the shared divisor never stretches
// that), so that a record of the other party is seen long before it
// expires.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

class KTXSharedFileServer;
class QDataStream;
class QThread;
class QTimer;

// The parties of a channel.
typedef qint32 ShmID;
enum : ShmID
{
    kShmIdObsPlugin = 0,   // the OBS Studio plugin
    kShmIdApplication = 1, // the program, every instance of it
    kShmIdNobody = 2,      // nobody: the slot is free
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
};

class IPC_Thread_Base : public QObject
{
    Q_OBJECT

public:
    // The data area of both channels' mailboxes.
    static constexpr qint64 kDataSize = 100000;
    // The most a payload can hold behind the header.
    static constexpr qint64 kMaxPayload = kDataSize - IPC_CMD::kHeaderSize;
    // The slowest pace of a channel: its timer while the far party is not
    // there, and the longest time between two acting polls.
    static constexpr int kIdleIntervalMs = 250;

    // Makes the mailbox "key" (kept for the other users when keepFile is
    // set) and the poll thread "threadName", whose timer polls at the pace
    // that start sets.
    IPC_Thread_Base(const QString& key, const QString& threadName, bool keepFile, QObject* parent = nullptr);
    // Stops the poll thread and waits for it, closes the mailbox and frees
    // the commands still queued.
    ~IPC_Thread_Base() override;

    // Polls every intervalMs from now on (while the far party is there, see
    // above): a different interval is handed to the running poll thread's
    // timer (or set while the thread does not run), without waiting for
    // the thread; then the thread is started (priority inherited) unless it
    // runs.
    virtual void start(int intervalMs);
    // The same, under the name the main window uses.
    void StartPolling(int intervalMs) { start(intervalMs); }
    // Ends the poll thread (its timer stops with it) and waits for it.
    virtual void stop();

    // A record from this program, stamped now by the calling thread.
    static IPC_CMD makeIpcCmd(ShmID recId, const QByteArray& payload, quint64 cmdId, quint64 expiredMs = 1500);
    // Queues the command for the poll thread; while that does not run, the
    // command is written into the slot at once.
    void sendCmdToList(ShmID recId, const QByteArray& payload, quint64 cmdId, quint64 expiredMs = 1500);
    // Queues a ready record, whether or not the poll thread runs. The first
    // record of an empty list makes the running poll thread poll at once,
    // outside its ticks, instead of on its next acting tick.
    void sendCmdToList(const IPC_CMD& cmd);
    // Writes the record into the slot, whatever the slot holds; the mailbox
    // is locked for it unless this channel holds the lock already.
    bool sendCmd(const IPC_CMD& cmd);
    // Waits until the slot is free or the record in it has outlived its time
    // to live, at most maxWaitMs. True when the slot can be written.
    bool waitForFreeSlot(int maxWaitMs);

    // The interval of the latest start (-1 before the first) and how often
    // start was called.
    int PollInterval() const { return mInterval; }
    // The interval the poll timer runs at now (see the pace above).
    int TimerInterval() const { return mTimerInterval; }
    int StartCount() const { return mStartCount; }
    bool IsThreadRunning() const;
    // How many commands wait in the outgoing list.
    int QueuedCount();

public slots:
    // One poll of the slot; runs on the poll thread.
    void onBkTimerTimeout();

protected:
    // A record addressed to the program, on the poll thread with the mailbox
    // locked; the stream reads a copy of the payload. cmdId is the record's
    // command number, or -1 when that is wider than an int (header.cmdId has
    // it whole). Handlers free the slot with sendFreeCmd when done.
    virtual void handleCmd(const IPC_CMD& header, int cmdId, QDataStream& stream) = 0;
    virtual void lockCmdList() = 0;
    virtual void unlockCmdList() = 0;
    // Whether the far party is there to answer, so that the timer may run
    // at the interval asked for. Asked on the poll thread at every tick (on
    // the owner's thread while that thread does not run). False here.
    virtual bool peerIsActive() { return false; }

    // Writes the free record into the slot.
    bool sendFreeCmd();
    // One poll past the divisor: what an acting tick does.
    void poll();
    // Writes the free record into a slot of nothing but zero bytes (a file
    // just made), under the lock.
    void freeBlankSlot();
    KTXSharedFileServer* sharedFile() const { return mSharedFile; }

private:
    friend struct IPC_Thread_BaseTesting;

    KTXSharedFileServer* mSharedFile = nullptr;
    QTimer* mTimer = nullptr;
    QThread* mThread = nullptr;
    QList<IPC_CMD*> mCmdList;
    // Sets the timer's interval from the interval asked for and whether
    // the far party is there; on the thread the timer lives on.
    void applyPace();
    int timerIntervalFor(int requested, bool peerActive) const;

    // The pieces of poll, in its order.
    // Makes the mailbox file on the first poll; false when it cannot be made.
    bool ensureMailboxCreated();
    // A record addressed to the program, with the mailbox locked: handed to
    // handleCmd, or dropped (and the slot freed) when expired or oversized.
    void takeRecordForProgram(const uchar* data, qint64 area);
    // Frees the slot of a record nobody took within its time to live.
    void dropExpiredRecord(const uchar* data);
    // Writes the first queued command into the free slot; whether it did.
    bool writeFirstQueuedCommand(const uchar* data);
    // The shared divisor: back to 1 after a write, else a little slower.
    void paceNextPolls(bool wrote);

    std::atomic<int> mInterval{-1};
    std::atomic<int> mTimerInterval{25};
    // What peerIsActive last said (poll thread, or owner while stopped).
    bool mPeerActive = false;
    int mStartCount = 0;
    // This channel's own poll ticks (poll thread); each channel counts its
    // own against the shared divisor, so that two channels polling in turn
    // both act once in every divisor ticks of their own.
    std::atomic<int> mPollCounter{-1};
    std::atomic<int> mActingPolls{0};

    // Shared by the channels of the process: 1.0 while commands flow, rising
    // by 0.02 with each idle acting poll up to 10.0.
    static std::atomic<double> sPollDivisor;
};
