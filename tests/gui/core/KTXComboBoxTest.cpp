// The menu combo box: items and separators, silent changes by the program,
// signals only for a user's pick, and the lazily rebuilt menu.
#include "gui/KTXComboBox.h"
#include "gui/ScreenScaleTesting.h"
#include "support/ModalAnswer.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the tests need is an icon that is not null; the picture itself is not looked at.
QIcon someIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

// Records the change signals in the order they come.
struct SignalLog
{
    // The lambdas hold this and the connections have no receiver object, so they last as long as
    // the combo box. The log must stay where it is and still exist whenever the combo box emits.
    explicit SignalLog(KTXComboBox& combo)
    {
        // The signal has an int and a QString overload, so each connection has to name the one it
        // means. Both write to one list, which keeps their order relative to each other.
        QObject::connect(&combo, qOverload<int>(&KTXComboBox::currentIndexChanged),
                         [this](int index) { entries.push_back("index " + std::to_string(index)); });
        QObject::connect(&combo, qOverload<QString>(&KTXComboBox::currentIndexChanged),
                         [this](const QString& text) { entries.push_back("text " + text.toStdString()); });
    }
    std::vector<std::string> entries;
};

// The user's pick of the menu entry at a position.
void pick(KTXComboBox& combo, int position)
{
    // Opening comes first because it brings the entries up to date; before that the menu may be
    // empty. The position counts separators too. Triggering an action from code does not close the
    // menu, so it is hidden by hand.
    combo.showPopup();
    combo.popupMenu()->actions().at(position)->trigger();
    combo.popupMenu()->hide();
}

// Reads the entries as they stand and does not open the menu, so after a change that waits for the
// next opening it would still describe the old list. A separator reads as false.
std::vector<bool> checkedEntries(const KTXComboBox& combo)
{
    std::vector<bool> checked;
    for (QAction* entry : combo.popupMenu()->actions())
        checked.push_back(entry->isChecked());
    return checked;
}

TEST(KTXComboBox, NewComboBoxAndItsLook)
{
    for (const bool highDpi : {false, true}) {
        // Set before the combo box is made, because its style sheet is checked as the constructor
        // left it.
        ScreenScale_SetFactorForTesting(highDpi ? 2.0 : 1.0);
        KTXComboBox combo;
        EXPECT_EQ(combo.count(), 0);
        EXPECT_EQ(combo.currentIndex(), -1);
        EXPECT_EQ(combo.text(), QString());
        EXPECT_EQ(combo.currentText(), QString());
        EXPECT_FALSE(combo.currentData().isValid());
        EXPECT_EQ(combo.menu(), combo.popupMenu());
        // Qt passes a widget's style sheet on to its children. Without a parent the menu does not
        // get the button's rules, and it carries a sheet of its own, checked below.
        EXPECT_EQ(combo.popupMenu()->parent(), nullptr);
        // The backslash escapes the @ for the style sheet parser; the C++ literal doubles it.
        const QString triangle =
            highDpi ? ":/images/disclosure_triangle_90\\@2x.png" : ":/images/disclosure_triangle_90.png";
        EXPECT_EQ(combo.styleSheet(),
                  "QPushButton {height: 25px;color: rgb(218,218,218);border: 1px solid rgb(42,42,42);background: "
                  "rgb(0,0,0);border-radius: 3px;text-align: left;padding: 0px 24px 0px 8px; } "
                  "QPushButton::menu-indicator {width: 12px;image: url(\"" +
                      triangle +
                      "\");subcontrol-origin: padding;subcontrol-position: center right;left: -8px;}"
                      "QPushButton:pressed {}");
        // Checkable entries without icons.
        EXPECT_TRUE(combo.popupMenu()->styleSheet().endsWith("QMenu::item {height: 20px;padding: 0px 20px 0px 20px;}"));
    }
    ScreenScale_SetFactorForTesting(0);
}

