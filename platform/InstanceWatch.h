// What one process of the program watches of another: a start waits for the
// running instance (its process, its lock file, its name, its folders) and
// the running instance asks whether the start that wrote a request still
// lives. Everything here reads the system (/proc, pidfd, inotify) and knows
// nothing of the program's requests.
//
// Nothing here logs. Not thread-safe: one object per waiting thread.
#pragma once

#include "platform/InstanceLock.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace platform {

// A process as another process can tell it again later: its id, when it
// started (processStartTime, so that a process id taken again by a new
// process is not taken for it) and its process-id namespace (an id means
// nothing in another one).
struct ProcessIdentity
{
    pid_t pid = 0;
    unsigned long long startTime = 0;
    unsigned long long pidNamespace = 0;

    bool known() const { return pid > 0 && startTime > 0 && pidNamespace > 0; }
};

// The calling process.
ProcessIdentity thisProcess();

// Whether the process is known to have ended: its id names no process, or
// a process that started at another time. False whenever that cannot be
// told (an identity not known, another process-id namespace, a process
// that cannot be read): such a process is taken to live.
bool processEnded(const ProcessIdentity& process);

// Whether a process of that id exists (a process of another user counts).
bool processAlive(pid_t pid);

// Whether the process is stopped (Ctrl+Z, SIGSTOP, a debugger): it answers
// nothing until it is continued.
bool processStopped(pid_t pid);

// The path as the process sees it, through its own view of the file system
// (/proc/<pid>/root), which the kernel lets processes of the same user
// follow: where the process runs in another mount namespace, the same path
// may name another file there.
std::string pathSeenBy(pid_t pid, const std::string& path);

// Whether both paths name the same file (device and inode, links followed).
bool sameFile(const std::string& one, const std::string& other);

// The running instance as a waiting start watches it: its process, its lock
// file and what it wrote there (a word that says nothing: it was found
// through its name alone), its name (the InstanceLock's, asked again now
// and then where no event tells of it) and, when given, a folder for new
// files. wait() sleeps until one of them changes (the process's end through
// a pidfd, the file and the folder through inotify) or the time is up; the
// questions read the state anew where it may have changed.
class InstanceWatch
{
public:
    InstanceWatch(pid_t holder, const std::string& lockFile, const LockFileWord& word,
                  const std::string& folder = std::string());
    ~InstanceWatch();
    InstanceWatch(const InstanceWatch&) = delete;
    InstanceWatch& operator=(const InstanceWatch&) = delete;

    // Waits at most ms for the holder's end, a change of its lock file or a
    // new file in the folder, and notes what came.
    void wait(int ms);

    bool holderLives() const;

    // Whether the running instance still runs and takes requests: its
    // process lives, and its lock file names it and does not say that it is
    // ending (or, found through its name, that name still answers: an
    // ending instance answers nothing).
    bool takesRequests();

    // Whether it has let go of its lock: its process ended, or its lock file
    // no longer holds its word (it clears it as it lets go), or its name no
    // longer answers for it (an ending one is waited for, as the lock's own
    // look waits for it).
    bool hasLetGo();

private:
    const LockFileWord& currentWord();
    bool nameAnswers();

    pid_t mHolder;
    std::string mLockFile;
    LockFileWord mWord;
    LockFileWord mCurrent;
    int mPidFd = -1;
    int mNotify = -1;
    int mFileWatch = -1;
    bool mFileChanged = false;
    bool mFileRead = false;
    std::chrono::steady_clock::time_point mFileLooked;
    bool mNameAsked = false;
    bool mNameHeld = false;
    std::chrono::steady_clock::time_point mNameLooked;
};

} // namespace platform
