// A start that finds the program running (app/SingleInstance.h): it hands
// its requests to the running instance and ends with what that instance
// answered (bridges/ipc/IPC_TessalyPad_Thread.h), or, with "--quit", asks it
// to quit and ends once it let go of its lock.
//
// run hands the start's requests over, one at a time, each answered by
// name; a request that an ending instance left unanswered is taken back, and
// the start waits for that instance to let go of its lock and looks at the
// lock again: it runs itself, or hands over to the instance after it. The
// waits watch the running instance (platform/InstanceWatch.h) and wake on
// its events where the system gives one. The hand-over needs no application
// object, and so no display.
//
// The profile file is handed over as the running instance sees it: where
// that instance runs in another mount namespace (a start in a sandbox with a
// private /tmp), the same path may name another file there, so the start
// hands over its path only when both views name the same file, and
// otherwise a copy that it puts into the instance's temporary folder
// (HandedOverCopyFolder), which the instance removes once it imported it.
//
// GUI thread only, before any event loop.
#pragma once

#include "app/SingleInstance.h"

#include <optional>
#include <string>

class IPC_TessalyPad_Thread;
struct IPC_CMD;
namespace platform {
class InstanceWatch;
}

// How long a start waits for the mailbox of a running instance that is
// still starting (it makes its mailbox with its main window, after its own
// wait for a name that another account may hold).
constexpr int kMailboxWaitMs = 60000;

// How long a start waits for the running instance to take a request it
// wrote while that instance lives on and holds its lock (its mailbox is
// looked at seldom while it is idle, and seldom on a loaded machine); the
// request's life in the mailbox is longer (IPC_TessalyPad_Thread), so that
// the start takes it back itself.
constexpr int kAnswerWaitMs = 30000;

// How many times a start looks at the lock again after a running instance
// ended without taking its request.
constexpr int kRegistrationRounds = 5;

class KTXHandOver
{
public:
    // The start's locks as attemptRegistration found them, and its
    // arguments: argument 1 names the profile file that a start hands over.
    KTXHandOver(KTXSingleInstance& instance, int argc, char* argv[]);
    // Removes a copy of the profile file that no running instance took.
    ~KTXHandOver();
    KTXHandOver(const KTXHandOver&) = delete;
    KTXHandOver& operator=(const KTXHandOver&) = delete;

    // Hands this start's requests to the running instance while another one
    // runs: show the window, then import the file that argument 1 names,
    // each written once the mailbox's slot is free and each answered. The
    // exit code of a start that ends: 0 once every request was answered; 1
    // when one was not taken while the instance lives on and holds its lock
    // (kAnswerWaitMs), was taken without an answer, could not be taken back,
    // or the instance or the file cannot be reached (failure() says why).
    // Nothing when this start is to run: it holds the lock (check() is
    // Held: from the start, or once the running instance ended without
    // taking a request, which it then took back), or cannot have it
    // (Unavailable).
    std::optional<int> run();
    // Whether run() found the lock free only after the running instance
    // ended.
    bool registeredLater() const { return mRegisteredLater; }
    // Why run() answered 1, as the log says it.
    const std::string& failure() const { return mFailure; }

    // "--quit": asks the running instance to quit and answers the exit
    // code: 0 once it took the request and let go of its lock, or once it
    // ended without taking it (it was ending already), or when none runs; 1
    // when the request was not taken, the lock not let go within
    // kLetGoWaitMs, or the instance cannot be reached;
    // kNoInstanceLockExitCode when the lock cannot be had.
    int quitTheRunningInstance();

private:
    enum class Delivery;

    // Waits until the running instance that is still starting has made its
    // mailbox; false, with the reason, when it did not come (ended says
    // whether that instance ended or is ending meanwhile).
    bool waitForMailbox(std::string* problem, bool* ended);
    // Waits until the running instance has let go of its lock (it is
    // ending, or ended), at most kLetGoWaitMs, and looks at the lock again.
    void waitForRegistration();
    // Waits until the running instance has let go of its lock (it may still
    // be shutting down), at most maxWaitMs; whether it did.
    bool waitForLetGo(int maxWaitMs);
    // One round of the hand-over: the exit code, or nothing when the start
    // looks at the lock again.
    std::optional<int> handOver();
    // The profile file's path for the running instance: the path itself
    // when the instance sees the same file there, else a copy in its
    // temporary folder; empty, with the reason, when neither can be had.
    std::string pathForTheInstance(const std::string& path, std::string* problem);
    void removeCopy();
    // One request, written once the slot is free and waited for while the
    // running instance takes requests.
    Delivery deliver(IPC_TessalyPad_Thread& channel, platform::InstanceWatch& watch, const IPC_CMD& request);
    // Logs the failure as an error and keeps it for failure(): 1.
    int fail(const std::string& text);

    KTXSingleInstance& mInstance;
    int mArgc;
    char** mArgv;
    bool mRegisteredLater = false;
    std::string mFailure;
    // The folder of the copy of the profile file this start made for the
    // running instance, as this start reaches it; empty when none waits.
    std::string mCopyFolder;
};

// The folder of a copy of a profile file that a start put into this
// instance's temporary folder (platform::programTemporaryFolder()) for its
// hand-over, when path names the file in such a copy's folder; empty
// otherwise. The instance removes that folder once it imported the file.
std::string HandedOverCopyFolder(const std::string& path);
