// The action catalogue list of the main window's right column: category rows,
// each followed by the rows of its actions. A click on a category row folds or
// unfolds it (kept in the settings per category name); action rows are
// dragged onto the key grid as "ActionList/x-item" data holding the action's
// UUID. Rows are only ever appended; the model owns them.
//
// GUI thread only.
#pragma once

#include <QAbstractListModel>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <string>

// One row of the list. A value type, so that a whole row fits in a QVariant.
struct ActionListItem
{
    bool isCategory = false;
    QString iconPath; // empty for a category
    QString name;
    QString tooltip;  // empty for a category
    std::string uuid; // UTF-8; empty for a category
    bool collapsed = false;
    bool flag = false;
    // For an action: the category row it was added under (null when none was
    // added before it). Not owned.
    ActionListItem* parentCategory = nullptr;
};

Q_DECLARE_METATYPE(ActionListItem)

// The MIME type of an action dragged out of the list.
inline constexpr char kActionListMimeType[] = "ActionList/x-item";

class ActionListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // Data roles of the rows (besides Qt::ToolTipRole, the action's tooltip).
    enum Role
    {
        IsCategoryRole = Qt::UserRole + 100, // bool
        NameRole = Qt::UserRole + 101,       // QString
        UnusedRole = Qt::UserRole + 102,     // always invalid
        IconRole = Qt::UserRole + 103,       // QPixmap loaded from the icon path
        FlagRole = Qt::UserRole + 104,       // bool
        UuidRole = Qt::UserRole + 105,       // QString
        ItemRole = Qt::UserRole + 106,       // the whole ActionListItem
        CollapsedRole = Qt::UserRole + 107,  // bool: the row is folded
    };

    explicit ActionListModel(QObject* parent = nullptr);
    ~ActionListModel() override;

    // Appends a category row; the actions added after it join it. Its folding
    // starts from the settings.
    void addCategory(const QString& name);
    // Appends an action row (name, icon and tooltip from the catalogue, looked
    // up now) under the category added last.
    void addAction(const std::string& uuid, bool flag);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Only CollapsedRole; announces no change (the caller resets the model).
    // Any other role logs "unsupport role!" and gives false; an index of
    // another model or outside the rows gives false too.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QStringList mimeTypes() const override;
    // The UUIDs of the valid indexes, as QVariant strings in a data stream
    // (Qt 5.9 format) written over 80 zero bytes. The caller owns the result.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The name of the category the first row of that UUID was added under;
    // empty when there is no such row or it has no category.
    QString categoryNameForAction(const std::string& uuid) const;

public slots:
    // Folds or unfolds the category at that row and stores the new folding;
    // nothing for an action row or a row outside the list.
    void onClickActionListItem(int idx);

private:
    // The row of an index of this model; null for any other index.
    ActionListItem* itemAt(const QModelIndex& index) const;

    QList<ActionListItem*> mItems;              // owned, in display order
    ActionListItem* mCurrentCategory = nullptr; // not owned
};

// Lookups in the action catalogue by action UUID (UTF-8); empty texts for an
// unknown UUID.
QString actionNameForUUID(const std::string& uuid);
// The icon's path, the "@2x" variant with highResolution.
QString actionIconPathForUUID(const std::string& uuid, bool highResolution);
QString actionTooltipForUUID(const std::string& uuid);
