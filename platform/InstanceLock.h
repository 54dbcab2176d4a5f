// The lock that keeps one instance of the program per user session: an
// exclusive flock on a file in the per-user runtime folder. The kernel drops
// the lock when its holder ends in any way (kill -9 included), so nothing a
// crash leaves behind can keep a later start from running. The lock file is
// never deleted: a start that deleted it could lock a new file at the same
// path while an older instance still holds the old one.
//
// Not thread-safe; the program takes its lock once, on the GUI thread,
// before the main window exists.
#pragma once

#include <string>

namespace platform {

class InstanceLock
{
public:
    enum class Result
    {
        Held,          // this object holds the lock (now or from before)
        HeldElsewhere, // another open of the file holds it: another instance runs
        Unavailable,   // the file cannot be made or locked; nothing is known
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on the file at path without waiting. The file is made
    // with mode 0600 when missing (its folder must exist) and opened with
    // O_CLOEXEC, so that programs started from this process never inherit
    // it. An existing file must be a regular file of the calling user.
    // Unavailable comes with a short reason in error when given.
    Result acquire(const std::string& path, std::string* error = nullptr);

    bool held() const { return mFd >= 0; }

    // Lets the lock go (closing the file); nothing when not held.
    void release();

private:
    int mFd = -1;
    std::string mPath;
};

// The path of the program's instance lock, "Korvain/TessalyPad/instance.lock"
// in the per-user runtime folder; its two folders are made private to the
// user (mode 0700) on the way. Empty, with a reason in error when given, when
// the folders cannot be had.
std::string instanceLockPath(std::string* error = nullptr);

// Whether an InstanceLock of this process holds the program's instance lock
// (the one at instanceLockPath): then no other instance runs, and nothing
// the program keeps beside the lock belongs to a live process but this one.
bool holdsInstanceLock();

// The program's own folder for temporary files and folders, "tmp" beside
// the instance lock ("Korvain/TessalyPad/tmp" in the per-user runtime
// folder), made private to the user like its parents. Empty, with a reason
// in error when given, when it cannot be had.
std::string programTemporaryFolder(std::string* error = nullptr);

} // namespace platform
