// The reorderable table: where a drop goes, how rows move (by moves of the
// model), the drop line, the drop itself, and finding a row by its
// identifier.
#include "gui/KTXTableViewDragRows.h"
#include "support/TestSupport.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDropEvent>
#include <QFrame>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Rows of two columns, "Profile <n>" with the identifier "id-<n>" and
// "app <n>", that move as the view asks; it counts its moves.
class Rows : public QAbstractTableModel
{
public:
    explicit Rows(int count)
    {
        for (int row = 0; row < count; ++row)
            mRows.push_back(row);
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A valid parent means a cell, and cells have no children, so the model stays a flat
        // table.
        return parent.isValid() ? 0 : int(mRows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const int n = mRows[size_t(index.row())];
        // The identifier sits in column 0 alone; column 1 answers this role with an empty
        // QVariant. The lookups in these tests therefore read column 0.
        if (role == Qt::UserRole && index.column() == 0)
            return QStringLiteral("id-%1").arg(n);
        if (role != Qt::DisplayRole)
            return QVariant();
        return index.column() == 0 ? QStringLiteral("Profile %1").arg(n) : QStringLiteral("app %1").arg(n);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // The invalid index stands for the space outside the cells. Its drop flag is what lets a
        // view offer a drop between two rows or below the last one, rather than on an item alone.
        return index.isValid()
                   ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
                   : Qt::ItemIsDropEnabled;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    // The destination follows Qt's rule for moves: it is the row before which the block goes,
    // counted while the block is still in its old place. The row count itself means the end.
    bool moveRows(const QModelIndex&, int source, int count, const QModelIndex&, int destination) override
    {
        // beginMoveRows() refuses a destination from source to source + count, where the block
        // would stay where it is. Returning here leaves the rows and the counter as they were, and
        // endMoveRows() must not be called without a successful begin.
        if (!beginMoveRows(QModelIndex(), source, source + count - 1, QModelIndex(), destination))
            return false;
        // The block is copied out first, because the erase below destroys those elements and
        // shifts the rest.
        std::vector<int> moved(mRows.begin() + source, mRows.begin() + source + count);
        mRows.erase(mRows.begin() + source, mRows.begin() + source + count);
        // Taking the block out shifts the rows below it up by count, so a destination further down
        // has to shrink as well. Moving row 1 of 0 1 2 3 4 to 4 leaves 0 2 3 4 after the erase; at
        // is 3, and the insert gives 0 2 3 1 4. A destination above the block needs no correction.
        const int at = destination > source ? destination - count : destination;
        mRows.insert(mRows.begin() + at, moved.begin(), moved.end());
        endMoveRows();
        ++moves;
        return true;
    }
    // Counts the successful calls of moveRows(), not the rows they moved: a block of three rows
    // moved at once would add one.
    int moves = 0;

private:
    // Each element is the number its row was created with. The number travels with the row, so
    // identifiers and texts still name the original row after any moves.
    std::vector<int> mRows;
};

// Synthesised drag events carry no source: the test says whether the drag
// comes from the table. Qt delivers drag moves and drops only to the widget
// that accepted a real drag's entry, so the tests call the handlers.
class Table : public KTXTableViewDragRows
{
public:
    // True plays a drag that began in this table; a test sets it to false to play one from another
    // widget.
    bool fromHere = true;
    using KTXTableViewDragRows::dragEnterEvent;
    using KTXTableViewDragRows::dragLeaveEvent;
    using KTXTableViewDragRows::dragMoveEvent;
    using KTXTableViewDragRows::dropEvent;

protected:
    // Replaces the check of the event's source for the handlers. findDropTarget() is given the
    // same answer as an argument, so the DropTarget cases do not depend on this flag.
    bool dragComesFromThisTable(const QDropEvent*) const override { return fromHere; }
};

// One table lives through the whole test, while reset() gives it a fresh model as often as a test
// needs one. The helpers call the drag handlers directly and synchronously, so a test can look at
// the table as soon as a helper returns.
class DragRows : public ::testing::Test
{
protected:
    void SetUp() override { reset(5); }

    void reset(int rows)
    {
        // The view lets go of the old model before the assignment below destroys it. Setting a
        // model also gives the view a new selection model, which is why the helpers ask for
        // selectionModel() each time instead of keeping it.
        mTable.setModel(nullptr);
        mRows = std::make_unique<Rows>(rows);
        mTable.setModel(mRows.get());
        mTable.setSelectionBehavior(QAbstractItemView::SelectRows);
        mTable.resize(400, 300);
        mTable.show();
        // The row positions are only worth reading once the table is laid out on screen. A failure
        // here leaves reset() alone: called from SetUp() it keeps the test body from running, but
        // called from a test body the test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mTable));
    }

    // The rows' identifiers from top to bottom.
    std::vector<std::string> order() const
    {
        std::vector<std::string> ids;
        for (int row = 0; row < mRows->rowCount(); ++row)
            ids.push_back(mRows->index(row, 0).data(Qt::UserRole).toString().toStdString());
        return ids;
    }

    // Replaces the selection by the given rows. Each row is added with Select, not ClearAndSelect,
    // so rows that do not touch stay selected together, and an empty list leaves nothing selected.
    void selectRows(const std::vector<int>& rows)
    {
        mTable.clearSelection();
        for (int row : rows)
            mTable.selectionModel()->select(mRows->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // In viewport coordinates, the same as the event positions. The rectangle holds for the
    // present order and scroll position, so it is asked for again after rows have moved.
    QRect rowRect(int row) const { return mTable.visualRect(mRows->index(row, 0)); }

    void dragEnter(const QPoint& pos)
    {
        QDragEnterEvent event(pos, Qt::MoveAction | Qt::CopyAction, &mMime, Qt::LeftButton, Qt::NoModifier);
        mTable.dragEnterEvent(&event);
    }
    void dragMove(const QPoint& pos)
    {
        QDragMoveEvent event(pos, Qt::MoveAction | Qt::CopyAction, &mMime, Qt::LeftButton, Qt::NoModifier);
        // Sets the action to a move, whatever the event worked out for itself from the possible
        // actions.
        event.setDropAction(Qt::MoveAction);
        mTable.dragMoveEvent(&event);
    }
    void dragLeave()
    {
        QDragLeaveEvent event;
        mTable.dragLeaveEvent(&event);
    }
    // The drop's action as the drag's source reads it afterwards.
    Qt::DropAction drop(const QPoint& pos)
    {
        QDropEvent event(pos, Qt::MoveAction | Qt::CopyAction, &mMime, Qt::LeftButton, Qt::NoModifier);
        event.setDropAction(Qt::MoveAction);
        // The event starts out refused, so that isAccepted() below is true only if the handler
        // accepted it.
        event.ignore();
        mTable.dropEvent(&event);
        // An event left refused counts as no drop at all, whatever action is still written in it.
        return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
    }

    Table mTable;
    // Members are destroyed in reverse order, so the model goes while the table still shows it.
    // The view listens for its model's destruction and lets go of it then.
    std::unique_ptr<Rows> mRows;
    // The events keep only a pointer to this object, so it has to outlive them. It carries no
    // formats: what is dragged is known from the selection.
    QMimeData mMime;
};

TEST_F(DragRows, DropTarget)
{
    // Row 2 is selected in all the cases. That matters only to the two that drop onto it: refused
    // when the drag began in this table, an ordinary target when it did not.
    selectRows({2});
    const QRect row1 = rowRect(1);
    const QRect row2 = rowRect(2);
    const QRect last = rowRect(4);
    const struct
    {
        const char* where;
        QPoint pos;
        Qt::DropAction action;
        bool fromHere;
        bool found;
        // The row before which the dragged rows would go: 1 for the upper half of row 1, 2 for its
        // lower half, and 5, the row count, for the lower half of the last row. It is -1 when the
        // drop is on an item or where no row is, and the index tells these two apart.
        int dropRow;
        int indexRow; // -1: no index
    } cases[] = {
        {"upper half of row 1", QPoint(20, row1.top() + 2), Qt::MoveAction, true, true, 1, -1},
        {"lower half of row 1", QPoint(20, row1.bottom() - 2), Qt::MoveAction, true, true, 2, -1},
        {"middle of row 1: on the item", QPoint(20, row1.top() + std::abs(row1.top() - row1.bottom()) / 2),
         Qt::MoveAction, true, true, -1, 1},
        {"left edge of row 1: on the viewport", QPoint(row1.left(), row1.center().y()), Qt::MoveAction, true, true, -1,
         1},
        {"lower half of the last row", QPoint(20, last.bottom() - 2), Qt::MoveAction, true, true, 5, -1},
        {"below the last row", QPoint(20, last.bottom() + 20), Qt::MoveAction, true, true, -1, -1},
        {"outside the viewport", QPoint(-5, -5), Qt::MoveAction, true, true, -1, -1},
        {"onto the selection", QPoint(20, row2.top() + 2), Qt::MoveAction, true, false, 0, 0},
        {"onto the selection from elsewhere", QPoint(20, row2.top() + 2), Qt::MoveAction, false, true, 2, -1},
        {"an action the table does not take", QPoint(20, row1.top() + 2), Qt::LinkAction, true, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // Both results start with values that no found case expects, 99 and an index in row 0, so
        // a result left unwritten shows up as a mismatch.
        int dropRow = 99;
        QModelIndex index = mRows->index(0, 0);
        const bool found =
            mTable.findDropTarget(c.pos, c.action, Qt::MoveAction | Qt::CopyAction, c.fromHere, &dropRow, &index);
        ASSERT_EQ(found, c.found);
        // Without a target the two results mean nothing, and the zeros in those cases are only
        // fillers.
        if (!found)
            continue;
        EXPECT_EQ(dropRow, c.dropRow);
        EXPECT_EQ(index.isValid() ? index.row() : -1, c.indexRow);
    }
}

TEST_F(DragRows, RowMoves)
{
    const struct
    {
        const char* what;
        std::vector<int> selected;
        // Counted in the order before the move. For rows 0 and 4 with destination 2, both go
        // before the old row 2: row 0 moves down past row 1, row 4 moves up past rows 2 and 3, and
        // 0 1 2 3 4 becomes 1 0 4 2 3. The moved rows keep their order among themselves.
        int destination;
        std::vector<std::string> order;
    } cases[] = {
        {"down", {1}, 4, {"id-0", "id-2", "id-3", "id-1", "id-4"}},
        {"up", {3}, 1, {"id-0", "id-3", "id-1", "id-2", "id-4"}},
        {"to the end", {1}, 5, {"id-0", "id-2", "id-3", "id-4", "id-1"}},
        {"to the top", {4}, 0, {"id-4", "id-0", "id-1", "id-2", "id-3"}},
        {"several down", {0, 1}, 4, {"id-2", "id-3", "id-0", "id-1", "id-4"}},
        {"several to the end", {1, 2}, 5, {"id-0", "id-3", "id-4", "id-1", "id-2"}},
        {"several up", {3, 4}, 0, {"id-3", "id-4", "id-0", "id-1", "id-2"}},
        // Below the last row, where no row is: to the top.
        {"below the rows", {2}, -1, {"id-2", "id-0", "id-1", "id-3", "id-4"}},
        {"several below the rows", {2, 3}, -1, {"id-2", "id-3", "id-0", "id-1", "id-4"}},
        // Rows that do not touch come together, none lost.
        {"apart, to the end", {1, 3}, 5, {"id-0", "id-2", "id-4", "id-1", "id-3"}},
        {"apart, between them", {0, 4}, 2, {"id-1", "id-0", "id-4", "id-2", "id-3"}},
        {"onto itself", {2}, 2, {"id-0", "id-1", "id-2", "id-3", "id-4"}},
        {"nothing selected", {}, 2, {"id-0", "id-1", "id-2", "id-3", "id-4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the order 0 to 4 again, so no case depends on the moves of the one
        // before.
        reset(5);
        selectRows(c.selected);
        // True is expected even where nothing moves, for a row dropped onto itself and for an
        // empty selection.
        EXPECT_TRUE(mTable.moveSelectedRows(c.destination));
        EXPECT_EQ(order(), c.order);
        // Every column went with its row.
        for (int row = 0; row < mRows->rowCount(); ++row)
            EXPECT_EQ(mRows->index(row, 1).data().toString().mid(4), mRows->index(row, 0).data().toString().mid(8));
    }
}

// A model of thousands of rows changes by the rows moved alone: one move of
// the model a row, the selection going with them.
TEST_F(DragRows, EachMovedRowIsOneMoveOfTheModel)
{
    reset(3000);
    // The spies are made after reset(), since they watch one particular model and reset() replaces
    // it.
    QSignalSpy resets(mRows.get(), &QAbstractItemModel::modelReset);
    QSignalSpy moved(mRows.get(), &QAbstractItemModel::rowsMoved);
    selectRows({10, 2500});
    EXPECT_TRUE(mTable.moveSelectedRows(1));
    // The model's own counter and the signals have to agree. Two rows far apart make two moves,
    // and the thousands of rows between them cause none.
    EXPECT_EQ(mRows->moves, 2);
    EXPECT_EQ(moved.count(), 2);
    // A reset would also give the right order, but the view would lose its selection and lay out
    // every row again.
    EXPECT_EQ(resets.count(), 0);
    const std::vector<std::string> ids = order();
    EXPECT_EQ((std::vector<std::string>(ids.begin(), ids.begin() + 4)),
              (std::vector<std::string>{"id-0", "id-10", "id-2500", "id-1"}));
    // The identifiers are read through the selected indexes, which shows that the selection
    // followed the rows and did not stay at its positions. Position 10, for instance, now holds
    // id-8, because two rows were put in above it.
    const QModelIndexList selected = mTable.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 2);
    EXPECT_EQ(selected[0].data(Qt::UserRole).toString().toStdString() + " " +
                  selected[1].data(Qt::UserRole).toString().toStdString(),
              "id-10 id-2500");
}

TEST_F(DragRows, DropMovesOnceAndOnlyItsOwnRows)
{
    // This spy runs through the whole test. Of the four drops below, only the first and the last
    // move rows, so it ends at two.
    QSignalSpy moved(&mTable, &KTXTableViewDragRows::RowsSortingDidChangeSignal);

    selectRows({0});
    // The rows moved already: the drag's source is told of a copy, so that
    // it takes nothing out of the model.
    EXPECT_EQ(drop(QPoint(20, rowRect(3).bottom() - 2)), Qt::CopyAction); // below row 3
    // The lower half of row 3 means before row 4, so id-0 lands between id-3 and id-4.
    EXPECT_EQ(order(), (std::vector<std::string>{"id-1", "id-2", "id-3", "id-0", "id-4"}));
    EXPECT_EQ(moved.count(), 1);

    // Onto the selection: refused.
    selectRows({1});
    // Row 1 is the selected row itself, so there is no target and the signal count stays at one.
    drop(QPoint(20, rowRect(1).top() + 2));
    EXPECT_EQ(moved.count(), 1);
    // From another widget: the table's own handling, no move of ours.
    mTable.fromHere = false;
    drop(QPoint(20, rowRect(4).bottom() - 2));
    EXPECT_EQ(moved.count(), 1);
    // Row 1 is still selected, so a drop wrongly taken for the table's own would have moved id-2
    // to the end.
    EXPECT_EQ(order(), (std::vector<std::string>{"id-1", "id-2", "id-3", "id-0", "id-4"}));
    EXPECT_FALSE(mTable.dropLine()->isVisible());

    // Below the last row: to the top.
    mTable.fromHere = true;
    // Row 3 holds id-0 since the first drop. Moving it to the top therefore brings back the order
    // the test began with.
    selectRows({3});
    drop(QPoint(20, rowRect(4).bottom() + 30));
    EXPECT_EQ(order(), (std::vector<std::string>{"id-0", "id-1", "id-2", "id-3", "id-4"}));
    EXPECT_EQ(moved.count(), 2);
}

TEST_F(DragRows, DropLine)
{
    QFrame* line = mTable.dropLine();
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(line->height(), 2);
    EXPECT_EQ(line->styleSheet(), QStringLiteral("background-color: rgb(151,151,151)"));

    selectRows({1});
    dragEnter(QPoint(20, rowRect(0).center().y()));
    EXPECT_TRUE(line->isVisible());

    // The last row's lower half: 2 pixels above the bottom edge.
    dragMove(QPoint(20, rowRect(4).bottom() - 2));
    EXPECT_TRUE(line->isVisible());
    // reset() made the table 400 by 300, which puts the line at y 298 with a width of 380. At the
    // table's end the line is placed from the height of the table, not from the edge of the row.
    EXPECT_EQ(line->geometry(), QRect(0, mTable.height() - 2, mTable.width() - 20, 2));

    dragMove(QPoint(20, rowRect(3).top() + 2));
    EXPECT_TRUE(line->isVisible());
    // In the upper half of a row the line lies on that row's top edge, which is where the dropped
    // rows would go in.
    EXPECT_EQ(line->geometry(), QRect(0, mTable.rowViewportPosition(3), mTable.width() - 20, 2));

    // Over the selection, and where no row is: hidden.
    dragMove(QPoint(20, rowRect(1).top() + 2));
    EXPECT_FALSE(line->isVisible());
    // Hiding lasts only as long as there is no target: the next move over a usable row brings the
    // line back.
    dragMove(QPoint(20, rowRect(2).top() + 2));
    EXPECT_TRUE(line->isVisible());
    dragMove(QPoint(20, rowRect(4).bottom() + 30));
    EXPECT_FALSE(line->isVisible());

    // Leaving hides it 200 ms later; coming back within them keeps it.
    dragMove(QPoint(20, rowRect(2).top() + 2));
    dragLeave();
    EXPECT_TRUE(line->isVisible());
    // Well inside the 200 ms, so the hiding is still pending when the drag comes back.
    QTest::qWait(50);
    dragEnter(QPoint(20, rowRect(2).top() + 2));
    // By now 350 ms have passed since the drag left. Had the pending hiding not been called off,
    // the line would be gone.
    QTest::qWait(300);
    EXPECT_TRUE(line->isVisible());
    dragLeave();
    // Waits for the hiding with a generous limit instead of a fixed time, so a slow machine does
    // not fail the test.
    EXPECT_TRUE(waitUntil([&] { return !line->isVisible(); }, 2000));
}

TEST(SelectTableRowWithId, ScrollsAndSelects)
{
    QTableWidget table(40, 1);
    for (int row = 0; row < 40; ++row) {
        // The search has to step over the missing item in this row to reach the rows below it.
        if (row == 5)
            continue; // a row without an item
        auto* item = new QTableWidgetItem(QStringLiteral("Profile %1").arg(row));
        // Rows 20 and 30 share an identifier, so that the test can tell which of the two is found.
        item->setData(Qt::UserRole, row == 30 ? QStringLiteral("id-20") : QStringLiteral("id-%1").arg(row));
        table.setItem(row, 0, item);
    }
    // The table owns its items and deletes the one that was here, so id-7 no longer exists.
    table.setItem(7, 0, new QTableWidgetItem(QStringLiteral("Ünïcödé")));
    table.item(7, 0)->setData(Qt::UserRole, QStringLiteral("ïd-ü"));
    // Low enough that only a few of the 40 rows fit, so finding a row really has to scroll.
    table.resize(200, 150);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    QScrollBar* bar = table.verticalScrollBar();
    // The whole cell must lie inside the viewport; a row cut off at the edge does not count as
    // visible.
    const auto rowVisible = [&](int row) {
        return table.viewport()->rect().contains(table.visualRect(table.model()->index(row, 0)));
    };
    const auto selectedRows = [&] {
        std::vector<int> rows;
        for (const QModelIndex& index : table.selectionModel()->selectedRows())
            rows.push_back(index.row());
        return rows;
    };

    // With false the table scrolls to the row but selects nothing.
    selectTableRowWithId(&table, "id-20", false); // the first of two
    EXPECT_TRUE(rowVisible(20));
    EXPECT_TRUE(selectedRows().empty());

    selectTableRowWithId(&table, "id-39", true); // the last: to the bottom
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(selectedRows(), std::vector<int>{39});

    selectTableRowWithId(&table, "ïd-ü", true);
    EXPECT_TRUE(rowVisible(7));
    EXPECT_EQ(selectedRows(), std::vector<int>{7});

    // Row 7 stays found and selected from the step above. An identifier without a match must leave
    // both the scroll position and the selection alone.
    const int scrolled = bar->value();
    // The match is exact: id-5 belongs to the row without an item, ID-8 differs in case, and id-8
    // with a space behind it is another identifier.
    for (const char* unknown : {"", "id-5", "ID-8", "id-8 ", "id-99"}) {
        selectTableRowWithId(&table, unknown, true);
        EXPECT_EQ(bar->value(), scrolled) << unknown;
        EXPECT_EQ(selectedRows(), std::vector<int>{7}) << unknown;
    }
    // A null table is allowed; the call has only to return.
    selectTableRowWithId(nullptr, "id-1", true);
}

} // namespace
