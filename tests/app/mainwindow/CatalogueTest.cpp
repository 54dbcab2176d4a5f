// The window's action catalogue list: which actions it offers under which
// category, sorted by the categories' shown names (also translated), and the
// list view's set-up.
#include "MainWindowFixture.h"
#include "editor/ActionListModel.h"
#include "editor/ListViewDelegate.h"
#include "support/TestSupport.h"

#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTranslator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// One list row copied out of the model as plain values. rowsOf() fills these in list order, and
// categoriesOf() and actionsByCategory() then derive what the tests compare, so the expectations
// need no model indexes.
struct Row
{
    bool category;
    QString name; // a category's name
    std::string uuid;
    // Copied for a category row too, but the tests judge it only on action rows.
    bool flag;
};

// Walks the top-level rows of column 0 and reads each through the model's own roles. The result is
// a snapshot: rows appended to the model later do not show in it. A role without data comes out as
// false or an empty string, not as an error.
std::vector<Row> rowsOf(const QAbstractItemModel* model)
{
    std::vector<Row> rows;
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i, 0);
        rows.push_back({index.data(ActionListModel::IsCategoryRole).toBool(),
                        index.data(ActionListModel::NameRole).toString(),
                        index.data(ActionListModel::UuidRole).toString().toStdString(),
                        index.data(ActionListModel::FlagRole).toBool()});
    }
    return rows;
}

// Keeps list order and repeats, so comparing the result checks the sorting and also shows a
// category that was added twice.
QStringList categoriesOf(const std::vector<Row>& rows)
{
    QStringList names;
    for (const Row& row : rows)
        if (row.category)
            names << row.name;
    return names;
}

// The actions under each category, in list order.
std::map<QString, std::vector<std::string>> actionsByCategory(const std::vector<Row>& rows)
{
    std::map<QString, std::vector<std::string>> actions;
    // The list is flat: an action belongs to the nearest category row above it. The rows System,
    // system.website, system.hotkey, Twitch give "System" two actions, while "Twitch" gets no
    // entry until an action follows it. Actions ahead of the first category would land under the
    // empty name.
    QString current;
    for (const Row& row : rows) {
        if (row.category)
            current = row.name;
        else
            actions[current].push_back(row.uuid);
    }
    return actions;
}

std::string action(const char* name)
{
    return std::string("com.korvain.tessalypad.") + name;
}

} // namespace

TEST_F(MainWindowTest, CatalogueOffersTheTableWithItsFlags)
{
    build();
    auto* list = child<QListView>("listView");
    const std::vector<Row> rows = rowsOf(list->model());
    // 13 category rows and 61 action rows, 74 in all. A wrong total ends the test here, before the
    // lookups by category below.
    ASSERT_EQ(rows.size(), 13u + 61u);
    EXPECT_EQ(categoriesOf(rows),
              QStringList({"Mixer", "OBS Studio", "Rekordo Vue", "Soundboard", "Streamlabs", "Streamlabs OBS", "System",
                           "Tessaly Pad", "TipeeeStream", "Twitch", "Twitter", "XSplit", "YouTube"}));
    // at() throws for a category that has no actions, which fails the test instead of comparing
    // against an empty list. The vectors also pin the order of the actions within their category.
    const auto actions = actionsByCategory(rows);
    EXPECT_EQ(actions.at("Tessaly Pad"),
              std::vector<std::string>(
                  {action("profile.openchild"), action("profile.rotate"), action("system.keybrightness")}));
    EXPECT_EQ(actions.at("System"), std::vector<std::string>({action("system.website"), action("system.hotkeyswitch"),
                                                              action("system.hotkey"), action("system.open"),
                                                              action("system.text"), action("system.multimedia")}));
    EXPECT_EQ(actions.at("Soundboard"),
              std::vector<std::string>({action("soundboard.playaudio"), action("soundboard.stopaudioplay")}));

    // Every action once; the flag is false for exactly these nine.
    std::set<std::string> seen;
    std::set<std::string> unflagged;
    for (const Row& row : rows) {
        if (row.category)
            continue;
        // insert() reports false in second when the uuid is already there, so an action offered
        // twice, even under two categories, fails with its name.
        EXPECT_TRUE(seen.insert(row.uuid).second) << row.uuid;
        if (!row.flag)
            unflagged.insert(row.uuid);
    }
    EXPECT_EQ(unflagged,
              std::set<std::string>({action("obs.source"), action("streamlabsobs.source"), action("twitter.tweet"),
                                     action("twitter.name"), action("livechat.viewers"), action("mixer.viewers"),
                                     action("streamlabs.changeprofile"), action("twitch.emotechat"),
                                     action("system.multimedia")}));
    for (const char* absent : {"multiactions.routine", "multiactions.delay", "profile.backtoparent"})
        EXPECT_EQ(seen.count(action(absent)), 0u) << absent;

    // The list view: drags out only, no focus, the Fusion scroll bar with its
    // sheet, the catalogue's delegate.
    EXPECT_TRUE(list->dragEnabled());
    EXPECT_FALSE(list->acceptDrops());
    EXPECT_TRUE(list->showDropIndicator());
    EXPECT_EQ(list->focusPolicy(), Qt::NoFocus);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_NE(bar, nullptr);
    // The Fusion style under the sheet's style; the window owns it.
    auto* fusion = window->findChild<QStyle*>();
    ASSERT_NE(fusion, nullptr);
    // The class is private to Qt, so it is recognised by its meta-object name, not by a cast.
    EXPECT_STREQ(fusion->metaObject()->className(), "QFusionStyle");
    EXPECT_TRUE(bar->styleSheet().startsWith("QScrollBar:vertical {    background: transparent;    width:10px;"));
    EXPECT_TRUE(bar->styleSheet().endsWith("max-height: 30px;}"));
    EXPECT_NE(dynamic_cast<ListViewDelegate*>(list->itemDelegate()), nullptr);
}

