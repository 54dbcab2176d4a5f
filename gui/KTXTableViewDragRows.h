// A table whose rows the user reorders by dragging them inside the table.
// It draws its own thin drop line (2 pixels, grey) and reports every
// finished reordering; the preferences dialog's profile table is one. Rows
// carry their identity as text in the user-role data of their column-0
// item. GUI thread only.
#pragma once

#include <QModelIndex>
#include <QTableWidget>

#include <string>

class QFrame;
class QTimer;

class KTXTableWidgetDragRows : public QTableWidget
{
    Q_OBJECT

public:
    explicit KTXTableWidgetDragRows(QWidget* parent = nullptr);
    ~KTXTableWidgetDragRows() override;

    // Where a drop at pos (viewport coordinates) with the given action would
    // go: false when nowhere. Otherwise *dropRow is the row the dropped rows
    // go before (-1 for a drop on an item or where no row is) and
    // *targetIndex the item dropped on (invalid above or below a row).
    // fromThisTable tells whether the drag comes from this table; a drop of
    // the table's own rows onto the selection goes nowhere.
    bool findDropTarget(const QPoint& pos, Qt::DropAction action, Qt::DropActions possibleActions, bool fromThisTable,
                        int* dropRow, QModelIndex* targetIndex) const;

    // Moves the selected rows so that they stand one after the other, in
    // their order, before the row that was at destination (the row count:
    // at the end). Each is copied to an empty row made for it, then the old
    // rows are removed. A destination of -1 (a drop where no row is) moves
    // them to the top.
    void moveSelectedRows(int destination);

    // The drop line (for tests and for the look).
    QFrame* dropLine() const { return mDropLine; }

    // True while a drop is handled: the move copies items, which reports
    // cell changes that owners may want to ignore.
    bool mDropInProgress = false;

signals:
    // Once per completed move of rows by a drop.
    void RowsSortingDidChangeSignal();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // Whether the drag of the event comes from this table (its source).
    virtual bool dragComesFromThisTable(const QDropEvent* event) const;

private slots:
    void HideDropIndicatorAfterTimeout();

private:
    QFrame* mDropLine;
    QTimer* mHideTimer;
};

// Brings the first row whose column-0 item holds the identifier (user-role
// data as UTF-8 text, compared exactly) into view (a match in the last row
// scrolls to the bottom) and, with select, selects it. An unknown identifier
// changes nothing.
void selectTableRowWithId(QTableWidget* table, const std::string& identifier, bool select);
