// The hotkey form with hand-made key events and a fake keymap: the
// combinations a capture records into the action and the saved manifest,
// the focus-out rule (the hotkey cleared in memory, the disk keeps the old
// one until the next save), the keys the capture takes from the program's
// shortcuts, Tab and Alt+F4, the two layouts, and what may go wrong (keys
// without a code, a state without a record, a refused grab, the form
// destroyed while it captures).
#include "HotkeyTestSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "editor/DetailView.h"
#include "editor/forms/CustomPushButton.h"
#include "gui/MainWindowInterface.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <gmock/gmock.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

using namespace hotkeytest;

namespace {

// Each key holds the X keycode, the keysym and Qt key its event arrives with, and its text. The
// keycode is the physical key; the other values depend on the layout and on the modifiers held.
const Key kCtrl{37, XK_Control_L, Qt::Key_Control, ""};
const Key kShift{50, XK_Shift_L, Qt::Key_Shift, ""};
const Key kAlt{64, XK_Alt_L, Qt::Key_Alt, ""};
// The same physical key as kAlt, keycode 64, as it arrives while Shift is held.
const Key kAltAsMeta{64, XK_Meta_L, Qt::Key_Meta, ""};
const Key kSuper{133, XK_Super_L, Qt::Key_Super_L, ""};
const Key kAltGr{108, XK_ISO_Level3_Shift, Qt::Key_AltGr, ""};
const Key kA{38, XK_a, Qt::Key_A, "a"};
const Key kE{26, XK_e, Qt::Key_E, "e"};
const Key kK{45, XK_K, Qt::Key_K, "K"};
// The Q key under AltGr on a layout where that gives the at sign. Neither keysym nor Qt key
// mentions Q, so a capture can find it just through the keycode. kExclam does the same for the 1
// key.
const Key kQ{24, XK_at, Qt::Key_At, "@"};
const Key kExclam{10, XK_exclam, Qt::Key_Exclam, "!"};
// Two faces of keycode 84: with NumLock it arrives as the digit, without it as KP_Begin.
const Key kKeypad5{84, XK_KP_5, Qt::Key_5, "5"};
const Key kKeypadBegin{84, XK_KP_Begin, Qt::Key_Clear, ""};
const Key kEscape{9, XK_Escape, Qt::Key_Escape, "\x1b"};
const Key kTab{23, XK_Tab, Qt::Key_Tab, "\t"};
const Key kF5{71, XK_F5, Qt::Key_F5, ""};
const Key kSemicolon{47, XK_semicolon, Qt::Key_Semicolon, ";"};
const Key kNoCode{199, XF86XK_TouchpadToggle, Qt::Key_TouchpadToggle, ""};

// As in X events, state holds the modifiers from before the stroke: a press of Ctrl has state 0,
// the following key has kControlState, and so does the release of Ctrl.
Stroke press(const Key& key, uint32_t state = 0, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return Stroke{key, state, modifiers, false};
}

Stroke release(const Key& key, uint32_t state = 0)
{
    return Stroke{key, state, Qt::NoModifier, true};
}

// A main window that is only a widget: the form hides it through the
// main-window interface.
class FakeMainWindow : public QWidget, public MainWindowInterface
{
public:
    // Registered for the lifetime of the object. The destructor takes the pointer back, so the
    // form, which the fixture may destroy later, finds no dangling window.
    FakeMainWindow() { RegisterMainWindowInterface(this); }
    ~FakeMainWindow() override { RegisterMainWindowInterface(nullptr); }
    void UpdateProfileMenus() override {}
};

} // namespace

