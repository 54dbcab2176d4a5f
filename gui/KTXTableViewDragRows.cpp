#include "gui/KTXTableWidgetDragRows.h"

#include "foundation/KTXSafeConnect.h"
#include "gui/WidgetStyles.h"

#include <QDropEvent>
#include <QFrame>
#include <QScrollBar>
#include <QTimer>

#include <set>

namespace {

constexpr int kLineHeight = 2;
constexpr int kLineRightGap = 20;
constexpr int kHideDelayMs = 200;

} // namespace

KTXTableWidgetDragRows::KTXTableWidgetDragRows(QWidget* parent)
    : QTableWidget(parent), mDropLine(new QFrame(this)), mHideTimer(new QTimer(this))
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

    KTXSafeConnect::Connect(mHideTimer, &QTimer::timeout, this, &KTXTableWidgetDragRows::HideDropIndicatorAfterTimeout);
}

KTXTableWidgetDragRows::~KTXTableWidgetDragRows()
{
    mHideTimer->stop();
    delete mHideTimer;
}

bool KTXTableWidgetDragRows::dragComesFromThisTable(const QDropEvent* event) const
{
    return event->source() == this;
}

bool KTXTableWidgetDragRows::findDropTarget(const QPoint& pos, Qt::DropAction action, Qt::DropActions possibleActions,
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

void KTXTableWidgetDragRows::moveSelectedRows(int destination)
{
    const auto selectedRows = [this] {
        std::set<int> rows;
        for (const QModelIndex& index : selectedIndexes()) {
            const Qt::ItemFlags flags = model()->flags(index);
            if ((flags & Qt::ItemIsSelectable) && (flags & Qt::ItemIsEnabled))
                rows.insert(index.row());
        }
        return rows;
    };
    const std::set<int> rows = selectedRows();
    if (rows.empty())
        return;
    // The rows come to stand one after the other from the destination on,
    // in their order; -1 (below the last row) means the top. One empty row
    // is made for each first, then filled with a copy of its row.
    const int start = qBound(0, destination, rowCount());
    for (int k = 0; k < int(rows.size()); ++k)
        insertRow(start + k);

    // The selection moved with the inserted rows.
    const std::set<int> moved = selectedRows();
    int target = start;
    for (const int row : moved) {
        for (int column = 0; column < columnCount(); ++column) {
            if (QTableWidgetItem* cell = item(row, column))
                setItem(target, column, cell->clone());
            else if (QWidget* widget = cellWidget(row, column))
                setCellWidget(target, column, widget);
        }
        ++target;
    }
    for (auto row = moved.rbegin(); row != moved.rend(); ++row)
        removeRow(*row);
}

void KTXTableWidgetDragRows::dragEnterEvent(QDragEnterEvent* event)
{
    mHideTimer->stop();
    QTableWidget::dragEnterEvent(event);
    mDropLine->show();
}

void KTXTableWidgetDragRows::dragMoveEvent(QDragMoveEvent* event)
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
        if (row == rowCount()) {
            y = height() - kLineHeight;
        } else {
            y = rowViewportPosition(row);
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
    QTableWidget::dragMoveEvent(event);
}

void KTXTableWidgetDragRows::dragLeaveEvent(QDragLeaveEvent* event)
{
    QTableWidget::dragLeaveEvent(event);
    mHideTimer->start(kHideDelayMs);
}

void KTXTableWidgetDragRows::HideDropIndicatorAfterTimeout()
{
    mDropLine->hide();
    mHideTimer->stop();
}

void KTXTableWidgetDragRows::dropEvent(QDropEvent* event)
{
    mDropInProgress = true;
    mDropLine->hide();
    if (!dragComesFromThisTable(event) ||
        (event->dropAction() != Qt::MoveAction && dragDropMode() != QAbstractItemView::InternalMove)) {
        QTableWidget::dropEvent(event);
    } else {
        int dropRow = -1;
        QModelIndex target;
        if (!event->isAccepted() &&
            findDropTarget(event->pos(), event->dropAction(), event->possibleActions(), true, &dropRow, &target)) {
            moveSelectedRows(target.row() != -1 ? target.row() : dropRow);
            event->accept();
            emit RowsSortingDidChangeSignal();
        }
    }
    mDropInProgress = false;
}

void selectTableRowWithId(QTableWidget* table, const std::string& identifier, bool select)
{
    if (!table)
        return;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* item = table->item(row, 0);
        if (!item || item->data(Qt::UserRole).toString().toStdString() != identifier)
            continue;
        if (row == table->rowCount() - 1)
            table->scrollToBottom();
        else
            table->scrollToItem(item, QAbstractItemView::EnsureVisible);
        if (select)
            table->selectRow(row);
        return;
    }
}
