// A table view whose rows the user reorders by dragging them inside it. It
// draws its own thin drop line (2 pixels, grey), has its model move the
// dragged rows (QAbstractItemModel::moveRows, a row at a time: a model of
// thousands of rows changes by the rows moved alone) and reports every
// finished reordering; the preferences dialog's profile table is one. Rows
// carry their identity as text in the user-role data of their column-0
// index. GUI thread only.
#pragma once

#include <QModelIndex>
#include <QTableView>

#include <string>

class QFrame;
class QTimer;

class KTXTableViewDragRows : public QTableView
{
    Q_OBJECT

public:
    explicit KTXTableViewDragRows(QWidget* parent = nullptr);
    ~KTXTableViewDragRows() override;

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
    // at the end); the rows between keep their order. A destination of -1
    // (a drop where no row is) moves them to the top. Each row is one move
    // of the model, before the first row after the destination that is not
    // moved; false when the model refused one.
    bool moveSelectedRows(int destination);

    // The drop line (for tests and for the look).
    QFrame* dropLine() const { return mDropLine; }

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

// Brings the first row whose column-0 index holds the identifier (user-role
// data as UTF-8 text, compared exactly) into view (a match in the last row
// scrolls to the bottom) and, with select, selects it. An unknown identifier
// changes nothing. The rows are looked at in turn: a view that knows the row
// passes it to selectTableRow instead.
void selectTableRowWithId(QTableView* table, const std::string& identifier, bool select);
// The same for a row known by its number; nothing outside the rows.
void selectTableRow(QTableView* table, int row, bool select);