TEST(KTXComboBox, MenuIsBuiltOnlyWhenItOpens)
{
    KTXComboBox combo;
    QStringList scenes;
    for (int i = 0; i < 200; ++i)
        scenes << QStringLiteral("Scene %1").arg(i);
    combo.addItems(scenes);
    combo.insertSeparator(1);
    combo.addItem(someIcon(), QStringLiteral("Camera"), 7);
    // 202 items are in the list by now, and not one menu entry has been made for them.
    EXPECT_TRUE(combo.popupMenu()->actions().isEmpty());

    combo.showPopup();
    const QList<QAction*> entries = combo.popupMenu()->actions();
    ASSERT_EQ(entries.size(), 202);
    // The separator went in at 1 and moved Scene 1 to Scene 199 down by one, so Camera stands at
    // 201, after 200 scenes and the separator.
    EXPECT_TRUE(entries[1]->isSeparator());
    EXPECT_EQ(entries[201]->text(), QStringLiteral("Camera"));
    EXPECT_TRUE(entries[201]->isCheckable());
    combo.popupMenu()->hide();

    // A change of many items marks it; pressing the button brings it up to
    // date before the menu pops up.
    combo.addItems({QStringLiteral("Desktop"), QStringLiteral("Game")});
    // Adding several items at once leaves the menu as it was made; the two new entries wait for
    // the next opening.
    EXPECT_EQ(combo.popupMenu()->actions().size(), 202);
    int entriesWhenShown = 0;
    // In place before the click, because the menu opens while the click is being handled. The
    // count is taken with the menu open, which shows that the rebuild came first: 202 + 2 = 204.
    ModalAnswer answer([&](QWidget* menu) {
        entriesWhenShown = combo.popupMenu()->actions().size();
        menu->close();
    });
    QTest::mouseClick(&combo, Qt::LeftButton);
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(entriesWhenShown, 204);
}

// In a menu made already, an item inserted or removed alone changes its own
// entry and no other: the entries of the other items stay the same objects,
// the current item stays the one checked, and a pick reports the item's
// place as it is now.
TEST(KTXComboBox, OneItemChangesItsOwnEntryInAMadeMenu)
{
    KTXComboBox combo;
    QStringList profiles;
    for (int i = 0; i < 1000; ++i)
        profiles << QStringLiteral("Profile %1").arg(i);
    combo.addItems(profiles);
    combo.setCurrentIndex(500);
    // Opening once makes the entries. Without this the changes below would meet an empty menu and
    // there would be no entries to keep.
    combo.showPopup();
    combo.popupMenu()->hide();
    const QList<QAction*> before = combo.popupMenu()->actions();
    ASSERT_EQ(before.size(), 1000);

    // The insertion moves the old entries from 10 on down by one, so the removal at 700 takes
    // Profile 699. Behind it the two changes cancel out and the old numbers hold again.
    combo.insertItem(10, QStringLiteral("New"), QStringLiteral("new"));
    combo.removeItem(700);
    combo.removeItem(5000); // outside: nothing
    const QList<QAction*> after = combo.popupMenu()->actions();
    ASSERT_EQ(after.size(), 1000);
    EXPECT_EQ(after[10]->text(), QStringLiteral("New"));
    // These compare pointers, so an entry made anew with the same text would fail. Old entries 10
    // to 698, 689 of them, now stand at 11 to 699; those from 700 on are back in their old places.
    EXPECT_EQ(after.mid(0, 10), before.mid(0, 10));
    EXPECT_EQ(after.mid(11, 689), before.mid(10, 689));
    EXPECT_EQ(after.mid(700), before.mid(700));
    EXPECT_EQ(combo.count(), 1000);
    EXPECT_EQ(combo.itemData(10).toString(), QStringLiteral("new"));

    // The entry checked moved with its item; a new current item takes the
    // tick from it.
    EXPECT_TRUE(after[501]->isChecked());
    // Profile 500 has moved to 501 and kept its tick. Making 501 current must leave the tick on
    // and not toggle it.
    combo.setCurrentIndex(501);
    EXPECT_TRUE(after[501]->isChecked());
    combo.setCurrentIndex(3);
    EXPECT_FALSE(after[501]->isChecked());
    EXPECT_TRUE(after[3]->isChecked());

    QSignalSpy picked(&combo, QOverload<int>::of(&KTXComboBox::currentIndexChanged));
    // The entry was made at 900, pushed to 901 by the insertion and brought back by the removal.
    // The reported number must follow such moves and not be one stored when the entry was made.
    after[900]->trigger();
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.at(0).at(0).toInt(), 900);
    EXPECT_EQ(combo.currentText(), QStringLiteral("Profile 900"));
}