TEST_F(HotkeyFormTest, CapturesRecordWhatAHookWouldSee)
{
    FakeKeymap keymap;
    struct Case
    {
        const char* what;
        std::vector<Stroke> strokes;
        nlohmann::json expected;
        const char* text;
    };
    // The arguments of record() are Win, Alt, Ctrl, Shift, the Qt key and the Windows virtual key
    // code. In the second case A arrives with state 0 and Ctrl is still recorded, so the modifiers
    // come from the presses seen during the capture, not from the last event. Shift+1 arrives as
    // Key_Exclam but is stored as Key_1 with 0x31, the unshifted key. The keypad's 5 keeps Key_5
    // but has the code 0x65, which is what makes its text "Numpad 5".
    const Case cases[] = {
        {"Ctrl then A",
         {press(kCtrl), press(kA, kControlState, Qt::ControlModifier)},
         record(false, false, true, false, Qt::Key_A, 0x41),
         "Ctrl+A"},
        {"Ctrl pressed and released, then A",
         {press(kCtrl), release(kCtrl, kControlState), press(kA)},
         record(false, false, true, false, Qt::Key_A, 0x41),
         "Ctrl+A"},
        {"Shift+1 arriving as the exclamation mark",
         {press(kShift), press(kExclam, kShiftState, Qt::ShiftModifier)},
         record(false, false, false, true, Qt::Key_1, 0x31),
         "Shift+1"},
        {"keypad 5 with NumLock",
         {press(kKeypad5, kNumLockState, Qt::KeypadModifier)},
         record(false, false, false, false, Qt::Key_5, 0x65),
         "Numpad 5"},
        {"keypad 5 without NumLock is Clear",
         {press(kKeypadBegin, 0, Qt::KeypadModifier)},
         record(false, false, false, false, Qt::Key_Clear, 0x0C),
         "Clear"},
        {"Super then E",
         {press(kSuper), press(kE, kMod4State, Qt::MetaModifier)},
         record(true, false, false, false, Qt::Key_E, 0x45),
         "Win+E"},
        {"Shift then Alt arriving as Meta, then K",
         {press(kShift), press(kAltAsMeta, kShiftState, Qt::ShiftModifier),
          press(kK, kShiftState | kMod1State, Qt::ShiftModifier | Qt::AltModifier)},
         record(false, true, false, true, Qt::Key_K, 0x4B),
         "Alt+Shift+K"},
        {"AltGr then Q is recorded as Windows does: Ctrl+Alt",
         {press(kAltGr), press(kQ, kMod5State, Qt::GroupSwitchModifier)},
         record(false, true, true, false, Qt::Key_Q, 0x51),
         "Alt+Ctrl+Q"},
        {"Escape", {press(kEscape)}, record(false, false, false, false, Qt::Key_Escape, 0x1B), "Esc"},
        {"Tab", {press(kTab)}, record(false, false, false, false, Qt::Key_Tab, 0x09), "Tab"},
        {"F5", {press(kF5)}, record(false, false, false, false, Qt::Key_F5, 0x74), "F5"},
        {"the 0xBA key with the layout's Qt key",
         {press(kSemicolon)},
         record(false, false, false, false, Qt::Key_Semicolon, 0xBA),
         ";"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new form for each case, so no modifier or text is left from the case before.
        openForm(0);
        startCapture(0);
        for (const Stroke& stroke : c.strokes)
            send(stroke, form.get());
        CustomPushButton* button = form->captureButton(0);
        // Nothing here calls SaveToProfile(): the capture itself must have written the manifest by
        // the time the last stroke has been handled.
        EXPECT_EQ(savedHotkeys(0)[0], c.expected);
        EXPECT_EQ(button->text(), QString::fromUtf8(c.text));
        // The property is 0 when the button is idle and 1 while it captures.
        EXPECT_EQ(button->property("state").toInt(), 0);
        // The capture is over: the focus went to the spacer, nothing is
        // grabbed or filtered any more.
        EXPECT_TRUE(form->ui().common.le_titleSpacing_3->hasFocus());
        EXPECT_FALSE(form->isObservingKeystrokes());
        EXPECT_FALSE(Form1::isKeyFilterInstalled());
        EXPECT_EQ(Form1::capturingForm(), nullptr);
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    }
}

TEST_F(HotkeyFormTest, ModifiersAloneAreSavedAndAFocusOutClearsTheHotkeyInMemoryOnly)
{
    FakeKeymap keymap;
    // 83 is 0x53, the letter S both as a Qt key and as a virtual key code. The modifiers left out
    // count as not set, hence "Ctrl+S" below.
    showPage(R"({"Hotkeys":[{"KeyCtrl":true,"QTKeyCode":83,"NativeCode":83}]})", "{}");
    openForm(0);
    EXPECT_EQ(form->captureButton(0)->text(), "Ctrl+S");
    startCapture(0);
    EXPECT_EQ(form->captureButton(0)->text(), QString::fromUtf8("Observing keystrokes\u2026"));

    send(press(kCtrl), form.get());
    // Each modifier is saved as soon as it is pressed. The two -1 stand for "no key yet", and the
    // capture goes on.
    EXPECT_EQ(savedHotkeys(0)[0], record(false, false, true, false, -1, -1));
    send(press(kShift, kControlState, Qt::ControlModifier), form.get());
    EXPECT_EQ(savedHotkeys(0)[0], record(false, false, true, true, -1, -1));
    // The trailing plus shows that a key is still expected.
    EXPECT_EQ(form->captureButton(0)->text(), "Ctrl+Shift+");

    // Clicking elsewhere before a key: the action's hotkey is cleared, the
    // disk keeps the partial one until the next save.
    form->ui().common.le_title->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(form->isObservingKeystrokes());
    EXPECT_EQ(form->captureButton(0)->text(), "Click to assign");
    // Memory and disk now differ on purpose: the action holds an empty record while the manifest
    // still has Ctrl+Shift. The save below makes them equal again.
    EXPECT_EQ(hotkeyAt(0)->Hotkeys[0], KTXHotkeyRecord());
    EXPECT_EQ(savedHotkeys(0)[0], record(false, false, true, true, -1, -1));
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_FALSE(Form1::isKeyFilterInstalled());

    model->SaveToProfile();
    EXPECT_EQ(savedHotkeys(0)[0], record(false, false, false, false, -1, -1));
}

TEST_F(HotkeyFormTest, AFocusOutWithoutAnyKeyKeepsTheOldHotkeyOnDisk)
{
    showPage(R"({"Hotkeys":[{"KeyCtrl":true,"QTKeyCode":83,"NativeCode":83}]})", "{}");
    openForm(0);
    startCapture(0);
    // No key was pressed, so no partial combination has been saved. The focus-out clears the
    // action alone.
    form->ui().common.le_title->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(form->captureButton(0)->text(), "Click to assign");
    EXPECT_EQ(hotkeyAt(0)->Hotkeys[0], KTXHotkeyRecord());
    // Compared with the very object showPage() was given, so the check fails if the focus-out
    // writes the cleared hotkey to disk.
    EXPECT_EQ(savedHotkeys(0)[0], nlohmann::json::parse(R"({"KeyCtrl":true,"QTKeyCode":83,"NativeCode":83})"));
}

TEST_F(HotkeyFormTest, LayoutsOfTheHotkeyAndTheSwitch)
{
    openForm(0);
    EXPECT_EQ(form->ui().common.lb_text1->text(), "Hotkey:");
    // isHidden() tells whether the widget itself was hidden, so the result doesn't depend on the
    // form being on screen.
    EXPECT_TRUE(form->ui().lb_text2->isHidden());
    EXPECT_TRUE(form->ui().cpb_hotkey2->isHidden());
    EXPECT_TRUE(form->ui().le_titleSpacing_4->isHidden());
    EXPECT_TRUE(form->ui().common.clb_feature1->isHidden());
    EXPECT_EQ(form->captureButton(0)->text(), "Click to assign");
    // With ClickFocus, Tab can't move the focus onto the button and start a capture by accident.
    EXPECT_EQ(form->captureButton(0)->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(form->ui().common.pb_refresh->toolTip(), QString());
    saveToGallery(form->grab().toImage(), "hotkey_idle.png");

    // Key 1 holds the switch: the same form with a second row and numbered labels.
    openForm(1);
    EXPECT_EQ(form->ui().common.lb_text1->text(), "Hotkey 1:");
    EXPECT_EQ(form->ui().lb_text2->text(), "Hotkey 2:");
    EXPECT_FALSE(form->ui().cpb_hotkey2->isHidden());
    EXPECT_FALSE(form->ui().common.clb_feature1->isHidden());
    EXPECT_FALSE(form->ui().common.clb_feature2->isHidden());
    EXPECT_EQ(form->size(), QSize(516, 242));
    saveToGallery(form->grab().toImage(), "hotkeyswitch_idle.png");
}

TEST_F(HotkeyFormTest, TheSecondButtonRecordsTheSecondState)
{
    FakeKeymap keymap;
    openForm(1);
    startCapture(1);
    // Each button has its own state; capturing on the second leaves the first idle.
    EXPECT_EQ(form->captureButton(0)->property("state").toInt(), 0);
    send(press(kAlt), form.get());
    send(press(kF5, kMod1State, Qt::AltModifier), form.get());
    const nlohmann::json saved = savedHotkeys(1);
    // The size is asserted before indexing. Both records are written although one was captured;
    // the first stays empty, with -1 for its key codes.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], record(false, false, false, false, -1, -1));
    EXPECT_EQ(saved[1], record(false, true, false, false, Qt::Key_F5, 0x74));
    EXPECT_EQ(form->captureButton(1)->text(), "Alt+F5");
    EXPECT_EQ(form->captureButton(0)->text(), "Click to assign");
}

TEST_F(HotkeyFormTest, TabAndShortcutsStayInTheCapture)
{
    FakeKeymap keymap;
    openForm(1);
    QShortcut closeShortcut(QKeySequence(QStringLiteral("Ctrl+W")), form.get());
    // The application-wide context lets the shortcut fire wherever the focus is, so the capture
    // must hold it back itself, not rely on the focus being elsewhere.
    closeShortcut.setContext(Qt::ApplicationShortcut);
    QSignalSpy shortcutSpy(&closeShortcut, &QShortcut::activated);
    startCapture(0);

    // Starts as true, so that the false expected below can come just from the call. The method is
    // invoked by name: a rename in the form still compiles, and it is the ASSERT that notices.
    bool moved = true;
    ASSERT_TRUE(
        QMetaObject::invokeMethod(form.get(), "focusNextPrevChild", Q_RETURN_ARG(bool, moved), Q_ARG(bool, true)));
    EXPECT_FALSE(moved);
    // A key with no native fields (as QTest makes them) is taken, not acted
    // on: no shortcut fires and nothing is recorded.
    QTest::keyClick(form->captureButton(0), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(shortcutSpy.count(), 0);
    EXPECT_TRUE(form->isObservingKeystrokes());
    EXPECT_EQ(form->captureButton(0)->property("state").toInt(), 1);

    const Key w{25, XK_w, Qt::Key_W, "w"};
    // The same combination with native fields is recorded, again without firing the shortcut.
    send(press(kCtrl), form.get());
    send(press(w, kControlState, Qt::ControlModifier), form.get());
    EXPECT_EQ(shortcutSpy.count(), 0);
    EXPECT_EQ(form->captureButton(0)->text(), "Ctrl+W");

    // After the capture the shortcut works again.
    QTest::keyClick(form.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(shortcutSpy.count(), 1);
}

TEST_F(HotkeyFormTest, AltF4DuringACaptureIsRecordedAndAnyOtherCloseHidesTheMainWindow)
{
    FakeKeymap keymap;
    FakeMainWindow window;
    window.show();
    openForm(0);
    startCapture(0);
    // Alt stays down: no release is sent, and no F4 either. A close request that comes while the
    // capture holds Alt is itself taken as Alt+F4, giving Key_F4 and 0x73.
    send(press(kAlt), form.get());
    ASSERT_TRUE(QMetaObject::invokeMethod(form.get(), "onGotCloseEvent"));
    EXPECT_EQ(savedHotkeys(0)[0], record(false, true, false, false, Qt::Key_F4, 0x73));
    EXPECT_EQ(form->captureButton(0)->text(), "Alt+F4");
    // Gives a hide that was merely queued the chance to run, so that the next check would see it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());

    // A close during a capture without Alt hides the window, a moment later.
    startCapture(0);
    ASSERT_TRUE(QMetaObject::invokeMethod(form.get(), "onGotCloseEvent"));
    // The window is still visible right after the call, as the hide comes later from the event
    // loop.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(waitUntil([&] { return window.isHidden(); }, 5000));
}

TEST_F(HotkeyFormTest, KeysWithoutACodeAndStatesWithoutARecordAreIgnored)
{
    FakeKeymap keymap;
    openForm(1);
    startCapture(0);
    // A key without a virtual key code doesn't end the capture or change its state; the A that
    // follows completes it as usual.
    send(press(kNoCode), form.get());
    EXPECT_TRUE(form->isObservingKeystrokes());
    EXPECT_EQ(form->captureButton(0)->property("state").toInt(), 1);
    send(press(kA), form.get());
    EXPECT_EQ(form->captureButton(0)->text(), "A");

    // A switch whose settings hold one record: the second button has none.
    hotkeyAt(1)->Hotkeys.resize(1);
    startCapture(1);
    send(press(kA), form.get());
    EXPECT_EQ(form->captureButton(1)->property("state").toInt(), 1);
    // The vector must not grow to make room, neither on the key nor on the focus-out below, which
    // has a record to clear in the usual case.
    EXPECT_EQ(hotkeyAt(1)->Hotkeys.size(), 1u);
    form->ui().common.le_title->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(form->isObservingKeystrokes());
    EXPECT_EQ(hotkeyAt(1)->Hotkeys.size(), 1u);
}

TEST_F(HotkeyFormTest, AFormNeverShownCapturesWithoutTheGrab)
{
    FakeKeymap keymap;
    const KTXKeyPosition position{0, 0};
    // Built directly, because openForm() is not to be used for a form that stays off screen.
    form = std::make_unique<Form1>(model->GetDisplayedProfile(), position, model->GetActionAtPosition(position));
    // Never shown: there is no window to grab the keyboard for; the capture
    // goes on inside the program.
    ASSERT_TRUE(QMetaObject::invokeMethod(form.get(), "onFocusIn", Q_ARG(CustomPushButton*, form->captureButton(0)),
                                          Q_ARG(QFocusEvent*, nullptr)));
    EXPECT_TRUE(form->isObservingKeystrokes());
    EXPECT_TRUE(Form1::isKeyFilterInstalled());
    send(press(kCtrl), form.get());
    send(press(kA, kControlState, Qt::ControlModifier), form.get());
    EXPECT_EQ(savedHotkeys(0)[0], record(false, false, true, false, Qt::Key_A, 0x41));
    // The end of the capture removes the filter here too, although there was no grab to give back.
    EXPECT_FALSE(Form1::isKeyFilterInstalled());
}

TEST_F(HotkeyFormTest, DestroyingTheFormDuringACaptureLeavesNoGrabAndNoFilter)
{
    openForm(0);
    startCapture(0);
    // These are static or application-wide, so they outlive the form. They are checked before the
    // reset to prove that there was something to undo; a pointer left behind would refer to a
    // destroyed form.
    EXPECT_EQ(Form1::capturingForm(), form.get());
    EXPECT_TRUE(Form1::isKeyFilterInstalled());
    EXPECT_EQ(QWidget::keyboardGrabber(), form.get());
    form.reset();
    EXPECT_EQ(Form1::capturingForm(), nullptr);
    EXPECT_FALSE(Form1::isKeyFilterInstalled());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

TEST_F(HotkeyFormTest, AFormForAKeyNoGridShowsStaysBare)
{
    const KTXKeyPosition position{0, 0};
    KTXAction* action = model->GetActionAtPosition(position);
    KTXProfile* profile = model->GetDisplayedProfile();
    // The clone has the same content as the key's action but is not the object in the page, so the
    // form finds no grid for it. The test owns the clone.
    std::unique_ptr<KTXAction> copy(action->Clone());
    form = std::make_unique<Form1>(profile, position, copy.get());
    EXPECT_EQ(form->ui().common.lb_text1->text(), "Hotkey:");
    // "Hotkey2:" without a space is the label before the form fills it in; a form that is set up
    // shows "Hotkey 2:".
    EXPECT_EQ(form->ui().lb_text2->text(), "Hotkey2:");
    EXPECT_EQ(form->ui().cpb_hotkey->text(), QString());
    // Nothing is connected: a click starts no capture.
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::mouseClick(form->captureButton(0), Qt::LeftButton);
    EXPECT_FALSE(form->isObservingKeystrokes());
    EXPECT_FALSE(Form1::isKeyFilterInstalled());
    // The form was given a pointer to copy, which dies at the end of this function, while the
    // fixture's form would live on. It is therefore destroyed here first.
    form.reset();
}

TEST(HotkeyFormTable, VirtualKeyCodesGiveTheirQtKeys)
{
    actionstest::ensureCatalogue();
    // No profile and no action are needed: the conversion depends on the code alone.
    Form1 bare(nullptr, KTXKeyPosition{0, 0}, nullptr);
    auto qtKey = [&](uint code) { return bare.nativeVirtualKeyToQtKey(code); };
    EXPECT_EQ(qtKey(0x03), Qt::Key_Cancel);
    EXPECT_EQ(qtKey(0x0C), Qt::Key_Clear);
    EXPECT_EQ(qtKey(0x21), Qt::Key_PageUp);
    EXPECT_EQ(qtKey(0x2A), Qt::Key_Printer);
    EXPECT_EQ(qtKey(0x2C), Qt::Key_Print);
    // Digits and letters have the same value in both tables. The keypad codes give the plain key:
    // 0x65 becomes Key_5, as 0x35 would, so the Qt key alone can't tell the two apart.
    EXPECT_EQ(qtKey(0x39), Qt::Key_9);
    EXPECT_EQ(qtKey(0x5A), Qt::Key_Z);
    EXPECT_EQ(qtKey(0x5C), Qt::Key_Meta);
    EXPECT_EQ(qtKey(0x65), Qt::Key_5);
    EXPECT_EQ(qtKey(0x6F), Qt::Key_Slash);
    // The last function key: F1 is 0x70, and 0x70 + 23 = 0x87.
    EXPECT_EQ(qtKey(0x87), Qt::Key_F24);
    EXPECT_EQ(qtKey(0xA5), Qt::Key_Alt);
    EXPECT_EQ(qtKey(0xAC), Qt::Key_HomePage);
    EXPECT_EQ(qtKey(0xB7), Qt::Key_Launch1);
    EXPECT_EQ(qtKey(0xBE), Qt::Key_Period);
    EXPECT_EQ(qtKey(0xFE), Qt::Key_Clear);
    // Zero means that the table has no fixed Qt key for the code. For 0xBA the capture test above
    // expects Key_Semicolon, which comes from the layout.
    for (uint code : {0x92u, 0x95u, 0x96u, 0xBAu, 0xBFu, 0xC0u, 0xDBu, 0xDFu, 0xFFu})
        EXPECT_EQ(qtKey(code), 0) << code;
    // Key_unknown is a different answer from zero. The list includes 0x100 and 0xFFFFFFFF, beyond
    // the one-byte range of the codes, which must not be used to read past a table.
    for (uint code : {0x00u, 0x0Au, 0x3Au, 0x5Eu, 0x88u, 0xB8u, 0xE0u, 0x100u, 0xFFFFFFFFu})
        EXPECT_EQ(qtKey(code), Qt::Key_unknown) << code;
}
