// The life of the program as main() runs it: the start-up steps, the
// single-instance hand-over to a running instance, the event loop and the
// shutdown in its fixed order.
#pragma once

#include <string>

// Runs the program with the process's arguments and returns its exit code:
// 0 after "--quit"; when an instance of the user's runs already, 0 once it
// took the request handed to it, else 1; kNoInstanceLockExitCode when no
// runtime folder can hold the instance lock; otherwise the event loop's
// result. A start that does not run as the instance copies only errors to
// standard error.
int TessalyPadMain(int argc, char* argv[]);

// The exit code of a start that cannot have the instance lock (no runtime
// folder can be used): without it nothing tells whether another instance
// runs, and two instances would both act on every key press, so the start
// ends, after one message box that names the folder and the reason ("--quit"
// says it on standard error instead).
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
    Unavailable,   // it cannot be had: whether another instance runs is unknown
};

// Whether another instance of the program runs in this user session: the
// first call takes the instance lock in the per-user runtime folder (see
// platform/InstanceLock.h) and this process keeps it until it ends; while
// another process holds it the answer is HeldElsewhere and a later call
// tries again. Of two starts at the same moment exactly one gets the lock.
// Unavailable (with the reason in problem when given, naming the folder or
// file) when the lock cannot be had at all; a later call tries again.
InstanceLockState CheckInstanceLock(std::string* problem = nullptr);

// Gives this process the runtime folder of the run (platform::
// userRuntimeBaseFolder) as XDG_RUNTIME_DIR when the one it has cannot
// serve (unset, not a folder, another user's, not writable and searchable),
// before anything asks for it: the toolkit, which would otherwise make and
// warn about "runtime-<user>" in the temporary folder, and every part of the
// program then use the same private folder, and so do the programs this
// process starts (the web engine's own processes among them) instead of
// none or another user's. Nothing changes when no folder can be had.
// Returns why XDG_RUNTIME_DIR was passed over and what replaced it, for the
// log; empty when it serves.
std::string AdoptRuntimeFolder();

// How long a second start waits for the running instance to take its
// show request before it writes the import request.
constexpr int kHandOverSlotWaitMs = 1500;

// How long a request lives in the mailbox between two instances
// (IPC_TessalyPad_Thread): one the running instance has not taken by then
// is dropped unread.
constexpr int kHandOverRequestLifeMs = 1500;

// A second start's requests to the running instance, over a short-lived
// channel: show the window, then import the file that argument 1 names, if
// it names an existing file. True when the running instance took the last
// request (its channel freed the slot within 1.4 s, before the request's
// life ended); false when the request could not be written or was not
// taken in that time.
bool HandOverToRunningInstance(int argc, char* argv[]);

// "--quit" as argument 1, exactly.
bool IsQuitRequest(int argc, char* argv[]);
