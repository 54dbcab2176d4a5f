// The channel between two instances of the program, over the mailbox
// "TESSALYPADINTERNALSHM": a later start asks the running instance to bring
// its window to the front (11), to import a profile file (13, the path as a
// QString) or to quit (16).
//
// Each request is taken once, and its writer knows it. A later start's
// request (MakeRequest) is addressed to the program (1) and sent by a start
// (3), and carries an identity of its own in the record's sender-thread
// field. The running instance takes it on its poll thread and writes its
// answer in its place: the same command number and identity, addressed to
// the start (3), which the running instance never takes as a request of its
// own. The start reads its answer and frees the slot (LookForAnswer); a
// slot that turns free tells it nothing. An instance that took a quit, or
// that began to quit by any other way (StopTakingRequests), takes no
// further request: it leaves it in the slot, and its writer takes it back
// (LookForAnswer with withdraw) when it sees that instance end or let go of
// its instance lock, so that nothing acts on it later, and looks at the
// lock again. Requests of the older form, written by the slots
// showWindow, importProfile and quitSession (sender 1, 1500 ms of life),
// are taken likewise and the slot freed, without an answer.
//
// A start's request names the start's process (its id, start time and
// process-id namespace, after the import's path in the payload), and the
// answer names it likewise: a request whose start has ended (killed while
// it waited) is dropped rather than carried out, and a start that waits for
// the slot frees it of a request or an answer whose start has ended
// (FreeSlotOfAnEndedStart), so that neither waits out its life there. A
// start's request lives kRequestLifeMs and an answer kAnswerLifeMs: the
// running instance may look at its mailbox seldom while idle, and a start
// that stops waiting takes its request back itself, so that the life only
// matters for a start whose end cannot be told (one in another process-id
// namespace).
//
// The running instance's channel (GetInstance) is looked at by the poll
// clock that looks at the OBS channel too, in the same wake-up: once a second
// while nobody else uses the mailbox, at once when a start opens the file,
// and every 250 ms while the start is counted in. A request is
// taken on the channel's thread "TY Internal IPC Thread", which hands it to
// the GUI thread: the main window's slots bringWindowToFront and quitSession
// by name (through the main-window interface), the import through the
// importer that the program registers, once the preferences dialog is
// there. A later start makes a short-lived channel with keepFile set whose
// thread never runs. The running instance stops taking requests as it
// begins to quit, carries out the imports it took before, and deletes its
// channel before it lets go of its instance lock, so that it takes no
// request meant for the instance that starts after it.
//
// The object lives on the GUI thread; see IPC_Thread_Base.h for the rest.
#pragma once

#include "bridges/ipc/IPC_Thread_Base.h"

#include <QMutex>
#include <QStringList>

#include <functional>
#include <mutex>

class QTimer;

class IPC_TessalyPad_Thread : public IPC_Thread_Base
{
    Q_OBJECT

public:
    enum : quint64
    {
        kCmdShowWindow = 11,
        kCmdImportProfile = 13,
        kCmdQuitSession = 16,
    };

    // The life of a later start's request and of its answer in the slot.
    static constexpr quint64 kRequestLifeMs = 45000;
    static constexpr quint64 kAnswerLifeMs = 15000;

    // The running instance's channel, created on first use (GUI thread).
    static IPC_TessalyPad_Thread* GetInstance();
    // Deletes it (at shutdown); its destructor stops the poll thread.
    static void DeleteInstance();

    // The profile import of the running instance, which lives above this
    // layer: the program registers it at start-up. It answers false while it
    // cannot import yet (no preferences dialog); the path is then tried
    // again shortly. Null unregisters.
    using ProfileImporter = std::function<bool(const QString& path)>;
    static void SetProfileImporter(ProfileImporter importer);

    explicit IPC_TessalyPad_Thread(bool keepFile = false);
    ~IPC_TessalyPad_Thread() override;

    // Imports that wait for the importer.
    QStringList PendingImports() const { return mPendingImports; }

    // A later start's request: for the program, from a start, with an
    // identity of its own (never 0) and kRequestLifeMs of life; the import
    // carries the path.
    static IPC_CMD MakeRequest(quint64 cmdId, const QString& path = QString());

    // The later start's side, on a channel whose thread never runs. One
    // try: writes the request into the slot, stamped now, when the slot is
    // free (or holds a record that outlived its life), never over another
    // record. False when it was not written (the slot is busy, no mailbox).
    bool WriteRequest(const IPC_CMD& request);

    // The slot's header as it is now, read without the lock; false without
    // a mailbox.
    bool PeekSlot(IPC_CMD* header);
    // When the slot holds a start's request, or the answer to one, whose
    // start has ended (platform::processEnded), frees it under the lock
    // (only while it still holds that record) and says so in the log;
    // whether it did.
    bool FreeSlotOfAnEndedStart();

    enum class RequestState
    {
        Waiting,   // still in the slot, not taken
        Answered,  // taken: its answer was in the slot (now freed)
        Withdrawn, // taken back out of the slot: nobody took it, nobody will
        Gone,      // neither it nor its answer is in the slot: taken without an answer
        NoMailbox, // the mailbox cannot be used
    };
    // What became of a written request. With withdraw, a request still
    // waiting is taken back out of the slot (under the mailbox's lock, only
    // while it is still there): it is then never taken. Waiting also when the
    // mailbox's lock could not be had (another party held it for a second).
    RequestState LookForAnswer(const IPC_CMD& request, bool withdraw);

    // The running instance's side, on the GUI thread as it begins to quit:
    // from now on it takes no request (any thread may then read
    // TakesRequests). FinishTakenRequests then deals with the requests taken
    // before but not carried out yet (their turn on the GUI thread has not
    // come): the imports are carried out now, while the event loop still
    // runs (their writers were told they were taken), as are the imports
    // that wait for the preferences dialog where it exists; showing the
    // window and quitting are left, the instance being at its end.
    void StopTakingRequests();
    void FinishTakenRequests();
    bool TakesRequests();

public slots:
    // Each answers whether the request was written (a channel whose thread
    // runs only queues it: true); see sendCmdToList.
    bool showWindow(ShmID id);
    bool quitSession(ShmID id);
    bool importProfile(ShmID id, QString inPath);
    // GUI thread: imports the path, or keeps it until the importer can.
    void ImportProfileMainThread(QString inPath);

protected:
    void handleCmd(const IPC_CMD& header, int cmdId, QDataStream& stream) override;
    void lockCmdList() override { mCmdListMutex.lock(); }
    void unlockCmdList() override { mCmdListMutex.unlock(); }

private:
    // A request taken on the poll thread, for the GUI thread.
    struct TakenRequest
    {
        int cmdId = 0;
        QString path;
    };

    void retryPendingImports();
    // GUI thread: carries out the requests taken so far, in order.
    void carryOutTakenRequests();
    // The first request taken and not carried out yet, off the list; false
    // when there is none.
    bool takeNextTaken(TakenRequest* request);

    QMutex mCmdListMutex;
    // Guards the taking of requests against StopTakingRequests: once that
    // returns, the poll thread takes none.
    std::mutex mTakeMutex;
    bool mTakesRequests = true;
    QList<TakenRequest> mTaken;
    // The last request left in the slot, logged once.
    quint64 mLeftRequest = 0;
    // GUI thread.
    QStringList mPendingImports;
    QTimer* mImportRetry = nullptr;
};
