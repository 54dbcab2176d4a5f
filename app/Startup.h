// The life of the program as main() runs it: the start-up steps (the
// instance lock is app/SingleInstance.h's, the hand-over to a running
// instance app/HandOver.h's), the event loop and the shutdown in its fixed
// order.
#pragma once

#include "app/SingleInstance.h"

#include <string>

// Runs the program with the process's arguments and returns its exit code:
// what KTXSingleInstance and KTXHandOver decide for a start that does not
// run as the instance ("--quit", a hand-over to the running instance, no
// instance lock), otherwise the event loop's result. A start that does not
// run as the instance copies only errors to standard error, and hands its
// request over without the toolkit's display connection; one whose
// hand-over failed, or that has no instance lock, shows one box that says
// why where there is a display.
int TessalyPadMain(int argc, char* argv[]);

// Ends the run, whatever asks for it: the tray's quit entry, a quit request
// handed over by another start, a quit signal, the end of the desktop
// session. Its first step, once per run, is that the instance takes no more
// requests from later starts and says so in its lock file, while its event
// loop still runs, so that a start in that moment takes its request back and
// runs once this instance has let go of its locks; the imports it took
// before are carried out then. Then the event loop ends. Outside a run of
// TessalyPadMain it only ends the event loop. GUI thread.
void QuitTheProgram(const char* reason);

// The path of log file number (0 the current run, 9 the oldest) in folder.
std::string LogFilePath(const std::string& folder, int number);

// Keeps the last ten log files: "TessalyPad0.log" (the one being written)
// to "TessalyPad9.log" (the oldest, dropped at the next rotation). The logs
// rotate at every start and whenever the file being written reaches
// kLogFileSizeLimit.
void RotateLogs();
constexpr long long kLogFileSizeLimit = 10 * 1024 * 1024;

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

// "--quit" as argument 1, exactly.
bool IsQuitRequest(int argc, char* argv[]);
