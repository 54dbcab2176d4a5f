// The path field of the open and sound board forms: a FormTextEdit that
// also reports gaining and losing the focus, and that takes any drop
// without inserting its text. A drag is accepted whatever it carries
// (files, links, text), so the form decides what a dropped item means; the
// field's text never changes by a drop and its selection is cleared.
//
// GUI thread only.
#pragma once

#include "editor/forms/FormTextEdit.h"

class QFocusEvent;

class PathFieldEdit : public FormTextEdit
{
    Q_OBJECT

public:
    using FormTextEdit::FormTextEdit;

    // The forms' one-line path field "le_path": 25 pixels high, focused by
    // a click, plain text without scroll bars, light text on black.
    static PathFieldEdit* createFormField(QWidget* parent);

    // The editing cycle the forms share. While the user edits, the field
    // holds the whole stored path (set without signals) and every typed
    // change reaches the receiver's slot (one connection, however often it
    // is called); the slot is a SLOT() string taking no arguments.
    void beginEditing(const QString& storedPath, QObject* receiver, const char* textChangedSlot);
    // Typing no longer reaches the slot.
    void stopFollowingTyping(QObject* receiver, const char* textChangedSlot);
    // A drag over the field selects its text and typing is no longer
    // followed; when it leaves, the selection is cleared.
    void markDragOver(QObject* receiver, const char* textChangedSlot);
    void clearDragMark();

signals:
    // Before the field's own handling of the focus change.
    void focussedOut();
    void focussedIn();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Files and links count as droppable content, so that a drag of files
    // that carries no text is not refused while it moves over the field.
    bool canInsertFromMimeData(const QMimeData* source) const override;
};
