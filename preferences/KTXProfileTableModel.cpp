/*
 * Shows one device's profiles as table rows that mirror the profile store's display order. An edit
 * goes out as a signal and a drag as a store call; the order and names in the rows change only
 * when Follow replays the store's steps through apply or rebuilds the list with listAnew. mVersion
 * says which order the rows stand for, so it has to move together with mRows. The delegate paints
 * the application column itself and leaves the others to its base class.
 */
#include "preferences/KTXProfileTableModel.h"

#include "gui/ApplicationIcons.h"
#include "gui/ResourceImages.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <iterator>

namespace {

constexpr int kApplicationIconSize = 24;

KTXProfileManager* profiles()
{
    return KTXProfileManager::GetInstance();
}

} // namespace

KTXProfileTableModel::KTXProfileTableModel(QObject* parent)
    : QAbstractTableModel(parent),
      mHandle(QString::fromStdString(resourceImagePath("list_handle", "png", kResourceImageForScreen)))
{
}

std::string KTXProfileTableModel::applicationOf(const std::string& uuid)
{
    const KTXProfile* page = profiles()->FindTopLevelProfile(uuid);
    return page ? page->AppIdentifier : std::string();
}

// Takes the cheapest way to catch up: nothing when the version is unchanged, replayed steps when
// the store can supply them, a full listing otherwise. Replaying keeps the view's selection, which
// a reset would lose.
void KTXProfileTableModel::Follow(const std::string& deviceId)
{
    // The icons are looked at again: a bound program may have come or gone.
    mIcons.clear();
    KTXProfileManager* store = profiles();
    if (!store->IsStoreReadWhole()) {
        if (deviceId != mDeviceId) {
            beginResetModel();
            mRows.clear();
            mDeviceId = deviceId;
            // Version 0 fails the test for replaying steps below, so the first call after the read
            // lists the device in full.
            mVersion = 0;
            endResetModel();
        }
        return;
    }
    const uint64_t version = store->GetDisplayOrderVersion(deviceId);
    if (deviceId == mDeviceId && mVersion != 0) {
        if (version == mVersion)
            return;
        std::vector<DisplayOrderStep> steps;
        if (store->GetDisplayOrderSteps(deviceId, mVersion, &steps)) {
            for (const DisplayOrderStep& step : steps)
                apply(step);
            mVersion = version;
            return;
        }
    }
    listAnew(deviceId);
}

void KTXProfileTableModel::listAnew(const std::string& deviceId)
{
    KTXProfileManager* store = profiles();
    beginResetModel();
    mDeviceId = deviceId;
    mVersion = store->GetDisplayOrderVersion(deviceId);
    mRows.clear();
    const std::vector<const KTXProfile*> pages = store->GetSortedProfilesForDevice(deviceId);
    mRows.reserve(pages.size());
    for (const KTXProfile* page : pages)
        mRows.push_back({page->UUID, page->Name, page->AppIdentifier});
    endResetModel();
}

void KTXProfileTableModel::apply(const DisplayOrderStep& step)
{
    const int last = kColumnCount - 1;
    switch (step.kind) {
    case DisplayOrderStep::Kind::Insert: {
        // A position past the end is clamped: with 3 rows, a step to 7 inserts at row 3.
        const int row = int(std::min(step.to, mRows.size()));
        beginInsertRows(QModelIndex(), row, row);
        mRows.insert(mRows.begin() + row, {step.uuid, step.name, applicationOf(step.uuid)});
        endInsertRows();
        break;
    }
    case DisplayOrderStep::Kind::Remove: {
        // The range is checked before beginRemoveRows, because Qt needs each begin call matched by
        // a real change and an end call.
        if (step.from >= mRows.size())
            break;
        const int row = int(step.from);
        beginRemoveRows(QModelIndex(), row, row);
        mRows.erase(mRows.begin() + row);
        endRemoveRows();
        break;
    }
    case DisplayOrderStep::Kind::Move: {
        if (step.from >= mRows.size() || step.to >= mRows.size())
            break;
        const int from = int(step.from);
        // step.to is the row's place in the finished list. Moving row 1 to 3 in A B C D tells Qt
        // 4, erases B to leave A C D and inserts at 3 for A C D B. Moving 3 to 1 tells Qt 1 and
        // gives A D B C.
        const int to = int(step.to);
        if (from != to) {
            // Qt counts the destination before the row leaves its place.
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
            Row moved = std::move(mRows[size_t(from)]);
            mRows.erase(mRows.begin() + from);
            mRows.insert(mRows.begin() + to, std::move(moved));
            endMoveRows();
        }
        // Runs even when from equals to, so a new name without a change of place is shown too. It
        // has to come after the move, as to is a row number in the new order.
        if (mRows[size_t(to)].name != step.name) {
            mRows[size_t(to)].name = step.name;
            emit dataChanged(index(to, 0), index(to, last));
        }
        break;
    }
    }
}

