#include "platform/InstanceWatch.h"

#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// What gives no event (the lock file's word between two events, the name)
// is looked at again this often.
constexpr std::chrono::milliseconds kLookAgain(250);

// The process-id namespace of the process, as the inode of its link in
// /proc; 0 when it cannot be read.
unsigned long long pidNamespaceOf(const std::string& process)
{
    struct stat info;
    return ::stat(("/proc/" + process + "/ns/pid").c_str(), &info) == 0 ? (unsigned long long)info.st_ino : 0;
}

} // namespace

ProcessIdentity thisProcess()
{
    ProcessIdentity identity;
    identity.pid = ::getpid();
    identity.startTime = processStartTime(identity.pid);
    identity.pidNamespace = pidNamespaceOf("self");
    return identity;
}

bool processEnded(const ProcessIdentity& process)
{
    if (!process.known() || process.pidNamespace != pidNamespaceOf("self"))
        return false;
    if (::kill(process.pid, 0) != 0 && errno == ESRCH)
        return true;
    // A process of that id lives: the same one when it started at the same
    // time. One whose start cannot be read (it ended meanwhile, or /proc
    // hides it) is asked once more.
    const unsigned long long started = processStartTime(process.pid);
    if (started != 0)
        return started != process.startTime;
    return ::kill(process.pid, 0) != 0 && errno == ESRCH;
}

bool processAlive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

bool processStopped(pid_t pid)
{
    if (pid <= 0)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re"),
                                               ::fclose);
    if (!file)
        return false;
    char line[4096];
    const size_t length = ::fread(line, 1, sizeof line - 1, file.get());
    line[length] = '\0';
    // "<pid> (<name>) <state> ...": the name may hold anything, the state
    // follows its last ')'.
    const char* nameEnd = std::strrchr(line, ')');
    if (!nameEnd || nameEnd + 2 >= line + length)
        return false;
    const char state = nameEnd[2];
    return state == 'T' || state == 't';
}

std::string pathSeenBy(pid_t pid, const std::string& path)
{
    return "/proc/" + std::to_string(pid) + "/root" + path;
}

bool sameFile(const std::string& one, const std::string& other)
{
    struct stat first;
    struct stat second;
    return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

InstanceWatch::InstanceWatch(pid_t holder, const std::string& lockFile, const LockFileWord& word,
                             const std::string& folder)
    : mHolder(holder), mLockFile(lockFile), mWord(word)
{
#ifdef SYS_pidfd_open
    if (holder > 0)
        mPidFd = int(::syscall(SYS_pidfd_open, holder, 0));
#endif
    mNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (mNotify >= 0 && !lockFile.empty())
        mFileWatch = ::inotify_add_watch(mNotify, lockFile.c_str(),
                                         IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    if (mNotify >= 0 && !folder.empty())
        ::inotify_add_watch(mNotify, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF);
    mFileLooked = Clock::now();
    mNameLooked = mFileLooked;
}

InstanceWatch::~InstanceWatch()
{
    if (mPidFd >= 0)
        ::close(mPidFd);
    if (mNotify >= 0)
        ::close(mNotify);
}

void InstanceWatch::wait(int ms)
{
    // poll() passes over a descriptor that could not be had (-1), and
    // without either it only sleeps.
    pollfd watched[2] = {{mNotify, POLLIN, 0}, {mPidFd, POLLIN, 0}};
    if (::poll(watched, 2, ms) <= 0 || mNotify < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(mNotify, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            mFileChanged = mFileChanged || event->wd == mFileWatch;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

bool InstanceWatch::holderLives() const
{
    if (mPidFd >= 0) {
        pollfd ended{mPidFd, POLLIN, 0};
        return ::poll(&ended, 1, 0) == 0;
    }
    return mHolder <= 0 || processAlive(mHolder);
}

bool InstanceWatch::takesRequests()
{
    if (!holderLives())
        return false;
    if (mWord.said()) {
        const LockFileWord& now = currentWord();
        return now.pid == mWord.pid && !now.ending;
    }
    return nameAnswers();
}

bool InstanceWatch::hasLetGo()
{
    if (!holderLives())
        return true;
    if (mWord.said())
        return currentWord().pid != mWord.pid;
    return !nameAnswers();
}

// Read again when the file changed, and now and then all the same.
const LockFileWord& InstanceWatch::currentWord()
{
    const Clock::time_point now = Clock::now();
    if (!mFileRead || mFileChanged || now - mFileLooked >= kLookAgain) {
        mFileChanged = false;
        mFileRead = true;
        mCurrent = readLockFileWord(mLockFile);
        mFileLooked = now;
    }
    return mCurrent;
}

bool InstanceWatch::nameAnswers()
{
    const Clock::time_point now = Clock::now();
    if (!mNameAsked || now - mNameLooked >= kLookAgain) {
        InstanceLock looking;
        mNameHeld = looking.acquire(instanceLockName(), std::string()) == InstanceLock::Result::HeldElsewhere &&
                    (mHolder <= 0 || looking.holderPid() == mHolder);
        mNameAsked = true;
        mNameLooked = now;
    }
    return mNameHeld;
}

} // namespace platform
