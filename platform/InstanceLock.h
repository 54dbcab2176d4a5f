// The lock that keeps one instance of the program per user: a Unix stream
// socket in the abstract namespace whose name holds the user id
// (instanceLockName). No environment variable, home or runtime folder moves
// it, so every start of one user meets the same lock, whatever shell it
// comes from, and two users each have their own. The kernel frees the name
// when its holder ends in any way (kill -9 included), so nothing a crash
// leaves behind keeps a later start from running.
//
// The holder listens on the socket and answers every process of the same
// user that connects with the runtime folder it runs with, so that a later
// start can reach the running instance's mailbox and sockets even where its
// own environment names another folder. A name held by another user's
// process (abstract names have no file mode: any account can bind one
// first), or by one that does not take the connection in time, is refused,
// never answered nor waited for without end: the program then falls back on
// the user's lock file (RuntimeFolderLock at userLockPath()). A process of
// the user's that takes the connection but does not answer in time (stopped,
// frozen, overloaded) is never taken for a stranger: it is reported as a
// running instance that does not answer. Abstract names belong to the
// network namespace: a start in another one (a sandbox, a container) does
// not meet the holder.
//
// Not thread-safe; the program takes its lock once, on the GUI thread,
// before the main window exists.
#pragma once

#include <string>
#include <sys/types.h>
#include <thread>

namespace platform {

class InstanceLock
{
public:
    enum class Result
    {
        Held,          // this object holds the lock (now or from before)
        HeldElsewhere, // another process of the user holds it: another instance runs
        Blocked,       // the name is held by a process that is no instance of the user's
        Stalled,       // a process of the user's holds it but does not answer in time
        Unavailable,   // it cannot be had, and no running instance answered
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of that name (the program's is instanceLockName())
    // without waiting, and from then on tells runtimeFolder to every later
    // start of the user's that asks. The socket is opened close-on-exec, so
    // that programs started from this process never inherit it.
    //
    // With runtimeFolder empty (this start has no folder to run with) the
    // lock is never taken, only looked at: HeldElsewhere when a running
    // instance answers, Blocked when the name's holder is none, else
    // Unavailable.
    //
    // HeldElsewhere comes with the running instance's runtime folder in
    // holderRuntimeFolder() and its process in holderPid(). Blocked comes
    // with a short reason in error when given: the name is held by another
    // user's process (the reason names its user id), or by one that does not
    // listen or take the connection within the holder's answer time (10 s).
    // Stalled, with the holder's process id and a reason: a process of the
    // user's (SO_PEERCRED) took the connection but did not answer within that
    // time (the connection included). Unavailable comes with a short reason
    // too: the socket cannot be made, or (only looking) no instance of the
    // user's runs.
    Result acquire(const std::string& name, const std::string& runtimeFolder, std::string* error = nullptr);

    bool held() const { return mFd >= 0; }

    // The runtime folder the running instance answered with, after
    // acquire() found the lock held elsewhere; empty otherwise.
    const std::string& holderRuntimeFolder() const { return mHolderFolder; }
    // The process that holds the lock, after acquire() found it held
    // elsewhere or stalled, as the kernel names it here (0 when unknown).
    pid_t holderPid() const { return mHolderPid; }

    // Lets the lock go (the name is free again once this returns); nothing
    // when not held.
    void release();

private:
    void answerLaterStarts();

    int mFd = -1;
    int mWakePipe[2] = {-1, -1};
    std::thread mAnswers;
    std::string mName;
    std::string mRuntimeFolder;
    std::string mHolderFolder;
    pid_t mHolderPid = 0;
};

// The name of the program's instance lock: "tessalypad-instance-<uid>".
//
// For the test suites only: TESSALYPAD_TEST_INSTANCE_KEY, when set and not
// empty, makes it "tessalypad-instance-<uid>-test-<hash of the value>", so
// that test programs started at the same time by one user (each suite with
// its own key) keep their instances apart. Nobody sets it by accident; the
// program's users never need it.
std::string instanceLockName();

// The user's lock file: an exclusive flock on a file that only the user
// reaches (mode 0600 in folders of mode 0700), found from the user id
// alone, as the InstanceLock's name is (userLockPath()), so that every start
// of the user meets the same file whatever its environment says. The
// program holds it beside its InstanceLock, so that of two starts of the
// user one runs whatever another account does to the InstanceLock's name;
// when another account holds that name (Blocked), this lock alone keeps one
// instance per user. The holder writes the runtime folder it runs with and
// its process id into the file, for the starts that cannot ask the name.
// The kernel lets go of it however its holder ends; the file is never
// deleted (a start that deleted it could lock a new file at the same path
// while the holder still holds the old one). Not thread-safe. (It carries
// the name it had when it locked a file in the runtime folder.)
class RuntimeFolderLock
{
public:
    RuntimeFolderLock() = default;
    ~RuntimeFolderLock();
    RuntimeFolderLock(const RuntimeFolderLock&) = delete;
    RuntimeFolderLock& operator=(const RuntimeFolderLock&) = delete;

