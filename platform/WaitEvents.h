// Descriptors that a thread waits on with poll(2) beside its sockets, so
// that it sleeps until something happens instead of looking on a timer:
// a wake-up that another thread gives (to stop the waiting thread, or to
// make it look at its state again), and a watch that reports a name
// appearing in a folder.
//
// Both are non-blocking and close-on-exec. Nothing here logs: a failure
// gives false (or an invalid descriptor) and a short reason for the
// caller's log.
#pragma once

#include <string>

namespace platform {

// An eventfd: signal() from any thread makes fd() readable until clear().
class WakeupEvent
{
public:
    WakeupEvent();
    ~WakeupEvent();
    WakeupEvent(const WakeupEvent&) = delete;
    WakeupEvent& operator=(const WakeupEvent&) = delete;

    // False when no descriptor could be made (the process ran out of them);
    // a waiter must then wake by itself now and then.
    bool isValid() const { return mFd >= 0; }
    // -1 when invalid.
    int fd() const { return mFd; }
    // Makes the descriptor readable (any thread; never blocks).
    void signal();
    // Takes every signal given so far.
    void clear();

private:
    int mFd = -1;
};

// An inotify watch on one folder for one entry name: the entry created,
// moved in, or its mode changed (a socket is bound, then made private,
// then listened on).
class FolderEntryWatch
{
public:
    FolderEntryWatch() = default;
    ~FolderEntryWatch();
    FolderEntryWatch(const FolderEntryWatch&) = delete;
    FolderEntryWatch& operator=(const FolderEntryWatch&) = delete;

    // Watches the folder of path for the path's last component. False with
    // a reason when the folder cannot be watched (missing, no inotify).
    bool watch(const std::string& path, std::string* error = nullptr);
    // Whether the watch is in place; false before watch() and after the
    // folder went away (watch again later).
    bool isWatching() const { return mWatch >= 0; }
    // -1 while there is no inotify descriptor.
    int fd() const { return mFd; }
    // Reads every pending event. True when one of them may concern the
    // entry: its name, lost events (queue overflow) or the end of the
    // watch (the folder removed).
    bool takeEvents();

private:
    void reset();

    int mFd = -1;
    int mWatch = -1;
    std::string mName;
};

} // namespace platform
