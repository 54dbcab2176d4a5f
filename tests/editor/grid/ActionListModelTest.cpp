// The action catalogue list: rows, roles and folding (kept in the settings
// across a restart of the store), the drag bytes, the row painting and the
// lookups by UUID, on the built-in catalogue.
#include "ActionsTestSupport.h"
#include "GridTestSupport.h"

#include "editor/ActionListModel.h"
#include "editor/ListViewDelegate.h"
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "gui/ScreenScaleTesting.h"
#include "profiles/KTXPluginManager.h"

#include <QDataStream>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <gtest/gtest.h>

#include <memory>

using namespace actionstest;

namespace {

constexpr char kHotkey[] = "com.korvain.tessalypad.system.hotkey";
constexpr char kText[] = "com.korvain.tessalypad.system.text";
constexpr char kUnknown[] = "com.korvain.nothing.here";

class ActionListModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureCatalogue();
        ScreenScale_SetFactorForTesting(1.0);
    }
    void TearDown() override { ScreenScale_SetFactorForTesting(0); }

    // The rows: "Loose" action, category (name given), hotkey, text,
    // category "Other", unknown.
    std::unique_ptr<ActionListModel> makeModel(const QString& category)
    {
        auto model = std::make_unique<ActionListModel>();
        model->addAction(kProbe, false);
        model->addCategory(category);
        model->addAction(kHotkey, true);
        model->addAction(kText, false);
        model->addCategory(category + " other");
        model->addAction(kUnknown, true);
        return model;
    }
};

// The bytes QDataStream (big-endian) writes for a QVariant holding a string:
// type 10, not null, the byte length, UTF-16 code units.
QByteArray serializedString(const QString& text)
{
    QByteArray bytes;
    auto put32 = [&bytes](quint32 value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char((value >> shift) & 0xff));
    };
    put32(10);
    bytes.append('\0');
    put32(quint32(text.size() * 2));
    for (const QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xff));
    }
    return bytes;
}

} // namespace

TEST_F(ActionListModelTest, RowsOfferTheirRolesFromTheCatalogue)
{
    auto model = makeModel(QStringLiteral("Roles"));
    ASSERT_EQ(model->rowCount(), 6);
    KTXPluginManager* plugins = KTXPluginManager::GetInstance();

    const QModelIndex category = model->index(1);
    EXPECT_TRUE(category.data(ActionListModel::IsCategoryRole).toBool());
    EXPECT_EQ(category.data(ActionListModel::NameRole).toString(), QStringLiteral("Roles"));
    EXPECT_TRUE(category.data(ActionListModel::FlagRole).toBool());
    EXPECT_TRUE(category.data(ActionListModel::UuidRole).toString().isEmpty());
    EXPECT_TRUE(category.data(Qt::ToolTipRole).toString().isEmpty());

    const QModelIndex hotkey = model->index(2);
    EXPECT_FALSE(hotkey.data(ActionListModel::IsCategoryRole).toBool());
    EXPECT_EQ(hotkey.data(ActionListModel::NameRole).toString().toStdString(), plugins->GetActionName(kHotkey));
    EXPECT_FALSE(hotkey.data(ActionListModel::NameRole).toString().isEmpty());
    EXPECT_EQ(hotkey.data(Qt::ToolTipRole).toString().toStdString(), plugins->GetActionTooltip(kHotkey));
    EXPECT_EQ(hotkey.data(ActionListModel::UuidRole).toString(), QString::fromLatin1(kHotkey));
    EXPECT_TRUE(hotkey.data(ActionListModel::FlagRole).toBool());
    EXPECT_FALSE(model->index(3).data(ActionListModel::FlagRole).toBool());
    const QPixmap icon = hotkey.data(ActionListModel::IconRole).value<QPixmap>();
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.cacheKey() != 0, true);
    const ActionListItem item = hotkey.data(ActionListModel::ItemRole).value<ActionListItem>();
    EXPECT_EQ(item.uuid, kHotkey);
    EXPECT_EQ(item.iconPath.toStdString(), plugins->GetActionIconPath(kHotkey, false));
    EXPECT_EQ(item.parentCategory->name, QStringLiteral("Roles"));

    // Neither the display role nor the unused role carries anything; nor do
    // rows outside the list.
    EXPECT_FALSE(hotkey.data(Qt::DisplayRole).isValid());
    EXPECT_FALSE(hotkey.data(ActionListModel::UnusedRole).isValid());
    EXPECT_FALSE(model->data(QModelIndex(), ActionListModel::NameRole).isValid());
    EXPECT_FALSE(model->data(model->index(6), ActionListModel::NameRole).isValid());

    // An unknown UUID: an empty row that still drags.
    const QModelIndex unknown = model->index(5);
    EXPECT_TRUE(unknown.data(ActionListModel::NameRole).toString().isEmpty());
    EXPECT_TRUE(unknown.data(ActionListModel::IconRole).value<QPixmap>().isNull());
    EXPECT_TRUE(model->flags(unknown) & Qt::ItemIsDragEnabled);
    std::unique_ptr<QMimeData> drag(model->mimeData({unknown}));
    EXPECT_EQ(drag->data(kActionListMimeType).left(45), serializedString(QString::fromLatin1(kUnknown)).left(45));

    // Lookups.
    EXPECT_EQ(actionNameForUUID(kHotkey).toStdString(), plugins->GetActionName(kHotkey));
    EXPECT_EQ(actionIconPathForUUID(kHotkey, true).toStdString(), plugins->GetActionIconPath(kHotkey, true));
    EXPECT_TRUE(actionIconPathForUUID(kHotkey, true).contains(QStringLiteral("@2x")));
    EXPECT_TRUE(actionNameForUUID(kUnknown).isEmpty());
    EXPECT_TRUE(actionTooltipForUUID(kUnknown).isEmpty());
}

