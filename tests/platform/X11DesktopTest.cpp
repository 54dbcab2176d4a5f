// The desktop functions against an X server of the test's own (a private
// Xvfb, so that no other test's windows interfere), with the EWMH properties
// set by the test as a window manager would.
#include "PlatformTestSupport.h"
#include "support/PrivateXServer.h"

#include "platform/X11Desktop.h"

#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Windows and properties made with Xlib, as an application and a window
// manager would make them.
class X11Desktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here leaves mDisplay null, and TearDown still runs; it checks for that.
        if (PrivateXServer::instance().display().isEmpty())
            GTEST_SKIP() << "no X server";
        mDisplay = XOpenDisplay(PrivateXServer::instance().display().constData());
        ASSERT_NE(mDisplay, nullptr);
        mRoot = DefaultRootWindow(mDisplay);
        // Taken from the server in X pixels, so the cases hold for whatever size the screen has.
        mWidth = DisplayWidth(mDisplay, DefaultScreen(mDisplay));
        mHeight = DisplayHeight(mDisplay, DefaultScreen(mDisplay));
    }

    void TearDown() override
    {
        if (!mDisplay)
            return;
        // The property sits on the root window, which outlives this test's windows. Left there, it
        // would give the next test an active window it did not set.
        XDeleteProperty(mDisplay, mRoot, atom("_NET_ACTIVE_WINDOW"));
        for (Window window : mWindows)
            XDestroyWindow(mDisplay, window);
        XCloseDisplay(mDisplay);
    }

    // False creates the atom if the server does not have it yet, so this does not return None for
    // an unknown name.
    Atom atom(const char* name) { return XInternAtom(mDisplay, name, False); }

    Window createWindow(int x, int y, int width, int height)
    {
        // The border width is 0, so the window's outer size is exactly width by height. The window
        // is not mapped: the tests rely on its geometry and properties, not on its being visible.
        const Window window = XCreateSimpleWindow(mDisplay, mRoot, x, y, unsigned(width), unsigned(height), 0, 0, 0);
        mWindows.push_back(window);
        // Xlib buffers requests. Waiting for the server here, as the other helpers do, makes the
        // change visible to a reader on another connection before the test goes on.
        XSync(mDisplay, False);
        return window;
    }

    void destroyWindow(Window window)
    {
        XDestroyWindow(mDisplay, window);
        XSync(mDisplay, False);
        // TearDown destroys what is still listed, and destroying a window twice is an X error that
        // ends the process by default. The window must come from createWindow, as erasing end() is
        // undefined.
        mWindows.erase(std::find(mWindows.begin(), mWindows.end(), window));
    }

    void setActive(Window window)
    {
        // Xlib takes format 32 data as an array of long, even where long has 64 bits; a pointer to
        // a 32-bit value would be read past its end there.
        const long value = long(window);
        XChangeProperty(mDisplay, mRoot, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(mDisplay, False);
    }

    void setText(Window window, const char* property, const char* type, const QByteArray& text)
    {
        XChangeProperty(mDisplay, window, atom(property), atom(type), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.constData()), text.size());
        XSync(mDisplay, False);
    }

    // The type is a parameter because the window type is stored as an atom and the process id as a
    // cardinal.
    void setCardinal(Window window, const char* property, Atom type, long value)
    {
        XChangeProperty(mDisplay, window, atom(property), type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(mDisplay, False);
    }

    Display* mDisplay = nullptr;
    Window mRoot = 0;
    int mWidth = 0;
    int mHeight = 0;
    std::vector<Window> mWindows;
};

