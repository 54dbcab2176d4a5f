// The main of every test executable: a Qt application object exists for the
// whole run, on the offscreen platform unless the environment chose another.
//
// Built with TP_TEST_PRIVATE_X (the PRIVATE_X option of tp_add_test_folder),
// the main first starts a private X server (support/PrivateXServer.h) and
// runs the application object on it with Qt's X11 platform: an application
// object cannot change its display later. It also prepares what embedded web
// windows need (software drawing, GPU off, no sandbox as root). Without Xvfb or a display the
// suite stays offscreen; its tests skip.
//
// Built with TP_TEST_SHELL_APP (the SHELL option of tp_add_test_folder),
// the application object is the program's own, KTXTessalyPadApplication.
//
// With TP_TEST_CHILD in the environment the executable runs that child
// function instead (support/TestChild.h).
//
// The cases that could not run here are listed after the run, with their
// reasons, and, under CTest, reported (support/SkippedCases.h).
#include "BuildPaths.h"
#include "foundation/ModulesTesting.h"
#include "support/SkippedCases.h"
#include "support/TestChild.h"

#ifdef TP_TEST_SHELL_APP
#include "app/KTXTessalyPadApplication.h"
#endif

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef TP_TEST_PRIVATE_X
#include "support/PrivateXServer.h"

#include <cstring>
#include <unistd.h>

namespace {

bool onlyListsTests(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    }
    return false;
}

void usePrivateDisplay()
{
    if (PrivateXServer::instance().display().isEmpty())
        return;
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // QtWebEngine: no GPU process, and its sandbox refuses to run as root.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-gpu"))
        flags += flags.isEmpty() ? "--disable-gpu" : " --disable-gpu";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace
#endif

namespace {

// No OpenGL anywhere in the tests: everything is drawn in software,
// QtWebEngine's views too. Whenever DISPLAY is set, Qt's X11 platform and
// its offscreen platform alike would load the machine's GL driver through
// GLX (Mesa's, on a desktop), and unload it before the leak check: what
// the driver leaks could then be named by no suppression, and the suite's
// result would depend on the machine's graphics driver. Set here, before
// anything else, so that every test executable, the children it runs
// (support/TestChild.h) and the programs its tests start (they inherit
// this environment) go without, however the suite is run.
void useNoOpenGL()
{
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    qputenv("QT_QPA_OFFSCREEN_NO_GLX", "1");
}

} // namespace

int main(int argc, char** argv)
{
    useNoOpenGL();
    int childExitCode = 0;
    if (runRequestedTestChild(argc, argv, &childExitCode))
        return childExitCode;
#ifdef TP_TEST_PRIVATE_X
    if (!onlyListsTests(argc, argv))
        usePrivateDisplay();
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private runtime folder (0700) for the whole process, so that the
    // mailboxes and sockets the program opens there never meet those of a
    // suite running beside it or of a program the developer runs. A test
    // that needs a folder of its own sets XDG_RUNTIME_DIR itself.
    QTemporaryDir runtimeFolder(QDir::tempPath() + "/tp-runtime-XXXXXX");
    if (runtimeFolder.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder.path()));
    // The instance lock is the user's, whatever the runtime folder: each
    // test process (and what it starts) gets a lock name of its own, so that
    // suites running side by side, and a program the developer runs, never
    // meet. A test that starts several programs that must not meet gives
    // each its own key.
    if (runtimeFolder.isValid())
        qputenv("TESSALYPAD_TEST_INSTANCE_KEY", QFile::encodeName(runtimeFolder.path()));
    // Without a session bus address, the D-Bus library "autolaunches" a bus
    // through the X server, and that start can hang the first call of
    // QDBusConnection::sessionBus() (Qt's accessibility bridge makes it when
    // a window is shown) for good. The tests and the programs they start get
    // an address where no bus listens instead: the call fails at once. A
    // suite that needs a bus starts its own and sets the address.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && runtimeFolder.isValid())
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(runtimeFolder.path()) + "/no-bus");
    // The program's modules from the build folder.
    KTXModules_SetFolderForTesting(TP_MODULE_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    collectSkippedCases();
#ifdef TP_TEST_SHELL_APP
    KTXTessalyPadApplication app(argc, argv, 0x050901);
#else
    QApplication app(argc, argv);
#endif
    return reportSkippedCases(RUN_ALL_TESTS());
}

// Sanitizer defaults of the test executables. The sanitizer runtimes call
// these hooks at start-up; without a sanitizer they are never used.

extern "C" {

const char* __asan_default_options()
{
#ifdef TP_TEST_PRIVATE_X
    // The X11 keyboard library reads past the end of the names it copies
    // with strndup (within the strings' bounds); strict checks report that.
    return "detect_leaks=1:strict_string_checks=0:detect_stack_use_after_return=1";
#else
    return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1";
#endif
}

const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks inside system libraries that the tests cannot influence (QtWebEngine
// keeps objects of its engine until the process ends). The
// offscreen platform plugin never frees its screen; the object part of a
// leaked QObject is still reported through its own allocation.
const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libX11.so\n"
           "leak:libxcb.so\n"
           "leak:libdbus-1.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n"
           "leak:libQt5WebEngineCore.so\n"
           "leak:libQt5WebEngineWidgets.so\n";
}
}
