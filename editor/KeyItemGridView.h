// The key grid of the main window: the keys of the displayed keypad and
// profile, the device chooser and the property form of the selected key.
// This first form answers the window's calls and records them; the key
// editor fills them in.
//
// GUI thread only.
#pragma once

#include <QStringList>
#include <QWidget>

class QCloseEvent;

class KeyItemGridView : public QWidget
{
    Q_OBJECT

public:
    explicit KeyItemGridView(QWidget* parent = nullptr);

    // Whether the open hotkey form is capturing keys.
    bool isCapturingHotkey() const { return mCapturingHotkey; }
    void setCapturingHotkey(bool capturing) { mCapturingHotkey = capturing; }

    // Hands a close of the main window to the capturing form.
    void forwardCloseEventToInspector(QCloseEvent* event);

    // The calls the grid received, in order ("UpdateDevicesComboBox", ...).
    const QStringList& Calls() const { return mCalls; }
    void ClearCalls() { mCalls.clear(); }

public slots:
    // Refills the device chooser.
    void UpdateDevicesComboBox();
    // Closes the open property form.
    void DeleteDetailViewForm();
    // Unselects the selected key.
    void cancelSelectedKeyButton();
    // Deletes the action of the key at that index.
    void controller_delEvent(int keyIndex);
    // Opens the preferences dialog (at its accounts tab when accounts).
    void showPreference(bool accounts);

private:
    bool mCapturingHotkey = false;
    QStringList mCalls;
};
