// The Profiles tab: rows in the keypad's saved order, reordering by drag,
// the detail pane, the option and context menus by selection and keypad
// count, the table's height, and a gallery of the tab and its menus.
#include "BuildPaths.h"
#include "ProfilesTestSupport.h"

#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/Settings.h"
#include "gui/KTXTableViewDragRows.h"
#include "profiles/KTXProfileManager.h"
#include "support/ModalAnswer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace preferencestest;

namespace {

using Names = QStringList;

TEST_F(ProfilesTest, RowsFollowTheSavedOrderAndAnEmptyNameShowsTheUUID)
{
    const std::string a = device("A");
    const std::string first = addProfile(a, "Zeta");
    const std::string second = addProfile(a, "Alpha");
    const std::string unnamed = addProfile(a, "");
    addProfile(device("B"), "Elsewhere");
    Settings::SetProfilesSorting(a, {second, first});
    openTab(a);

    // Saved ones first in their order, the rest by name; another keypad's
    // pages are not listed.
    EXPECT_EQ(rowNames(), (Names{"Alpha", "Zeta", QString::fromStdString(unnamed)}));
    EXPECT_EQ(rowUUIDs(), (std::vector<std::string>{second, first, unnamed}));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(table()->rowHeight(row), 32);
        EXPECT_FALSE(rows()->flags(cell(row, 0)) & Qt::ItemIsEditable);
        EXPECT_TRUE(rows()->flags(cell(row, 1)) & Qt::ItemIsEditable);
        EXPECT_FALSE(cell(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull()) << "the drag handle";
        // The application's icon is drawn in its cell: no widget per row.
        EXPECT_EQ(table()->indexWidget(cell(row, 2)), nullptr);
        EXPECT_EQ(cell(row, 2).data(Qt::UserRole).toString().toStdString(), rowUUIDs()[row]);
    }
    EXPECT_EQ(table()->columnWidth(0), 40);
    EXPECT_EQ(table()->columnWidth(2), 40);
    EXPECT_EQ(table()->columnWidth(1), 220 - 80);
    // The drag handle is the program's own picture in both resolutions.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/images/list_handle.png")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/images/list_handle@2x.png")));

    // The application icon of a row selects that row.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, table()->visualRect(cell(2, 2)).center());
    EXPECT_EQ(dialog->GetSelectedProfileUUIDs(), std::vector<std::string>{unnamed});
    EXPECT_FALSE(child<QWidget>("autoActivateComboBox")->isHidden()) << "the detail pane shows its binding";
}

TEST_F(ProfilesTest, DraggingARowStoresTheOrderAndTheNextFillShowsIt)
{
    const std::string a = device("A");
    const std::string one = addProfile(a, "One");
    const std::string two = addProfile(a, "Two");
    const std::string three = addProfile(a, "Three");
    openTab(a);
    ASSERT_EQ(rowNames(), (Names{"One", "Three", "Two"}));

    KTXTableViewDragRows* drag = table();
    selectProfiles({two});
    ASSERT_TRUE(drag->moveSelectedRows(0));
    const size_t changes = reloading.affectedDevices.size();
    emit drag->RowsSortingDidChangeSignal();

    // The order as the user set it, in its short form: the rest of it is
    // in name order already.
    EXPECT_EQ(Settings::GetProfilesSorting(a), (std::vector<std::string>{two}));
    EXPECT_GT(reloading.affectedDevices.size(), changes) << "the main window hears of it";
    EXPECT_EQ(reloading.affectedDevices.back(), a);
    EXPECT_TRUE(reloading.reloads.empty()) << "the store is not read again";
    EXPECT_EQ(rowNames(), (Names{"Two", "One", "Three"}));
    EXPECT_EQ(dialog->GetSelectedProfileUUIDs(), std::vector<std::string>{two}) << "the selection moves along";
    // The moment's extra row of the move leaves no room taken for a scroll
    // bar that three rows do not need: the columns fill the table.
    EXPECT_EQ(table()->columnWidth(1), 220 - 80);
    ASSERT_TRUE(waitUntil([&] { return !table()->verticalScrollBar()->isVisible(); }));
    EXPECT_EQ(table()->columnWidth(0) + table()->columnWidth(1) + table()->columnWidth(2),
              table()->viewport()->width());
    keepForReview(QStringLiteral("profiles_after_reorder"));
    dialog->FillProfilesTable();
    EXPECT_EQ(rowNames(), (Names{"Two", "One", "Three"}));
    // The store read again orders them so too.
    reload();
    dialog->FillProfilesTable();
    EXPECT_EQ(rowNames(), (Names{"Two", "One", "Three"}));
}

TEST_F(ProfilesTest, DetailPaneAndOptionMenuFollowTheSelection)
{
    const std::string a = device("A");
    const std::string one = addProfile(a, "One");
    const std::string two = addProfile(a, "Two");
    openTab(a);
    auto* select = child<QLabel>("selectProfileLabel");
    auto* minus = child<QPushButton>("minusProfileButton");
    QMenu* options = child<QPushButton>("optionProfileButton")->menu();
    ASSERT_NE(options, nullptr);

    // Nothing selected.
    EXPECT_FALSE(select->isHidden());
    EXPECT_EQ(select->text(), "Select a profile");
    EXPECT_TRUE(child<QWidget>("autoActivateComboBox")->isHidden());
    EXPECT_TRUE(child<QWidget>("autoActivateWarningLabel")->isHidden());
    EXPECT_FALSE(minus->isEnabled());
    EXPECT_EQ(menuTexts(options), (Names{"[Duplicate]", "[Rename]", "-", "Import\u2026", "[Export\u2026]"}));

    // One.
    selectProfiles({two});
    EXPECT_TRUE(select->isHidden());
    EXPECT_FALSE(child<QWidget>("autoActivateComboBox")->isHidden());
    EXPECT_FALSE(child<QWidget>("autoActivateLabel")->isHidden());
    EXPECT_FALSE(child<QWidget>("autoActivateDescriptionLabel")->isHidden());
    EXPECT_TRUE(minus->isEnabled());
    EXPECT_EQ(menuTexts(options), (Names{"Duplicate", "Rename", "-", "Import\u2026", "Export\u2026"}));
    for (QAction* action : options->actions()) {
        if (action->text() == "Duplicate" || action->text() == "Export\u2026") {
            EXPECT_EQ(action->data().toString().toStdString(), two);
        }
    }

    // Two.
    selectProfiles({one, two});
    EXPECT_FALSE(select->isHidden());
    EXPECT_EQ(select->text(), "Multiple profiles selected");
    EXPECT_TRUE(child<QWidget>("autoActivateComboBox")->isHidden());
    EXPECT_TRUE(minus->isEnabled());
    EXPECT_EQ(menuTexts(options), (Names{"[Duplicate]", "[Rename]", "-", "Import\u2026", "[Export\u2026]"}));
}

// The copy entry by the number of known keypads, in both menus: none with
// one keypad, "Copy to <name>" with two, a submenu with three. The option
// menu's entry carries the whole selection.
TEST_F(ProfilesTest, CopyEntryByKeypadCount)
{
    struct Case
    {
        int keypads;
        Names options;
        Names context;
    };
    const Case cases[] = {
        {1,
         {"[Duplicate]", "[Rename]", "-", "Import\u2026", "[Export\u2026]"},
         {"Duplicate", "Rename", "Delete\u2026", "-", "Export\u2026"}},
        {2,
         {"[Duplicate]", "[Rename]", "Copy to Beta", "-", "Import\u2026", "[Export\u2026]"},
         {"Duplicate", "Rename", "Copy to Beta", "Delete\u2026", "-", "Export\u2026"}},
        {3,
         {"[Duplicate]", "[Rename]", "Copy to>[Beta,Gamma]", "-", "Import\u2026", "[Export\u2026]"},
         {"Duplicate", "Rename", "Copy to>[Beta,Gamma]", "Delete\u2026", "-", "Export\u2026"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keypads);
        const std::string a = device("A" + std::to_string(c.keypads));
        KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
        const std::string one = addProfile(a, "One");
        const std::string two = addProfile(a, "Two");
        models->SetDeviceName(a, "Alpha");
        const char* others[] = {"Beta", "Gamma"};
        std::vector<std::string> otherIds;
        for (int i = 0; i + 1 < c.keypads; ++i) {
            otherIds.push_back(device(std::string(others[i]) + std::to_string(c.keypads)));
            addProfile(otherIds.back(), "Other");
            models->SetDeviceName(otherIds.back(), others[i]);
        }
        openTab(a);
        selectProfiles({one, two});
        QMenu* options = child<QPushButton>("optionProfileButton")->menu();
        EXPECT_EQ(menuTexts(options), c.options);
        for (QAction* action : options->actions()) {
            const QAction* entry = action->menu() ? action->menu()->actions().value(0) : action;
            if (!action->text().startsWith("Copy to"))
                continue;
            const QVariantMap data = entry->data().toMap();
            EXPECT_EQ(data.value("DeviceUUID").toString().toStdString(), otherIds.at(0));
            EXPECT_EQ(data.value("ProfileUUID").toStringList(),
                      (QStringList{QString::fromStdString(one), QString::fromStdString(two)}));
        }

        // The context menu is built for the clicked row and run at the
        // pointer; with a row selected, the clicked row becomes the
        // selection.
        selectProfiles({one});
        Names shown;
        QVariant copyData;
        ModalAnswer answer([&](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            shown = menuTexts(menu);
            for (QAction* action : menu->actions()) {
                if (action->text().startsWith("Copy to"))
                    copyData = (action->menu() ? action->menu()->actions().value(0) : action)->data();
            }
            menu->close();
        });
        const QRect second = table()->visualRect(cell(1, 1));
        emit table()->customContextMenuRequested(second.center());
        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(shown, c.context);
        EXPECT_EQ(dialog->GetSelectedProfileUUIDs(), std::vector<std::string>{two});
        if (c.keypads > 1) {
            EXPECT_EQ(copyData.toMap().value("ProfileUUID").toStringList(), QStringList{QString::fromStdString(two)});
        }
        clearStore();
    }
}

TEST_F(ProfilesTest, RightClickWithoutSelectionKeepsItEmptyAndBelowTheRowsOpensNothing)
{
    const std::string a = device("A");
    addProfile(a, "One");
    const std::string two = addProfile(a, "Two");
    openTab(a);
    ASSERT_TRUE(dialog->GetSelectedProfileUUIDs().empty());

    Names shown;
    {
        ModalAnswer answer([&](QWidget* popup) {
            shown = menuTexts(qobject_cast<QMenu*>(popup));
            popup->close();
        });
        emit table()->customContextMenuRequested(table()->visualRect(cell(1, 1)).center());
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_EQ(shown.value(0), "Duplicate");
    EXPECT_TRUE(dialog->GetSelectedProfileUUIDs().empty());

    ModalAnswer none([](QWidget* popup) { popup->close(); }, 300);
    emit table()->customContextMenuRequested(QPoint(20, 2 * 32 + 10));
    EXPECT_TRUE(waitUntil([&] { return none.noWindowCame() || none.answered(); }));
    EXPECT_FALSE(none.answered());
}

// The table grows by 32 px a row up to 8 rows (one keypad) or 7 rows
// (several), then keeps its height and scrolls.
TEST_F(ProfilesTest, TableHeightByRowsAndKeypads)
{
    struct Case
    {
        int rows;
        bool several;
        int height;
    };
    const Case cases[] = {{1, false, 32}, {8, false, 256}, {9, false, 275},
                          {7, true, 224}, {8, true, 243},  {12, true, 243}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + (c.several ? " several" : " one"));
        const std::string a = device("H" + std::to_string(c.rows) + (c.several ? "s" : "o"));
        for (int i = 0; i < c.rows; ++i)
            addProfile(a, "P" + std::to_string(i));
        if (c.several)
            addProfile(device("Other" + std::to_string(c.rows)), "Other");
        openTab(a);
        EXPECT_EQ(rows()->rowCount(), c.rows);
        EXPECT_EQ(table()->height(), c.height);
        // The name column leaves room for the scroll bar exactly when the
        // rows need it.
        const bool scrolls = c.rows * 32 > c.height;
        EXPECT_EQ(table()->columnWidth(1), 220 - 80 - (scrolls ? table()->verticalScrollBar()->sizeHint().width() : 0));
        clearStore();
    }
}

// Pictures for review: the tab with a selected profile and a warning, and
// both menus.
TEST_F(ProfilesTest, GalleryOfTheTabAndItsMenus)
{
    const std::string a = device("A");
    KTXMultiDevicesModelManager::GetInstance()->SetDeviceName(a, "Alpha");
    const std::string gone = addProfile(a, "Gone Editor", "/nonexistent/editor");
    addProfile(a, "Streaming", "*");
    addProfile(a, "");
    const std::string b = device("B");
    KTXMultiDevicesModelManager::GetInstance()->SetDeviceName(b, "Beta");
    addProfile(b, "Other");
    openTab(a);
    selectProfiles({gone});
    EXPECT_FALSE(child<QLabel>("autoActivateWarningLabel")->isHidden());
    keepForReview(QStringLiteral("profiles_tab_warning"));

    auto grabMenu = [](const QString& name) {
        return [name](QWidget* popup) {
            QByteArray folder = qgetenv("TP_PREFERENCES_GALLERY");
            if (folder.isEmpty())
                folder = TP_PREFERENCES_GALLERY_DIR;
            popup->grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
            popup->close();
        };
    };
    {
        ModalAnswer answer(grabMenu(QStringLiteral("profiles_context_menu")));
        emit table()->customContextMenuRequested(table()->visualRect(cell(0, 1)).center());
        EXPECT_TRUE(answer.answered());
    }
    {
        ModalAnswer answer(grabMenu(QStringLiteral("profiles_option_menu")));
        child<QPushButton>("optionProfileButton")->showMenu();
        EXPECT_TRUE(answer.answered());
    }
}

} // namespace