TEST_F(ActionListModelTest, CategoryOfAnAction)
{
    auto model = makeModel(QStringLiteral("Cats"));
    EXPECT_EQ(model->categoryNameForAction(kHotkey), QStringLiteral("Cats"));
    EXPECT_EQ(model->categoryNameForAction(kUnknown), QStringLiteral("Cats other"));
    // Added before any category: no category, never folded.
    EXPECT_TRUE(model->categoryNameForAction(kProbe).isEmpty());
    EXPECT_FALSE(model->index(0).data(ActionListModel::CollapsedRole).toBool());
    EXPECT_TRUE(model->categoryNameForAction("com.korvain.tessalypad.system").isEmpty());
    // Added twice: the first row answers.
    model->addAction(kHotkey, true);
    EXPECT_EQ(model->categoryNameForAction(kHotkey), QStringLiteral("Cats"));
}

TEST_F(ActionListModelTest, FlagsAndSetDataCheckTheirIndex)
{
    auto model = makeModel(QStringLiteral("Flags"));
    const Qt::ItemFlags base = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    EXPECT_EQ(model->flags(model->index(1)), base);
    EXPECT_EQ(model->flags(model->index(2)), base | Qt::ItemIsDragEnabled);
    EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
    EXPECT_EQ(model->mimeTypes(), QStringList{QStringLiteral("ActionList/x-item")});
    EXPECT_EQ(model->supportedDropActions(), Qt::CopyAction | Qt::MoveAction);

    // Another role: logged, refused, nothing changes.
    {
        LogCapture log;
        EXPECT_FALSE(model->setData(model->index(1), true, ActionListModel::NameRole));
        EXPECT_TRUE(log.contains("ActionListModel::setData"));
        EXPECT_TRUE(log.contains("unsupport role!"));
    }
    EXPECT_FALSE(model->index(1).data(ActionListModel::CollapsedRole).toBool());

    // Indexes of another model, out of range or invalid: refused (the flags
    // too), no crash.
    ActionListModel other;
    other.addCategory(QStringLiteral("x"));
    const auto otherModel = makeModel(QStringLiteral("Flags"));
    const QModelIndex foreign = otherModel->index(1);
    EXPECT_FALSE(model->setData(QModelIndex(), true, ActionListModel::CollapsedRole));
    EXPECT_FALSE(model->setData(foreign, true, ActionListModel::CollapsedRole));
    EXPECT_FALSE(otherModel->index(1).data(ActionListModel::CollapsedRole).toBool());
    EXPECT_EQ(model->flags(foreign), Qt::NoItemFlags);
    EXPECT_EQ(other.flags(otherModel->index(5)), Qt::NoItemFlags);

    // The folding role of the row itself; nothing announced.
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model->setData(model->index(1), true, ActionListModel::CollapsedRole));
    EXPECT_TRUE(model->index(1).data(ActionListModel::CollapsedRole).toBool());
    EXPECT_TRUE(model->index(2).data(ActionListModel::CollapsedRole).toBool());
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ActionListModelTest, ClickFoldsACategoryAndTheSettingOutlivesTheStore)
{
    const QString name = QStringLiteral("Folding");
    auto model = makeModel(name);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);

    // Clicks on an action row and outside the list fold nothing.
    for (int row : {-1, 0, 2, 6, 100})
        model->onClickActionListItem(row);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_FALSE(model->index(2).data(ActionListModel::CollapsedRole).toBool());

    model->onClickActionListItem(1);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_TRUE(model->index(1).data(ActionListModel::CollapsedRole).toBool());
    EXPECT_TRUE(model->index(2).data(ActionListModel::CollapsedRole).toBool());
    EXPECT_TRUE(model->index(3).data(ActionListModel::CollapsedRole).toBool());
    // The next category stays open.
    EXPECT_FALSE(model->index(5).data(ActionListModel::CollapsedRole).toBool());
    EXPECT_TRUE(Settings::GetActionListCollapsed(name.toStdString()));

    // A new store and a new model: still folded; a second category of the
    // same name shares the setting.
    Settings_DiscardStoreForTesting();
    auto again = makeModel(name);
    EXPECT_TRUE(again->index(1).data(ActionListModel::CollapsedRole).toBool());
    again->addCategory(name);
    EXPECT_TRUE(again->index(6).data(ActionListModel::CollapsedRole).toBool());

    // Unfolding stores false.
    again->onClickActionListItem(1);
    EXPECT_FALSE(again->index(2).data(ActionListModel::CollapsedRole).toBool());
    Settings_DiscardStoreForTesting();
    EXPECT_FALSE(Settings::GetActionListCollapsed(name.toStdString()));
}

