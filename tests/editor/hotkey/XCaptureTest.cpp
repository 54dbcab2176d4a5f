// Real key strokes on the suite's private X server: a capture started by a
// click holds the keyboard grab, so another client's XGrabKeyboard is
// refused while it runs and succeeds as soon as it ends (the ungrab is
// flushed, not left queued); strokes typed through XTest from that client
// reach the capture through the live keymap and land in the manifest. The
// form destroyed during a capture leaves nothing grabbed. Pictures of both
// layouts, idle and capturing, go to the review gallery.
#include "HotkeyTestSupport.h"

#include "editor/forms/CustomPushButton.h"
#include "support/PrivateXServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>

using namespace hotkeytest;

namespace {

// A second client of the X server: it types through XTest and tries to
// grab the keyboard itself.
class OtherClient
{
public:
    OtherClient() : mDisplay(XOpenDisplay(PrivateXServer::instance().display().constData())) {}
    ~OtherClient()
    {
        if (mDisplay)
            XCloseDisplay(mDisplay);
    }
    bool connected() const { return mDisplay != nullptr; }

    // XGrabKeyboard's answer on the root window; a grab it got is let go
    // again at once.
    int tryGrab()
    {
        const int answer =
            XGrabKeyboard(mDisplay, DefaultRootWindow(mDisplay), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (answer == GrabSuccess)
            XUngrabKeyboard(mDisplay, CurrentTime);
        XSync(mDisplay, False);
        return answer;
    }

    // Presses the keys in order and releases them in reverse.
    void type(std::initializer_list<KeySym> keysyms)
    {
        for (KeySym keysym : keysyms)
            XTestFakeKeyEvent(mDisplay, XKeysymToKeycode(mDisplay, keysym), True, CurrentTime);
        for (auto it = std::rbegin(keysyms); it != std::rend(keysyms); ++it)
            XTestFakeKeyEvent(mDisplay, XKeysymToKeycode(mDisplay, *it), False, CurrentTime);
        XSync(mDisplay, False);
    }

private:
    Display* mDisplay;
};

class XCaptureTest : public HotkeyFormTest
{
protected:
    void SetUp() override
    {
        if (PrivateXServer::instance().display().isEmpty() || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "no private X server";
        HotkeyFormTest::SetUp();
    }

    void clickCapture(int state)
    {
        QTest::mouseClick(form->captureButton(state), Qt::LeftButton);
        ASSERT_TRUE(form->isObservingKeystrokes());
    }

    bool captureEnds(int state)
    {
        return waitUntil([&] { return form->captureButton(state)->property("state").toInt() == 0; }, 10000);
    }
};

} // namespace

TEST_F(XCaptureTest, TypedCombinationsAreRecordedUnderTheKeyboardGrab)
{
    OtherClient other;
    ASSERT_TRUE(other.connected());
    openForm(1);
    saveToGallery(form->grab().toImage(), "hotkeyswitch_idle_x11.png");

    clickCapture(0);
    EXPECT_EQ(other.tryGrab(), AlreadyGrabbed);
    saveToGallery(form->grab().toImage(), "hotkeyswitch_capturing.png");
    other.type({XK_Control_L, XK_Shift_L, XK_s});
    ASSERT_TRUE(captureEnds(0));
    EXPECT_EQ(savedHotkeys(1)[0], record(false, false, true, true, Qt::Key_S, 0x53));
    EXPECT_EQ(form->captureButton(0)->text(), "Ctrl+Shift+S");
    EXPECT_EQ(other.tryGrab(), GrabSuccess);

    // Alt pressed while Shift is held arrives as Meta; it is still Alt.
    clickCapture(1);
    EXPECT_EQ(other.tryGrab(), AlreadyGrabbed);
    other.type({XK_Shift_L, XK_Alt_L, XK_k});
    ASSERT_TRUE(captureEnds(1));
    EXPECT_EQ(savedHotkeys(1)[1], record(false, true, false, true, Qt::Key_K, 0x4B));
    EXPECT_EQ(form->captureButton(1)->text(), "Alt+Shift+K");
    EXPECT_EQ(other.tryGrab(), GrabSuccess);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_FALSE(Form1::isKeyFilterInstalled());

    // The plain hotkey's layout, idle and capturing.
    openForm(0);
    saveToGallery(form->grab().toImage(), "hotkey_idle_x11.png");
    clickCapture(0);
    saveToGallery(form->grab().toImage(), "hotkey_capturing.png");
    other.type({XK_Super_L, XK_KP_5});
    ASSERT_TRUE(captureEnds(0));
    EXPECT_EQ(savedHotkeys(0)[0], record(true, false, false, false, Qt::Key_Clear, 0x0C));
}

TEST_F(XCaptureTest, AFormDestroyedDuringACaptureLeavesNothingGrabbed)
{
    OtherClient other;
    ASSERT_TRUE(other.connected());
    openForm(0);
    clickCapture(0);
    EXPECT_EQ(other.tryGrab(), AlreadyGrabbed);
    form.reset();
    EXPECT_EQ(other.tryGrab(), GrabSuccess);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_FALSE(Form1::isKeyFilterInstalled());
    EXPECT_EQ(Form1::capturingForm(), nullptr);
}
