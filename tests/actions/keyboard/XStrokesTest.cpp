// Real key strokes on the suite's private X server: typed text arrives in a
// focused Qt text field exactly (characters the layout lacks and Caps Lock
// included), an XRecord observer sees the order of a hotkey's strokes, a
// held hotkey repeats at the keyboard's rate through the server's own
// repeat, and nothing stays down after a release, a page switch or a
// failure.
#include "KeyboardTestSupport.h"

#include "actions/KA_HotKey.h"
#include "actions/KA_Multimedia.h"
#include "actions/KA_Text.h"
#include "actions/KTXKeyboardEmulation.h"
#include "platform/KeySenderTesting.h"
#include "support/PrivateXServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <gmock/gmock.h>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace keyboardtest;
using testing::ElementsAre;

namespace {

using E = KTXKeyboardEmulation;

void processEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Key strokes as the server delivers them, seen through XRecord on two
// connections of its own (the data connection blocks on a thread).
class StrokeRecorder
{
public:
    struct Stroke
    {
        bool press;
        KeySym keysym;
        bool operator==(const Stroke& other) const { return press == other.press && keysym == other.keysym; }
    };

    StrokeRecorder()
    {
        mControl = XOpenDisplay(nullptr);
        mData = XOpenDisplay(nullptr);
        if (!mControl || !mData)
            return;
        XRecordRange* range = XRecordAllocRange();
        range->device_events.first = KeyPress;
        range->device_events.last = KeyRelease;
        XRecordClientSpec clients = XRecordAllClients;
        mContext = XRecordCreateContext(mControl, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(mControl, False);
        mThread = std::thread([this] {
            XRecordEnableContext(mData, mContext, &StrokeRecorder::receive, reinterpret_cast<XPointer>(this));
        });
        // The context records from the moment it is enabled.
        waitUntil([this] { return mEnabled.load(); }, 5000);
    }

    ~StrokeRecorder()
    {
        if (mThread.joinable()) {
            XRecordDisableContext(mControl, mContext);
            XSync(mControl, False);
            mThread.join();
            XRecordFreeContext(mControl, mContext);
        }
        if (mData)
            XCloseDisplay(mData);
        if (mControl)
            XCloseDisplay(mControl);
    }

    bool ok() const { return mEnabled.load(); }

    std::vector<Stroke> strokes()
    {
        std::vector<std::pair<bool, int>> raw;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            raw = mRaw;
        }
        std::vector<Stroke> result;
        // The keymap as the server has it now (Xlib's own copy would be
        // stale: this connection reads no mapping events).
        for (const auto& stroke : raw) {
            int perKeycode = 0;
            KeySym* syms = XGetKeyboardMapping(mControl, static_cast<KeyCode>(stroke.second), 1, &perKeycode);
            result.push_back({stroke.first, syms && perKeycode > 0 ? syms[0] : NoSymbol});
            if (syms)
                XFree(syms);
        }
        return result;
    }

    int count(bool press, KeySym keysym)
    {
        int n = 0;
        for (const Stroke& stroke : strokes())
            n += stroke.press == press && stroke.keysym == keysym;
        return n;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRaw.clear();
    }

private:
    static void receive(XPointer self, XRecordInterceptData* data)
    {
        auto* recorder = reinterpret_cast<StrokeRecorder*>(self);
        if (data->category == XRecordStartOfData)
            recorder->mEnabled = true;
        if (data->category == XRecordFromServer && data->data_len >= 1) {
            const unsigned char* bytes = data->data;
            if (bytes[0] == KeyPress || bytes[0] == KeyRelease) {
                std::lock_guard<std::mutex> lock(recorder->mMutex);
                recorder->mRaw.emplace_back(bytes[0] == KeyPress, bytes[1]);
            }
        }
        XRecordFreeData(data);
    }