TEST_F(ActionListModelTest, DragBytes)
{
    ActionListModel model;
    model.addCategory(QStringLiteral("Drag"));
    const std::string shortId = "a.b";
    const std::string exact = std::string(kHotkey); // 36 characters: 81 bytes
    model.addAction(shortId, true);
    model.addAction(exact, true);

    struct Case
    {
        const char* what;
        QModelIndexList indexes;
        QByteArray expected;
    };
    const QByteArray shortBytes = serializedString(QString::fromStdString(shortId));
    const QByteArray longBytes = serializedString(QString::fromStdString(exact));
    ASSERT_EQ(longBytes.size(), 81);
    const Case cases[] = {
        {"short identifier padded to 80", {model.index(1)}, shortBytes + QByteArray(80 - shortBytes.size(), '\0')},
        {"long identifier exactly", {model.index(2)}, longBytes},
        {"invalid indexes skipped, order kept",
         {model.index(2), QModelIndex(), model.index(1)},
         longBytes + shortBytes},
        {"nothing valid: 80 zero bytes", {QModelIndex()}, QByteArray(80, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QMimeData> data(model.mimeData(c.indexes));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->formats(), QStringList{QStringLiteral("ActionList/x-item")});
        EXPECT_EQ(data->data(QStringLiteral("ActionList/x-item")), c.expected);
    }

    // Read back as the key grid reads it: one QVariant from the start.
    for (const QModelIndex& index : {model.index(1), model.index(2)}) {
        std::unique_ptr<QMimeData> data(model.mimeData({index}));
        QByteArray bytes = data->data(QStringLiteral("ActionList/x-item"));
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        QVariant value;
        stream >> value;
        EXPECT_EQ(stream.status(), QDataStream::Ok);
        EXPECT_EQ(value.toString(), index.data(ActionListModel::UuidRole).toString());
    }
}

TEST_F(ActionListModelTest, DelegateSizesAndPaintsTheRows)
{
    const QString name = QStringLiteral("Painted");
    auto model = makeModel(name);
    ListViewDelegate delegate;
    const QStyleOptionViewItem option;
    struct Case
    {
        int row;
        QSize open;
        QSize folded;
    };
    model->onClickActionListItem(1);
    const Case folded[] = {
        {0, {228, 32}, {228, 32}}, {1, {228, 30}, {228, 30}}, {2, {228, 0}, {228, 0}}, {5, {228, 32}, {228, 32}}};
    for (const Case& c : folded)
        EXPECT_EQ(delegate.sizeHint(option, model->index(c.row)), c.folded) << c.row;

    QListView view;
    view.setFixedSize(235, 608);
    view.setFrameShape(QFrame::NoFrame);
    view.setStyleSheet(QStringLiteral("QListView { background: rgb(33,33,38); }"));
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setModel(model.get());
    view.setItemDelegate(&delegate);
    auto shot = [&view] {
        view.doItemsLayout();
        return view.grab().toImage();
    };

    // Folded: the category row (black, light text and the closed triangle)
    // is followed at once by the next category.
    const QImage foldedImage = shot();
    saveToGallery(foldedImage, "list_folded.png");
    EXPECT_TRUE(near(pixel(foldedImage, 200, 32 + 15), Qt::black, 0)); // row 1, category
    EXPECT_TRUE(near(pixel(foldedImage, 200, 62 + 15), Qt::black, 0)); // row 4, next category
    EXPECT_EQ(view.visualRect(model->index(2)).height(), 0);
    // The closed triangle (10 x 10 at (13, row middle - 5)) points right:
    // lit low on its left side, dark high on its right.
    const int triangleTop = 32 + 15 - 5;
    EXPECT_GT(qGray(foldedImage.pixel(13 + 3, triangleTop + 7)), 150);
    EXPECT_LT(qGray(foldedImage.pixel(13 + 7, triangleTop + 3)), 100);
    // Some light text right of the cell.
    bool text = false;
    for (int x = 36; x < 120 && !text; ++x)
        for (int y = 32; y < 62 && !text; ++y)
            text = qGray(foldedImage.pixel(x, y)) > 150;
    EXPECT_TRUE(text);

    // Unfolded: the action rows are drawn on their own background, with the
    // icon at (8, middle - 10).
    model->onClickActionListItem(1);
    const QImage open = shot();
    saveToGallery(open, "list_unfolded.png");
    EXPECT_EQ(view.visualRect(model->index(2)).top(), 62);
    EXPECT_EQ(view.visualRect(model->index(2)).height(), 32);
    EXPECT_TRUE(near(pixel(open, 200, 62 + 16), QColor(33, 33, 38), 0));
    // The open triangle points down: lit high on its right, dark low on its
    // left.
    EXPECT_GT(qGray(open.pixel(13 + 7, triangleTop + 3)), 150);
    EXPECT_LT(qGray(open.pixel(13 + 3, triangleTop + 7)), 100);
    // The icon covers (8..27, 68..87) of the hotkey row: not the background.
    const QImage icon = model->index(2).data(ActionListModel::IconRole).value<QPixmap>().toImage();
    ASSERT_FALSE(icon.isNull());
    int differs = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            differs += !near(pixel(open, 8 + x, 62 + 16 - 10 + y), QColor(33, 33, 38), 4);
    EXPECT_GT(differs, 20);
    // ... and nothing beyond its place: the name to its right is readable.
    for (int y = 62; y < 94; ++y)
        EXPECT_TRUE(near(pixel(open, 30, y), QColor(33, 33, 38), 4)) << y;
    bool named = false;
    for (int x = 36; x < 200 && !named; ++x)
        for (int y = 62; y < 94 && !named; ++y)
            named = qGray(open.pixel(x, y)) > 150;
    EXPECT_TRUE(named);

    Settings::SetActionListCollapsed(name.toStdString(), false);
}
