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
// the user's lock file (InstanceLockFile at userLockPath()). A process of
// the user's that takes the connection but does not answer in time (stopped,
// frozen, overloaded) is never taken for a stranger: it is reported as a
// running instance that does not answer. A holder that is ending
// (noteEnding) answers nothing: a later start then waits for the name to be
// free. Abstract names belong to the network namespace: a start in another
// one (a sandbox, a container) does not meet the holder.
//
// Not thread-safe; the program takes its lock once, on the GUI thread,
// before the main window exists.
#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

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
    // Unavailable (also once an ending holder let go).
    //
    // HeldElsewhere comes with the running instance's runtime folder in
    // holderRuntimeFolder() and its process in holderPid(). A holder that
    // answers nothing (it is ending) is waited for, at most 30 s, until the
    // name is free. Blocked comes with a short reason in error when given:
    // the name is held by another user's process (the reason names its user
    // id), or by one that does not listen or take the connection within the
    // holder's answer time (10 s), or that has been ending for 30 s.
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

    // From now on later starts get no answer: this instance is ending, and
    // they wait for the name to be free rather than hand anything over.
    void noteEnding() { mEnding = true; }

    // Lets the lock go (the name is free again once this returns); nothing
    // when not held.
    void release();

private:
    void answerLaterStarts();

    int mFd = -1;
    std::atomic<bool> mEnding{false};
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

// What the holder of a user's lock file wrote into it for later starts:
// the runtime folder it runs with and its process id (each on a line of its
// own), then "ready" once its mailbox is made, and "ending" once it takes no
// more requests. Empty while the holder has written nothing (yet).
struct LockFileWord
{
    std::string runtimeFolder;
    pid_t pid = 0;
    bool ready = false;
    bool ending = false;

    bool said() const { return pid > 0; }
};

// What the lock file at path says now, read without its lock (by a start
// that waits for the holder); empty when it says nothing or cannot be read.
// For a path that userLockFile() gave this process: what the running
// instance says in any of the user's lock files (see InstanceLockFile).
LockFileWord readLockFileWord(const std::string& path);

// The user's lock file: an exclusive flock on a file that only the user
// reaches (mode 0600 in folders of mode 0700), found from the user id and
// the machine alone, as the InstanceLock's name is (userLockFile()), so
// that every start of the user on this machine meets the same lock whatever
// its environment says. The program holds it beside its InstanceLock, so
// that of two starts of the user one runs whatever another account does to
// the InstanceLock's name; when another account holds that name (Blocked),
// this lock alone keeps one instance per user. The holder writes its word
// (LockFileWord) into the file, for the starts that cannot ask the name,
// and clears it when it lets go. Whoever takes the lock clears the last
// holder's word, so that a word is only ever read from the process that
// holds the lock. The kernel lets go of the lock however its holder ends;
// the file is never deleted (a start that deleted it could lock a new file
// at the same path while the holder still holds the old one).
//
// The word is written in place, over the last one, and the file is never
// emptied: a file that held a word keeps its storage, so that a full file
// system never leaves the holder without its word. A reader finds a word
// that is being written saying nothing, never a mix of two words.
//
// For the path that userLockFile() gave: the lock of the user on this
// machine is taken as a whole (see userLockFile()): a private folder's lock
// and that file, or, where no folder can be locked, every lock file the
// user can have on this machine; the word goes into each file held. Not
// thread-safe.
class InstanceLockFile
{
public:
    InstanceLockFile() = default;
    ~InstanceLockFile();
    InstanceLockFile(const InstanceLockFile&) = delete;
    InstanceLockFile& operator=(const InstanceLockFile&) = delete;

    // Takes the lock on the file at path without waiting; the file is made
    // with mode 0600 when missing (its folder must exist) and opened
    // close-on-exec and without following a link; an existing file must be
    // a regular file of the user's. Held (now or from before: runtimeFolder,
    // when not empty, and this process's id are then written into the file
    // in place of what it held), HeldElsewhere (another process holds it:
    // an instance of the user's runs, and holder() says what its word says
    // of it) or Unavailable, with a short reason in error when given.
    InstanceLock::Result acquire(const std::string& path, std::string* error = nullptr,
                                 const std::string& runtimeFolder = std::string());

