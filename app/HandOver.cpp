#include "app/HandOver.h"

#include "app/CommandLine.h"
#include "bridges/ipc/IPC_TessalyPad_Thread.h"
#include "foundation/DebugLog.h"
#include "platform/Folders.h"
#include "platform/InstanceWatch.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ORV_DBG_MODULE("MainWindow")

// The lines of the start-up carry the function name "main".
#define MAINLOG(...) dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "main", __VA_ARGS__)
#define MAINERROR(...) dbgprintf_(kDbgLevelError, "TessalyPad", "", "main", __VA_ARGS__)

namespace {

// The waits below wake on the events the system gives (the running
// instance's end, a change of its lock file, a file made in its folder);
// what gives none (the mailbox's slot, written through a mapping) is looked
// at this often.
constexpr int kSlotLookMs = 5;
constexpr int kEventlessLookMs = 50;
// A slot that holds the same record for longer than any record lives does
// not move any more.
constexpr qint64 kSlotStuckMs = qint64(IPC_TessalyPad_Thread::kRequestLifeMs) + 5000;

// The running instance's temporary folder in its runtime folder, and the
// beginning of the name of a hand-over's copy's folder there.
constexpr char kTemporaryFolder[] = "/Korvain/TessalyPad/tmp";
constexpr char kCopyFolderPrefix[] = "handover-";

std::string formatted(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char text[2048];
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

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

// The file's bytes into a new file of the user's alone, never through a
// link; the file must be a regular file. False, with the reason.
bool copyFile(const std::string& from, const std::string& to, std::string* problem)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *problem = from + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        *problem = from + ": not a regular file";
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        *problem = to + ": " + std::strerror(errno);
        ::close(in);
        return false;
    }
    bool copied = true;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *problem = from + ": " + std::strerror(errno);
            copied = false;
        }
        if (got <= 0)
            break;
        for (ssize_t done = 0; copied && done < got;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                *problem = to + ": " + std::strerror(put < 0 ? errno : ENOSPC);
                copied = false;
                break;
            }
            done += put;
        }
        if (!copied)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && copied) {
        *problem = to + ": " + std::strerror(errno);
        copied = false;
    }
    return copied;
}

} // namespace

std::string HandedOverCopyFolder(const std::string& path)
{
    const std::string temporary = platform::programTemporaryFolder();
    const std::string prefix = temporary + "/" + kCopyFolderPrefix;
    if (temporary.empty() || path.compare(0, prefix.size(), prefix) != 0)
        return std::string();
    // "<temporary>/handover-XXXXXX/<file name>": one folder, one name.
    const size_t slash = path.find('/', prefix.size());
    if (slash == std::string::npos || slash == prefix.size() || slash + 1 >= path.size() ||
        path.find('/', slash + 1) != std::string::npos)
        return std::string();
    return path.substr(0, slash);
}

KTXHandOver::KTXHandOver(KTXSingleInstance& instance, int argc, char* argv[])
    : mInstance(instance), mArgc(argc), mArgv(argv)
{
}

KTXHandOver::~KTXHandOver()
{
    removeCopy();
}

enum class KTXHandOver::Delivery
{
    Answered,       // taken: the running instance answered it
    NotTaken,       // taken back: the running instance ended, or is ending, without taking it
    NotTakenInTime, // taken back: the running instance runs on and did not take it
    Gone,           // taken out of the mailbox without an answer
    NotWritten,     // the mailbox cannot be used, or its slot stopped moving
    NotWithdrawn,   // not taken, and it could not be taken back out of the slot
};

int KTXHandOver::fail(const std::string& text)
{
    MAINERROR("%s", text.c_str());
    mFailure = text;
    return 1;
}

