// The life of the program as main() runs it: the start-up steps (the
// instance lock and the hand-over to a running instance are
// app/SingleInstance.h's), the event loop and the shutdown in its fixed
// order.
#pragma once

#include "app/SingleInstance.h"

#include <string>

// Runs the program with the process's arguments and returns its exit code:
// what KTXSingleInstance decides for a start that does not run as the
// instance ("--quit", a hand-over to the running instance, no instance
// lock: see app/SingleInstance.h), otherwise the event loop's result. A
// start that does not run as the instance copies only errors to standard
// error, and hands its request over without the toolkit's display
// connection.
int TessalyPadMain(int argc, char* argv[]);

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