    bool held() const { return !mFiles.empty() || mFolder >= 0; }

    // What the holder wrote, after acquire() found the lock held elsewhere.
    const LockFileWord& holder() const { return mHolder; }
    const std::string& holderRuntimeFolder() const { return mHolder.runtimeFolder; }
    pid_t holderPid() const { return mHolder.pid; }
    bool holderReady() const { return mHolder.ready; }

    // The holder notes in its file that it is ready (the program: its
    // mailbox is made), so that a later start tells an instance that is
    // still starting from one whose mailbox it cannot reach, and that it is
    // ending (it takes no more requests), so that a later start waits for
    // it to let go. Nothing when not held.
    void noteReady();
    void noteEnding();

    // Clears the holder's word and lets the lock go; nothing when not held.
    void release();

private:
    void note(const char* line);

    // The files held, each with whether the holder's word is in it.
    struct HeldFile
    {
        int fd;
        bool word;
    };
    std::vector<HeldFile> mFiles;
    // The home folder, held.
    int mFolder = -1;
    std::string mPath;
    LockFileWord mHolder;
};

// Where the user's lock file lies, as userLockFile() decides it.
struct UserLockFile
{
    // Empty when no folder can hold it.
    std::string path;
    // Why the file does not lie in the home folder's cache (empty when it
    // does): the reason, and the folder used instead.
    std::string passedOver;
};

// The user's lock file, "<instanceLockName()>-<machineIdentity()>.lock": a
// home may be shared by several machines (NFS, where an flock reaches the
// server), each with its keypad and its instance, so the file is one per
// user and machine. It lies in ".cache/tessalypad" of the home folder that
// the password database gives the user id (the two folders are made private
// to the user when missing), whatever HOME or the XDG variables say. When
// that cannot hold it (the cache folder is read-only, another account's or
// a link into another account's folder, or the file cannot be made there),
// it lies in userMachineFolder(): "tessalypad" in /run/user/<uid> when that
// is a folder of the user's, else /tmp/tessalypad-<uid>; passedOver says so.
//
// Where a file lies may change between two starts (/run/user/<uid> comes
// with a session, a cache becomes writable again) and another account can
// make /tmp/tessalypad-<uid> first, so the lock of the user on this machine
// is not that file alone: InstanceLockFile takes first an flock on a folder
// that no other account can make, open or put in its place: the home
// folder itself (the one the password database names), or, where
// others may read that, the lock files' folder in its cache, whichever is a
// folder of the user's that no one else may open (a read-only one locks as
// well; a folder's flock stays on the machine, on NFS too); then the file.
// Where no folder can be locked, it takes every lock file the user can
// have (in the cache, in /run/user/<uid>, in /tmp), in that order. A start
// meets a running instance at whichever of them it holds, and reads its
// word from any of the files that someone holds. When a folder can be
// locked and no file can be had, the path is the one the file has in the
// cache (passedOver says why there is none): the folder's lock alone keeps
// a second instance away, and no start learns from a file where the
// instance runs.
//
// For the test suites only: with TESSALYPAD_TEST_INSTANCE_KEY naming a
// folder of the user's, the file lies in that folder instead, and is the
// lock alone. An empty path, with a reason in error when given, when
// nothing can hold the lock.
UserLockFile userLockFile(std::string* error = nullptr);
// Its path alone.
std::string userLockPath(std::string* error = nullptr);

// The machine's identity for the lock file's name: /etc/machine-id (or
// /var/lib/dbus/machine-id), else the host name; only letters, digits, '.',
// '_' and '-' are kept.
std::string machineIdentity();

// Whether a lock of this process keeps other instances away: an
// InstanceLock of the program's name (instanceLockName()), or the user's
// lock file (a path userLockFile() gave this process). Then nothing the program keeps in its runtime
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
