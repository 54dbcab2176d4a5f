/*
 * Records a hotkey typed on one of two buttons. Focus on a button starts a capture: the form
 * becomes gCapturingForm, the application-wide filter is installed and the keyboard is grabbed.
 * The filter hands key presses to takeCapturedKeyPress, which turns them into virtual-key codes
 * and feeds them to keyPressEvent, where modifiers collect until another key completes the record.
 * Focus then moves away, and endCapture undoes the filter and the grab. The button's "state"
 * property drives this: 0 idle, 1 waiting for the first key, 2 modifiers typed.
 */
#include "editor/forms/Form1.h"

#include "actions/KA_HotKey.h"
#include "actions/KTXAction.h"
#include "editor/DetailView.h"
#include "editor/forms/CustomPushButton.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/ClickLabel.h"
#include "gui/MainWindowInterface.h"
#include "gui/WidgetStyles.h"
#include "platform/KeyCapture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <array>

namespace {

// An action with this UUID holds two hotkeys and gets both capture buttons; the others show only
// the first.
constexpr char kHotkeySwitchId[] = "com.korvain.tessalypad.system.hotkeyswitch";

// The Qt key of each Windows virtual-key code: 0 for a key whose character
// depends on the keyboard layout, Qt::Key_unknown for a code with no key.
constexpr std::array<int, 256> makeVirtualKeyTable()
{
    // Filled with Key_unknown first, so that a code left out below differs from the entries set to
    // 0 on purpose at the end.
    std::array<int, 256> table{};
    for (int& entry : table)
        entry = Qt::Key_unknown;
    table[0x03] = Qt::Key_Cancel;
    table[0x08] = Qt::Key_Backspace;
    table[0x09] = Qt::Key_Tab;
    table[0x0C] = Qt::Key_Clear;
    table[0x0D] = Qt::Key_Return;
    table[0x10] = Qt::Key_Shift;
    table[0x11] = Qt::Key_Control;
    table[0x12] = Qt::Key_Alt;
    table[0x13] = Qt::Key_Pause;
    table[0x14] = Qt::Key_CapsLock;
    table[0x1B] = Qt::Key_Escape;
    table[0x1F] = Qt::Key_Mode_switch;
    table[0x20] = Qt::Key_Space;
    // The order follows the codes 0x21 to 0x28: 0x25 is index 4, Key_Left. The runs below work the
    // same way, so an entry moved or dropped shifts those after it.
    const int navigation[] = {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_End,   Qt::Key_Home,
                              Qt::Key_Left,   Qt::Key_Up,       Qt::Key_Right, Qt::Key_Down};
    for (int i = 0; i < 8; ++i)
        table[0x21 + i] = navigation[i];
    const int editing[] = {Qt::Key_Select, Qt::Key_Printer, Qt::Key_Execute, Qt::Key_Print,
                           Qt::Key_Insert, Qt::Key_Delete,  Qt::Key_Help};
    for (int i = 0; i < 7; ++i)
        table[0x29 + i] = editing[i];
    for (int i = 0; i <= 9; ++i) {
        // Main and keypad digits share a Qt key: 0x37 and 0x67 both give Key_7. Only the native
        // code stored in the record tells them apart.
        table[0x30 + i] = Qt::Key_0 + i;
        table[0x60 + i] = Qt::Key_0 + i; // the keypad digits
    }
    for (int i = 0; i < 26; ++i)
        table[0x41 + i] = Qt::Key_A + i;
    table[0x5B] = Qt::Key_Meta;
    table[0x5C] = Qt::Key_Meta;
    table[0x5D] = Qt::Key_Menu;
    table[0x5F] = Qt::Key_Sleep;
    const int keypad[] = {Qt::Key_Asterisk, Qt::Key_Plus, Qt::Key_Comma, Qt::Key_Minus, Qt::Key_Period, Qt::Key_Slash};
    for (int i = 0; i < 6; ++i)
        table[0x6A + i] = keypad[i];
    for (int i = 0; i < 24; ++i)
        table[0x70 + i] = Qt::Key_F1 + i;
    table[0x90] = Qt::Key_NumLock;
    table[0x91] = Qt::Key_ScrollLock;
    table[0x93] = Qt::Key_Massyo;
    table[0x94] = Qt::Key_Touroku;
    table[0xA0] = Qt::Key_Shift;
    table[0xA1] = Qt::Key_Shift;
    table[0xA2] = Qt::Key_Control;
    table[0xA3] = Qt::Key_Control;
    table[0xA4] = Qt::Key_Alt;
    table[0xA5] = Qt::Key_Alt;
    const int browser[] = {Qt::Key_Back,   Qt::Key_Forward,   Qt::Key_Refresh, Qt::Key_Stop,
                           Qt::Key_Search, Qt::Key_Favorites, Qt::Key_HomePage};
    for (int i = 0; i < 7; ++i)
        table[0xA6 + i] = browser[i];
    table[0xAD] = Qt::Key_VolumeMute;
    table[0xAE] = Qt::Key_VolumeDown;
    table[0xAF] = Qt::Key_VolumeUp;
    table[0xB0] = Qt::Key_MediaNext;
    table[0xB1] = Qt::Key_MediaPrevious;
    table[0xB2] = Qt::Key_MediaStop;
    table[0xB3] = Qt::Key_MediaPlay;
    table[0xB4] = Qt::Key_LaunchMail;
    table[0xB5] = Qt::Key_LaunchMedia;
    table[0xB6] = Qt::Key_Launch0;
    table[0xB7] = Qt::Key_Launch1;
    table[0xBB] = Qt::Key_Plus;
    table[0xBC] = Qt::Key_Comma;
    table[0xBD] = Qt::Key_Minus;
    table[0xBE] = Qt::Key_Period;
    table[0xFA] = Qt::Key_Play;
    table[0xFB] = Qt::Key_Zoom;
    table[0xFE] = Qt::Key_Clear;
    // For these codes takeCapturedKeyPress keeps the key Qt reported, since a fixed entry would be
    // wrong on some layouts.
    for (int code : {0x92, 0x95, 0x96, 0xBA, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xFF})
        table[code] = 0;
    return table;
}

constexpr std::array<int, 256> kVirtualKeyTable = makeVirtualKeyTable();

// The process-wide stand-in for the low-level keyboard hook: installed on
// the application object while a capture waits for its key, it takes every
// key press of the program before shortcuts, menus and widgets see it.
Form1* gCapturingForm = nullptr;
// Changed only by install() and remove(), which makes both harmless to call twice.
bool gKeyFilterInstalled = false;

bool isModifierKey(int key)
{
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta;
}

CustomPushButton* makeCaptureButton(QWidget* parent, const char* name)
{
    auto* button = new CustomPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(160, 25);
    button->setMaximumHeight(25);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Focus starts a capture, so the button takes it by click only; tabbing through the form must
    // not begin one.
    button->setFocusPolicy(Qt::ClickFocus);
    return button;
}

} // namespace

