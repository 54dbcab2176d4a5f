// The least a Qt Widgets program in the tray does while idle: the
// application, a window, a tray icon with a menu, the event loop. Linked
// with Qt Widgets only; bench_app_idle measures it beside the program, over
// the same time, and ends it with SIGTERM.
//
//   tp_bare_qt_tray_window [--tick]
//
// With --tick it also wakes at a pace, as an idle program that looks at
// something on a clock does: a thread of its own sleeps in ppoll until the
// next point of a grid of the pace (one wake-up each) and does nothing
// else. The pace comes as lines on its standard input, each a number of
// milliseconds (0 or none: it does not wake), so that it follows the
// program it is measured beside; the end of the input leaves the pace as
// it is.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Wakes on the grid of the pace read from the standard input; never ends
// (the process ends with SIGTERM).
void tick()
{
    const Clock::time_point start = Clock::now();
    Clock::duration pace = Clock::duration::zero();
    Clock::time_point next = Clock::time_point::max();
    int input = STDIN_FILENO;
    std::string pending;
    for (;;) {
        timespec timeout{};
        const timespec* until = nullptr;
        if (next != Clock::time_point::max()) {
            const auto left = std::max(Clock::duration::zero(), next - Clock::now());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            timeout.tv_sec = time_t(seconds.count());
            timeout.tv_nsec = long(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
            until = &timeout;
        }
        pollfd wait{input, POLLIN, 0}; // a negative descriptor is not waited on
        const int ready = ::ppoll(&wait, 1, until, nullptr);
        if (ready > 0) {
            char buffer[64];
            const ssize_t got = ::read(input, buffer, sizeof buffer);
            if (got <= 0) {
                input = -1;
            } else {
                pending.append(buffer, size_t(got));
                for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                    pace = std::chrono::milliseconds(std::atoi(pending.substr(0, end).c_str()));
            }
        }
        // The next grid point of the pace after now.
        const Clock::time_point now = Clock::now();
        if (pace <= Clock::duration::zero())
            next = Clock::time_point::max();
        else
            next = start + ((now - start) / pace + 1) * pace;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(754, 642);
    window.show();
    QPixmap picture(32, 32);
    picture.fill(Qt::darkCyan);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QCoreApplication::quit);
    QSystemTrayIcon tray{QIcon(picture)};
    tray.setContextMenu(&menu);
    tray.show();
    if (argc > 1 && std::strcmp(argv[1], "--tick") == 0)
        std::thread(tick).detach();
    return app.exec();
}
