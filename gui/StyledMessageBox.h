// The program's yes/no question: a message box with the product's logo and
// name and button texts of the caller's choosing. GUI thread only.
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// Moves the window so that it stands centred over anchor's window, within
// the available area of that window's screen; nothing when either is null or
// anchor's window is hidden.
void centreWindowOver(QWidget* window, const QWidget* anchor);

// A new message box without parent (the caller owns it), shown centred over
// the window the user works in when it is made: title "Tessaly Pad",
// the "logo" picture, an accept button (QMessageBox::Yes, the default
// button) when acceptText is not empty and a reject button (QMessageBox::No,
// the escape button) when rejectText is not empty; no buttons at all when
// both are empty. rejectIsDefault makes the reject button the default, so
// that Enter does not confirm. The box is widened for a long informative text
// up to a limit of 500 pixels; every button is at least 80 pixels wide; the
// title bar has no window buttons.
QMessageBox* createStyledMessageBox(const QString& text, const QString& informativeText, const QString& acceptText,
                                    const QString& rejectText, bool rejectIsDefault);

// Runs the box of createStyledMessageBox modally, with a check box of the
// given text below it when withCheckBox is set, and disposes of it. Returns
// the code of the chosen button: QMessageBox::Yes (0x4000) for the accept
// button, QMessageBox::No (0x10000) for the reject button (also for Escape
// while it exists). With withCheckBox, *ticked (when given) tells whether the
// check box was ticked. The modal loop lets other slots run meanwhile.
int showStyledMessageBox(const QString& text, const QString& informativeText, const QString& acceptText,
                         const QString& rejectText, bool withCheckBox, const QString& checkBoxText, bool* ticked,
                         bool rejectIsDefault);
