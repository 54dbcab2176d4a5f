#include "app/SingleInstance.h"

#include "app/CommandLine.h"
#include "bridges/ipc/IPC_TessalyPad_Thread.h"
#include "foundation/DebugLog.h"
#include "platform/Folders.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

ORV_DBG_MODULE("MainWindow")

// The lines of the start-up carry the function name "main".
#define MAINLOG(...) dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "main", __VA_ARGS__)
#define MAINERROR(...) dbgprintf_(kDbgLevelError, "TessalyPad", "", "main", __VA_ARGS__)

namespace {

using Result = platform::InstanceLock::Result;

// The mailbox between two instances in a runtime folder (see
// IPC_TessalyPad_Thread.h): the running instance has it from the moment its
// main window exists until its event loop ends.
constexpr char kProgramFolder[] = "Korvain/TessalyPad";
constexpr char kMailboxName[] = "TESSALYPADINTERNALSHM";

// How long a start waits for a new holder of the user's lock file to say
// where it runs (it writes that right after it took the file), or for one
// that holds it for a moment to let go.
constexpr int kSayWaitMs = 10000;
// The waits below wake on the events the system gives (the running
// instance's end, a change of its lock file, a file made in its folder);
// what gives none (the mailbox's slot, written through a mapping; the
// instance lock's name) is looked at this often.
constexpr int kSlotLookMs = 5;
constexpr int kEventlessLookMs = 50;
constexpr int kNameLookMs = 250;
// A slot that holds the same record for longer than any record lives does
// not move any more.
constexpr qint64 kSlotStuckMs = qint64(IPC_TessalyPad_Thread::kRequestLifeMs) + 5000;

bool processAlive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Whether the process is stopped (Ctrl+Z, SIGSTOP, a debugger): it answers
// nothing until it is continued.
bool processStopped(pid_t pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "<pid> (<name>) <state> ...": the name may hold anything, the state
    // follows its last ')'.
    const QByteArray line = stat.read(4096);
    const int nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0 || nameEnd + 2 >= line.size())
        return false;
    const char state = line.at(nameEnd + 2);
    return state == 'T' || state == 't';
}