// The application-wide event filter of a capture (see Form1.h).
class HotkeyCaptureFilter : public QObject
{
public:
    // Returning true stops the event here. Key releases and other events pass through untouched.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        Q_UNUSED(watched);
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // The key is the capture's: no shortcut of the program fires.
            event->accept();
            return true;
        case QEvent::KeyPress:
            if (gCapturingForm)
                gCapturingForm->takeCapturedKeyPress(static_cast<QKeyEvent*>(event));
            // Swallowed even when no form is capturing, so the filter must not stay installed
            // longer than a capture.
            return true;
        default:
            return false;
        }
    }

    static HotkeyCaptureFilter* instance()
    {
        // Created on first use and never deleted, so remove() can still name it late in the
        // program's life.
        static HotkeyCaptureFilter* filter = new HotkeyCaptureFilter;
        return filter;
    }

    static void install()
    {
        if (gKeyFilterInstalled || !QCoreApplication::instance())
            return;
        QCoreApplication::instance()->installEventFilter(instance());
        gKeyFilterInstalled = true;
    }

    static void remove()
    {
        if (!gKeyFilterInstalled)
            return;
        // The application object may already be gone when a form is destroyed; the flag is reset
        // all the same.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(instance());
        gKeyFilterInstalled = false;
    }
};