TEST_F(MainWindowTest, UnknownCategoryNameAddsNothing)
{
    build();
    QAbstractItemModel* model = child<QListView>("listView")->model();
    const int before = model->rowCount();
    LogCapture log;
    // The match is exact: a different case ("system"), an empty name and a trailing space ("OBS
    // Studio ") all count as unknown.
    for (const char* name : {"Nonsense", "system", "", "OBS Studio "})
        window->addActionListForCategory(name);
    EXPECT_EQ(model->rowCount(), before);
    EXPECT_TRUE(log.contains("Unknown category name Nonsense"));
    EXPECT_TRUE(log.contains("Unknown category name system"));
    // A known name appends its category once more (the set-up never does).
    window->addActionListForCategory("Twitter");
    // One category row and its two actions: 74 rows become 77.
    EXPECT_EQ(model->rowCount(), before + 3);
}

// A catalogue that calls "System" "Allgemein": the category sorts first and
// keeps its actions; "Soundboard" stays as it is.
TEST_F(MainWindowTest, TranslatedCategoryNameSortsAndMatches)
{
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("de_DE.ts"));
    writeFile(source.toStdString(), R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS><TS version="2.1" language="de_DE">
<context><name>MainWindow</name>
<message><source>System</source><translation>Allgemein</translation></message>
</context></TS>
)");
    const QString catalogue = folder.filePath(QStringLiteral("de_DE.qm"));
    // execute() blocks until lrelease has ended, so the catalogue is complete before load() reads
    // it. A tool that cannot be started gives a negative result and stops the test here.
    ASSERT_EQ(QProcess::execute(QStringLiteral("lrelease"), {QStringLiteral("-silent"), source, "-qm", catalogue}), 0)
        << "lrelease (qttools5-dev-tools) is needed";
    QTranslator translator;
    ASSERT_TRUE(translator.load(catalogue));
    // Must come before build(), because the window takes the categories' shown names while it is
    // set up.
    QCoreApplication::installTranslator(&translator);
    build();
    // From here on a fresh translation would give "System" again, so the "Allgemein" that
    // categoryNameForAction() returns below has to be the name kept from the build.
    QCoreApplication::removeTranslator(&translator);

    const std::vector<Row> rows = rowsOf(child<QListView>("listView")->model());
    EXPECT_EQ(rows.size(), 13u + 61u);
    EXPECT_EQ(categoriesOf(rows),
              QStringList({"Allgemein", "Mixer", "OBS Studio", "Rekordo Vue", "Soundboard", "Streamlabs",
                           "Streamlabs OBS", "Tessaly Pad", "TipeeeStream", "Twitch", "Twitter", "XSplit", "YouTube"}));
    // The same six actions that the untranslated list has under "System": the new name moves the
    // category to the front without losing any of them.
    EXPECT_EQ(actionsByCategory(rows).at("Allgemein").size(), 6u);
    EXPECT_EQ(window->categoryNameForAction(action("system.hotkey")), QStringLiteral("Allgemein"));
    EXPECT_EQ(window->categoryNameForAction(action("soundboard.playaudio")), QStringLiteral("Soundboard"));
}