// apply reads the application only when it inserts a row, so a changed binding on an existing row
// shows only after this call or a full listing.
void KTXProfileTableModel::RefreshBinding(const std::string& uuid)
{
    const int row = RowOf(uuid);
    if (row < 0)
        return;
    mRows[size_t(row)].application = applicationOf(uuid);
    emit dataChanged(index(row, kApplicationColumn), index(row, kApplicationColumn));
}

int KTXProfileTableModel::RowOf(const std::string& uuid) const
{
    const auto found = std::find_if(mRows.begin(), mRows.end(), [&](const Row& row) { return row.uuid == uuid; });
    return found != mRows.end() ? int(found - mRows.begin()) : -1;
}

std::string KTXProfileTableModel::UUIDAt(int row) const
{
    return row >= 0 && size_t(row) < mRows.size() ? mRows[size_t(row)].uuid : std::string();
}

int KTXProfileTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(mRows.size());
}

int KTXProfileTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

// Looks a path up once and keeps the answer until Follow empties the cache, so that repainting
// does not repeat the lookup. data is const and calls this, which is why mIcons is mutable.
QIcon KTXProfileTableModel::applicationIcon(const std::string& application) const
{
    const QString path = QString::fromStdString(application);
    auto found = mIcons.find(path);
    if (found == mIcons.end())
        found = mIcons.insert(path, QIcon(GetApplicationIcon(path, kApplicationIconForProfileTable)));
    return found.value();
}

QVariant KTXProfileTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(mRows.size()))
        return QVariant();
    const Row& row = mRows[size_t(index.row())];
    if (role == Qt::UserRole)
        return QString::fromStdString(row.uuid);
    switch (index.column()) {
    case kHandleColumn:
        return role == Qt::DecorationRole ? QVariant(mHandle) : QVariant();
    case kNameColumn:
        // A profile without a name shows its UUID, and the editor opens with that same text.
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return QString::fromStdString(row.name.empty() ? row.uuid : row.name);
        return QVariant();
    case kApplicationColumn:
        return role == Qt::DecorationRole ? QVariant(applicationIcon(row.application)) : QVariant();
    default:
        return QVariant();
    }
}

Qt::ItemFlags KTXProfileTableModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the area outside the rows. It has to accept drops so that a row
    // can be dropped between two rows or below the last.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    // A row dropped on a row goes before it.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (index.column() == kNameColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool KTXProfileTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.column() != kNameColumn || index.row() >= int(mRows.size()))
        return false;
    // True means that the edit was passed on, not that the row changed: mRows keeps the old name
    // until a later Follow brings a new one.
    emit NameEdited(QString::fromStdString(mRows[size_t(index.row())].uuid), value.toString());
    return true;
}

Qt::DropActions KTXProfileTableModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

bool KTXProfileTableModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                                    const QModelIndex& destinationParent, int destinationChild)
{
    // A destination of sourceRow or sourceRow + 1 is the place the row already holds: putting row
    // 2 before row 2 or before row 3 moves nothing.
    if (sourceParent.isValid() || destinationParent.isValid() || count != 1 || sourceRow < 0 ||
        sourceRow >= int(mRows.size()) || destinationChild < 0 || destinationChild > int(mRows.size()) ||
        destinationChild == sourceRow || destinationChild == sourceRow + 1)
        return false;
    const std::string before = destinationChild < int(mRows.size()) ? mRows[size_t(destinationChild)].uuid : "";
    profiles()->MoveProfilesInDisplayOrder(mDeviceId, {mRows[size_t(sourceRow)].uuid}, before);
    // The change of mRows and Qt's move signals are left to Follow and apply; starting a move here
    // as well would announce it twice.
    Follow(mDeviceId);
    return true;
}

void KTXProfileTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    if (index.column() != KTXProfileTableModel::kApplicationColumn) {
        KTXNoFocusItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell as an empty item (its selection included), then the icon in
    // its middle.
    QStyleOptionViewItem cell = option;
    // This fills the cell from the model's data, the icon included. The icon must be copied out
    // before the cell is emptied, or nothing would be left to paint in the middle.
    initStyleOption(&cell, index);
    const QIcon icon = cell.icon;
    cell.icon = QIcon();
    cell.features &= ~QStyleOptionViewItem::HasDecoration;
    cell.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    if (icon.isNull())
        return;
    const QSize size(kApplicationIconSize, kApplicationIconSize);
    const QRect place = QStyle::alignedRect(option.direction, Qt::AlignCenter, size, option.rect);
    icon.paint(painter, place, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
}
