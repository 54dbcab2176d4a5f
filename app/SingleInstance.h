// One instance of the program per user and machine, and a start's part in
// it: the start takes the instance lock (the name, platform/InstanceLock.h,
// and the user's lock file beside it) and runs as the instance, or hands its
// request to the running instance and ends with what that instance answered
// (bridges/ipc/IPC_TessalyPad_Thread.h), or, with "--quit", asks it to quit
// and ends once it let go of its lock.
//
// The story of a start, as KTXSingleInstance tells it: attemptRegistration
// takes the locks or finds the running instance (waiting through the moment
// in which an ending instance lets go of them, or a new one has taken them
// and not said where it runs yet); run hands the start's requests over, one
// at a time, each answered by name; a request that an ending instance left
// unanswered is taken back, and the start waits for its registration
// (waitForRegistration: the ending instance lets go) and runs itself. The
// waits watch the running instance (its process, its lock file, its name)
// and wake on their events where the system gives one.
//
// GUI thread only (before and after the event loop).
#pragma once

#include "platform/InstanceLock.h"

#include <QtGlobal>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class IPC_TessalyPad_Thread;
struct IPC_CMD;

// The exit code of a start that cannot have the instance lock (no runtime
// folder can be used and no instance of the user's runs, or neither the
// lock's name nor the user's lock file can be had, or the user's running
// instance does not answer): without it nothing tells whether another
// instance runs, and two instances would both act on every key press, so
// the start ends, after one message box that names the folder or the lock
// and the reason ("--quit" says it on standard error instead).
constexpr int kNoInstanceLockExitCode = 3;

// How long a start waits for the mailbox of a running instance that is
// still starting (it makes its mailbox with its main window, after its own
// wait for a name that another account may hold).
constexpr int kMailboxWaitMs = 60000;

// How long a start waits for a running instance that is ending (it has
// stopped taking requests: it closes its keypad and saves) to let go of
// its lock, and "--quit" for the instance that took its request.
constexpr int kLetGoWaitMs = 30000;

// How long a start waits for the running instance to take a request it
// wrote while that instance lives on and holds its lock (its mailbox is
// looked at seldom while it is idle, and seldom on a loaded machine); the
// request's life in the mailbox is longer (IPC_TessalyPad_Thread), so that
// the start takes it back itself.
constexpr int kAnswerWaitMs = 30000;

// How many times a start looks at the lock again after a running instance
// ended without taking its request.
constexpr int kRegistrationRounds = 5;

// Decides the runtime folder of the run (platform::userRuntimeBaseFolder:
// XDG_RUNTIME_DIR when it can serve, else the private fallback) and keeps
// it for the whole run (platform::keepRuntimeBaseFolder), before anything
// asks for it, without changing the process's environment. Nothing is kept
// when no folder can be had. Returns why XDG_RUNTIME_DIR was passed over and
// what replaced it, for the log; empty when it serves.
std::string AdoptRuntimeFolder();

// The instance lock of this start, as the last look found it.
enum class InstanceLockState
{
    Held,          // this process holds it: no other instance runs
    HeldElsewhere, // another instance runs
    Unreachable,   // another instance runs, in a runtime folder this start cannot reach
    Unavailable,   // it cannot be had: whether another instance runs is unknown
};

struct InstanceLockCheck
{
    InstanceLockState state = InstanceLockState::Unavailable;
    // Unavailable, Unreachable: why, naming the folder or the lock.
    std::string problem;
    // Unavailable: because no runtime folder could be had.
    bool noFolder = false;
    // Held: what the user is told of the lock, on standard error and in the
    // log (the lock file is not in the home folder's cache, it cannot be had
    // at all, or another account holds the name).
    std::vector<std::string> notes;
    // HeldElsewhere, Unreachable, and Unavailable for an instance that does
    // not answer: the running instance's process as this start sees it (0
    // when unknown).
    pid_t holder = 0;
    // HeldElsewhere: the running instance is still starting (its lock file
    // does not say it is ready): its mailbox may come later.
    bool starting = false;
};

// What keeps a start without the instance lock (Unavailable) from running,
// for the log: no folder for it, or the lock cannot be had, and why.
std::string NoInstanceLockText(const InstanceLockCheck& lock);

class KTXSingleInstance
{
public:
    // The arguments of the start: argument 1 names the profile file that a
    // start hands over.
    KTXSingleInstance(int argc, char* argv[]);
    // Lets go of the locks this start holds.
    ~KTXSingleInstance();
    KTXSingleInstance(const KTXSingleInstance&) = delete;
    KTXSingleInstance& operator=(const KTXSingleInstance&) = delete;

