// The foreground hand-over around hotkeys: while "XSplit Broadcaster" or
// "TeamSpeak 3" is the foreground window, a press brings the main window to
// the front first and the release gives the foreground back; repeats and
// other titles leave the foreground alone. A small window manager on a
// thread of its own follows the EWMH activation requests.
#include "KeyboardTestSupport.h"

#include "actions/KTXKeyboardEmulation.h"
#include "gui/MainWindowInterface.h"
#include "support/PrivateXServer.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <gmock/gmock.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace keyboardtest;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using E = KTXKeyboardEmulation;

// Answers _NET_ACTIVE_WINDOW requests by making the window the active one.
class ActivatingWindowManager
{
public:
    // The thread starts last because it reads the connection and the atom without a lock. The sync
    // before it makes sure the server already reports root window messages when a test sends its
    // first request. Without a display no thread is started.
    ActivatingWindowManager()
    {
        mDisplay = XOpenDisplay(nullptr);
        if (!mDisplay)
            return;
        mActive = XInternAtom(mDisplay, "_NET_ACTIVE_WINDOW", False);
        XSelectInput(mDisplay, DefaultRootWindow(mDisplay), SubstructureNotifyMask);
        XSync(mDisplay, False);
        mThread = std::thread([this] { run(); });
    }

    // The thread must have ended before the connection it reads from is closed. It is not joinable
    // when the display could not be opened.
    ~ActivatingWindowManager()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        if (mDisplay)
            XCloseDisplay(mDisplay);
    }

    // Returns a copy made under the lock, since the thread may be adding to the list meanwhile.
    std::vector<unsigned long> requests()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRequests;
    }

private:
    void run()
    {
        while (!mStop) {
            while (XPending(mDisplay)) {
                XEvent event;
                XNextEvent(mDisplay, &event);
                // The root window also reports windows being created and the like; only activation
                // requests count.
                if (event.type != ClientMessage || event.xclient.message_type != mActive)
                    continue;
                const Window window = event.xclient.window;
                // Xlib takes 32-bit property data as an array of longs, which is why a Window can
                // be passed as it is.
                XChangeProperty(mDisplay, DefaultRootWindow(mDisplay), mActive, XA_WINDOW, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&window), 1);
                // The new active window reaches the server before the request is listed, so a test
                // that sees the request can also read its effect. The lock is taken only
                // afterwards and is not held during the round trip.
                XSync(mDisplay, False);
                std::lock_guard<std::mutex> lock(mMutex);
                mRequests.push_back(window);
            }
            // Polls instead of blocking in XNextEvent, so the stop flag is noticed within a few
            // milliseconds even when no event comes.
            usleep(2000);
        }
    }

    Display* mDisplay = nullptr;
    Atom mActive = 0;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::vector<unsigned long> mRequests;
};

// Gives the hand-over code the id of a bare X window in place of a real main window.
class MainWindowDouble : public MainWindowInterface
{
public:
    void UpdateProfileMenus() override {}
    quint64 NativeWindowHandle() const override { return handle; }
    quint64 handle = 0;
};

class HandOver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here still runs TearDown, which for that reason checks the display for null.
        if (PrivateXServer::instance().display().isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no private X server";
        mDisplay = XOpenDisplay(nullptr);
        ASSERT_NE(mDisplay, nullptr);
        mainWindow.handle = makeWindow("Tessaly Pad");
        // The registered object is a member of the fixture, so TearDown has to unregister it
        // before the fixture is destroyed.
        RegisterMainWindowInterface(&mainWindow);
    }

    void TearDown() override
    {
        RegisterMainWindowInterface(nullptr);
        if (mDisplay)
            XCloseDisplay(mDisplay);
    }

    // The window is never mapped; the hand-over needs only its id and its title. The sync makes
    // both visible to other connections. The server destroys the window when TearDown closes the
    // display.
    Window makeWindow(const char* title)
    {
        const Window window = XCreateSimpleWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, 100, 100, 0, 0, 0);
        XChangeProperty(mDisplay, window, XInternAtom(mDisplay, "_NET_WM_NAME", False),
                        XInternAtom(mDisplay, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title), static_cast<int>(strlen(title)));
        XSync(mDisplay, False);
        return window;
    }

    // Writes the property directly rather than sending a request, so a test can set the starting
    // foreground without adding to the window manager's list.
    void makeActive(Window window)
    {
        XChangeProperty(mDisplay, DefaultRootWindow(mDisplay), XInternAtom(mDisplay, "_NET_ACTIVE_WINDOW", False),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
        XSync(mDisplay, False);
    }

    // Gives 0 when the property is missing, has another type or holds no window, so a failed read
    // never looks like one of the test's windows.
    Window activeWindow()
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window window = 0;
        if (XGetWindowProperty(mDisplay, DefaultRootWindow(mDisplay),
                               XInternAtom(mDisplay, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            data && count == 1)
            window = *reinterpret_cast<Window*>(data);
        if (data)
            XFree(data);
        return window;
    }

    Display* mDisplay = nullptr;
    MainWindowDouble mainWindow;
};

} // namespace