void Form1Ui::setupUi(QWidget* form)
{
    // Must come first: the rows below are placed relative to layouts that this call creates.
    common.setupUi(form);

    // The content row: the first capture button.
    cpb_hotkey = makeCaptureButton(form, "cpb_hotkey");
    common.horizontalLayout_2->addWidget(cpb_hotkey);

    // The second caption, below the first.
    horizontalLayout_8 = new QHBoxLayout();
    horizontalLayout_8->setObjectName(QStringLiteral("horizontalLayout_8"));
    lb_text2 = new QLabel(form);
    lb_text2->setObjectName(QStringLiteral("lb_text2"));
    lb_text2->setFixedSize(93, 36);
    QFont captionFont(QStringLiteral("Arial"));
    captionFont.setPointSize(14);
    captionFont.setWeight(50);
    lb_text2->setFont(captionFont);
    lb_text2->setStyleSheet(lightLabelSheet());
    lb_text2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    horizontalLayout_8->addWidget(lb_text2);
    // Captions and buttons live in two separate columns. Each second row goes directly after the
    // first one of its column, or caption and button would no longer stand side by side.
    common.verticalLayout_2->insertLayout(common.verticalLayout_2->indexOf(common.horizontalLayout_7) + 1,
                                          horizontalLayout_8);

    // The row of the second capture button, below the content row.
    horizontalLayout_9 = new QHBoxLayout();
    horizontalLayout_9->setObjectName(QStringLiteral("horizontalLayout_9"));
    horizontalLayout_9->setSpacing(0);
    le_titleSpacing_4 = formRowSpacer(form, "le_titleSpacing_4");
    horizontalLayout_9->addWidget(le_titleSpacing_4);
    cpb_hotkey2 = makeCaptureButton(form, "cpb_hotkey2");
    horizontalLayout_9->addWidget(cpb_hotkey2);
    common.verticalLayout_4->insertLayout(common.verticalLayout_4->indexOf(common.horizontalLayout_2) + 1,
                                          horizontalLayout_9);

    retranslateUi();
}

// Empties the button texts and restores the plain captions. On a live form the hotkey texts and
// the numbered captions of the switch action must be set again afterwards.
void Form1Ui::retranslateUi()
{
    common.retranslateUi("Form1");
    common.lb_text1->setText(QCoreApplication::translate("Form1", "Hotkey:"));
    lb_text2->setText(QCoreApplication::translate("Form1", "Hotkey2:"));
    le_titleSpacing_4->setText(QString());
    cpb_hotkey->setText(QString());
    cpb_hotkey2->setText(QString());
}

Form1::Form1(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new Form1Ui)
{
    // Done before the early return because the destructor uses both buttons without a check.
    mUi->setupUi(this);
    if (!gridModel())
        return;

    mEditedState = action->GetCurrentStateIndex();
    mUi->common.bind(this, false); // no refresh function: pb_refresh stays a bare button
    const bool isSwitch = action->GetUUID() == kHotkeySwitchId;
    detailview::setupCommonUi(this, detailview::formHeader(action), isSwitch);

    mCaptureButtons[0] = mUi->cpb_hotkey;
    mCaptureButtons[1] = mUi->cpb_hotkey2;
    // Ties each button to its entry in the action's Hotkeys; keyPressEvent and endCapture read the
    // index from here.
    mCaptureButtons[0]->setProperty("currentStateIndex", 0);
    mCaptureButtons[1]->setProperty("currentStateIndex", 1);
    applyWidgetStyle(mUi->common.lb_text1, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_text2, kStyleFieldLabel, QString());
    // The second button is wired and styled even when it is hidden below.
    for (CustomPushButton* button : mCaptureButtons) {
        applyWidgetStyle(button, kStyleFieldButton, QString());
        KTXSafeConnect::Connect(button, SIGNAL(focusIn(CustomPushButton*, QFocusEvent*)), this,
                                SLOT(onFocusIn(CustomPushButton*, QFocusEvent*)));
        KTXSafeConnect::Connect(button, SIGNAL(focusOut(CustomPushButton*, QFocusEvent*)), this,
                                SLOT(onFocusOut(CustomPushButton*, QFocusEvent*)));
    }
    refreshButtons();

    if (isSwitch) {
        mUi->common.lb_text1->setText(QCoreApplication::translate("Form1", "Hotkey 1:"));
        mUi->lb_text2->setText(QCoreApplication::translate("Form1", "Hotkey 2:"));
    } else {
        mUi->lb_text2->hide();
        mUi->le_titleSpacing_4->hide();
        mUi->cpb_hotkey2->hide();
    }
}

