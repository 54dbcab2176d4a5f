// The life of the program as main() runs it: the start-up steps, the
// single-instance hand-over to a running instance, the event loop and the
// shutdown in its fixed order.
#pragma once

#include <string>

// Runs the program with the process's arguments and returns its exit code:
// 0 after "--quit", -1 when an instance of the user's runs already (the
// request goes to that one), otherwise the event loop's result.
int TessalyPadMain(int argc, char* argv[]);

// The path of log file number (0 the current run, 9 the oldest) in folder.
std::string LogFilePath(const std::string& folder, int number);

// Keeps the last ten log files: "TessalyPad0.log" (the one being written)
// to "TessalyPad9.log" (the oldest, dropped at the next rotation). The logs
// rotate at every start and whenever the file being written reaches
// kLogFileSizeLimit.
void RotateLogs();
constexpr long long kLogFileSizeLimit = 10 * 1024 * 1024;

// Whether another instance of the program runs in this user session: the
// first call takes the instance lock in the per-user runtime folder (see
// platform/InstanceLock.h) and this process keeps it until it ends; while
// another process holds it the answer is true and a later call tries again.
// Of two starts at the same moment exactly one gets the lock. When the lock
// cannot be had at all (logged) the answer is false.
bool IsAnotherInstanceRunning();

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
