#include "support/PrivateXServer.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

// Set in the environment of child processes: the display of the parent's
// private server.
const char* const kParentDisplay = "TP_PRIVATE_X_DISPLAY";
// Xvfb writes its display number once it listens; on a machine loaded by
// many test copies at once that can take several seconds.
constexpr int kStartTimeoutMs = 60000;
constexpr int kStartAttempts = 2;

long long monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Starts Xvfb, which writes the display number it chose to a pipe; the
// display name, or empty (and *pid 0) when it could not be had. Plain POSIX,
// so that it works before the application object exists.
QByteArray startXvfb(pid_t* pid)
{
    *pid = 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return QByteArray();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptor 3 is the pipe's writing end (dup2 clears
    // close-on-exec).
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* const argv[] = {"Xvfb",     "-displayfd", "3", "-nolisten",   "tcp",
                                "-noreset", "-screen",    "0", "1024x768x24", nullptr};
    const int spawned = posix_spawnp(pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        *pid = 0;
        close(fds[0]);
        return QByteArray();
    }
    std::string number;
    const long long deadline = monotonicMs() + kStartTimeoutMs;
    while (number.find('\n') == std::string::npos) {
        const long long left = deadline - monotonicMs();
        if (left <= 0)
            break;
        pollfd poller{fds[0], POLLIN, 0};
        const int ready = poll(&poller, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[32];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, size_t(got));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
        return QByteArray();
    return ":" + QByteArray::fromStdString(number).trimmed();
}

} // namespace

PrivateXServer& PrivateXServer::instance()
{
    static PrivateXServer server;
    return server;
}

PrivateXServer::PrivateXServer()
{
    mDisplay = qgetenv(kParentDisplay);
    bool xvfbMissing = false;
    for (int attempt = 0; mDisplay.isEmpty() && attempt < kStartAttempts && !xvfbMissing; ++attempt) {
        mDisplay = startXvfb(&mServer);
        xvfbMissing = mServer == 0;
        if (mDisplay.isEmpty() && mServer > 0) {
            kill(mServer, SIGKILL);
            waitpid(mServer, nullptr, 0);
            mServer = 0;
        }
    }
    // A server that was there but did not start is never replaced by the
    // display the tests run under: several test processes would then share
    // one keymap, one focus and one root window, and fail each other now and
    // then. Such a run ends here, saying why.
    if (mDisplay.isEmpty() && !xvfbMissing) {
        std::fprintf(stderr, "PrivateXServer: no private Xvfb started (%d attempts of up to %d s each)\n",
                     kStartAttempts, kStartTimeoutMs / 1000);
        std::_Exit(1);
    }
    // Without Xvfb installed, the display the tests run under (if any).
    if (mDisplay.isEmpty())
        mDisplay = qgetenv("DISPLAY");
    if (!mDisplay.isEmpty())
        qputenv("DISPLAY", mDisplay);
}

PrivateXServer::~PrivateXServer()
{
    if (mServer <= 0)
        return;
    kill(mServer, SIGTERM);
    const long long deadline = monotonicMs() + 3000;
    while (waitpid(mServer, nullptr, WNOHANG) == 0) {
        if (monotonicMs() > deadline) {
            kill(mServer, SIGKILL);
            waitpid(mServer, nullptr, 0);
            break;
        }
        usleep(10000);
    }
}

bool PrivateXServer::setResources(const QByteArray& resources) const
{
    if (mDisplay.isEmpty())
        return false;
    xcb_connection_t* connection = xcb_connect(mDisplay.constData(), nullptr);
    bool done = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const xcb_void_cookie_t cookie =
            resources.isEmpty()
                ? xcb_delete_property_checked(connection, root, XCB_ATOM_RESOURCE_MANAGER)
                : xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_RESOURCE_MANAGER,
                                              XCB_ATOM_STRING, 8, uint32_t(resources.size()), resources.constData());
        xcb_generic_error_t* error = xcb_request_check(connection, cookie);
        done = !error;
        free(error);
    }
    xcb_disconnect(connection);
    return done;
}

QProcessEnvironment PrivateXServer::childEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(mDisplay));
    environment.insert(QString::fromLatin1(kParentDisplay), QString::fromLocal8Bit(mDisplay));
    return environment;
}
