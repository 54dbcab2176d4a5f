// The reorderable table: where a drop goes, how rows move, the drop line,
// the drop itself, and finding a row by its identifier.
#include "gui/KTXTableWidgetDragRows.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Synthesised drag events carry no source: the test says whether the drag
// comes from the table. Qt delivers drag moves and drops only to the widget
// that accepted a real drag's entry, so the tests call the handlers.
class Table : public KTXTableWidgetDragRows
{
public:
    bool fromHere = true;
    using KTXTableWidgetDragRows::dragEnterEvent;
    using KTXTableWidgetDragRows::dragLeaveEvent;
    using KTXTableWidgetDragRows::dragMoveEvent;
    using KTXTableWidgetDragRows::dropEvent;

protected:
    bool dragComesFromThisTable(const QDropEvent*) const override { return fromHere; }
};

class DragRows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mTable.setColumnCount(2);
        mTable.setRowCount(5);
        for (int row = 0; row < 5; ++row) {
            auto* item = new QTableWidgetItem(QStringLiteral("Profile %1").arg(row));
            item->setData(Qt::UserRole, QStringLiteral("id-%1").arg(row));
            mTable.setItem(row, 0, item);
            mTable.setItem(row, 1, new QTableWidgetItem(QStringLiteral("app %1").arg(row)));
        }
        mTable.setSelectionBehavior(QAbstractItemView::SelectRows);
        mTable.resize(400, 300);
        mTable.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mTable));
    }

    // The rows' identifiers from top to bottom ("" for a row without one).
    std::vector<std::string> order() const
    {
        std::vector<std::string> ids;
        for (int row = 0; row < mTable.rowCount(); ++row) {
            QTableWidgetItem* item = mTable.item(row, 0);
            ids.push_back(item ? item->data(Qt::UserRole).toString().toStdString() : "");
        }
        return ids;
    }

    void selectRows(const std::vector<int>& rows)
    {
        mTable.clearSelection();
        for (int row : rows)
            mTable.selectionModel()->select(mTable.model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    QRect rowRect(int row) const { return mTable.visualRect(mTable.model()->index(row, 0)); }

    void dragEnter(const QPoint& pos)
    {
        QDragEnterEvent event(pos, Qt::MoveAction | Qt::CopyAction, &mMime, Qt::LeftButton, Qt::NoModifier);
        mTable.dragEnterEvent(&event);
    }
    void dragMove(const QPoint& pos)
    {
        QDragMoveEvent event(pos, Qt::MoveAction | Qt::CopyAction, &mMime, Qt::LeftButton, Qt::NoModifier);
        event.setDropAction(Qt::MoveAction);
        mTable.dragMoveEvent(&event);
    }
    void dragLeave()
    {
        QDragLeaveEvent event;
        mTable.dragLeaveEvent(&event);
    }
    void drop(const QPoint& pos)
    {
        QDropEvent event(pos, Qt::MoveAction | Qt::CopyAction, &mMime, Qt::LeftButton, Qt::NoModifier);
        event.setDropAction(Qt::MoveAction);
        event.ignore();
        mTable.dropEvent(&event);
    }

    Table mTable;
    QMimeData mMime;
};

TEST_F(DragRows, DropTarget)
{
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
        int dropRow = 99;
        QModelIndex index = mTable.model()->index(0, 0);
        const bool found =
            mTable.findDropTarget(c.pos, c.action, Qt::MoveAction | Qt::CopyAction, c.fromHere, &dropRow, &index);
        ASSERT_EQ(found, c.found);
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
        {"nothing selected", {}, 2, {"id-0", "id-1", "id-2", "id-3", "id-4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        selectRows(c.selected);
        mTable.moveSelectedRows(c.destination);
        EXPECT_EQ(order(), c.order);
        // Every cell went with its row.
        for (int row = 0; row < mTable.rowCount(); ++row) {
            ASSERT_NE(mTable.item(row, 1), nullptr);
            EXPECT_EQ(mTable.item(row, 1)->text().mid(4), mTable.item(row, 0)->text().mid(8));
        }
    }
}

TEST_F(DragRows, CellWidgetsMoveWithTheirRow)
{
    mTable.setItem(1, 1, nullptr);
    auto* label = new QLabel(QStringLiteral("widget"));
    mTable.setCellWidget(1, 1, label);
    QPointer<QLabel> guard(label);
    selectRows({1});
    mTable.moveSelectedRows(4);
    EXPECT_EQ(order(), (std::vector<std::string>{"id-0", "id-2", "id-3", "id-1", "id-4"}));
    QApplication::processEvents();
    ASSERT_FALSE(guard.isNull());
    EXPECT_EQ(mTable.cellWidget(3, 1), label);
}

TEST_F(DragRows, DropMovesOnceAndOnlyItsOwnRows)
{
    QSignalSpy moved(&mTable, &KTXTableWidgetDragRows::RowsSortingDidChangeSignal);
    std::vector<bool> inProgressDuringChanges;
    QObject::connect(mTable.model(), &QAbstractItemModel::dataChanged,
                     [&] { inProgressDuringChanges.push_back(mTable.mDropInProgress); });

    selectRows({0});
    drop(QPoint(20, rowRect(3).bottom() - 2)); // below row 3
    EXPECT_EQ(order(), (std::vector<std::string>{"id-1", "id-2", "id-3", "id-0", "id-4"}));
    EXPECT_EQ(moved.count(), 1);
    EXPECT_FALSE(mTable.mDropInProgress);
    ASSERT_FALSE(inProgressDuringChanges.empty());
    for (bool inProgress : inProgressDuringChanges)
        EXPECT_TRUE(inProgress);

    // Onto the selection: refused.
    selectRows({1});
    drop(QPoint(20, rowRect(1).top() + 2));
    EXPECT_EQ(moved.count(), 1);
    // From another widget: the table's own handling, no move of ours.
    mTable.fromHere = false;
    drop(QPoint(20, rowRect(4).bottom() - 2));
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(order(), (std::vector<std::string>{"id-1", "id-2", "id-3", "id-0", "id-4"}));
    EXPECT_FALSE(mTable.mDropInProgress);
    EXPECT_FALSE(mTable.dropLine()->isVisible());

    // Below the last row: to the top.
    mTable.fromHere = true;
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
    EXPECT_EQ(line->geometry(), QRect(0, mTable.height() - 2, mTable.width() - 20, 2));

    dragMove(QPoint(20, rowRect(3).top() + 2));
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->geometry(), QRect(0, mTable.rowViewportPosition(3), mTable.width() - 20, 2));

    // Over the selection, and where no row is: hidden.
    dragMove(QPoint(20, rowRect(1).top() + 2));
    EXPECT_FALSE(line->isVisible());
    dragMove(QPoint(20, rowRect(2).top() + 2));
    EXPECT_TRUE(line->isVisible());
    dragMove(QPoint(20, rowRect(4).bottom() + 30));
    EXPECT_FALSE(line->isVisible());

    // Leaving hides it 200 ms later; coming back within them keeps it.
    dragMove(QPoint(20, rowRect(2).top() + 2));
    dragLeave();
    EXPECT_TRUE(line->isVisible());
    QTest::qWait(50);
    dragEnter(QPoint(20, rowRect(2).top() + 2));
    QTest::qWait(300);
    EXPECT_TRUE(line->isVisible());
    dragLeave();
    EXPECT_TRUE(waitUntil([&] { return !line->isVisible(); }, 2000));
}

TEST(SelectTableRowWithId, ScrollsAndSelects)
{
    QTableWidget table(40, 1);
    for (int row = 0; row < 40; ++row) {
        if (row == 5)
            continue; // a row without an item
        auto* item = new QTableWidgetItem(QStringLiteral("Profile %1").arg(row));
        item->setData(Qt::UserRole, row == 30 ? QStringLiteral("id-20") : QStringLiteral("id-%1").arg(row));
        table.setItem(row, 0, item);
    }
    table.setItem(7, 0, new QTableWidgetItem(QStringLiteral("Ünïcödé")));
    table.item(7, 0)->setData(Qt::UserRole, QStringLiteral("ïd-ü"));
    table.resize(200, 150);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    QScrollBar* bar = table.verticalScrollBar();
    const auto rowVisible = [&](int row) {
        return table.viewport()->rect().contains(table.visualRect(table.model()->index(row, 0)));
    };
    const auto selectedRows = [&] {
        std::vector<int> rows;
        for (const QModelIndex& index : table.selectionModel()->selectedRows())
            rows.push_back(index.row());
        return rows;
    };

    selectTableRowWithId(&table, "id-20", false); // the first of two
    EXPECT_TRUE(rowVisible(20));
    EXPECT_TRUE(selectedRows().empty());

    selectTableRowWithId(&table, "id-39", true); // the last: to the bottom
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(selectedRows(), std::vector<int>{39});

    selectTableRowWithId(&table, "ïd-ü", true);
    EXPECT_TRUE(rowVisible(7));
    EXPECT_EQ(selectedRows(), std::vector<int>{7});

    const int scrolled = bar->value();
    for (const char* unknown : {"", "id-5", "ID-8", "id-8 ", "id-99"}) {
        selectTableRowWithId(&table, unknown, true);
        EXPECT_EQ(bar->value(), scrolled) << unknown;
        EXPECT_EQ(selectedRows(), std::vector<int>{7}) << unknown;
    }
    selectTableRowWithId(nullptr, "id-1", true);
}

} // namespace