// Entries belong to the menu and go with every rebuild.
TEST(KTXComboBox, RebuildsLeaveNoEntriesBehind)
{
    KTXComboBox combo;
    combo.addItems({"One", "Two", "Three"});
    combo.insertSeparator(1);
    combo.showPopup();
    combo.popupMenu()->hide();
    // Taken after the first opening, so that whatever the menu creates once is already in the
    // count. Each further build makes four entries; if they were left behind, 50 rounds would add
    // 200 children.
    const int children = combo.popupMenu()->children().size();
    for (int round = 0; round < 50; ++round) {
        combo.clear();
        combo.addItems({"One", "Two", "Three"});
        combo.insertSeparator(1);
        combo.showPopup();
        combo.popupMenu()->hide();
    }
    EXPECT_EQ(combo.popupMenu()->children().size(), children);
    EXPECT_EQ(combo.popupMenu()->actions().size(), 4);
}

TEST(KTXComboBox, SignalsOnlyForAUsersPick)
{
    KTXComboBox combo;
    // Connected before the first item is added, so a signal sent while the list is being filled
    // would be caught as well.
    SignalLog log(combo);
    combo.addItem(QStringLiteral("Zero"), 0);
    combo.insertSeparator(1);
    combo.addItem(QStringLiteral("Two"), 2);
    combo.addItem(QStringLiteral("Three"), 3);

    combo.setCurrentIndex(3);
    // Moves from item 3 back to 0 by its text, so the silence is checked for both setters.
    combo.setCurrentText(QStringLiteral("Zero"));
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(combo.currentIndex(), 0);

    pick(combo, 2);
    // The number comes before the text. It is the position in the list with the separator counted,
    // so Two is 2 although it is the second entry that can be picked.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"index 2", "text Two"}));
    EXPECT_EQ(combo.currentIndex(), 2);
    EXPECT_EQ(combo.text(), QStringLiteral("Two"));
    EXPECT_EQ(combo.currentData(), QVariant(2));
    EXPECT_EQ(checkedEntries(combo), (std::vector<bool>{false, false, true, false}));

    // The current entry again: both signals again.
    pick(combo, 2);
    // QComboBox reports its current index only when it changes; here a pick of the entry already
    // current is reported again.
    EXPECT_EQ(log.entries.size(), 4u);
    EXPECT_EQ(log.entries[3], "text Two");

    // Programmatic changes move the check mark silently.
    combo.setCurrentIndex(3);
    // The menu has not been opened again since the pick: changing the current item updates the
    // entries already made.
    EXPECT_EQ(checkedEntries(combo), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(log.entries.size(), 4u);
}

TEST(KTXComboBox, IndexAndTextBounds)
{
    KTXComboBox combo;
    combo.addItem(QStringLiteral("Zero"), QStringLiteral("z"));
    combo.insertSeparator(1);
    combo.addItem(QStringLiteral("Two"), QStringLiteral("t"));
    combo.setCurrentIndex(0);

    // An index outside 0 to 2 is ignored and leaves item 0 current; it is not clamped to the
    // nearest item. A separator is accepted as current and gives an empty text.
    const struct
    {
        const char* what;
        int index;
        int expectedIndex;
        const char* text;
    } cases[] = {
        {"before the first", -1, 0, "Zero"}, {"the count", 3, 0, "Zero"}, {"far beyond", 1000, 0, "Zero"},
        {"a separator", 1, 1, ""},           {"the last", 2, 2, "Two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from item 0, so a refused index can be told from one that was taken.
        combo.setCurrentIndex(0);
        combo.setCurrentIndex(c.index);
        EXPECT_EQ(combo.currentIndex(), c.expectedIndex);
        EXPECT_EQ(combo.text(), QString::fromLatin1(c.text));
        EXPECT_EQ(combo.currentText(), QString::fromLatin1(c.text));
    }

    combo.setCurrentIndex(2);
    // The separator's text is empty too, so a plain search by text would stop at 1. The search has
    // to pass over separators and leave 2 current.
    combo.setCurrentText(QString()); // only the separator has it
    EXPECT_EQ(combo.currentIndex(), 2);
    combo.setCurrentText(QStringLiteral("zero")); // exact letter case
    EXPECT_EQ(combo.currentIndex(), 2);
    combo.setCurrentText(QStringLiteral("Zero"));
    EXPECT_EQ(combo.currentIndex(), 0);

    // Outside the list an invalid QVariant comes back, the same answer as for an item without
    // data, so the result alone does not tell the two apart.
    EXPECT_FALSE(combo.itemData(-1).isValid());
    EXPECT_FALSE(combo.itemData(3).isValid());
    EXPECT_EQ(combo.itemData(2), QVariant(QStringLiteral("t")));
}

TEST(KTXComboBox, FindData)
{
    // The first match wins. With the separator the list is Five, separator, Plain, Plainer, and
    // the separator at 1 is the first without data. With Six in its place, which has data, that is
    // Plain at 2. 5.0 finds the item holding 5 because QVariant compares numbers by value.
    const struct
    {
        const char* what;
        bool separatorFirst;
        QVariant wanted;
        int expected;
    } cases[] = {
        {"an invalid value finds the separator", true, QVariant(), 1},
        {"an invalid value finds an addItems item", false, QVariant(), 2},
        {"a value", true, QVariant(5), 0},
        {"an equal value of another type", true, QVariant(5.0), 0},
        {"a missing value", true, QVariant(6), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KTXComboBox combo;
        combo.addItem(QStringLiteral("Five"), 5);
        if (c.separatorFirst)
            combo.insertSeparator(1);
        else
            combo.addItem(QStringLiteral("Six"), QStringLiteral("six"));
        combo.addItems({"Plain", "Plainer"});
        EXPECT_EQ(combo.findData(c.wanted), c.expected);
    }
}

TEST(KTXComboBox, InsertingKeepsTheCurrentNumber)
{
    KTXComboBox combo;
    combo.addItems({"A", "B", "C"});
    combo.setCurrentIndex(1);
    // The list is now Before, A, B, C. The current number stays 1 and so means A, while the button
    // goes on showing B until a current item is set again.
    combo.insertItem(0, QStringLiteral("Before"), 1);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(combo.currentText(), QStringLiteral("A")); // another item now
    EXPECT_EQ(combo.text(), QStringLiteral("B"));        // the button is not told

    // Gives Before, A, X, Y, B, C: the new items keep their order from position 2 on.
    combo.insertItems(2, {"X", "Y"});
    EXPECT_EQ(combo.count(), 6);
    combo.setCurrentIndex(2);
    EXPECT_EQ(combo.currentText(), QStringLiteral("X"));
    combo.setCurrentIndex(3);
    EXPECT_EQ(combo.currentText(), QStringLiteral("Y"));
    // Empty lists are accepted and change nothing, even at a valid position.
    combo.insertItems(0, {});
    combo.addItems({});
    EXPECT_EQ(combo.count(), 6);

    // Outside 0 to count: clamped, logged.
    LogCapture log;
    // First goes to 0 and Last to 7, the end of the seven items there. The separator then goes in
    // at 0 and pushes them to 1 and 8, and End lands at 9. That makes 6 + 4 = 10 items.
    combo.insertItem(-5, QStringLiteral("First"));
    combo.insertItem(100, QStringLiteral("Last"));
    combo.insertSeparator(-1);
    combo.insertItems(99, {"End"});
    ASSERT_EQ(combo.count(), 10);
    EXPECT_TRUE(combo.itemData(0).isNull()); // the separator
    combo.setCurrentIndex(1);
    EXPECT_EQ(combo.currentText(), QStringLiteral("First"));
    combo.setCurrentIndex(8);
    EXPECT_EQ(combo.currentText(), QStringLiteral("Last"));
    combo.setCurrentIndex(9);
    EXPECT_EQ(combo.currentText(), QStringLiteral("End"));
    // One line for each of the four clamped calls.
    EXPECT_EQ(log.lines().size(), 4u);
}

TEST(KTXComboBox, ClearKeepsTheButtonAndResetsTheIconLook)
{
    KTXComboBox combo;
    // The left padding, the last number, is 24 pixels with icons and 20 without. The first item
    // with an icon switches the whole menu to the wider one.
    const QString withIcons = QStringLiteral("QMenu::item {height: 20px;padding: 0px 20px 0px 24px;}");
    combo.addItem(QStringLiteral("Plain"));
    EXPECT_FALSE(combo.popupMenu()->styleSheet().endsWith(withIcons));
    combo.addItem(someIcon(), QStringLiteral("Camera"), 1);
    EXPECT_TRUE(combo.popupMenu()->styleSheet().endsWith(withIcons));
    combo.setCurrentIndex(1);
    EXPECT_FALSE(combo.icon().isNull());

    combo.clear();
    EXPECT_EQ(combo.count(), 0);
    EXPECT_FALSE(combo.popupMenu()->styleSheet().endsWith(withIcons));
    // Clearing leaves text, icon and the current number 1 on the button, although no item 1
    // exists; currentText looks in the list and so is empty. Once two items are added, number 1
    // has an item again and currentText gives New one.
    EXPECT_EQ(combo.text(), QStringLiteral("Camera"));
    EXPECT_FALSE(combo.icon().isNull());
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(combo.currentText(), QString());
    combo.addItems({"New zero", "New one"});
    EXPECT_EQ(combo.currentText(), QStringLiteral("New one"));

    // The overload without data must switch the look as well.
    combo.insertItem(0, someIcon(), QStringLiteral("Inserted"));
    EXPECT_TRUE(combo.popupMenu()->styleSheet().endsWith(withIcons));
}

// A list put in place whole: the old items go as with clear (the button and
// the current number stay), the menu is made from the new items when it
// opens next, and the icon look follows them.
TEST(KTXComboBox, SetItemsPutsAWholeListInPlace)
{
    KTXComboBox combo;
    const QString withIcons = QStringLiteral("QMenu::item {height: 20px;padding: 0px 20px 0px 24px;}");
    combo.addItems({"Old zero", "Old one", "Old two", "Old three"});
    combo.setCurrentIndex(1);
    // The menu is made from the old items first, so that setItems has stale entries to replace.
    combo.showPopup();
    combo.popupMenu()->hide();

    QList<KTXComboBox::Item> items;
    items.append({QIcon(), QStringLiteral("New zero"), 10});
    // The last member marks a separator; where it is left out, the item is an ordinary one.
    items.append({QIcon(), QString(), QVariant(), true});
    items.append({someIcon(), QStringLiteral("New two"), 12});
    combo.setItems(items);
    EXPECT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.text(), QStringLiteral("Old one"));
    // Number 1 now falls on the new separator, yet the button still shows Old one. Callers have to
    // set the current item themselves after replacing the list.
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(combo.findData(12), 2);
    EXPECT_TRUE(combo.popupMenu()->styleSheet().endsWith(withIcons));
    // Set while the new menu is not yet made, so the tick has to be put on the right entry during
    // the rebuild.
    combo.setCurrentIndex(2);
    combo.showPopup();
    const QList<QAction*> entries = combo.popupMenu()->actions();
    combo.popupMenu()->hide();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("New zero"));
    EXPECT_TRUE(entries[1]->isSeparator());
    EXPECT_EQ(entries[2]->text(), QStringLiteral("New two"));
    EXPECT_EQ(checkedEntries(combo), (std::vector<bool>{false, false, true}));

    // The replaced list had an icon and this one has none, so the look must be worked out again
    // from the new items.
    combo.setItems({{QIcon(), QStringLiteral("Plain"), QVariant()}});
    EXPECT_EQ(combo.count(), 1);
    EXPECT_FALSE(combo.popupMenu()->styleSheet().endsWith(withIcons));
}

TEST(KTXComboBox, ShowPopupFocusAndMenuWidth)
{
    QWidget window;
    auto* field = new QLineEdit(&window);
    field->setGeometry(10, 50, 100, 25);
    auto* combo = new KTXComboBox(&window);
    combo->setGeometry(10, 10, 300, 25);
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget reports focus only while its window is the active one, so the focus checks have to
    // wait for the activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The field takes the focus first, so that a combo box with focus later can have got it only
    // from showPopup.
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());

    combo->showPopup(); // empty: no menu, no focus
    EXPECT_FALSE(combo->hasFocus());
    EXPECT_FALSE(combo->popupMenu()->isVisible());

    combo->addItems({"A", "B"});
    combo->showPopup();
    EXPECT_TRUE(combo->hasFocus());
    ASSERT_TRUE(combo->popupMenu()->isVisible());
    // The entries A and B need far less than 300 pixels; the menu takes the button's width as its
    // least.
    EXPECT_GE(combo->popupMenu()->width(), 300);
    combo->popupMenu()->hide();
}

