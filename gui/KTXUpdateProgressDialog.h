// The small modal window that accompanies a firmware update: a busy
// indicator first, then a progress bar with a text, and at the end the
// outcome with one button the user must press. GUI thread only.
//
// The dialog deletes itself when it is closed (it has no close button, but a
// window manager can still ask it to close). Owners therefore hold it in a
// QPointer and test it before every call; WaitForAcknowledge returns once the
// dialog is gone.
#pragma once

#include <QProgressDialog>

class QLabel;
class QPushButton;

class KTXUpdateProgressDialog : public QProgressDialog
{
    Q_OBJECT

public:
    // A parentless, application-modal dialog of 400 x 150 pixels with the
    // given title. Its button (text "OK" until SetProgress names another) is
    // hidden until the final state.
    explicit KTXUpdateProgressDialog(const QString& title);
    ~KTXUpdateProgressDialog() override;

    // The busy animation (range 0 to 0); shows the dialog at once.
    void ShowBusy();

    // Sets the text. Without a button text: range 0 to maximum and the value,
    // when both are 0 or more (a negative one leaves range and value as they
    // are), and the button hidden. With a button text (the final state): the
    // bar is full and hidden, the button shown with that text.
    void SetProgress(const QString& text, int value, int maximum, const QString& buttonText);

    // Processes events until the user pressed the button (which hides the
    // dialog) or the dialog was closed (it is then deleted, at the latest as
    // soon as events run on); returns true. Waits for events without
    // spinning. Owners check their QPointer afterwards.
    bool WaitForAcknowledge();

protected:
    // Escape never cancels; Return and Enter click the button only while it
    // is visible; no application shortcut fires while the dialog is active.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* mLabel;
    QPushButton* mButton;
};