Form1::~Form1()
{
    // No focus signal may reach the form while it goes.
    mUi->cpb_hotkey->disconnect(this);
    mUi->cpb_hotkey2->disconnect(this);
    HotkeyCaptureFilter::remove();
    // Another form may have started a capture since; only this form's own entry is cleared.
    if (gCapturingForm == this)
        gCapturingForm = nullptr;
    mCapturing = false;
    // Released only when this form holds the grab, so that one taken by another widget survives.
    if (QWidget::keyboardGrabber() == this) {
        releaseKeyboard();
        platform::keycapture::flushKeyboardUngrab();
    }
    // Frees the struct of pointers; the widgets are children of the form and go with it.
    delete mUi;
    mUi = nullptr;
}

bool Form1::isObservingKeystrokes()
{
    // True from focus in until endCapture, so slightly longer than capturingButton() finds a
    // button: that one already returns null once the final key is recorded.
    return mCapturing;
}

CustomPushButton* Form1::captureButton(int index) const
{
    if (index == 0)
        return mUi->cpb_hotkey;
    if (index == 1)
        return mUi->cpb_hotkey2;
    return nullptr;
}

Form1* Form1::capturingForm()
{
    return gCapturingForm;
}

bool Form1::isKeyFilterInstalled()
{
    return gKeyFilterInstalled;
}

// Null when there is no action or it is of another class; callers must check.
KA_HotKey* Form1::hotkeyAction() const
{
    return dynamic_cast<KA_HotKey*>(mAction);
}

// Also sets both buttons back to idle, so a call during a capture ends the recording of keys.
// endCapture relies on that to reset the state.
void Form1::refreshButtons()
{
    KA_HotKey* hotkey = hotkeyAction();
    for (int index = 0; index < 2; ++index) {
        CustomPushButton* button = mCaptureButtons[index];
        if (!button)
            continue;
        button->setProperty("state", 0);
        QString text = hotkey ? hotkey->GetHotkeyText(index) : QString();
        if (text.isEmpty())
            text = QCoreApplication::translate("Form1", "Click to assign");
        button->setText(text);
    }
}

// Finds the button whose state is 1 or 2; at most one is, since onFocusIn ends both captures
// before it starts a new one.
CustomPushButton* Form1::capturingButton() const
{
    for (CustomPushButton* button : mCaptureButtons) {
        if (button && button->property("state").toInt() != 0)
            return button;
    }
    return nullptr;
}

void Form1::onFocusIn(CustomPushButton* clickLabel, QFocusEvent*)
{
    if (!clickLabel)
        return;
    // Has to run before the lines below: it clears mCapturing, removes the filter and releases the
    // keyboard, which would undo a capture just set up.
    endCapture(mCaptureButtons[0]);
    endCapture(mCaptureButtons[1]);

    mCapturing = true;
    // Modifiers collected by an earlier capture must not leak into this one.
    mWinFlag = mAltFlag = mCtrlFlag = mShiftFlag = false;
    clickLabel->setText(QCoreApplication::translate("Form1", "Observing keystrokes\u2026"));
    // State 1 leaves the old hotkey in place until the first key arrives; keyPressEvent clears it
    // then.
    clickLabel->setProperty("state", 1);

    gCapturingForm = this;
    HotkeyCaptureFilter::install();
    grabKeyboard();
    QWidget* topLevel = window();
    // A refusal is only logged. The capture goes on with the keys that reach this program.
    if (!platform::keycapture::confirmKeyboardGrab(topLevel ? topLevel->windowHandle() : nullptr))
        KTXLOG("The keyboard grab was refused: keys typed while another program has the focus are not seen");
}

