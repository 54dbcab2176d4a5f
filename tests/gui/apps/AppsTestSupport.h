// Helpers of the application tests: a private desktop of applications.
//
// Helper processes are copies of `sleep` at temporary paths; their windows
// are made over Xlib on the suite's private X server, with the EWMH
// properties a window manager and the applications would set. The desktop
// entries and icons lie in temporary XDG data folders.
#pragma once

#include "support/PrivateXServer.h"
#include "support/TestSupport.h"

#include <QColor>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

struct _XDisplay;

namespace appstest {

// A folder of desktop entries and icons, made the only XDG data folders
// (and the front of $PATH) while it exists.
class DesktopFixture
{
public:
    DesktopFixture();
    ~DesktopFixture();

    std::string root() const { return mRoot.path().toStdString(); }
    // Where helper executables go; at the front of $PATH.
    std::string binFolder() const { return root() + "/bin"; }
    // $XDG_DATA_DIRS.
    std::string dataFolder() const { return root() + "/data"; }
    // $XDG_DATA_HOME.
    std::string homeDataFolder() const { return root() + "/home"; }

    // A copy of `sleep` named name in binFolder(); its path.
    std::string makeExecutable(const std::string& name);
    // Writes data/applications/<id>.desktop (or into dataRoot's folder).
    void writeEntry(const std::string& id, const std::string& text, const std::string& dataRoot = std::string());
    // A plain entry of an application: Type, Name, Exec and, when not empty,
    // Icon.
    void writeApplication(const std::string& id, const std::string& name, const std::string& exec,
                          const std::string& icon);
    // A PNG of size x size filled with colour, at path; its path.
    std::string writeIcon(const std::string& path, int size, const QColor& colour);
    // A PNG in the "hicolor" theme of the data folder, for the icon name.
    std::string writeThemeIcon(const std::string& name, int size, const QColor& colour);
    // The index file of an icon theme in the data folder: its parent theme
    // (none when empty) and its folders ("32x32/apps"; "scalable/..." for
    // scalable ones). The fixture writes "hicolor" with the usual folders.
    void writeTheme(const std::string& name, const std::string& inherits, const std::vector<std::string>& folders);

private:
    QTemporaryDir mRoot;
    std::unique_ptr<ScopedEnv> mDataDirs;
    std::unique_ptr<ScopedEnv> mDataHome;
    std::unique_ptr<ScopedEnv> mPath;
};

// Running helper processes, ended and reaped when it goes.
class Helpers
{
public:
    ~Helpers();
    // Starts executable (it sleeps) and returns its pid; a later start has
    // a later process start time than every earlier one.
    pid_t start(const std::string& executable);
    // A pid whose process has ended and was reaped.
    static pid_t endedPid();

private:
    std::vector<pid_t> mPids;
    unsigned long long mLastStart = 0;
};

// Top-level windows on the private X server, with the properties of the
// root window that a window manager keeps.
class Windows
{
public:
    Windows();
    ~Windows();
    bool available() const { return mDisplay != nullptr; }

    // A mapped window; pid 0 sets no _NET_WM_PID, an empty title no name.
    unsigned long create(pid_t pid, const std::string& title, bool map = true);
    void setText(unsigned long window, const char* property, const char* type, const std::string& text);
    void setTransientFor(unsigned long window, unsigned long owner);
    void setClientList(const std::vector<unsigned long>& windows);
    void setActive(unsigned long window);

private:
    unsigned long atom(const char* name);

    _XDisplay* mDisplay = nullptr;
    unsigned long mRoot = 0;
    std::vector<unsigned long> mWindows;
};

} // namespace appstest
