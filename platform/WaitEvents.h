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

// An inotify watch on one folder for one entry name: the entry created
// (a socket is bound) or moved in. The kernel reports these events for
// every name in the folder; takeEvents tells whether one concerned the
// entry. Changes of what is there already (modes, contents) are not
// watched, so that programs writing their own files in the folder are not
// reported.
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
    // Whether the watch is in place; false before watch(), after stop()
    // and after the folder went away (watch again later).
    bool isWatching() const { return mWatch >= 0; }
    // Ends the watch; events not read yet are dropped.
    void stop() { reset(); }
    // -1 while there is no inotify descriptor.
    int fd() const { return mFd; }
    // Reads every pending event. True when one of them may concern the
    // entry: its name, lost events (queue overflow) or the end of the
    // watch (the folder removed). any, when given, tells whether there was
    // an event at all.
    bool takeEvents(bool* any = nullptr);

private:
    void reset();

    int mFd = -1;
    int mWatch = -1;
    std::string mName;
};

} // namespace platform