    // Whether another instance of the program runs for this user on this
    // machine. The first call adopts the runtime folder of the run
    // (AdoptRuntimeFolder) and takes the user's lock file
    // (platform::userLockFile()), then, unless that file says that another
    // instance runs, the instance lock's name, which no environment variable
    // moves; this process keeps both until letGo. While another process of
    // the user's holds either, the answer is HeldElsewhere: this process
    // keeps the running instance's runtime folder as its own
    // (platform::keepRuntimeBaseFolder), so that the hand-over and "--quit"
    // reach that instance's mailbox. Of two starts at the same moment
    // exactly one gets the lock. A lock file that an ending instance holds,
    // or one whose new holder has not said where it runs yet, is waited for
    // (at most kLetGoWaitMs, and 10 s) rather than taken for another file
    // system. The lock is taken only with a runtime folder in which the
    // program's folder "Korvain/TessalyPad" can be had.
    //
    // When another account's process (or one that takes no connection)
    // holds the name, the user's lock file alone decides; one instance then
    // still runs per user and machine. A process of the user's that holds
    // the name but does not answer is the user's own instance, stopped or
    // frozen: Unavailable, with that as the problem, never a second
    // instance. A running instance that names a runtime folder which is not
    // a folder of the user's holding its mailbox here, even through the
    // instance's own view of the file system (/proc/<pid>/root: it runs in
    // another mount namespace), is Unreachable, and nothing is made in that
    // folder. Unavailable, with the reason, when no runtime folder can be
    // had and no instance of the user's answers, or when neither lock can
    // be had.
    const InstanceLockCheck& attemptRegistration();
    const InstanceLockCheck& check() const { return mCheck; }
    // attemptRegistration's note about the runtime folder, for the log.
    const std::string& runtimeNote() const { return mRuntimeNote; }

    // Hands this start's requests to the running instance while another one
    // runs: show the window, then import the file that argument 1 names,
    // each written once the mailbox's slot is free and each answered. The
    // exit code of a start that ends: 0 once every request was answered; 1
    // when one was not taken while the instance lives on and holds its lock
    // (kAnswerWaitMs), was taken without an answer, or the instance cannot
    // be reached. Nothing when this start is to run: it holds the lock
    // (check() is Held: from the start, or once the running instance ended
    // without taking a request, which it then took back), or cannot have it
    // (Unavailable). The hand-over needs no application object, and so no
    // display.
    std::optional<int> run();
    // Whether run() found the lock free only after the running instance
    // ended.
    bool registeredLater() const { return mRegisteredLater; }

    // "--quit": asks the running instance to quit and answers the exit
    // code: 0 once it took the request and let go of its lock, or once it
    // ended without taking it (it was ending already), or when none runs; 1
    // when the request was not taken, the lock not let go within
    // kLetGoWaitMs, or the instance cannot be reached;
    // kNoInstanceLockExitCode when the lock cannot be had.
    int quitTheRunningInstance();

    // The instance's side. noteReady: its mailbox is made, so later starts
    // hand over at once instead of waiting for it. noteEnding: it takes no
    // more requests, so later starts wait for it to let go. letGo: lets go
    // of both locks, once its keypad is closed and its settings saved, so
    // that a start right after it runs while it shuts down.
    void noteReady();
    void noteEnding();
    void letGo();

private:
    struct LocksFound;
    enum class Delivery;
    class HolderWatch;

    LocksFound takeLocks(bool askName);
    InstanceLockCheck lookAtLocks();
    InstanceLockCheck runningElsewhere(const LocksFound& found);
    InstanceLockCheck runningHere(const LocksFound& found);
    // Waits until the running instance that is still starting has made its
    // mailbox; false, with the reason, when it did not come (ended says
    // whether that instance ended or is ending meanwhile).
    bool waitForMailbox(std::string* problem, bool* ended);
    // Waits until the running instance has let go of its lock (it is
    // ending, or ended), at most kLetGoWaitMs, and looks at the lock again.
    void waitForRegistration();
    // One round of the hand-over: the exit code, or nothing when the start
    // looks at the lock again.
    std::optional<int> handOver();
    // One request, written once the slot is free and waited for while the
    // running instance holds its lock.
    Delivery deliver(IPC_TessalyPad_Thread& channel, HolderWatch& watch, const IPC_CMD& request);
    // Waits until the running instance has let go of its lock (it may still
    // be shutting down), at most maxWaitMs; whether it did.
    bool waitForLetGo(int maxWaitMs);

    int mArgc;
    char** mArgv;
    platform::InstanceLock mName;
    platform::InstanceLockFile mFile;
    bool mAdopted = false;
    std::string mRuntimeNote;
    // The runtime folder this start adopted, before it took the running
    // instance's.
    std::string mOwnFolder;
    // The user's lock file, and what the running instance wrote into it
    // (nothing when it was found through its name alone).
    std::string mLockFile;
    platform::LockFileWord mHolderWord;
    InstanceLockCheck mCheck;
    bool mRegisteredLater = false;
};