    Display* mControl = nullptr;
    Display* mData = nullptr;
    XRecordContext mContext = 0;
    std::thread mThread;
    std::atomic<bool> mEnabled{false};
    std::mutex mMutex;
    std::vector<std::pair<bool, int>> mRaw;
};

void PrintTo(const StrokeRecorder::Stroke& stroke, std::ostream* out)
{
    const char* name = XKeysymToString(stroke.keysym);
    *out << (stroke.press ? "press " : "release ") << (name ? name : "NoSymbol");
}

StrokeRecorder::Stroke down(KeySym keysym)
{
    return {true, keysym};
}
StrokeRecorder::Stroke up(KeySym keysym)
{
    return {false, keysym};
}

class XStrokes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (PrivateXServer::instance().display().isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no private X server";
        mDisplay = XOpenDisplay(nullptr);
        ASSERT_NE(mDisplay, nullptr);
        platform::setBorrowedKeyHoldMsForTesting(300); // the program's own: a busy receiver still keeps up
        // The server's repeat stays out of the way unless a test wants it.
        setRepeat(660, 40);
        ASSERT_TRUE(platform::keySender()->available());
    }

    void TearDown() override
    {
        platform::keySender()->releaseAll();
        if (mDisplay) {
            XkbLockModifiers(mDisplay, XkbUseCoreKbd, LockMask, 0);
            XSync(mDisplay, False);
            XCloseDisplay(mDisplay);
        }
    }

    void setRepeat(unsigned delay, unsigned interval)
    {
        XkbSetAutoRepeatRate(mDisplay, XkbUseCoreKbd, delay, interval);
        XSync(mDisplay, False);
    }

    // A text field with the keyboard focus.
    void focus(QLineEdit& edit)
    {
        edit.resize(300, 40);
        edit.show();
        edit.activateWindow();
        edit.setFocus();
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == &edit && edit.isActiveWindow(); }, 5000));
        // The server's focus follows a round trip later.
        processEventsFor(50);
    }

    bool noKeyDown()
    {
        char keys[32];
        XQueryKeymap(mDisplay, keys);
        for (char byte : keys)
            if (byte)
                return false;
        return true;
    }

    bool capsLocked()
    {
        XkbStateRec state;
        XkbGetState(mDisplay, XkbUseCoreKbd, &state);
        return state.locked_mods & LockMask;
    }

    // Whether some keycode maps to the keysym now.
    bool inKeymap(KeySym keysym)
    {
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(mDisplay, &min, &max);
        KeySym* syms = XGetKeyboardMapping(mDisplay, static_cast<KeyCode>(min), max - min + 1, &per);
        bool found = false;
        for (int i = 0; i < (max - min + 1) * per; ++i)
            found = found || syms[i] == keysym;
        XFree(syms);
        return found;
    }

    Display* mDisplay = nullptr;
};

} // namespace

TEST_F(XStrokes, TypedTextArrivesExactlyAlsoWithCharactersTheLayoutLacksAndCapsLockOn)
{
    QLineEdit edit;
    focus(edit);
    // Upper case (second level), Latin-1 and other characters the US layout
    // lacks, one beyond the basic plane, more of them than spare keycodes.
    const QString text = QString::fromUtf8("Hello, W\xC3\xB6rld! \xE2\x82\xAC \xCE\xA9\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4"
                                           "\xCE\xB5\xCE\xB6\xCE\xB7\xCE\xB8\xCE\xB9 \xF0\x9F\x98\x80 \xE2\x9C\x93 ~");
    ASSERT_TRUE(E::sendUnicodeText(text, false));
    EXPECT_TRUE(waitUntil([&] { return edit.text() == text; }, 10000)) << edit.text().toStdString();

    edit.clear();
    XkbLockModifiers(mDisplay, XkbUseCoreKbd, LockMask, LockMask);
    XSync(mDisplay, False);
    ASSERT_TRUE(capsLocked());
    const QString mixed = QString::fromUtf8("abc XYZ \xC3\xA9\xC3\x89 \xCE\xB1");
    QSignalSpy returns(&edit, &QLineEdit::returnPressed);
    auto action =
        makeAction("system.text", nlohmann::json{{"pastedText", mixed.toStdString()}, {"isSendingEnter", true}}.dump());
    ASSERT_TRUE(action->ProcessKeyDown());
    EXPECT_TRUE(waitUntil([&] { return edit.text() == mixed && returns.count() == 1; }, 10000))
        << edit.text().toStdString();
    EXPECT_TRUE(action->ProcessKeyUp());
    EXPECT_TRUE(capsLocked());
    EXPECT_TRUE(noKeyDown());

    // The lent keycodes are given back.
    EXPECT_TRUE(waitUntil([&] { return !inKeymap(0x010003B1) && !inKeymap(0x010020AC); }, 5000));
}

