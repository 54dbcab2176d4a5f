// The life of the program as main() runs it: the start-up steps, the
// single-instance hand-over to a running instance, the event loop and the
// shutdown in its fixed order.
#pragma once

#include <string>
#include <sys/types.h>

// Runs the program with the process's arguments and returns its exit code:
// "--quit" 0 once the running instance took the request and let go of its
// locks, or when none runs, else 1; when an instance of the user's runs
// already, 0 once it took the request handed to it, else 1 (also when its
// runtime folder cannot be reached, "--quit" included); a start whose
// request was not taken looks at the lock again and runs when it is free;
// kNoInstanceLockExitCode when the instance lock cannot be had (also while
// the user's running instance does not answer); otherwise the event loop's
// result. A start that does
// not run as the instance copies only errors to standard error, and hands
// its request over without the toolkit's display connection.
int TessalyPadMain(int argc, char* argv[]);

// The exit code of a start that cannot have the instance lock (no runtime
// folder can be used and no instance of the user's runs, or neither the
// lock's name nor the user's lock file can be had, or the user's running
// instance does not answer): without it nothing
// tells whether another instance runs, and two instances would both act on
// every key press, so the start ends, after one message box that names the
// folder or the lock and the reason ("--quit" says it on standard error
// instead).
constexpr int kNoInstanceLockExitCode = 3;

// The path of log file number (0 the current run, 9 the oldest) in folder.
std::string LogFilePath(const std::string& folder, int number);

// Keeps the last ten log files: "TessalyPad0.log" (the one being written)
// to "TessalyPad9.log" (the oldest, dropped at the next rotation). The logs
// rotate at every start and whenever the file being written reaches
// kLogFileSizeLimit.
void RotateLogs();
constexpr long long kLogFileSizeLimit = 10 * 1024 * 1024;

// The instance lock of this start, as the first call found it.
enum class InstanceLockState
{
    Held,          // this process holds it: no other instance runs
    HeldElsewhere, // another instance runs
    Unreachable,   // another instance runs, in a runtime folder this start cannot reach
    Unavailable,   // it cannot be had: whether another instance runs is unknown
};

struct InstanceLockCheck
{
    InstanceLockState state = InstanceLockState::Unavailable;
    // Unavailable, Unreachable: why, naming the folder or the lock.
    std::string problem;
    // Unavailable: because no runtime folder could be had.
    bool noFolder = false;
    // Held through the user's lock file alone: which process holds the
    // instance lock's name, for the log.
    std::string note;
    // HeldElsewhere, Unreachable, and Unavailable for an instance that does
    // not answer: the running instance's process as this start sees it (0
    // when unknown).
    pid_t holder = 0;
    // HeldElsewhere: the running instance is still starting (its lock file
    // does not say it is ready): its mailbox may come later
    // (WaitForRunningMailbox).
    bool starting = false;
};

// Whether another instance of the program runs for this user: the first
// call takes the user's instance lock (see platform/InstanceLock.h), which
// no environment variable moves, with the user's lock file
// (platform::userLockPath()) beside it, and this process keeps both until
// ReleaseInstanceLock; while another process of the user holds either the
// answer is HeldElsewhere, this process keeps the running instance's runtime
// folder as its own (platform::keepRuntimeBaseFolder) so that the hand-over
// and "--quit" reach that instance's mailbox, and a later call tries again.
// Of two starts at the same moment exactly one gets the lock. The lock is
// taken only with a runtime folder (the one the run keeps, see
// AdoptRuntimeFolder) in which the program's folder "Korvain/TessalyPad" can
// be had.
//
// When another account's process (or one that takes no connection) holds
// the instance lock's name, the user's lock file alone decides (Held, with
// the note for the log, or HeldElsewhere, with the running instance's folder
// as its file says): one instance then still runs per user. A process of the
// user's that holds the name but does not answer is the user's own instance,
// stopped or frozen: Unavailable, with that as the problem, never a second
// instance. A running instance that names a runtime folder which is not a
// folder of the user's holding its mailbox here, even through the
// instance's own view of the file system (/proc/<pid>/root: it runs in
// another mount namespace), is Unreachable, and nothing is made in that
// folder. Unavailable, with the reason, when no runtime folder can be had
// and no instance of the user's answers, or when neither lock can be had; a
// later call tries again.
InstanceLockCheck CheckInstanceLock();

// Lets go of both locks that CheckInstanceLock took: the instance does so
// once its event loop has ended (after its channel took its last request),
// so that a start right after it runs while it shuts down.
void ReleaseInstanceLock();

