#include "app/SingleInstance.h"

#include "platform/Folders.h"
#include "platform/InstanceWatch.h"

#include <QElapsedTimer>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Result = platform::InstanceLock::Result;

// How long a start waits for a new holder of the user's lock file to say
// where it runs (it writes that right after it took the file), or for one
// that holds it for a moment to let go.
constexpr int kSayWaitMs = 10000;
// That wait wakes on a change of the lock file, and looks at it this often
// all the same.
constexpr int kEventlessLookMs = 50;

bool isFolderOfTheUsers(const std::string& folder)
{
    struct stat info;
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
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
        const std::string throughHolder = platform::pathSeenBy(holder, folder);
        if (isFolderOfTheUsers(throughHolder) && !platform::sameFile(throughHolder, folder))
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
    if (ready && !IsMailboxOfTheUsers(InstanceMailboxPath(folder)))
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

std::string InstanceMailboxPath(const std::string& runtimeFolder)
{
    return runtimeFolder + "/Korvain/TessalyPad/TESSALYPADINTERNALSHM";
}

bool IsMailboxOfTheUsers(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid();
}

std::string NoInstanceLockText(const InstanceLockCheck& lock)
{
    return (lock.noFolder ? "no folder for the instance lock: " : "the instance lock cannot be had: ") + lock.problem;
}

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

KTXSingleInstance::~KTXSingleInstance()
{
    letGoOfTheLocks();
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
        if (word.said() && !word.ending && platform::processAlive(word.pid))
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
        platform::InstanceWatch watch(0, found.file.path, platform::LockFileWord());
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
    if (!found.nameAsked && platform::processStopped(mHolderWord.pid)) {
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
    check.runtimeFolder = running;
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
        letGoOfTheLocks();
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

void KTXSingleInstance::letGoOfTheLocks()
{
    mName.release();
    mFile.release();
}
