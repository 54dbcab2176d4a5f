#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

int gSignalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here: one write into the pipe.
    ssize_t written = write(gSignalPipe[1], &byte, 1);
    (void)written;
}

} // namespace

bool installQuitSignalHandlers(std::function<void()> onQuit)
{
    if (gSignalPipe[0] >= 0)
        return true;
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;

    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onQuit = std::move(onQuit)]() {
        char buffer[16];
        while (read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        onQuit();
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGHUP (the terminal the program was started from closed) ends it as
    // SIGTERM does, through the normal shutdown that saves what is pending;
    // unless it was started to ignore it (nohup).
    struct sigaction hangUp = {};
    const bool hangUpIgnored = sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == SIG_IGN;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0 &&
           (hangUpIgnored || sigaction(SIGHUP, &action, nullptr) == 0);
}

} // namespace platform