// Notes in the user's lock file that the instance is ready: its mailbox is
// made, so later starts hand over at once instead of waiting for it.
void NoteInstanceReady();

// Decides the runtime folder of the run (platform::userRuntimeBaseFolder:
// XDG_RUNTIME_DIR when it can serve, else the private fallback) and keeps
// it for the whole run (platform::keepRuntimeBaseFolder), before anything
// asks for it, without changing the process's environment. Nothing is kept
// when no folder can be had. Returns why XDG_RUNTIME_DIR was passed over and
// what replaced it, for the log; empty when it serves.
std::string AdoptRuntimeFolder();

// The toolkit reads the runtime folder from XDG_RUNTIME_DIR alone while the
// application object is made (and makes and warns about "runtime-<user>" in
// the temporary folder when it is unset): this gives it the runtime folder
// of the run for that time. giveBack() (at the latest the destructor) puts
// the user's own XDG_RUNTIME_DIR back, so that the programs the program
// starts (keys, the desktop's opener, the browser) get the environment the
// user started it with. When there is no runtime folder at all,
// removeToolkitFolder() removes the "runtime-<user>" the toolkit made, if it
// is still empty.
class ToolkitRuntimeFolder
{
public:
    ToolkitRuntimeFolder();
    ~ToolkitRuntimeFolder();
    ToolkitRuntimeFolder(const ToolkitRuntimeFolder&) = delete;
    ToolkitRuntimeFolder& operator=(const ToolkitRuntimeFolder&) = delete;

    void giveBack();
    void removeToolkitFolder();

private:
    bool mHadValue = false;
    bool mChanged = false;
    std::string mValue;
    std::string mToolkitFolder;
};

// The toolkit's X11 platform loads the machine's OpenGL driver (Mesa's, on
// most desktops: a large library with more behind it) for its GL
// integration when the first window is made, though the program draws
// nothing with OpenGL. Made before the application object, settle()d right
// after it: unless the user chose an integration (QT_XCB_GL_INTEGRATION),
// the toolkit settles on none while the variable says so, and the variable
// is taken out of the environment again, so that the programs the program
// starts get the environment the user started it with. The web pages are
// then drawn in software (gui/WebPages.h).
class ToolkitWithoutOpenGL
{
public:
    ToolkitWithoutOpenGL();
    ~ToolkitWithoutOpenGL();
    ToolkitWithoutOpenGL(const ToolkitWithoutOpenGL&) = delete;
    ToolkitWithoutOpenGL& operator=(const ToolkitWithoutOpenGL&) = delete;

    void settle();

private:
    bool mSet = false;
};

// How long a start waits for the mailbox of a running instance that is
// still starting (it makes its mailbox with its main window, after its own
// wait for a name that another account may hold).
constexpr int kMailboxWaitMs = 60000;

// How long "--quit" waits for the running instance to let go of its locks
// once it took the request (its event loop ends first).
constexpr int kQuitLetGoWaitMs = 30000;

// How often a start hands its request over before it gives up: a request
// that an instance did not take sends the start back to the lock, which an
// ending instance lets go of.
constexpr int kHandOverRounds = 3;

// How long a request lives in the mailbox between two instances
// (IPC_TessalyPad_Thread): one the running instance has not taken by then
// is dropped unread.
constexpr int kHandOverRequestLifeMs = 1500;

// Waits until the running instance that is still starting (lock.starting)
// has made its mailbox in the runtime folder this start keeps, at most
// kMailboxWaitMs and while the instance lives. False, with the reason in
// problem, when it did not come.
bool WaitForRunningMailbox(const InstanceLockCheck& lock, std::string* problem);

// A second start's requests to the running instance, over a short-lived
// channel: show the window, then import the file that argument 1 names, if
// it names an existing file. Each request is written once the slot is free,
// never over one the running instance has not taken. True when the running
// instance took the last request (its channel freed the slot within 1.4 s,
// before the request's life ended); false when the request could not be
// written or was not taken in that time.
bool HandOverToRunningInstance(int argc, char* argv[]);

// Waits until the process holder (any, when 0) no longer holds the instance
// lock's name nor the user's lock file, at most maxWaitMs; whether it let go.
// Neither lock is kept: the file is taken for a moment when it is free.
bool RunningInstanceLetGo(pid_t holder, int maxWaitMs);

// "--quit" as argument 1, exactly.
bool IsQuitRequest(int argc, char* argv[]);
