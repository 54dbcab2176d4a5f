// The property form of the open key ("system.open": a program, file or
// folder) and the website key ("system.website": an address opened in the
// browser or requested in the background). Below the common widgets it has
// one row: the path field with its "..." button (open kind), or the address
// field with the "Access in background" box under it (website kind).
//
// Open kind: a file chosen in the dialog or dropped on the field is stored
// by its canonical path (in double quotes when it holds a blank); with an
// empty title field it also proposes a title from the application's display
// name, and a program or picture becomes the edited state's custom image
// when that state has none. A name that leads to no existing file (a web
// link, a vanished file, a new name typed into the dialog) changes nothing.
// Typing is followed only while the field has the focus; otherwise the
// field shows the quoted path, or its file name alone when the whole path
// does not fit.
//
// Website kind: every typed change is stored (without line feeds) and
// saved; a dropped web link stores its address. Typing is followed again
// once a drag has left the field or dropped on it.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

#include <QString>

class KA_Execute;
class PathFieldEdit;
class QCheckBox;
class QDropEvent;
class QFileDialog;
class QHBoxLayout;
class QSpacerItem;
class QToolButton;

// The widgets of the form: the common set with the path row in its content
// row and the check-box row below it.
struct Form3Ui
{
    FormCommonUi common;
    PathFieldEdit* le_path = nullptr;
    QSpacerItem* browserSpacer = nullptr;
    QToolButton* tb_browser = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QCheckBox* checkBoxAccessInBackground = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

// Whether the file name's extension (lower-cased) is one of the key-image
// extensions.
bool isKeyImageFile(const std::string& fileName);

class Form3 : public DetailViewForm
{
    Q_OBJECT

public:
    Form3(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    // Closes a file dialog that is still open.
    ~Form3() override;

    const Form3Ui& ui() const { return *mUi; }
    // Whether the form edits an open key (else a website key).
    bool isOpenKind() const { return mOpenKind; }
    // The open file dialog; null when none.
    QFileDialog* fileDialog() const { return mFileDialog; }

    // Takes a chosen or dropped file (see the header comment).
    void applyPath(const QString& path);
    // Puts the title proposed by an application's display name into the
    // title field, without storing it: up to 10 characters whole; a longer
    // single word as its first 9 characters and "."; two words on two lines,
    // each shortened that way; anything else gives an empty title.
    void setTitleFromName(const QString& name);
    // The title setTitleFromName proposes for a display name.
    static QString titleFromName(const QString& name);

private slots:
    void onPathFieldResized();
    void onFocussedInPathField();
    void onFocussedOutPathField();
    void on_checkBoxAccessInBackground_stateChanged(int state);
    void onPathTextChanged();
    void onPathTextDragEntered();
    void onPathTextDragLeaved();
    void onPathTextDropped(QDropEvent* e);
    void onBrowserBtuPressed();

private:
    KA_Execute* executeAction() const;
    // Shows the path in the field (open kind: its display form, the whole
    // path as tooltip; website kind: the address itself), without the
    // change being taken as typing.
    void updatePathField(const QString& path);
    // Follows typing again after a drag: always for the website kind, and
    // for the open kind while the field has the focus.
    void followTypingAfterDrag();
    // Stores a dropped web address (website kind).
    void applyAddress(const QString& address);

    Form3Ui* mUi = nullptr;
    bool mOpenKind = false;
    QFileDialog* mFileDialog = nullptr; // while open; deletes itself on close
};
