// The rows of the preferences dialog's profile table and how they are drawn.
//
// The model lists the displayed keypad's profiles in the store's display
// order and keeps in step with the store by the store's steps
// (KTXProfileManager::GetDisplayOrderSteps): a profile taken in, deleted,
// renamed or moved is one row inserted, removed or moved and changed, so
// that a store of thousands of profiles changes by the rows that changed;
// only an order that the steps do not reach is listed anew (a reset). A row
// keeps what it shows (the profile's UUID, name and binding), so that it
// never looks at a page that is gone. Columns: 0 the drag handle, 1 the name
// (editable: an edit is reported, the store changes only through the
// store), 2 the icon of the application the profile is bound to. Every
// column holds the row's UUID as text in its user-role data. A move of rows
// (the view's drag) is a move in the store's display order, which saves it.
//
// The delegate draws the items as the preferences' tables draw them, and the
// application icon in the middle of its cell, 24 x 24, where a button per
// row would stand.
//
// GUI thread only.
#pragma once

#include "gui/KTXNoFocusItemDelegate.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

struct DisplayOrderStep;

class KTXProfileTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        kHandleColumn = 0,
        kNameColumn = 1,
        kApplicationColumn = 2,
        kColumnCount = 3,
    };
    // The height of every row.
    static constexpr int kRowHeight = 32;

    explicit KTXProfileTableModel(QObject* parent = nullptr);

    // Brings the rows to the device's display order: by the store's steps
    // from the order they show, else listed anew. While the store is read
    // in part (a read in turns) the rows stay as they are, and list nothing
    // for another device, until a call after the read.
    void Follow(const std::string& deviceId);
    // Reads the row's binding again (its icon) after a change of it.
    void RefreshBinding(const std::string& uuid);
    // The row of the UUID (-1 for none), and the UUID of a row ("" outside
    // the rows).
    int RowOf(const std::string& uuid) const;
    std::string UUIDAt(int row) const;
    const std::string& DeviceId() const { return mDeviceId; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A name typed into column 1 is reported (NameEdited); the row shows
    // what the store holds.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::DropActions supportedDropActions() const override;
    // One row at a time: the profile goes before the profile of row
    // destinationChild (to the end for the row count) in the display order.
    bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count, const QModelIndex& destinationParent,
                  int destinationChild) override;

signals:
    // The user typed a name for the row's profile.
    void NameEdited(QString uuid, QString name);

private:
    struct Row
    {
        std::string uuid;
        std::string name;
        std::string application;
    };
    void listAnew(const std::string& deviceId);
    void apply(const DisplayOrderStep& step);
    QIcon applicationIcon(const std::string& application) const;
    static std::string applicationOf(const std::string& uuid);

    std::vector<Row> mRows;
    std::string mDeviceId;
    // The version of the display order the rows show; 0 for none.
    uint64_t mVersion = 0;
    QIcon mHandle;
    mutable QHash<QString, QIcon> mIcons;
};

class KTXProfileTableDelegate : public KTXNoFocusItemDelegate
{
    Q_OBJECT

public:
    using KTXNoFocusItemDelegate::KTXNoFocusItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