bool KTXHandOver::waitForMailbox(std::string* problem, bool* ended)
{
    const InstanceLockCheck& check = mInstance.check();
    const std::string folder = platform::userRuntimeBaseFolder() + "/Korvain/TessalyPad";
    const std::string mailbox = InstanceMailboxPath(platform::userRuntimeBaseFolder());
    platform::InstanceWatch watch(check.holder, mInstance.lockFile(), mInstance.holderWord(), folder);
    QElapsedTimer waited;
    waited.start();
    *ended = false;
    for (;;) {
        if (IsMailboxOfTheUsers(mailbox))
            return true;
        if (check.holder <= 0 || !watch.takesRequests()) {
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

bool KTXHandOver::waitForLetGo(int maxWaitMs)
{
    platform::InstanceWatch watch(mInstance.check().holder, mInstance.lockFile(), mInstance.holderWord());
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (watch.hasLetGo())
            return true;
        if (waited.elapsed() >= maxWaitMs)
            return false;
        watch.wait(kEventlessLookMs);
    }
}

void KTXHandOver::waitForRegistration()
{
    if (!waitForLetGo(kLetGoWaitMs))
        MAINLOG("The running instance has not let go of its lock in %d s", kLetGoWaitMs / 1000);
    mInstance.attemptRegistration();
}

KTXHandOver::Delivery KTXHandOver::deliver(IPC_TessalyPad_Thread& channel, platform::InstanceWatch& watch,
                                           const IPC_CMD& request)
{
    using State = IPC_TessalyPad_Thread::RequestState;
    // Written once the slot is free: other starts' requests and answers go
    // first, however many wait, unless their starts have ended.
    IPC_CMD seen;
    bool looked = false;
    QElapsedTimer unchanged;
    unchanged.start();
    while (!channel.WriteRequest(request)) {
        if (!watch.takesRequests())
            return Delivery::NotTaken;
        if (channel.FreeSlotOfAnEndedStart())
            continue;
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
        const bool takes = watch.takesRequests();
        if (!takes || waited.elapsed() >= kAnswerWaitMs) {
            switch (withdraw(channel, request)) {
            case State::Answered:
                return Delivery::Answered;
            case State::Withdrawn:
                return takes ? Delivery::NotTakenInTime : Delivery::NotTaken;
            case State::Gone:
                return Delivery::Gone;
            case State::Waiting:
            case State::NoMailbox:
                return Delivery::NotWithdrawn;
            }
        }
        watch.wait(kSlotLookMs);
    }
}

std::string KTXHandOver::pathForTheInstance(const std::string& path, std::string* problem)
{
    const InstanceLockCheck& check = mInstance.check();
    if (check.holder > 0 && platform::sameFile(path, platform::pathSeenBy(check.holder, path)))
        return path;
    // A copy in the running instance's temporary folder, which this start
    // reaches as the instance's runtime folder (platform's answer now).
    const std::string reached = platform::userRuntimeBaseFolder() + kTemporaryFolder;
    std::string reason;
    if (!platform::ensurePrivateFolder(reached, &reason)) {
        *problem = reason;
        return std::string();
    }
    std::string folder = reached + "/" + kCopyFolderPrefix + "XXXXXX";
    if (!::mkdtemp(&folder[0])) {
        *problem = folder + ": " + std::strerror(errno);
        return std::string();
    }
    mCopyFolder = folder;
    const std::string name = QFileInfo(QString::fromLocal8Bit(path.c_str())).fileName().toLocal8Bit().toStdString();
    if (!copyFile(path, folder + "/" + name, problem)) {
        removeCopy();
        return std::string();
    }
    MAINLOG("The running instance (process %d) does not see the profile file %s as this start does (it runs in "
            "another mount namespace): a copy is handed over",
            int(check.holder), path.c_str());
    return check.runtimeFolder + kTemporaryFolder + folder.substr(reached.size()) + "/" + name;
}

void KTXHandOver::removeCopy()
{
    if (mCopyFolder.empty())
        return;
    std::string problem;
    if (!platform::removeTreeWithoutFollowingLinks(mCopyFolder, &problem))
        MAINERROR("Could not remove the copy of the profile file made for the hand-over: %s", problem.c_str());
    mCopyFolder.clear();
}

std::optional<int> KTXHandOver::handOver()
{
    const InstanceLockCheck& check = mInstance.check();
    MAINLOG("Another Tessaly Pad instance is running. Quit!");
    if (check.state == InstanceLockState::Unreachable)
        return fail("Cannot hand the request to the running instance: " + check.problem);
    MAINLOG("The running instance uses the runtime folder %s", platform::userRuntimeBaseFolder().c_str());
    if (check.starting) {
        std::string problem;
        bool ended = false;
        if (!waitForMailbox(&problem, &ended)) {
            // An instance that lives on without a mailbox is not waited for
            // again; one that ended leaves the lock to this start.
            if (!ended)
                return fail("Cannot hand the request to the running instance: " + problem);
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
        // The running instance reads the path in its own working folder and
        // its own view of the file system.
        const std::string absolute =
            QFileInfo(QString::fromLocal8Bit(path.c_str())).absoluteFilePath().toLocal8Bit().toStdString();
        std::string problem;
        const std::string forTheInstance = pathForTheInstance(absolute, &problem);
        if (forTheInstance.empty())
            return fail("Cannot hand the profile file " + absolute +
                        " to the running instance, which does not see it as this start does (it runs in another "
                        "mount namespace), and no copy of it could be made in its runtime folder: " +
                        problem);
        requests.push_back({IPC_TessalyPad_Thread::kCmdImportProfile, QString::fromLocal8Bit(forTheInstance.c_str()),
                            "request to import the profile file"});
    }
    IPC_TessalyPad_Thread channel(true);
    platform::InstanceWatch watch(check.holder, mInstance.lockFile(), mInstance.holderWord());
    for (const Request& request : requests) {
        const Delivery delivered =
            deliver(channel, watch, IPC_TessalyPad_Thread::MakeRequest(request.cmdId, request.path));
        const bool import = request.cmdId == IPC_TessalyPad_Thread::kCmdImportProfile;
        switch (delivered) {
        case Delivery::Answered:
            MAINLOG("The running instance took the %s", request.what);
            // The copy is the running instance's now.
            if (import)
                mCopyFolder.clear();
            break;
        case Delivery::NotTaken:
            MAINLOG("The running instance ended without taking the %s", request.what);
            removeCopy();
            return std::nullopt;
        case Delivery::NotTakenInTime:
            return fail(formatted("The running instance did not take the request (the %s) in %d s: it runs on "
                                  "without reading its mailbox",
                                  request.what, kAnswerWaitMs / 1000));
        case Delivery::Gone:
            // Whoever took it may still read the copy.
            if (import)
                mCopyFolder.clear();
            return fail(formatted("The %s was taken out of the running instance's mailbox without an answer (by "
                                  "an instance of an older version, or another program): whether it was carried "
                                  "out is not known",
                                  request.what));
        case Delivery::NotWritten:
            return fail(formatted("The %s could not be written into the running instance's mailbox in %s", request.what,
                                  platform::userRuntimeBaseFolder().c_str()));
        case Delivery::NotWithdrawn:
            // Still in the slot: the running instance may take it yet.
            if (import)
                mCopyFolder.clear();
            return fail(formatted("The running instance did not take the %s, and it could not be taken back out "
                                  "of its mailbox in %s (another process held the mailbox's lock, or the mailbox "
                                  "is gone): whether it will be carried out is not known",
                                  request.what, platform::userRuntimeBaseFolder().c_str()));
        }
    }
    return 0;
}

std::optional<int> KTXHandOver::run()
{
    for (int round = 0; mInstance.check().state == InstanceLockState::HeldElsewhere ||
                        mInstance.check().state == InstanceLockState::Unreachable;
         ++round) {
        if (round == kRegistrationRounds)
            return fail(formatted("The running instance did not take the request: %d instances ended without "
                                  "taking it",
                                  kRegistrationRounds));
        if (const std::optional<int> exitCode = handOver())
            return exitCode;
        // Its request taken back (nobody took it, nobody will): the start
        // waits for the ending instance to let go, and runs, or hands over
        // to the instance after it.
        waitForRegistration();
        mRegisteredLater = mInstance.check().state == InstanceLockState::Held;
    }
    return std::nullopt;
}

int KTXHandOver::quitTheRunningInstance()
{
    const InstanceLockCheck& check = mInstance.check();
    switch (check.state) {
    case InstanceLockState::Unavailable:
        MAINERROR("Cannot ask a running instance to quit: %s", NoInstanceLockText(check).c_str());
        return kNoInstanceLockExitCode;
    case InstanceLockState::Unreachable:
        MAINERROR("Cannot ask the running instance to quit: %s", check.problem.c_str());
        return 1;
    case InstanceLockState::Held:
        // Nothing runs: nothing to end.
        mInstance.letGoOfTheLocks();
        return 0;
    case InstanceLockState::HeldElsewhere:
        break;
    }
    if (check.starting) {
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
        platform::InstanceWatch watch(check.holder, mInstance.lockFile(), mInstance.holderWord());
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
    case Delivery::NotWithdrawn:
        MAINERROR("The running instance did not take the quit request, and it could not be taken back out of its "
                  "mailbox in %s (another process held the mailbox's lock, or the mailbox is gone): whether it will "
                  "be carried out is not known",
                  platform::userRuntimeBaseFolder().c_str());
        return 1;
    }
    return 1;
}