TEST_F(XStrokes, AHotkeyPressesModifiersFirstAndReleasesThemLast)
{
    StrokeRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    auto action = makeAction("system.hotkey",
                             R"({"Hotkeys":[{"KeyCtrl":true,"KeyShift":true,"KeyOption":true,"NativeCode":65}]})");
    ASSERT_TRUE(action->ProcessKeyDown());
    ASSERT_TRUE(action->ProcessKeyUp());
    ASSERT_TRUE(waitUntil([&] { return recorder.strokes().size() >= 8; }, 5000));
    EXPECT_THAT(recorder.strokes(), ElementsAre(down(XK_Alt_L), down(XK_Control_L), down(XK_Shift_L), down(XK_a),
                                                up(XK_a), up(XK_Shift_L), up(XK_Control_L), up(XK_Alt_L)));
    EXPECT_TRUE(noKeyDown());

    // The Windows key sends by virtual key; the keysyms are the same.
    recorder.clear();
    action = makeAction("system.hotkey", R"({"Hotkeys":[{"KeyCmd":true,"NativeCode":37}]})");
    ASSERT_TRUE(action->ProcessKeyDown());
    ASSERT_TRUE(action->ProcessKeyUp());
    ASSERT_TRUE(waitUntil([&] { return recorder.strokes().size() >= 4; }, 5000));
    EXPECT_THAT(recorder.strokes(), ElementsAre(down(XK_Super_L), down(XK_Left), up(XK_Left), up(XK_Super_L)));
}

TEST_F(XStrokes, AHeldHotkeyRepeatsAtTheKeyboardRateAndAPageSwitchReleasesIt)
{
    setRepeat(200, 50);
    EXPECT_EQ(E::GetKeyboardRepeatDelayMs(), 200);
    EXPECT_EQ(E::GetKeyboardRepeatIntervalMs(), 50);
    StrokeRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    QLineEdit edit;
    focus(edit);
    auto action = makeAction("system.hotkey", R"({"Hotkeys":[{"KeyShift":true,"NativeCode":66}]})");
    ASSERT_TRUE(action->ProcessKeyDown());
    processEventsFor(1000);
    // One press, then one every 50 ms from 200 ms on: about 17 in a second;
    // repeats of the program's own on top would double them.
    const int presses = recorder.count(true, XK_b);
    EXPECT_GE(presses, 10);
    EXPECT_LE(presses, 22);
    EXPECT_EQ(recorder.count(true, XK_Shift_L), 1);
    EXPECT_TRUE(waitUntil([&] { return edit.text().size() >= 10; }, 2000));
    EXPECT_TRUE(edit.text().startsWith(QStringLiteral("BBBBBBBBBB"))) << edit.text().toStdString();

    // What the grid model does to every key before it changes the page.
    action->stopKeyRepeat();
    processEventsFor(200);
    EXPECT_TRUE(noKeyDown());
    const int after = recorder.count(true, XK_b);
    processEventsFor(300);
    EXPECT_EQ(recorder.count(true, XK_b), after);
    EXPECT_EQ(recorder.count(false, XK_Shift_L), 1);
}