void Form1::onFocusOut(CustomPushButton* clickLabel, QFocusEvent*)
{
    endCapture(clickLabel);
}

// Runs after finished and abandoned captures alike. After Ctrl+A the state is already 0, so the
// record stays and only the filter and the grab are taken down; after Ctrl alone the state is
// still 2 and the hotkey is cleared.
void Form1::endCapture(CustomPushButton* button)
{
    mCapturing = false;
    if (button && button->property("state").toInt() != 0) {
        // Left before a key other than a modifier: the state's hotkey is
        // cleared in the action; the profile gets it with its next save.
        if (KA_HotKey* hotkey = hotkeyAction())
            hotkey->ClearHotkey(button->property("currentStateIndex").toInt());
        refreshButtons();
    }
    HotkeyCaptureFilter::remove();
    if (gCapturingForm == this)
        gCapturingForm = nullptr;
    if (QWidget::keyboardGrabber() == this) {
        releaseKeyboard();
        platform::keycapture::flushKeyboardUngrab();
    }
}

void Form1::onGotCloseEvent()
{
    // The Alt press has already set KeyOption in the record, so the made-up F4 event needs no
    // modifier. Its code 0x73 lies outside the main block, so Key_F4 is stored as it is.
    if (capturingButton() && mAltFlag) {
        // Alt+F4 typed during the capture: recorded, the window stays.
        QKeyEvent event(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier, 62, 0x73, 0, QString(), false, 1);
        keyPressEvent(&event);
        return;
    }
    QObject* window = dynamic_cast<QObject*>(GetMainWindowInterface());
    // The zero timer hides the window from the event loop, once the close handling has returned.
    if (window)
        QTimer::singleShot(0, window, SLOT(hide()));
}

Qt::Key Form1::nativeVirtualKeyToQtKey(uint nvk)
{
    // Guards the table, which has 256 entries.
    if (nvk > 255)
        return Qt::Key_unknown;
    return static_cast<Qt::Key>(kVirtualKeyTable[nvk]);
}

// Feeds one virtual-key code into a running capture. The event carries no modifiers because
// keyPressEvent reads only the key and the native code and tracks modifiers in its own flags.
void Form1::onKeyPressed(uint nvk)
{
    if (!capturingButton())
        return;
    QKeyEvent event(QEvent::KeyPress, nativeVirtualKeyToQtKey(nvk), Qt::NoModifier, 0xFFFFFFFF, nvk, 0xFFFFFFFF,
                    QString(), false, 1);
    keyPressEvent(&event);
}

// Tab must be recordable. If it moved the focus, onFocusOut would end the capture and clear the
// hotkey.
bool Form1::focusNextPrevChild(bool next)
{
    CustomPushButton* button = capturingButton();
    if (button && button->property("state").toInt() > 0)
        return false;
    return QWidget::focusNextPrevChild(next);
}

