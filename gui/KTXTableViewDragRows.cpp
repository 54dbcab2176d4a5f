/*
 * Lets the user drag selected rows to another place in the table and shows a line where they would
 * land. While a drag moves, dragMoveEvent asks findDropTarget for a row and places the line there;
 * on release, dropEvent asks again and passes the row to moveSelectedRows, which changes the
 * model. Drags from elsewhere go to QTableView's own drop handling. A short delay hides the line
 * after a drag leaves. The two free functions scroll a table to a row and can select it.
 */
#include "gui/KTXTableViewDragRows.h"

#include "foundation/KTXSafeConnect.h"
#include "gui/WidgetStyles.h"

#include <QDropEvent>
#include <QFrame>
#include <QScrollBar>
#include <QTimer>

#include <set>
#include <vector>

namespace {

constexpr int kLineHeight = 2;
constexpr int kLineRightGap = 20;
constexpr int kHideDelayMs = 200;

} // namespace

KTXTableViewDragRows::KTXTableViewDragRows(QWidget* parent)
    : QTableView(parent), mDropLine(new QFrame(this)), mHideTimer(new QTimer(this))
{
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropOverwriteMode(false);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::InternalMove);

    mDropLine->setFrameShape(QFrame::HLine);
    mDropLine->setStyleSheet(QStringLiteral("background-color: %1").arg(sheetColour(StyleColour::Marker)));
    mDropLine->setGeometry(0, 0, width(), kLineHeight);
    mDropLine->hide();

    KTXSafeConnect::Connect(mHideTimer, &QTimer::timeout, this, &KTXTableViewDragRows::HideDropIndicatorAfterTimeout);
}

KTXTableViewDragRows::~KTXTableViewDragRows()
{
    // The timer goes while the table is still whole. Deleting a child also takes it from its
    // parent, so QObject does not delete it twice.
    mHideTimer->stop();
    delete mHideTimer;
}

bool KTXTableViewDragRows::dragComesFromThisTable(const QDropEvent* event) const
{
    return event->source() == this;
}

bool KTXTableViewDragRows::findDropTarget(const QPoint& pos, Qt::DropAction action, Qt::DropActions possibleActions,
                                          bool fromThisTable, int* dropRow, QModelIndex* targetIndex) const
{
    QModelIndex hovered;
    if (viewport()->rect().contains(pos)) {
        hovered = indexAt(pos);
        if (!hovered.isValid() || !visualRect(hovered).contains(pos))
            hovered = rootIndex();
    }
    if (!(action & model()->supportedDropActions()))
        return false;

    int row = -1;
    QModelIndex index;
    if (hovered != rootIndex()) {
        const QRect rect = visualRect(hovered);
        // Half the row's height, so nearly every point counts as above or below. A row with top 0
        // and bottom 29 has a margin of 14: y from 0 to 13 is above, 16 to 29 is below, and only
        // 14 and 15 reach the later tests.
        const int margin = std::abs(rect.top() - rect.bottom()) / 2;
        enum
        {
            Above,
            Below,
            OnItem,
            OnViewport
        } where;
        if (pos.y() - rect.top() < margin)
            where = Above;
        else if (rect.bottom() - pos.y() < margin)
            where = Below;
        else if (!rect.contains(pos, true))
            where = OnViewport;
        else if (model()->flags(hovered) & Qt::ItemIsDropEnabled)
            where = OnItem;
        else
            where = pos.y() < rect.center().y() ? Above : Below;
        // Above row 4 gives 4 and below it gives 5, the row to insert before. The other two cases
        // keep row at -1 and hand back the hovered index instead.
        if (where == Above || where == Below) {
            row = where == Above ? hovered.row() : hovered.row() + 1;
            index = hovered.parent();
        } else {
            index = hovered;
        }
    }

    // The table's own rows dropped onto the selection go nowhere.
    if (fromThisTable && (possibleActions & Qt::MoveAction) &&
        (dragDropMode() == QAbstractItemView::InternalMove || action == Qt::MoveAction)) {
        const QModelIndexList selected = selectedIndexes();
        for (QModelIndex ancestor = hovered; ancestor.isValid() && ancestor != rootIndex();
             ancestor = ancestor.parent()) {
            if (selected.contains(ancestor))
                return false;
        }
    }
    *dropRow = row;
    *targetIndex = index;
    return true;
}

