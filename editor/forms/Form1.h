// The property form of the hotkey keys ("system.hotkey", one combination,
// and "system.hotkeyswitch", two combinations used in turn): besides the
// common widgets of every form it has one capture button per state.
//
// A click on a capture button starts a capture: the next key combination
// typed is recorded into that state's hotkey record, the button shows it as
// text ("Ctrl+Shift+A") and the profile is saved. Modifiers add up and are
// never cleared by their release; the first other key ends the capture and
// moves the focus away. Leaving the button before such a key clears the
// state's hotkey in the action only; the profile keeps the old one until
// its next save.
//
// While a capture runs the form holds the keyboard grab (no other program
// and no window manager sees the keys) and an application-wide event filter
// takes every key press before the program's own shortcuts, menus and
// window keys do, so that Ctrl+W, Alt+F4 or Alt alone are recorded, not
// acted on. Each press is turned into the Windows virtual-key code a
// low-level keyboard hook would report (platform/KeyCapture.h): codes with
// a fixed Qt key arrive through onKeyPressed, as from the hook, the others
// (keys whose character depends on the layout) through keyPressEvent with
// that code as native virtual key. AltGr arrives as the left Ctrl and then
// the right Alt, as Windows reports it. At most one form captures at a time.
// The filter ends with the capture, the grab when the button loses the
// focus; the destructor ends both.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

#include <QString>

class CustomPushButton;
class KA_HotKey;
class QFocusEvent;
class QHBoxLayout;
class QKeyEvent;
class QLabel;

// The widgets of the form: the common set, the first capture button in its
// content row, and the row of the second one (hotkey switch only) below it,
// with its caption below the first caption.
struct Form1Ui
{
    FormCommonUi common;
    CustomPushButton* cpb_hotkey = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QLabel* lb_text2 = nullptr;
    QHBoxLayout* horizontalLayout_9 = nullptr;
    QLabel* le_titleSpacing_4 = nullptr;
    CustomPushButton* cpb_hotkey2 = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class Form1 : public DetailViewForm
{
    Q_OBJECT

public:
    Form1(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    // Ends a running capture: no filter and no keyboard grab outlive the
    // form.
    ~Form1() override;

    // Whether a capture runs.
    bool isObservingKeystrokes() override;

    const Form1Ui& ui() const { return *mUi; }
    // The capture button of a state (0 or 1); null for another index.
    CustomPushButton* captureButton(int index) const;

    // The form that captures now; null when none.
    static Form1* capturingForm();
    // Whether the application-wide key filter of a capture is installed.
    static bool isKeyFilterInstalled();

public slots:
    // Starts a capture on the button (it takes the focus only by a click).
    void onFocusIn(CustomPushButton* clickLabel, QFocusEvent* focusEvent);
    // Ends the button's capture; a capture left before a key other than a
    // modifier clears that state's hotkey (in the action, without a save).
    void onFocusOut(CustomPushButton* clickLabel, QFocusEvent* focusEvent);
    // A close request of the main window during a capture: Alt+F4 typed
    // while capturing (the Alt flag is set) is recorded as such; any other
    // close hides the main window.
    void onGotCloseEvent();
    // The Qt key of a Windows virtual-key code: 0 for a key whose character
    // depends on the layout, Qt::Key_unknown for a code without a key and for
    // every code above 255.
    Qt::Key nativeVirtualKeyToQtKey(uint nvk);
    // A key with a fixed Qt key went down during a capture.
    void onKeyPressed(uint nvk);

protected slots:
    // False while a capture runs, so that Tab and Shift+Tab stay in it.
    bool focusNextPrevChild(bool next) override;

protected:
    // One key of a capture; keys that reach the form while no capture runs
    // are dropped.
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class HotkeyCaptureFilter;

    KA_HotKey* hotkeyAction() const;
    void refreshButtons();
    void endCapture(CustomPushButton* button);
    // The first capture button whose "state" is not 0; null when none.
    CustomPushButton* capturingButton() const;
    // A key press taken by the application-wide filter during a capture.
    void takeCapturedKeyPress(QKeyEvent* event);

    Form1Ui* mUi = nullptr;
    CustomPushButton* mCaptureButtons[2] = {nullptr, nullptr};
    bool mWinFlag = false;
    bool mAltFlag = false;
    bool mCtrlFlag = false;
    bool mShiftFlag = false;
    bool mCapturing = false;
};
