// One instance of the program per user and machine: a start takes the
// instance lock (the name, platform/InstanceLock.h, and the user's lock file
// beside it) and runs as the instance, or finds the running instance and
// where it runs, for the hand-over (app/HandOver.h). attemptRegistration
// takes the locks or finds the running instance, waiting through the moment
// in which an ending instance lets go of them, or a new one has taken them
// and not said where it runs yet; the waits watch the running instance
// (platform/InstanceWatch.h) and wake on its events where the system gives
// one.
//
// GUI thread only (before and after the event loop).
#pragma once

#include "platform/InstanceLock.h"

#include <string>
#include <sys/types.h>
#include <vector>

// The exit code of a start that cannot have the instance lock (no runtime
// folder can be used and no instance of the user's runs, or neither the
// lock's name nor the user's lock file can be had, or the user's running
// instance does not answer): without it nothing tells whether another
// instance runs, and two instances would both act on every key press, so
// the start ends, after one message box that names the folder or the lock
// and the reason ("--quit" says it on standard error instead).
constexpr int kNoInstanceLockExitCode = 3;

// How long a start waits for a running instance that is ending (it has
// stopped taking requests: it closes its keypad and saves) to let go of
// its lock, and "--quit" for the instance that took its request.
constexpr int kLetGoWaitMs = 30000;

// Decides the runtime folder of the run (platform::userRuntimeBaseFolder:
// XDG_RUNTIME_DIR when it can serve, else the private fallback) and keeps
// it for the whole run (platform::keepRuntimeBaseFolder), before anything
// asks for it, without changing the process's environment. Nothing is kept
// when no folder can be had. Returns why XDG_RUNTIME_DIR was passed over and
// what replaced it, for the log; empty when it serves.
std::string AdoptRuntimeFolder();

// The mailbox between two instances in a runtime folder
// (bridges/ipc/IPC_TessalyPad_Thread.h): the running instance has it from
// the moment its main window exists until its event loop ends.
std::string InstanceMailboxPath(const std::string& runtimeFolder);
// Whether a mailbox of the user's lies at the path (a regular file, not a
// link).
bool IsMailboxOfTheUsers(const std::string& path);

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
    // HeldElsewhere: the runtime folder the running instance runs with, by
    // its own name for it; this start reaches it as
    // platform::userRuntimeBaseFolder() (through the instance's own view of
    // the file system where it runs in another mount namespace).
    std::string runtimeFolder;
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
    KTXSingleInstance() = default;
    // Lets go of the locks this start holds.
    ~KTXSingleInstance();
    KTXSingleInstance(const KTXSingleInstance&) = delete;
    KTXSingleInstance& operator=(const KTXSingleInstance&) = delete;

    // Whether another instance of the program runs for this user on this
    // machine. The first call adopts the runtime folder of the run
    // (AdoptRuntimeFolder) and takes the user's lock file
    // (platform::userLockFile()), then, unless that file says that another
    // instance runs, the instance lock's name, which no environment variable
    // moves; this process keeps both until letGoOfTheLocks. While another
    // process of the user's holds either, the answer is HeldElsewhere: this
    // process keeps the running instance's runtime folder as its own
    // (platform::keepRuntimeBaseFolder), so that the hand-over and "--quit"
    // reach that instance's mailbox. Of two starts at the same moment
    // exactly one gets the lock. A lock file that an ending instance holds,
    // or one whose new holder has not said where it runs yet, is waited for
    // (at most kLetGoWaitMs, and 10 s) rather than taken for another file
    // system. The lock is taken only with a runtime folder in which the
    // program's folder "Korvain/TessalyPad" can be had. A later call looks
    // at the locks again, from this start's own runtime folder.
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

    // The user's lock file, and what the running instance wrote into it
    // (nothing when it was found through its name alone), as the last look
    // found them.
    const std::string& lockFile() const { return mLockFile; }
    const platform::LockFileWord& holderWord() const { return mHolderWord; }

    // The instance's side. noteReady: its mailbox is made, so later starts
    // hand over at once instead of waiting for it. noteEnding: it takes no
    // more requests, so later starts wait for it to let go.
    // letGoOfTheLocks: lets go of both locks, once its keypad is closed and
    // its settings saved, so that a start right after it runs while it
    // shuts down; a start that does not run lets go of them too.
    void noteReady();
    void noteEnding();
    void letGoOfTheLocks();

private:
    struct LocksFound;

    LocksFound takeLocks(bool askName);
    InstanceLockCheck lookAtLocks();
    InstanceLockCheck runningElsewhere(const LocksFound& found);
    InstanceLockCheck runningHere(const LocksFound& found);

    platform::InstanceLock mName;
    platform::InstanceLockFile mFile;
    bool mAdopted = false;
    std::string mRuntimeNote;
    // The runtime folder this start adopted, before it took the running
    // instance's.
    std::string mOwnFolder;
    std::string mLockFile;
    platform::LockFileWord mHolderWord;
    InstanceLockCheck mCheck;
};