bool KTXTableViewDragRows::moveSelectedRows(int destination)
{
    QAbstractItemModel* rows = model();
    if (!rows)
        return false;
    // selectedIndexes lists cells, so a row can occur once per column; the set keeps each row
    // once, in ascending order.
    std::set<int> selected;
    for (const QModelIndex& index : selectedIndexes()) {
        const Qt::ItemFlags flags = rows->flags(index);
        if ((flags & Qt::ItemIsSelectable) && (flags & Qt::ItemIsEnabled))
            selected.insert(index.row());
    }
    if (selected.empty())
        return true;
    // Each row in turn goes before the first row from the destination on
    // that is not moved (to the end without one), so that they come to
    // stand one after the other in their order; -1 (below the last row)
    // means the top.
    const QModelIndex root = rootIndex();
    const int count = rows->rowCount(root);
    QPersistentModelIndex anchor;
    // The bound turns -1 into 0. Selected rows are passed over, since an anchor that moves itself
    // would mark no fixed place.
    for (int row = qBound(0, destination, count); row < count && !anchor.isValid(); ++row)
        if (!selected.count(row))
            anchor = rows->index(row, 0, root);
    // Persistent indexes follow their rows while each move shifts the numbers; plain row numbers
    // could be out of date after the first move.
    std::vector<QPersistentModelIndex> moving;
    for (const int row : selected)
        moving.emplace_back(rows->index(row, 0, root));
    for (const QPersistentModelIndex& index : moving) {
        if (!index.isValid())
            return false;
        const int from = index.row();
        // Read afresh for each row. With A B C D E, B and D selected and destination 5, there is
        // no anchor and both go to the end: A C D E B, then A C E B D. With destination 0 the
        // anchor is A: B A C D E, then B D A C E.
        const int to = anchor.isValid() ? anchor.row() : rows->rowCount(root);
        // Right before its place already (a move there is no move).
        if (to == from || to == from + 1)
            continue;
        if (!rows->moveRows(root, from, 1, root, to))
            return false;
    }
    return true;
}

void KTXTableViewDragRows::dragEnterEvent(QDragEnterEvent* event)
{
    // The drag may come back before the delay started by its leaving has run out; the pending
    // timeout would then hide the line during the drag.
    mHideTimer->stop();
    QTableView::dragEnterEvent(event);
    mDropLine->show();
}

void KTXTableViewDragRows::dragMoveEvent(QDragMoveEvent* event)
{
    int dropRow = -1;
    QModelIndex target;
    if (!findDropTarget(event->pos(), event->dropAction(), event->possibleActions(), dragComesFromThisTable(event),
                        &dropRow, &target)) {
        mDropLine->hide();
    } else {
        const int row = target.row() != -1 ? target.row() : dropRow;
        int y = 0;
        bool visible = true;
        if (row == model()->rowCount(rootIndex())) {
            // No row follows the last one to take a position from, so the line sits at the table's
            // bottom edge: 198 for a height of 200.
            y = height() - kLineHeight;
        } else {
            y = rowViewportPosition(row);
            // Negative for a row scrolled out above the top, and also for -1, which is no row of
            // the table.
            if (y < 0) {
                mDropLine->hide();
                visible = false;
            }
        }
        if (visible) {
            mDropLine->setGeometry(0, y, width() - kLineRightGap, kLineHeight);
            mDropLine->show();
        }
    }
    QTableView::dragMoveEvent(event);
}

void KTXTableViewDragRows::dragLeaveEvent(QDragLeaveEvent* event)
{
    QTableView::dragLeaveEvent(event);
    mHideTimer->start(kHideDelayMs);
}

void KTXTableViewDragRows::HideDropIndicatorAfterTimeout()
{
    mDropLine->hide();
    // The timer repeats by default; without this it would fire again every 200 milliseconds.
    mHideTimer->stop();
}

void KTXTableViewDragRows::dropEvent(QDropEvent* event)
{
    mDropLine->hide();
    if (!dragComesFromThisTable(event) ||
        (event->dropAction() != Qt::MoveAction && dragDropMode() != QAbstractItemView::InternalMove)) {
        QTableView::dropEvent(event);
        return;
    }
    int dropRow = -1;
    QModelIndex target;
    if (event->isAccepted() ||
        !findDropTarget(event->pos(), event->dropAction(), event->possibleActions(), true, &dropRow, &target))
        return;
    const bool moved = moveSelectedRows(target.row() != -1 ? target.row() : dropRow);
    // The rows moved already: a move reported to the drag would have the
    // view take the moved rows out of the model as it ends.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (moved)
        emit RowsSortingDidChangeSignal();
}

void selectTableRow(QTableView* table, int row, bool select)
{
    if (!table || !table->model() || row < 0 || row >= table->model()->rowCount(table->rootIndex()))
        return;
    const QModelIndex index = table->model()->index(row, 0, table->rootIndex());
    if (row == table->model()->rowCount(table->rootIndex()) - 1)
        table->scrollToBottom();
    else
        table->scrollTo(index, QAbstractItemView::EnsureVisible);
    if (select)
        table->selectRow(row);
}

void selectTableRowWithId(QTableView* table, const std::string& identifier, bool select)
{
    if (!table || !table->model())
        return;
    const QAbstractItemModel* rows = table->model();
    const QString wanted = QString::fromStdString(identifier);
    for (int row = 0; row < rows->rowCount(table->rootIndex()); ++row) {
        const QVariant data = rows->index(row, 0, table->rootIndex()).data(Qt::UserRole);
        // Validity is tested first because an invalid QVariant converts to a string too and could
        // pass for an identifier. The first match ends the search.
        if (data.isValid() && data.toString() == wanted) {
            selectTableRow(table, row, select);
            return;
        }
    }
}