// The same folder: a path and the same path as another process sees it.
bool sameFolder(const std::string& one, const std::string& other)
{
    struct stat first;
    struct stat second;
    return stat(one.c_str(), &first) == 0 && stat(other.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool isFolderOfTheUsers(const std::string& folder)
{
    struct stat info;
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
}

bool isMailboxOfTheUsers(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid();
}

// The running instance's runtime folder as this start reaches it. The
// instance may run in another mount namespace (a sandbox that shares the
// network, so that its name answers here), where the same path is another
// folder: the folder is then reached through the instance's own view of the
// file system, /proc/<pid>/root, which the kernel lets processes of the same
// user follow. Empty when neither view is a folder of the user's here.
std::string reachableRunningFolder(const std::string& folder, pid_t holder)
{
    if (holder > 0) {
        const std::string throughHolder = "/proc/" + std::to_string(holder) + "/root" + folder;
        if (isFolderOfTheUsers(throughHolder) && !sameFolder(throughHolder, folder))
            return throughHolder;
    }
    return isFolderOfTheUsers(folder) ? folder : std::string();
}

// Why the runtime folder that the running instance named cannot be reached
// from here; empty when it is a folder of the user's. Its mailbox is looked
// for when the instance is known to be ready (a start waits for the mailbox
// of an instance that is still starting); a folder that holds none then lies
// on another file system (in a chroot, in another mount namespace that this
// start cannot see into), where the same path names another folder, or
// none. (An instance that is ending says so before its mailbox goes, and is
// waited for.)
std::string unreachableRunningFolder(const std::string& folder, bool ready)
{
    const std::string named = "the running instance names the runtime folder " + folder + ", which ";
    const char* elsewhere = ": the instance runs on another file system (a chroot, another mount namespace)";
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
        return named +
               (errno == ENOENT ? std::string("does not exist here")
                                : "cannot be reached here (" + std::string(std::strerror(errno)) + ")") +
               elsewhere;
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return named + "is not a folder of the user's here" + elsewhere;
    if (ready && !isMailboxOfTheUsers(folder + "/" + kProgramFolder + "/" + kMailboxName))
        return named + "holds no mailbox of the instance here" + elsewhere;
    return std::string();
}

std::string capitalized(std::string text)
{
    if (!text.empty())
        text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

std::string AdoptRuntimeFolder()
{
    std::string passedOver;
    const std::string folder = platform::userRuntimeBaseFolder(nullptr, &passedOver);
    if (folder.empty())
        return passedOver;
    platform::keepRuntimeBaseFolder(folder);
    if (passedOver.empty())
        return passedOver;
    return passedOver + "; the runtime folder is " + folder;
}

std::string NoInstanceLockText(const InstanceLockCheck& lock)
{
    return (lock.noFolder ? "no folder for the instance lock: " : "the instance lock cannot be had: ") + lock.problem;
}

// ---------------------------------------------------------------------------
// What a start watches of the running instance while it waits for it.

class KTXSingleInstance::HolderWatch
{
public:
    // The running instance as the start found it: its process, and its
    // lock file and word there (a word that says nothing: it was found
    // through its name alone). folder, when given, is watched for new
    // files.
    HolderWatch(pid_t holder, const std::string& lockFile, const platform::LockFileWord& word,
                const std::string& folder = std::string())
        : mHolder(holder), mLockFile(lockFile), mWord(word)
    {
#ifdef SYS_pidfd_open
        if (holder > 0)
            mPidFd = int(syscall(SYS_pidfd_open, holder, 0));
#endif
        mNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (mNotify >= 0 && !lockFile.empty())
            mFileWatch = inotify_add_watch(mNotify, lockFile.c_str(),
                                           IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
        if (mNotify >= 0 && !folder.empty())
            inotify_add_watch(mNotify, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF);
        mFileLooked.start();
        mNameLooked.start();
    }

    ~HolderWatch()
    {
        if (mPidFd >= 0)
            close(mPidFd);
        if (mNotify >= 0)
            close(mNotify);
    }

    HolderWatch(const HolderWatch&) = delete;
    HolderWatch& operator=(const HolderWatch&) = delete;

    // Waits at most ms for the holder's end, a change of its lock file or a
    // new file in the folder, and notes what came.
    void wait(int ms)
    {
        // poll() passes over a descriptor that could not be had (-1), and
        // without either it only sleeps.
        pollfd watched[2] = {{mNotify, POLLIN, 0}, {mPidFd, POLLIN, 0}};
        if (poll(watched, 2, ms) <= 0 || mNotify < 0)
            return;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(mNotify, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                mFileChanged = mFileChanged || event->wd == mFileWatch;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    bool holderLives() const
    {
        if (mPidFd >= 0) {
            pollfd ended{mPidFd, POLLIN, 0};
            return poll(&ended, 1, 0) == 0;
        }
        return mHolder <= 0 || processAlive(mHolder);
    }

    // Whether the running instance still runs and takes requests: its
    // process lives, and its lock file names it and does not say that it
    // is ending (or, found through its name, that name still answers: an
    // ending instance answers nothing).
    bool holds()
    {
        if (!holderLives())
            return false;
        if (mWord.said()) {
            const platform::LockFileWord& now = currentWord();
            return now.pid == mWord.pid && !now.ending;
        }
        return nameAnswers();
    }

    // Whether it has let go of its lock: its process ended, or its lock file
    // no longer holds its word (it clears it as it lets go), or its name no
    // longer answers for it (an ending one is waited for, as the lock's own
    // look waits for it).
    bool letGo()
    {
        if (!holderLives())
            return true;
        if (mWord.said())
            return currentWord().pid != mWord.pid;
        return !nameAnswers();
    }

private:
    // Read again when the file changed, and now and then all the same.
    const platform::LockFileWord& currentWord()
    {
        if (!mFileRead || mFileChanged || mFileLooked.elapsed() >= kNameLookMs) {
            mFileChanged = false;
            mFileRead = true;
            mCurrent = platform::readLockFileWord(mLockFile);
            mFileLooked.restart();
        }
        return mCurrent;
    }

    bool nameAnswers()
    {
        if (!mNameAsked || mNameLooked.elapsed() >= kNameLookMs) {
            platform::InstanceLock looking;
            mNameHeld = looking.acquire(platform::instanceLockName(), std::string()) == Result::HeldElsewhere &&
                        (mHolder <= 0 || looking.holderPid() == mHolder);
            mNameAsked = true;
            mNameLooked.restart();
        }
        return mNameHeld;
    }

    pid_t mHolder;
    std::string mLockFile;
    platform::LockFileWord mWord;
    platform::LockFileWord mCurrent;
    int mPidFd = -1;
    int mNotify = -1;
    int mFileWatch = -1;
    bool mFileChanged = false;
    bool mFileRead = false;
    QElapsedTimer mFileLooked;
    bool mNameAsked = false;
    bool mNameHeld = false;
    QElapsedTimer mNameLooked;
};

// ---------------------------------------------------------------------------
// The locks.

// What the start found of the two locks.
struct KTXSingleInstance::LocksFound
{
    std::string folder;        // the runtime folder of this start; empty: none
    std::string folderProblem; // why there is none
    platform::UserLockFile file;
    Result byFile = Result::Unavailable;
    std::string fileProblem; // why the user's lock file cannot be had
    bool nameAsked = false;
    Result byName = Result::Unavailable;
    std::string nameProblem; // what keeps the name from this start
    // The lock file is held by an instance that is ending, or by one that
    // has not said where it runs yet: it is looked at again shortly.
    bool fileInTransition = false;
};

KTXSingleInstance::KTXSingleInstance(int argc, char* argv[]) : mArgc(argc), mArgv(argv) {}

KTXSingleInstance::~KTXSingleInstance()
{
    letGo();
}

// Takes the user's lock file, then the name. The file's holder says where
// it runs: when it does, the name is not asked (under another account's
// squat each question costs the answer time). The name is asked when this
// start holds the file or cannot have it, and with askName also when the
// file's holder says nothing. The file is let go again when this start
// will not run.
KTXSingleInstance::LocksFound KTXSingleInstance::takeLocks(bool askName)
{
    LocksFound found;
    found.folder = platform::userRuntimeBaseFolder(&found.folderProblem);
    found.file = platform::userLockFile(&found.fileProblem);
    mLockFile = found.file.path;
    if (!found.file.path.empty())
        found.byFile = mFile.acquire(found.file.path, &found.fileProblem, found.folder);
    if (found.folder.empty())
        mFile.release();
    if (found.byFile == Result::HeldElsewhere) {
        // A word whose process is gone is not the holder's (one that does
        // not clear what it finds holds the file).
        const platform::LockFileWord& word = mFile.holder();
        if (word.said() && !word.ending && processAlive(word.pid))
            return found;
        if (!askName || word.ending) {
            found.fileInTransition = true;
            return found;
        }
    }
    const bool runs = !found.folder.empty() && found.byFile != Result::HeldElsewhere;
    found.nameAsked = true;
    found.byName = mName.acquire(platform::instanceLockName(), runs ? found.folder : std::string(), &found.nameProblem);
    if (found.byName != Result::Held && found.byName != Result::Blocked)
        mFile.release();
    return found;
}

InstanceLockCheck KTXSingleInstance::lookAtLocks()
{
    InstanceLockCheck check;
    if (mName.held() || mFile.held()) {
        check.state = InstanceLockState::Held;
        return check;
    }
    LocksFound found = takeLocks(false);
    if (found.fileInTransition) {
        // An ending instance lets go once its keypad is closed and its
        // settings are saved; a new holder says where it runs at once.
        HolderWatch watch(0, found.file.path, platform::LockFileWord());
        QElapsedTimer waited;
        waited.start();
        while (found.fileInTransition) {
            const bool ending = mFile.holder().ending;
            if (waited.elapsed() >= (ending ? kLetGoWaitMs : kSayWaitMs)) {
                if (ending) {
                    check.holder = mFile.holderPid();
                    check.problem = "the running instance (process " + std::to_string(check.holder) +
                                    ") has been ending for " + std::to_string(kLetGoWaitMs / 1000) +
                                    " s without letting go of its lock file " + found.file.path;
                    return check;
                }
                found = takeLocks(true);
                break;
            }
            watch.wait(kEventlessLookMs);
            found = takeLocks(false);
        }
    }
    mHolderWord = found.byFile == Result::HeldElsewhere ? mFile.holder() : platform::LockFileWord();
    if (!found.nameAsked && processStopped(mHolderWord.pid)) {
        // The user's own instance, stopped: it would take no request, and
        // it is never taken for gone.
        check.holder = mHolderWord.pid;
        check.problem = "the running instance (process " + std::to_string(check.holder) + ", holder of the lock file " +
                        found.file.path + ") does not answer: it is stopped";
        return check;
    }
    if (found.nameAsked && found.byName == Result::HeldElsewhere)
        return runningElsewhere(found);
    if (found.nameAsked && found.byName == Result::Stalled) {
        // A process of the user's holds the name and does not answer: the
        // user's own instance, stopped or frozen, never a stranger.
        check.holder = mName.holderPid();
        check.problem = found.nameProblem;
        return check;
    }
    if (found.byFile == Result::HeldElsewhere &&
        (!found.nameAsked || found.byName == Result::Blocked || found.byName == Result::Unavailable))
        return runningElsewhere(found);
    if (found.byName == Result::Held ||
        (found.byName == Result::Blocked && found.byFile == Result::Held && mFile.held()))
        return runningHere(found);
    check.noFolder = found.folder.empty();
    if (found.byName == Result::Blocked)
        check.problem = found.folder.empty() ? found.folderProblem + "; " + found.nameProblem
                                             : found.nameProblem + "; " + found.fileProblem;
    else
        check.problem = found.folder.empty() ? found.folderProblem : found.nameProblem;
    return check;
}

// Another instance of the user's runs: where, as the name's answer or the
// user's lock file says, and whether this start can reach it there.
InstanceLockCheck KTXSingleInstance::runningElsewhere(const LocksFound& found)
{
    InstanceLockCheck check;
    std::string running;
    if (found.nameAsked && found.byName == Result::HeldElsewhere) {
        running = mName.holderRuntimeFolder();
        check.holder = mName.holderPid();
    }
    // An instance that answers no name (another account holds it, or it
    // was not asked) says where it runs in the user's lock file; one that
    // has not written there yet is taken to run with this start's folder.
    if (running.empty() && found.byFile == Result::HeldElsewhere) {
        running = mHolderWord.runtimeFolder;
        check.holder = mHolderWord.pid;
    }
    if (running.empty())
        running = found.folder;
    check.starting =
        found.byFile == Result::HeldElsewhere && mHolderWord.said() && !mHolderWord.ready && check.holder > 0;
    const std::string reached = running.empty() ? std::string() : reachableRunningFolder(running, check.holder);
    check.problem = running.empty() ? "the running instance does not say which runtime folder it runs with"
                                    : unreachableRunningFolder(reached.empty() ? running : reached, !check.starting);
    if (!check.problem.empty()) {
        check.state = InstanceLockState::Unreachable;
        return check;
    }
    // The running instance's mailbox lies in its runtime folder, which this
    // start's environment may not name (a shell without the session's
    // variables, `su` back to the user).
    if (reached != found.folder)
        platform::keepRuntimeBaseFolder(reached);
    check.state = InstanceLockState::HeldElsewhere;
    return check;
}

// This start holds the locks: it runs, in its program folder in the runtime
// folder, which must be had.
InstanceLockCheck KTXSingleInstance::runningHere(const LocksFound& found)
{
    InstanceLockCheck check;
    std::string problem;
    if (platform::programRuntimeFolder(&problem).empty()) {
        letGo();
        check.noFolder = true;
        check.problem = problem;
        return check;
    }
    check.state = InstanceLockState::Held;
    if (!found.file.passedOver.empty())
        check.notes.push_back("The lock file is not in the home folder's cache: " + found.file.passedOver);
    if (found.byName == Result::Blocked) {
        // Another account can hold the name: the user's lock file, which no
        // other account can reach, decides alone.
        check.notes.push_back(
            capitalized(found.nameProblem + "; one instance runs per user, this one in " + found.folder));
    } else if (found.byFile != Result::Held) {
        check.notes.push_back("The user's lock file cannot be had: " + found.fileProblem +
                              "; only the instance lock's name keeps a second instance away");
    }
    return check;
}

const InstanceLockCheck& KTXSingleInstance::attemptRegistration()
{
    if (!mAdopted) {
        // Before anything asks for the runtime folder.
        mRuntimeNote = AdoptRuntimeFolder();
        mOwnFolder = platform::userRuntimeBaseFolder();
        mAdopted = true;
    } else {
        // Looked at again from this start's own folder, not the one of the
        // instance that ran.
        platform::keepRuntimeBaseFolder(mOwnFolder);
    }
    mCheck = lookAtLocks();
    return mCheck;
}

void KTXSingleInstance::noteReady()
{
    mFile.noteReady();
}

void KTXSingleInstance::noteEnding()
{
    mName.noteEnding();
    mFile.noteEnding();
}

void KTXSingleInstance::letGo()
{
    mName.release();
    mFile.release();
}

// ---------------------------------------------------------------------------
// The hand-over.

enum class KTXSingleInstance::Delivery
{
    Answered,       // taken: the running instance answered it
    NotTaken,       // taken back: the running instance ended, or is ending, without taking it
    NotTakenInTime, // taken back: the running instance runs on and did not take it
    Gone,           // taken out of the mailbox without an answer
    NotWritten,     // the mailbox cannot be used, or its slot stopped moving
};

bool KTXSingleInstance::waitForMailbox(std::string* problem, bool* ended)
{
    const std::string folder = platform::userRuntimeBaseFolder() + "/" + kProgramFolder;
    const std::string mailbox = folder + "/" + kMailboxName;
    HolderWatch watch(mCheck.holder, mLockFile, mHolderWord, folder);
    QElapsedTimer waited;
    waited.start();
    *ended = false;
    for (;;) {
        if (isMailboxOfTheUsers(mailbox))
            return true;
        if (mCheck.holder <= 0 || !watch.holds()) {
            *ended = true;
            *problem = "the running instance ended before it made its mailbox";
            return false;
        }
        if (waited.elapsed() >= kMailboxWaitMs) {
            *problem = "the running instance has made no mailbox in " + std::to_string(kMailboxWaitMs / 1000) +
                       " s: it is still starting, or it runs on another file system";
            return false;
        }
        watch.wait(kEventlessLookMs);
    }
}

bool KTXSingleInstance::waitForLetGo(int maxWaitMs)
{
    HolderWatch watch(mCheck.holder, mLockFile, mHolderWord);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (watch.letGo())
            return true;
        if (waited.elapsed() >= maxWaitMs)
            return false;
        watch.wait(kEventlessLookMs);
    }
}

void KTXSingleInstance::waitForRegistration()
{
    if (!waitForLetGo(kLetGoWaitMs))
        MAINLOG("The running instance has not let go of its lock in %d s", kLetGoWaitMs / 1000);
    attemptRegistration();
}

namespace {

bool sameRecord(const IPC_CMD& one, const IPC_CMD& other)
{
    return one.recId == other.recId && one.sender == other.sender && one.senderThread == other.senderThread &&
           one.created == other.created && one.cmdId == other.cmdId;
}

// Takes the request back out of the slot, unless it was answered or taken
// meanwhile; tried again while the mailbox's lock cannot be had.
IPC_TessalyPad_Thread::RequestState withdraw(IPC_TessalyPad_Thread& channel, const IPC_CMD& request)
{
    using State = IPC_TessalyPad_Thread::RequestState;
    State state = State::Waiting;
    for (int attempt = 0; attempt < 10 && state == State::Waiting; ++attempt)
        state = channel.LookForAnswer(request, true);
    return state;
}

} // namespace

KTXSingleInstance::Delivery KTXSingleInstance::deliver(IPC_TessalyPad_Thread& channel, HolderWatch& watch,
                                                       const IPC_CMD& request)
{
    using State = IPC_TessalyPad_Thread::RequestState;
    // Written once the slot is free: other starts' requests and answers go
    // first, however many wait.
    IPC_CMD seen;
    bool looked = false;
    QElapsedTimer unchanged;
    unchanged.start();
    while (!channel.WriteRequest(request)) {
        if (!watch.holds())
            return Delivery::NotTaken;
        IPC_CMD now;
        if (!channel.PeekSlot(&now))
            return Delivery::NotWritten;
        if (!looked || !sameRecord(now, seen)) {
            seen = now;
            looked = true;
            unchanged.restart();
        } else if (unchanged.elapsed() >= kSlotStuckMs) {
            return Delivery::NotWritten;
        }
        watch.wait(kSlotLookMs);
    }
    // Its answer, while the running instance lives on and takes requests.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const State state = channel.LookForAnswer(request, false);
        if (state == State::Answered)
            return Delivery::Answered;
        if (state == State::Gone)
            return Delivery::Gone;
        if (state == State::NoMailbox)
            return Delivery::NotWritten;
        const bool holds = watch.holds();
        if (!holds || waited.elapsed() >= kAnswerWaitMs) {
            switch (withdraw(channel, request)) {
            case State::Answered:
                return Delivery::Answered;
            case State::Withdrawn:
                return holds ? Delivery::NotTakenInTime : Delivery::NotTaken;
            case State::Gone:
                return Delivery::Gone;
            case State::Waiting:
            case State::NoMailbox:
                return Delivery::NotWritten;
            }
        }
        watch.wait(kSlotLookMs);
    }
}

std::optional<int> KTXSingleInstance::handOver()
{
    MAINLOG("Another Tessaly Pad instance is running. Quit!");
    if (mCheck.state == InstanceLockState::Unreachable) {
        MAINERROR("Cannot hand the request to the running instance: %s", mCheck.problem.c_str());
        return 1;
    }
    MAINLOG("The running instance uses the runtime folder %s", platform::userRuntimeBaseFolder().c_str());
    if (mCheck.starting) {
        std::string problem;
        bool ended = false;
        if (!waitForMailbox(&problem, &ended)) {
            // An instance that lives on without a mailbox is not waited for
            // again; one that ended leaves the lock to this start.
            if (!ended) {
                MAINERROR("Cannot hand the request to the running instance: %s", problem.c_str());
                return 1;
            }
            MAINLOG("No hand-over: %s", problem.c_str());
            return std::nullopt;
        }
    }
    struct Request
    {
        quint64 cmdId;
        QString path;
        const char* what;
    };
    std::vector<Request> requests{{IPC_TessalyPad_Thread::kCmdShowWindow, QString(), "request to show its window"}};
    const std::string path = ProfileFileArgument(mArgc, mArgv);
    if (!path.empty()) {
        // The running instance reads the path in its own working folder.
        requests.push_back({IPC_TessalyPad_Thread::kCmdImportProfile,
                            QFileInfo(QString::fromLocal8Bit(path.c_str())).absoluteFilePath(),
                            "request to import the profile file"});
    }
    IPC_TessalyPad_Thread channel(true);
    HolderWatch watch(mCheck.holder, mLockFile, mHolderWord);
    for (const Request& request : requests) {
        switch (deliver(channel, watch, IPC_TessalyPad_Thread::MakeRequest(request.cmdId, request.path))) {
        case Delivery::Answered:
            MAINLOG("The running instance took the %s", request.what);
            break;
        case Delivery::NotTaken:
            MAINLOG("The running instance ended without taking the %s", request.what);
            return std::nullopt;
        case Delivery::NotTakenInTime:
            MAINERROR("The running instance did not take the request (the %s) in %d s: it runs on without "
                      "reading its mailbox",
                      request.what, kAnswerWaitMs / 1000);
            return 1;
        case Delivery::Gone:
            MAINERROR("The %s was taken out of the running instance's mailbox without an answer (by an "
                      "instance of an older version, or another program): whether it was carried out is not known",
                      request.what);
            return 1;
        case Delivery::NotWritten:
            MAINERROR("The %s could not be written into the running instance's mailbox in %s", request.what,
                      platform::userRuntimeBaseFolder().c_str());
            return 1;
        }
    }
    return 0;
}

std::optional<int> KTXSingleInstance::run()
{
    for (int round = 0;
         mCheck.state == InstanceLockState::HeldElsewhere || mCheck.state == InstanceLockState::Unreachable; ++round) {
        if (round == kRegistrationRounds) {
            MAINERROR("The running instance did not take the request: %d instances ended without taking it",
                      kRegistrationRounds);
            return 1;
        }
        if (const std::optional<int> exitCode = handOver())
            return exitCode;
        // Its request taken back (nobody took it, nobody will): the start
        // waits for the ending instance to let go, and runs, or hands over
        // to the instance after it.
        waitForRegistration();
        mRegisteredLater = mCheck.state == InstanceLockState::Held;
    }
    return std::nullopt;
}

int KTXSingleInstance::quitTheRunningInstance()
{
    switch (mCheck.state) {
    case InstanceLockState::Unavailable:
        MAINERROR("Cannot ask a running instance to quit: %s", NoInstanceLockText(mCheck).c_str());
        return kNoInstanceLockExitCode;
    case InstanceLockState::Unreachable:
        MAINERROR("Cannot ask the running instance to quit: %s", mCheck.problem.c_str());
        return 1;
    case InstanceLockState::Held:
        // Nothing runs: nothing to end.
        letGo();
        return 0;
    case InstanceLockState::HeldElsewhere:
        break;
    }
    if (mCheck.starting) {
        std::string problem;
        bool ended = false;
        if (!waitForMailbox(&problem, &ended)) {
            // Ended, or ending, before it took any request: nothing to end.
            if (ended && waitForLetGo(kLetGoWaitMs))
                return 0;
            MAINERROR("Cannot ask the running instance to quit: %s", problem.c_str());
            return 1;
        }
    }
    Delivery delivered;
    {
        IPC_TessalyPad_Thread channel(true);
        HolderWatch watch(mCheck.holder, mLockFile, mHolderWord);
        delivered = deliver(channel, watch, IPC_TessalyPad_Thread::MakeRequest(IPC_TessalyPad_Thread::kCmdQuitSession));
    }
    switch (delivered) {
    case Delivery::Answered:
    case Delivery::Gone:
        // Taken (without an answer only by an instance of an older
        // version): done once it let go of its lock.
        if (waitForLetGo(kLetGoWaitMs))
            return 0;
        MAINERROR("The running instance took the quit request but still holds its instance lock after %d s",
                  kLetGoWaitMs / 1000);
        return 1;
    case Delivery::NotTaken:
        // It was ending already: what was asked happens all the same.
        MAINLOG("The running instance ended without taking the quit request");
        if (waitForLetGo(kLetGoWaitMs))
            return 0;
        MAINERROR("The running instance is ending but still holds its instance lock after %d s", kLetGoWaitMs / 1000);
        return 1;
    case Delivery::NotTakenInTime:
        MAINERROR("The running instance did not take the quit request in %d s: it runs on", kAnswerWaitMs / 1000);
        return 1;
    case Delivery::NotWritten:
        MAINERROR("The quit request could not be written into the running instance's mailbox in %s",
                  platform::userRuntimeBaseFolder().c_str());
        return 1;
    }
    return 1;
}