    // Takes the lock on the file at path without waiting; the file is made
    // with mode 0600 when missing (its folder must exist) and opened
    // close-on-exec and without following a link; an existing file must be
    // a regular file of the user's. Held (now or from before: runtimeFolder,
    // when not empty, is then written into the file), HeldElsewhere (another
    // process holds it: an instance of the user's runs, and
    // holderRuntimeFolder() and holderPid() say what the file says of it) or
    // Unavailable, with a short reason in error when given.
    InstanceLock::Result acquire(const std::string& path, std::string* error = nullptr,
                                 const std::string& runtimeFolder = std::string());

    bool held() const { return mFd >= 0; }

    // What the holder wrote, after acquire() found the lock held elsewhere:
    // its runtime folder (empty while it has written nothing yet), its
    // process id (0 then), and whether it noted itself ready.
    const std::string& holderRuntimeFolder() const { return mHolderFolder; }
    pid_t holderPid() const { return mHolderPid; }
    bool holderReady() const { return mHolderReady; }

    // The holder notes in its file that it is ready (the program: its
    // mailbox is made), so that a later start tells an instance that is
    // still starting from one whose mailbox it cannot reach. Nothing when
    // not held.
    void noteReady();

    // Lets the lock go; nothing when not held.
    void release();

private:
    void readHolder(int fd);

    int mFd = -1;
    std::string mPath;
    std::string mHolderFolder;
    pid_t mHolderPid = 0;
    bool mHolderReady = false;
};

// The path of the user's lock file, "<instanceLockName()>.lock" in
// ".cache/tessalypad" of the home folder that the password database gives
// the user id (the two folders are made private to the user when missing),
// whatever HOME or the XDG variables say. For the test suites only: with
// TESSALYPAD_TEST_INSTANCE_KEY naming a folder of the user's, the file lies
// in that folder instead. Empty, with a reason in error when given, when
// the folder cannot be had.
std::string userLockPath(std::string* error = nullptr);

// Whether a lock of this process keeps other instances away: an
// InstanceLock of the program's name (instanceLockName()), or the user's
// lock file (userLockPath()). Then nothing the program keeps in its runtime
// folder belongs to a live process but this one.
bool holdsInstanceLock();

// The program's own folder in the per-user runtime folder,
// "Korvain/TessalyPad" (the mailboxes lie there), made private to the user
// (mode 0700) with its parent on the way. Empty, with a reason in error when
// given, when it cannot be had.
std::string programRuntimeFolder(std::string* error = nullptr);

// The program's own folder for temporary files and folders, "tmp" in
// programRuntimeFolder(), made private to the user like its parents. Empty,
// with a reason in error when given, when it cannot be had.
std::string programTemporaryFolder(std::string* error = nullptr);

} // namespace platform