TEST_F(HandOver, ThePressBringsTheMainWindowToTheFrontAndTheReleaseGivesTheForegroundBack)
{
    ActivatingWindowManager manager;
    RecordingSender sender;
    std::vector<unsigned long> activeAtSend;
    // Notes which window is active at the moment of each send, before the sender records the call.
    sender.onSend = [&] { activeAtSend.push_back(activeWindow()); };
    const Window teamSpeak = makeWindow("TeamSpeak 3");
    makeActive(teamSpeak);

    ASSERT_TRUE(E::sendHotkeyEvent(0x41, E::kPress, false, false, true, false, true));
    ASSERT_TRUE(E::sendHotkeyEvent(0x41, E::kRepeat, false, false, true, false, true));
    ASSERT_TRUE(E::sendHotkeyEvent(0x41, E::kRelease, false, false, true, false, true));
    // The window manager takes the give-back request on its own thread.
    waitUntil([&] { return manager.requests().size() >= 2 && activeWindow() == teamSpeak; }, 5000);
    EXPECT_THAT(manager.requests(), ElementsAre(mainWindow.handle, teamSpeak));
    // The main window is still active at the third send, so the release goes out before the
    // foreground is given back.
    EXPECT_THAT(activeAtSend, ElementsAre(mainWindow.handle, mainWindow.handle, mainWindow.handle));
    EXPECT_EQ(activeWindow(), teamSpeak);

    // A second release finds nothing to give back.
    ASSERT_TRUE(E::sendHotkeyEvent(0x41, E::kRelease, false, false, true, false, true));
    EXPECT_EQ(manager.requests().size(), 2u);

    const Window xsplit = makeWindow("XSplit Broadcaster");
    makeActive(xsplit);
    ASSERT_TRUE(E::sendHotkeyEvent(0x42, E::kPress, false, false, false, false, true));
    ASSERT_TRUE(E::sendHotkeyEvent(0x42, E::kRelease, false, false, false, false, true));
    waitUntil([&] { return manager.requests().size() >= 4; }, 5000);
    // The list runs on from the first hand-over: each press adds the main window and each release
    // the window that was in front before.
    EXPECT_THAT(manager.requests(), ElementsAre(mainWindow.handle, teamSpeak, mainWindow.handle, xsplit));
}

TEST_F(HandOver, OtherTitlesAndRepeatsLeaveTheForegroundAlone)
{
    ActivatingWindowManager manager;
    RecordingSender sender;
    // The title only begins like a known one, so this holds the comparison to the whole title.
    const Window almost = makeWindow("TeamSpeak 3 - Server");
    makeActive(almost);
    ASSERT_TRUE(E::sendHotkeyEvent(0x41, E::kPress, false, false, true, false, true));
    ASSERT_TRUE(E::sendHotkeyEvent(0x41, E::kRelease, false, false, true, false, true));

    const Window teamSpeak = makeWindow("TeamSpeak 3");
    makeActive(teamSpeak);
    // No press came before this repeat, so nothing has been handed over and the repeat must not
    // start it.
    ASSERT_TRUE(E::sendHotkeyEvent(0x41, E::kRepeat, false, false, true, false, true));
    EXPECT_THAT(manager.requests(), IsEmpty());
    EXPECT_EQ(activeWindow(), teamSpeak);
    // The keys themselves are still sent each time; only the foreground stays as it was.
    EXPECT_EQ(sender.calls.size(), 3u);
}

// Nobody answers the activation request here, so TeamSpeak stays active. The press and the release
// must each still be sent rather than be held back or dropped.
TEST_F(HandOver, WithoutAWindowManagerTheKeysGoOutAfterFiveChecks)
{
    RecordingSender sender;
    const Window teamSpeak = makeWindow("TeamSpeak 3");
    makeActive(teamSpeak);
    ASSERT_TRUE(E::sendHotkeyEvent(0x41, E::kPress, false, false, false, false, true));
    ASSERT_TRUE(E::sendHotkeyEvent(0x41, E::kRelease, false, false, false, false, true));
    EXPECT_EQ(sender.calls.size(), 2u);
    EXPECT_EQ(activeWindow(), teamSpeak);
}
