// The common part of every property form: the two widgets of the common set
// (the selectable key icon and the title editor), and the shared bodies of
// the forms' common slots in the namespace detailview. A form forwards each
// of its common slots to the function of the same name with itself as first
// argument. GUI thread only.
#pragma once

#include "gui/ClickLabel.h"
#include "profiles/KTXKeyPosition.h"

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QTextEdit>

#include <functional>
#include <string>

class KeyItemGridView;
class KTXAction;
class KTXProfile;
class PropertyInspectorBase;
class QAbstractButton;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QFileDialog;
class QMouseEvent;

// The key icon of a form: a click label that can be selected (the Delete
// key and the menu's reset then clear its image) and that takes picture
// drops. Each handler emits its signal with the label and the event, then
// lets the base handle the event (a press goes to QLabel's handler, so the
// click label's own press signal is not emitted).
class SelectableClickLabel : public ClickLabel
{
    Q_OBJECT

public:
    using ClickLabel::ClickLabel;

    bool mSelected = false;

signals:
    void mouseDoubleClicked(SelectableClickLabel* pad, QMouseEvent* e);
    void mousePressed(SelectableClickLabel* pad, QMouseEvent* e);
    void dragEntered(SelectableClickLabel* pad, QDragEnterEvent* e);
    void dragLeaved(SelectableClickLabel* pad, QDragLeaveEvent* e);
    void dropInto(SelectableClickLabel* pad, QDropEvent* e);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The key title editor: plain text; Ctrl+Return and Alt+Return insert a
// line break; the context menu in the program's menu style.
class TitleTextEdit : public QTextEdit
{
    Q_OBJECT

public:
    using QTextEdit::QTextEdit;

signals:
    void mousePressed();
    void mouseReleased();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// The translation context of the shared functions' texts.
class AbstrDetailView : public QObject
{
    Q_OBJECT
};

namespace detailview {

// The longest key title in UTF-8 bytes; a longer one is cut to this many
// characters.
inline constexpr int kTitleByteLimit = 60;

// The header of a property form: "%1: %2" with the category under which
// the catalogue list shows the action and the action's name.
QString formHeader(const KTXAction* action);

// Styles, connects and fills the common widgets the form has bound; closes
// the key grid's open form first. Nothing when the form is null or no grid
// model holds its action.
void setupCommonUi(PropertyInspectorBase* form, const QString& header, bool withStates);
// Makes the state (modulo the state count; 0 for fewer than two states)
// the edited one and shows its title, picture and alignment.
void selectState(PropertyInspectorBase* form, int index);
QString stateButtonStyleSheet(bool selected);
void updateAlignButton(QAbstractButton* button, Qt::Alignment own, Qt::Alignment current);
void setIconPixmap(QLabel* label, const QPixmap& keyImage, bool highlighted);
void setIconSelected(SelectableClickLabel* label, bool selected);
// Gives state 1 of the key state 0's custom picture, without title, under
// the inactive overlay.
void makeInactiveStateImage(KTXProfile* profile, KTXKeyPosition position, KTXAction* action,
                            const std::string& sourceFileName);
// Draws the edited state's key into the form's icon (highlighted as given).
void redrawThumbnail(PropertyInspectorBase* form, bool highlighted = false);
// The title cut to kTitleByteLimit bytes: the first 60 characters (code
// points, never half a surrogate pair) when it is longer.
QString cutTitle(const QString& title, bool* wasCut = nullptr);
// The first limit UTF-16 code units of the text, one less where the cut
// would leave the first half of a surrogate pair (broken text in the
// profile); the whole text when it is not longer than the limit.
QString cutToLimit(const QString& text, int limit);

void onDragEnterIcon(PropertyInspectorBase* form, SelectableClickLabel* label, QDragEnterEvent* event);
void onDragLeaveIcon(PropertyInspectorBase* form, SelectableClickLabel* label, QDragLeaveEvent* event);
void onDropIntoIcon(PropertyInspectorBase* form, SelectableClickLabel* label, QDropEvent* event);
void onDoubleClickIcon(PropertyInspectorBase* form, SelectableClickLabel* label, QMouseEvent* event);
void onClickIcon(PropertyInspectorBase* form, SelectableClickLabel* label, QMouseEvent* event);
void onClickFeatureButton(PropertyInspectorBase* form, ClickLabel* label, QMouseEvent* event);
void onClickRefreshButton(PropertyInspectorBase* form);
void onClickDeleteButton(PropertyInspectorBase* form);
void onTitleTextChanged(PropertyInspectorBase* form);
void onClickAlignButton(PropertyInspectorBase* form, QObject* sender, QAbstractButton* top, QAbstractButton* middle,
                        QAbstractButton* bottom);

} // namespace detailview

// A modal file dialog of a form, one at a time: it deletes itself on close
// and stands in *open while it is open; a chosen file (not empty) goes to
// `chosen`. The caller sets what else it needs and shows it.
QFileDialog* makeFormFileDialog(QWidget* form, QFileDialog** open, const QString& title, const QString& folder,
                                const QString& filter, std::function<void(const QString&)> chosen);

// Where the forms' picture choosers start without a remembered folder: the
// user's pictures folder when it exists, else the home folder (a dialog
// given a folder that does not exist would type its name into the file
// name field).
QString picturesStartFolder();

// Shows a program or file path in a one-line field: quoted when it holds a
// blank, and only its file name when the whole path does not fit.
void showPathInField(const QString& path, QTextEdit* field);

// The main window (registered through gui/MainWindowInterface.h) as an
// object, and its key grid; null when there is none.
QObject* mainWindowObject();
KeyItemGridView* mainWindowKeyGridView();
