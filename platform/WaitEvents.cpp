#include "platform/WaitEvents.h"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

WakeupEvent::WakeupEvent() : mFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeupEvent::~WakeupEvent()
{
    if (mFd >= 0)
        close(mFd);
}

void WakeupEvent::signal()
{
    if (mFd < 0)
        return;
    const uint64_t one = 1;
    // A full counter (never reached here) is readable already.
    while (write(mFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeupEvent::clear()
{
    if (mFd < 0)
        return;
    uint64_t count;
    while (read(mFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

FolderEntryWatch::~FolderEntryWatch()
{
    reset();
}

void FolderEntryWatch::reset()
{
    if (mFd >= 0)
        close(mFd);
    mFd = -1;
    mWatch = -1;
}

bool FolderEntryWatch::watch(const std::string& path, std::string* error)
{
    reset();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
        if (error)
            *error = path + ": no folder and name to watch";
        return false;
    }
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    mName = path.substr(slash + 1);
    mFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (mFd < 0) {
        if (error)
            *error = std::string("inotify: ") + strerror(errno);
        return false;
    }
    mWatch = inotify_add_watch(mFd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    if (mWatch < 0) {
        if (error)
            *error = folder + ": cannot watch the folder: " + strerror(errno);
        reset();
        return false;
    }
    return true;
}

bool FolderEntryWatch::takeEvents(bool* any)
{
    if (any)
        *any = false;
    if (mFd < 0)
        return false;
    bool concerned = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(mFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (any)
                *any = true;
            if (event->mask & IN_Q_OVERFLOW) {
                concerned = true;
            } else if (event->mask & IN_IGNORED) {
                // The folder is gone: the caller watches again later.
                concerned = true;
                mWatch = -1;
            } else if (event->len > 0 && mName == event->name) {
                concerned = true;
            }
            at += ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
        }
    }
    if (mWatch < 0)
        reset();
    return concerned;
}

} // namespace platform