// A list longer than the screen scrolls in one column, as a drop-down list
// does, instead of spreading over columns across the screen.
TEST(KTXComboBox, ALongListScrollsInOneColumn)
{
    QWidget window;
    auto* combo = new KTXComboBox(&window);
    combo->setGeometry(10, 10, 145, 25);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int n = 0; n < 300; ++n)
        combo->addItem(QStringLiteral("Profile %1").arg(n), n);
    // An item far down the list is current, so the menu opens with something to scroll to.
    combo->setCurrentIndex(250);
    combo->showPopup();
    QMenu* menu = combo->popupMenu();
    ASSERT_TRUE(menu->isVisible());
    const QList<QAction*> entries = menu->actions();
    ASSERT_EQ(entries.size(), 300);
    // At 20 pixels an entry, 300 entries need 6000 pixels. Had the menu broken them into columns,
    // the last entry would stand further right than the first.
    EXPECT_EQ(menu->actionGeometry(entries.back()).x(), menu->actionGeometry(entries.front()).x());
    EXPECT_LE(menu->height(), menu->screen()->availableGeometry().height());
    menu->hide();
}

} // namespace

// A long current text is elided to the room between the left border and the
// menu arrow (which stands 8 pixels in from the right border, 12 wide); a
// short one shows whole. The item keeps its whole text, and a wider button
// shows more of it.
TEST(KTXComboBox, ALongTextIsElidedClearOfTheBorderAndTheArrow)
{
    QWidget window;
    auto* combo = new KTXComboBox(&window);
    combo->setFixedSize(145, 25);
    const QString longName = QStringLiteral("Default Profile for the evening stream with guests");
    combo->addItem(longName);
    combo->addItem(QStringLiteral("Short"));
    // Qt holds back the resize events of a hidden widget, and the text is fitted to the button's
    // size, so the window is shown before the text is checked.
    window.show();
    combo->setCurrentIndex(0);
    EXPECT_EQ(combo->currentText(), longName);
    EXPECT_TRUE(combo->text().endsWith(QChar(0x2026))) << combo->text().toStdString();
    QStyleOptionButton option;
    option.initFrom(combo);
    const QRect contents = combo->style()->subElementRect(QStyle::SE_PushButtonContents, &option, combo);
    EXPECT_GE(contents.left(), 8);
    // At 145 pixels wide this is 145 - 1 - 8 - 12 = 124, where the 1 is the right border. The text
    // may reach 124 but not go beyond it.
    const int arrowLeft = combo->width() - 1 - 8 - 12;
    EXPECT_LE(contents.left() + combo->fontMetrics().horizontalAdvance(combo->text()), arrowLeft);
    const QString atNarrow = combo->text();
    // Twice the width of the whole name leaves ample room for padding and arrow. The change of
    // size alone must bring the full text back, without a new current item.
    combo->setFixedSize(2 * combo->fontMetrics().horizontalAdvance(longName), 25);
    EXPECT_EQ(combo->text(), longName);
    combo->setFixedSize(145, 25);
    // Equal only if the text is cut anew from the item's whole name at every size, not from what
    // the button last showed.
    EXPECT_EQ(combo->text(), atNarrow);
    combo->setCurrentIndex(1);
    EXPECT_EQ(combo->text(), QStringLiteral("Short"));
}