// One press can yield several codes, which are handled in order as if typed one after another. The
// first that is not a modifier ends the capture, and the rest are dropped.
void Form1::takeCapturedKeyPress(QKeyEvent* event)
{
    const std::vector<int> codes = platform::keycapture::virtualKeysForKeyPress(
        event->nativeScanCode(), event->nativeVirtualKey(), event->nativeModifiers());
    if (codes.empty()) {
        KTXLOG("Key without a virtual-key code ignored (keycode %u, keysym 0x%x)", event->nativeScanCode(),
               event->nativeVirtualKey());
        return;
    }
    // Handling a code saves the profile and may move the focus, so the form's existence and the
    // capture are checked again before each code.
    QPointer<Form1> self(this);
    for (int code : codes) {
        if (!self || !capturingButton())
            return;
        const auto nvk = static_cast<uint>(code);
        const Qt::Key key = nativeVirtualKeyToQtKey(nvk);
        // Codes known to the table take its Qt key. For the others, such as 0xBA with entry 0, the
        // event is rebuilt with Qt's own key and the translated code.
        if (key != 0 && key != Qt::Key_unknown) {
            onKeyPressed(nvk);
        } else {
            QKeyEvent translated(QEvent::KeyPress, event->key(), event->modifiers(), event->nativeScanCode(), nvk,
                                 event->nativeModifiers(), event->text(), event->isAutoRepeat(),
                                 static_cast<ushort>(event->count()));
            keyPressEvent(&translated);
        }
    }
}

// Records one key. For Ctrl, Shift, A the first press clears the old hotkey and sets KeyCtrl, the
// second adds KeyShift, and A stores its codes and ends the capture.
void Form1::keyPressEvent(QKeyEvent* event)
{
    CustomPushButton* button = capturingButton();
    if (!button)
        return; // no capture: the key is dropped, not handed to the parent
    const int index = button->property("currentStateIndex").toInt();
    KA_HotKey* hotkey = hotkeyAction();
    if (!hotkey || index < 0 || static_cast<size_t>(index) >= hotkey->Hotkeys.size())
        return;

    // Only the first key clears the old hotkey. Doing so on later keys would wipe the modifiers
    // already recorded.
    if (button->property("state").toInt() == 1) {
        button->setProperty("state", 2);
        hotkey->ClearHotkey(index);
    }
    KTXHotkeyRecord& record = hotkey->Hotkeys[static_cast<size_t>(index)];
    const int key = event->key();
    bool ended = false;
    if (isModifierKey(key)) {
        if (key == Qt::Key_Control)
            mCtrlFlag = true;
        else if (key == Qt::Key_Shift)
            mShiftFlag = true;
        else if (key == Qt::Key_Alt)
            mAltFlag = true;
        else
            mWinFlag = true;
        // The flags have gathered since focus in, so writing all four keeps the modifiers pressed
        // earlier.
        record.KeyCmd = mWinFlag;
        record.KeyOption = mAltFlag;
        record.KeyCtrl = mCtrlFlag;
        record.KeyShift = mShiftFlag;
    } else {
        // Must be 0 before the focus moves below, or endCapture would take the capture for
        // abandoned and clear the new hotkey.
        button->setProperty("state", 0);
        const quint32 nvk = event->nativeVirtualKey();
        record.NativeCode = static_cast<int32_t>(nvk);
        // Digits, letters and the plus, comma, minus and period keys: their table entry does not
        // depend on Shift.
        const bool mainBlock =
            (nvk >= 0x30 && nvk <= 0x39) || (nvk >= 0x41 && nvk <= 0x5A) || (nvk >= 0xBB && nvk <= 0xBE);
        if (mainBlock) {
            // A shifted character (Shift+1 arriving as the exclamation mark)
            // is stored as its unshifted key.
            const Qt::Key tableKey = nativeVirtualKeyToQtKey(nvk);
            // Shift+1 has code 0x31, so Key_1 is stored even when the event says Key_Exclam.
            record.QTKeyCode = tableKey == Qt::Key_unknown ? key : tableKey;
        } else {
            record.QTKeyCode = key;
        }
        // Removed at once, so the next key press reaches its normal target; the second removal in
        // endCapture does nothing.
        HotkeyCaptureFilter::remove();
        ended = true;
    }
    button->setText(hotkey->GetHotkeyText(index));
    if (ended)
        mUi->common.le_titleSpacing_3->setFocus(Qt::OtherFocusReason);
    // Reached after modifiers too, so the profile is saved with each recorded key.
    saveProfile();
}