TEST_F(XStrokes, MediaKeysAndKeysTheSenderCannotFindLeaveNothingDown)
{
    StrokeRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    auto media = makeAction("system.multimedia", R"({"actionIdx":5})");
    ASSERT_TRUE(media->ProcessKeyDown());
    ASSERT_TRUE(media->ProcessKeyUp());
    ASSERT_TRUE(waitUntil([&] { return recorder.count(false, XF86XK_AudioRaiseVolume) == 1; }, 5000));
    EXPECT_EQ(recorder.count(true, XF86XK_AudioRaiseVolume), 1);

    // A key the keymap lacks is lent a keycode for as long as it is held.
    recorder.clear();
    const bool hadF24 = inKeymap(XK_F24);
    auto f24 = makeAction("system.hotkey", R"({"Hotkeys":[{"KeyCtrl":true,"NativeCode":135}]})");
    ASSERT_TRUE(f24->ProcessKeyDown());
    processEventsFor(300);
    ASSERT_TRUE(waitUntil([&] { return recorder.count(true, XK_F24) == 1; }, 5000));
    EXPECT_TRUE(inKeymap(XK_F24));
    ASSERT_TRUE(f24->ProcessKeyUp());
    ASSERT_TRUE(waitUntil([&] { return recorder.count(false, XK_Control_L) == 1; }, 5000));
    if (!hadF24) {
        EXPECT_TRUE(waitUntil([&] { return !inKeymap(XK_F24); }, 5000));
    }
    EXPECT_TRUE(noKeyDown());

    // Virtual-key code 7 has no key: the press fails, and the Ctrl it
    // pressed first goes up again.
    recorder.clear();
    LogCapture log;
    auto hotkey = makeAction("system.hotkey", R"({"Hotkeys":[{"KeyCtrl":true,"NativeCode":7}]})");
    EXPECT_FALSE(hotkey->ProcessKeyDown());
    EXPECT_TRUE(log.contains("No keysym for key 0x7"));
    ASSERT_TRUE(waitUntil([&] { return recorder.count(false, XK_Control_L) == 1; }, 5000));
    EXPECT_TRUE(noKeyDown());
    EXPECT_FALSE(hotkey->ProcessKeyUp());
    EXPECT_TRUE(noKeyDown());
}

TEST_F(XStrokes, TwoCombinationsSharingAModifierKeepItDownUntilBothAreReleased)
{
    StrokeRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    auto first = makeAction("system.hotkey", R"({"Hotkeys":[{"KeyCtrl":true,"NativeCode":65}]})");
    auto second = makeAction("system.hotkey", R"({"Hotkeys":[{"KeyCtrl":true,"NativeCode":66}]})");
    ASSERT_TRUE(first->ProcessKeyDown());
    ASSERT_TRUE(second->ProcessKeyDown());
    ASSERT_TRUE(first->ProcessKeyUp());
    ASSERT_TRUE(waitUntil([&] { return recorder.count(false, XK_a) == 1; }, 5000));
    EXPECT_EQ(recorder.count(false, XK_Control_L), 0);
    second.reset();
    ASSERT_TRUE(waitUntil([&] { return recorder.count(false, XK_Control_L) == 1; }, 5000));
    EXPECT_EQ(recorder.count(true, XK_Control_L), 1);
    EXPECT_TRUE(noKeyDown());
}

// Closing the sender (as the end of the program does) lets go of a held
// combination and gives every lent keycode back at once, long before the
// hold time would have; the next stroke opens the display again.
TEST_F(XStrokes, ClosingReleasesHeldKeysAndGivesTheLentKeycodesBackAtOnce)
{
    QLineEdit edit;
    focus(edit);
    platform::setBorrowedKeyHoldMsForTesting(60000);
    const QString euro = QString::fromUtf8("\xE2\x82\xAC");
    ASSERT_TRUE(E::sendUnicodeText(euro, false));
    ASSERT_TRUE(waitUntil([&] { return edit.text() == euro; }, 10000)) << edit.text().toStdString();
    auto held = makeAction("system.hotkey", R"({"Hotkeys":[{"KeyCtrl":true,"NativeCode":135}]})");
    ASSERT_TRUE(held->ProcessKeyDown());
    XSync(mDisplay, False);
    ASSERT_TRUE(inKeymap(0x010020AC));
    ASSERT_FALSE(noKeyDown());

    platform::keySender()->close();
    XSync(mDisplay, False);
    EXPECT_FALSE(inKeymap(0x010020AC));
    EXPECT_TRUE(noKeyDown());

    platform::setBorrowedKeyHoldMsForTesting(300);
    edit.clear();
    ASSERT_TRUE(E::sendUnicodeText(QStringLiteral("ok"), false));
    EXPECT_TRUE(waitUntil([&] { return edit.text() == QLatin1String("ok"); }, 10000)) << edit.text().toStdString();
    held->stopKeyRepeat();
}
