#include "editor/ActionListModel.h"

#include "foundation/DebugLog.h"
#include "foundation/Settings.h"
#include "gui/ScreenScale.h"
#include "profiles/KTXPluginManager.h"

#include <QDataStream>
#include <QMimeData>
#include <QPixmap>

ORV_DBG_MODULE("ActionListModel")

namespace {

// The drag data starts as this many zero bytes, which the stream overwrites.
constexpr int kMimeDataMinimumSize = 80;

const int kActionListItemTypeId = qRegisterMetaType<ActionListItem>("ActionListItem");

} // namespace

QString actionNameForUUID(const std::string& uuid)
{
    return QString::fromStdString(KTXPluginManager::GetInstance()->GetActionName(uuid));
}

QString actionIconPathForUUID(const std::string& uuid, bool highResolution)
{
    return QString::fromStdString(KTXPluginManager::GetInstance()->GetActionIconPath(uuid, highResolution));
}

QString actionTooltipForUUID(const std::string& uuid)
{
    return QString::fromStdString(KTXPluginManager::GetInstance()->GetActionTooltip(uuid));
}

ActionListModel::ActionListModel(QObject* parent) : QAbstractListModel(parent)
{
    Q_UNUSED(kActionListItemTypeId);
}

ActionListModel::~ActionListModel()
{
    qDeleteAll(mItems);
    mItems.clear();
    mCurrentCategory = nullptr;
}

void ActionListModel::addCategory(const QString& name)
{
    const int n = rowCount();
    beginInsertRows(QModelIndex(), n, n);
    ActionListItem item;
    item.isCategory = true;
    item.name = name;
    item.flag = true;
    item.collapsed = Settings::GetActionListCollapsed(name.toStdString());
    auto* appended = new ActionListItem(item);
    mItems.append(appended);
    endInsertRows();
    mCurrentCategory = appended;
}

void ActionListModel::addAction(const std::string& uuid, bool flag)
{
    const int n = rowCount();
    beginInsertRows(QModelIndex(), n, n);
    ActionListItem item;
    item.iconPath = actionIconPathForUUID(uuid, isHighDpiScreen());
    item.name = actionNameForUUID(uuid);
    item.tooltip = actionTooltipForUUID(uuid);
    item.uuid = uuid;
    item.flag = flag;
    item.parentCategory = mCurrentCategory;
    mItems.append(new ActionListItem(item));
    endInsertRows();
}

int ActionListModel::rowCount(const QModelIndex&) const
{
    return mItems.size();
}

ActionListItem* ActionListModel::itemAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this || index.row() < 0 || index.row() >= mItems.size())
        return nullptr;
    return mItems.at(index.row());
}

QVariant ActionListModel::data(const QModelIndex& index, int role) const
{
    const ActionListItem* item = itemAt(index);
    if (!item)
        return QVariant();
    switch (role) {
    case Qt::ToolTipRole:
        return item->tooltip;
    case IsCategoryRole:
        return item->isCategory;
    case NameRole:
        return item->name;
    case IconRole:
        return QPixmap(item->iconPath);
    case FlagRole:
        return item->flag;
    case UuidRole:
        return QString::fromStdString(item->uuid);
    case ItemRole:
        return QVariant::fromValue(*item);
    case CollapsedRole:
        if (!item->isCategory && item->parentCategory)
            return item->parentCategory->collapsed;
        return item->collapsed;
    default:
        return QVariant();
    }
}

bool ActionListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != CollapsedRole) {
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "ActionListModel::setData", "unsupport role!");
        return false;
    }
    ActionListItem* item = itemAt(index);
    if (!item)
        return false;
    item->collapsed = value.toBool();
    return true;
}

QStringList ActionListModel::mimeTypes() const
{
    return QStringList() << QString::fromLatin1(kActionListMimeType);
}

QMimeData* ActionListModel::mimeData(const QModelIndexList& indexes) const
{
    auto* mimeData = new QMimeData();
    QByteArray encoded(kMimeDataMinimumSize, '\0');
    {
        // Opened write-only (no truncation): the stream writes over the zero
        // bytes from the first on and grows the array when it needs more.
        QDataStream stream(&encoded, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_5_9);
        for (const QModelIndex& index : indexes) {
            if (index.isValid())
                stream << data(index, UuidRole);
        }
    }
    mimeData->setData(QString::fromLatin1(kActionListMimeType), encoded);
    return mimeData;
}

Qt::DropActions ActionListModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::ItemFlags ActionListModel::flags(const QModelIndex& index) const
{
    const ActionListItem* item = itemAt(index);
    if (!item)
        return Qt::NoItemFlags;
    Qt::ItemFlags result = QAbstractListModel::flags(index);
    if (item->isCategory)
        result |= Qt::ItemIsSelectable;
    else
        result |= Qt::ItemIsDragEnabled;
    return result;
}

void ActionListModel::onClickActionListItem(int idx)
{
    if (idx < 0 || idx >= mItems.size() || !mItems.at(idx)->isCategory)
        return;
    ActionListItem* category = mItems.at(idx);
    beginResetModel();
    const bool collapsed = !category->collapsed;
    setData(index(idx), collapsed, CollapsedRole);
    Settings::SetActionListCollapsed(category->name.toStdString(), collapsed);
    endResetModel();
}

QString ActionListModel::categoryNameForAction(const std::string& uuid) const
{
    for (const ActionListItem* item : mItems) {
        if (item->uuid == uuid)
            return item->parentCategory ? item->parentCategory->name : QString();
    }
    return QString();
}
