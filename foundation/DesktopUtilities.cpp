/*
 * Answers questions about the desktop session for the rest of the program and hands the real work
 * to the platform layer and Qt. The lock state comes from one shared monitor, created on the
 * application's thread at the first request and found through an atomic pointer afterwards. The
 * foreground window queries first test that an X display can be reached and otherwise give an
 * empty or false answer. The remaining functions compare process names, narrow file permissions
 * and bring a widget forward.
 */
#include "foundation/DesktopUtilities.h"
#include "foundation/DesktopUtilitiesTesting.h"

#include "foundation/DebugLog.h"
#include "foundation/orv/OrvFile.h"
#include "platform/Process.h"
#include "platform/SessionLock.h"
#include "platform/X11Desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <unistd.h>

ORV_DBG_MODULE("DesktopUtilities")

namespace {

// The executable names that the process checks use, in one place: the
// program's own name and those of its Windows builds, without their ".exe".
const std::vector<std::string> kTessalyPadImageNames = {"tessalypad", "Tessaly Pad", "TessalyPad"};
const char kObs64ImageName[] = "obs"; // OBS Studio's executable on this system
const char kObs32ImageName[] = "obs32";
const char kStreamlabsObsImageName[] = "Streamlabs OBS";
const char kStreamlabsObsPreviewImageName[] = "Streamlabs OBS Preview";

// Null until the monitor is created, and null again once it is destroyed, so a later call does not
// pick up the old pointer.
std::atomic<platform::SessionLockMonitor*> gLockMonitor{nullptr};

// The follower of the session's lock state, started by the first call on
// the application's thread.
platform::SessionLockMonitor* lockMonitor()
{
    // Any thread may take this quick way out once the monitor exists; only its creation is tied to
    // a thread.
    platform::SessionLockMonitor* monitor = gLockMonitor.load();
    if (monitor)
        return monitor;
    QCoreApplication* application = QCoreApplication::instance();
    // Before the application object exists, or on another thread, nothing is created and the
    // caller gets null. As only one thread gets past this test, two monitors cannot be made at
    // once.
    if (!application || QThread::currentThread() != application->thread())
        return nullptr;
    monitor = new platform::SessionLockMonitor(QDBusConnection::systemBus(), application);
    QObject::connect(monitor, &platform::SessionLockMonitor::unavailable, monitor, [](const QString& reason) {
        KTXLOG("The lock state of the session is not available: %s; the session counts as not locked",
               qUtf8Printable(reason));
    });
    QObject::connect(monitor, &platform::SessionLockMonitor::lockedChanged, monitor,
                     [](bool locked) { KTXLOG("The session is %s", locked ? "locked" : "unlocked"); });
    QObject::connect(monitor, &QObject::destroyed, []() { gLockMonitor.store(nullptr); });
    // The signals are connected and the pointer is stored before start(), so that whatever start()
    // reports already reaches the log lines above.
    gLockMonitor.store(monitor);
    monitor->start();
    return monitor;
}

// False, with one log line per process, when no X server can be reached.
bool displayReachable()
{
    static std::atomic<bool> reported{false};
    if (platform::x11::displayAvailable())
        return true;
    // exchange returns the previous value, so of several threads arriving together only the first
    // one logs.
    if (!reported.exchange(true))
        KTXLOG("No X display can be reached (DISPLAY=\"%s\"); there is no foreground window",
               qgetenv("DISPLAY").constData());
    return false;
}

} // namespace

namespace {

std::atomic<int> gLockedForTesting{-1};

} // namespace

void DesktopUtilities_SetSessionLockedForTesting(int locked)
{
    // Folds any number into the three states: -5 becomes -1 (follow the session), 0 stays 0, 7
    // becomes 1.
    gLockedForTesting = locked < 0 ? -1 : (locked ? 1 : 0);
}

bool IsSessionLocked()
{
    const int forced = gLockedForTesting.load();
    if (forced >= 0)
        return forced == 1;
    const platform::SessionLockMonitor* monitor = lockMonitor();
    // Without a monitor the answer is "not locked", which is also what a first call from another
    // thread gets.
    return monitor && monitor->isLocked();
}

std::string GetObs32ExeName()
{
    return kObs32ImageName;
}

std::string GetObs64ExeName()
{
    return kObs64ImageName;
}

std::string GetStreamlabsObsExeName()
{
    return kStreamlabsObsImageName;
}

std::string GetStreamlabsObsPreviewExeName()
{
    return kStreamlabsObsPreviewImageName;
}

const std::vector<std::string>& GetTessalyPadImageNames()
{
    return kTessalyPadImageNames;
}

bool HasExeExtension(const std::string& path)
{
    return OrvFile_GetExtension(path) == ".exe";
}

bool isOtherInstanceRunning(const std::string& imageName, std::string* fullPath)
{
    if (imageName.empty())
        return false;
    std::string problem;
    // Passing getpid() keeps the caller itself out of the search. A problem with the listing is
    // only logged; the result is returned as it came.
    const bool found = platform::findUserProcessByName(imageName, getpid(), fullPath, &problem);
    if (!problem.empty())
        KTXLOG("Could not list the running processes: %s", problem.c_str());
    return found;
}

bool IsForegroundWindowFullScreen()
{
    return displayReachable() && platform::x11::foregroundWindowIsFullScreen();
}

QString GetForegroundWindowTitle()
{
    return displayReachable() ? platform::x11::foregroundWindowTitle() : QString();
}

bool GrantEveryoneAccessToFile(const std::string& path)
{
    if (path.empty() || !OrvFile_Exists(path))
        return false;
    const QString name = QString::fromStdString(path);
    const QFileInfo info(name);
    // Setting permissions follows a symlink and would change the mode of its target, so links are
    // refused before that.
    if (info.isSymLink()) {
        KTXLOG("Not changing the permissions of %s: it is a symlink", path.c_str());
        return false;
    }
    // The new set replaces the old one, so group and others lose whatever they had: a file ends at
    // 0600, a folder at 0700, since a folder cannot be entered without the execute bit.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (info.isDir())
        permissions |= QFile::ExeOwner;
    if (!QFile::setPermissions(name, permissions)) {
        KTXLOG("Could not make %s private to its owner", path.c_str());
        return false;
    }
    return true;
}

void BringWidgetToFront(QWidget* widget)
{
    if (!widget)
        return;
    // showNormal comes first because it makes a hidden or minimised widget visible; activating and
    // raising act on a shown window.
    widget->showNormal();
    widget->activateWindow();
    widget->raise();
}

void PlatformStartupHook() {}

void PlatformLoggingHook() {}

void PlatformWidgetSetupHook() {}

void PlatformMainWindowHook() {}
