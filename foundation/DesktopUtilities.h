// Small helpers over the desktop session: the lock state of the session,
// running processes of the user, the foreground window, file permissions,
// bringing a window to the front, and the platform hooks of start-up.
#pragma once

#include <QString>

#include <string>
#include <vector>

class QWidget;

// True while the user's session is locked. The state follows the login
// manager's change signals, so asking costs nothing; without D-Bus or a
// login manager the session counts as not locked. Call it on the GUI thread
// (the first call there starts following the session).
bool IsSessionLocked();

// Executable names of the programs that the process checks look for.
// Executables carry no extension on this system.
std::string GetObs32ExeName();                // "obs32"
std::string GetObs64ExeName();                // "obs", OBS Studio
std::string GetStreamlabsObsExeName();        // "Streamlabs OBS"
std::string GetStreamlabsObsPreviewExeName(); // "Streamlabs OBS Preview"
// The program's executable names: its own ("tessalypad") first, then those
// of its Windows builds without ".exe". Whether an instance runs is decided
// by the instance lock (app/Startup.h), not by these names.
const std::vector<std::string>& GetTessalyPadImageNames();

// True when the extension of the path is exactly ".exe" (letter case counts).
bool HasExeExtension(const std::string& path);

// True when another process of the calling user (never the caller itself)
// runs an executable whose file name equals imageName byte for byte; its full
// path then goes to fullPath when given.
bool isOtherInstanceRunning(const std::string& imageName, std::string* fullPath = nullptr);

// True when the foreground window, other than the desktop, covers exactly the
// whole rectangle of its monitor; false without an X display.
bool IsForegroundWindowFullScreen();

// The foreground window's title; empty without one or without an X display.
QString GetForegroundWindowTitle();

// Makes an existing file readable and writable by its owner only (a folder
// also enterable), and nobody else, which is what the callers need of a file
// that other processes of the same user share. False for an empty path, a
// missing file, a symlink, or when the permissions cannot be set.
bool GrantEveryoneAccessToFile(const std::string& path);

// Shows the widget in its normal state, activates its window and raises it;
// a null widget does nothing.
void BringWidgetToFront(QWidget* widget);

// Hooks of the start-up and the window set-up; nothing to do on this system.
void PlatformStartupHook();
void PlatformLoggingHook();
void PlatformWidgetSetupHook();
void PlatformMainWindowHook();