TEST_F(X11Desktop, FullScreenMeansExactlyTheWholeMonitor)
{
    ASSERT_TRUE(platform::x11::displayAvailable());
    struct Case
    {
        const char* name;
        int x, y, width, height;
        bool desktopType;
        bool expected;
    };
    // Only an exact match of position and size counts. On a 1280x1024 screen the "larger" case is
    // 1300x1044 at -10,-10: it covers every pixel and is still expected to be false. The desktop
    // window has the geometry of the first case, so its type alone makes the difference.
    const Case cases[] = {
        {"covers the screen", 0, 0, mWidth, mHeight, false, true},
        {"maximised below a panel", 0, 30, mWidth, mHeight - 30, false, false},
        {"one pixel narrower", 0, 0, mWidth - 1, mHeight, false, false},
        {"shifted by one pixel", 1, 0, mWidth, mHeight, false, false},
        {"larger than the screen", -10, -10, mWidth + 20, mHeight + 20, false, false},
        {"desktop window", 0, 0, mWidth, mHeight, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Window window = createWindow(c.x, c.y, c.width, c.height);
        if (c.desktopType)
            setCardinal(window, "_NET_WM_WINDOW_TYPE", XA_ATOM, long(atom("_NET_WM_WINDOW_TYPE_DESKTOP")));
        setActive(window);
        EXPECT_EQ(platform::x11::foregroundWindowIsFullScreen(), c.expected);
    }
}

TEST_F(X11Desktop, NoUsableForegroundWindow)
{
    // Exists throughout but is not active until the end, so a search for any full-screen window,
    // instead of the active one, would fail the checks below.
    const Window fullScreen = createWindow(0, 0, mWidth, mHeight);
    {
        SCOPED_TRACE("no active window");
        EXPECT_FALSE(platform::x11::foregroundWindowIsFullScreen());
        EXPECT_EQ(platform::x11::foregroundWindowTitle(), QString());
        EXPECT_EQ(platform::x11::foregroundWindowPid(), 0);
    }
    {
        SCOPED_TRACE("the root window is active");
        // The root window has exactly the screen's size, so geometry alone would call it
        // full-screen.
        setActive(mRoot);
        EXPECT_FALSE(platform::x11::foregroundWindowIsFullScreen());
    }
    {
        // A window that is gone fails its own requests only.
        SCOPED_TRACE("the active window is gone");
        const Window gone = createWindow(0, 0, mWidth, mHeight);
        // With a process id set, the 0 expected below can come only from the window being gone.
        setCardinal(gone, "_NET_WM_PID", XA_CARDINAL, 4242);
        // Made active before it is destroyed, so the root property goes on naming a window that no
        // longer exists.
        setActive(gone);
        destroyWindow(gone);
        EXPECT_FALSE(platform::x11::foregroundWindowIsFullScreen());
        EXPECT_EQ(platform::x11::foregroundWindowTitle(), QString());
        EXPECT_EQ(platform::x11::foregroundWindowPid(), 0);
    }
    // Shows that the failed requests above did not spoil later queries.
    setActive(fullScreen);
    EXPECT_TRUE(platform::x11::foregroundWindowIsFullScreen());
}

TEST_F(X11Desktop, TitleAndProcessOfTheForegroundWindow)
{
    const Window both = createWindow(10, 10, 100, 100);
    setText(both, "_NET_WM_NAME", "UTF8_STRING", QStringLiteral("Grüße ✓ XSplit").toUtf8());
    // Spelt differently from _NET_WM_NAME, so the expected title shows which of the two properties
    // wins.
    setText(both, "WM_NAME", "STRING", "Gruesse");
    setCardinal(both, "_NET_WM_PID", XA_CARDINAL, 4242);
    const Window latin1 = createWindow(10, 10, 100, 100);
    // In Latin-1 the é is a single byte, which is not valid UTF-8, so the title comes out right
    // only if WM_NAME is decoded by its own encoding.
    setText(latin1, "WM_NAME", "STRING", QStringLiteral("TeamSpeak Café").toLatin1());
    const Window untitled = createWindow(10, 10, 100, 100);

    setActive(both);
    EXPECT_EQ(platform::x11::foregroundWindowTitle(), QStringLiteral("Grüße ✓ XSplit"));
    EXPECT_EQ(platform::x11::foregroundWindowPid(), 4242);
    setActive(latin1);
    EXPECT_EQ(platform::x11::foregroundWindowTitle(), QStringLiteral("TeamSpeak Café"));
    // This window has no _NET_WM_PID; 0 also shows that the 4242 of the previous window is not
    // carried over.
    EXPECT_EQ(platform::x11::foregroundWindowPid(), 0);
    setActive(untitled);
    EXPECT_EQ(platform::x11::foregroundWindowTitle(), QString());
}

// In the program Qt runs on the same X server and knows its monitors; with
// a scale factor its screen sizes are logical, while windows are measured
// in X pixels. This runs in a child process of this test executable that
// uses Qt's X11 platform with a scale factor of 2.
TEST_F(X11Desktop, ScaledQtScreensAreComparedInXPixels)
{
    QProcess child;
    QProcessEnvironment environment = PrivateXServer::instance().childEnvironment();
    environment.insert("TP_X11_QT_SCREENS_CHILD", "1");
    // Qt reads the platform and the scale factor when the application object is made, so they
    // can't be changed in this process any more.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("QT_SCALE_FACTOR", "2");
    // Qt's X11 platform and its keyboard library are not ours to check.
    environment.insert("ASAN_OPTIONS", "detect_leaks=0:strict_string_checks=0");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The child test is disabled to keep it out of normal runs, so the filter alone would not run
    // it.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=X11DesktopQtScreensChild.*", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // An exit code of 0 is not enough: a run that matched no test or skipped it ends with 0 too.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    EXPECT_FALSE(output.contains("SKIPPED")) << output.constData();
}

using X11DesktopQtScreensChild = X11Desktop;

// Run only as the child of ScaledQtScreensAreComparedInXPixels.
TEST_F(X11DesktopQtScreensChild, DISABLED_Run)
{
    // Without these preconditions the checks below would prove nothing about scaling.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(mWidth / 2, mHeight / 2));

    // On a 1280x1024 screen Qt reports 640x512 at scale 2. A window of that size would pass as
    // full-screen if X pixels were compared with Qt's logical size.
    setActive(createWindow(0, 0, mWidth / 2, mHeight / 2));
    EXPECT_FALSE(platform::x11::foregroundWindowIsFullScreen());
    setActive(createWindow(0, 0, mWidth, mHeight));
    EXPECT_TRUE(platform::x11::foregroundWindowIsFullScreen());
}

} // namespace
