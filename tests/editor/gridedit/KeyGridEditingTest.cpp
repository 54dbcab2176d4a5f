// The key grid's editing rules on their own, without the view: a screen
// that records what it is told and answers the questions as the test says,
// on the real grid model of a simulated keypad. Checked: what each key kind
// offers, the order in which the screen hears of a change, the questions
// (asked only where due, and their answer dropped when the page changed
// meanwhile), the clipboard and the key drops.
#include "GridEditSupport.h"

#include "editor/KeyGridEditing.h"

#include <functional>
#include <string>
#include <vector>

using namespace gridedit;

namespace {

// Records every call as a line ("ask delete", "close form", "redraw 3",
// "select 3", "form a1" with the key's title, "form none" for a close).
class RecordingScreen : public KeyGridEditing::Screen
{
public:
    bool askDelete() override { return ask("ask delete"); }
    bool askReplace() override { return ask("ask replace"); }
    void closeForm() override { calls.push_back("close form"); }
    void redrawKey(int keyIndex) override { calls.push_back("redraw " + std::to_string(keyIndex)); }
    void selectKey(int keyIndex) override
    {
        selected = keyIndex;
        calls.push_back("select " + std::to_string(keyIndex));
    }
    void openForm(KTXAction* action) override { calls.push_back(action ? "form" : "form none"); }
    int selectedKey() const override { return selected; }

    bool answer = true;
    // Runs while a question is open, as the user's other doings would.
    std::function<void()> whileAsked;
    std::vector<std::string> calls;
    int selected = -1;

private:
    bool ask(const char* what)
    {
        calls.push_back(what);
        if (whileAsked)
            whileAsked();
        return answer;
    }
};

using Calls = std::vector<std::string>;

// Whether a line holding the text was logged under the key grid view's
// function: the rules' lines read as the view's always did.
bool loggedUnder(const LogCapture& log, const char* function, const char* text)
{
    for (const LogCapture::Line& line : log.LinesOf(std::string("KeyItemGridView::") + function))
        if (line.message.find(text) != std::string::npos)
            return true;
    return false;
}

class KeyGridEditingTest : public GridEditTest
{
protected:
    void SetUp() override
    {
        GridEditTest::SetUp();
        openKeypad();
        editing = std::make_unique<KeyGridEditing>(&screen, [this] { return manager->GetDisplayedModel(); });
    }

    void TearDown() override
    {
        editing.reset();
        GridEditTest::TearDown();
    }

    RecordingScreen screen;
    std::unique_ptr<KeyGridEditing> editing;
};

} // namespace

TEST(KeyGridEditingCatalogue, OnlyTheProgramsOwnIdentifierAsTextIsRead)
{
    QByteArray truncated = variantBytes(QVariant(QStringLiteral("com.korvain.tessalypad.test.probe")));
    truncated.chop(4);
    struct Case
    {
        const char* what;
        QByteArray bytes;
        const char* identifier; // null: refused
    };
    const Case cases[] = {
        {"own identifier", variantBytes(QVariant(QStringLiteral("com.korvain.tessalypad.test.probe"))),
         "com.korvain.tessalypad.test.probe"},
        {"another program's identifier", variantBytes(QVariant(QStringLiteral("org.example.widget"))), nullptr},
        {"empty text", variantBytes(QVariant(QString())), nullptr},
        {"a number", variantBytes(QVariant(7)), nullptr},
        {"a list holding the identifier",
         variantBytes(QVariant(QVariantList{QStringLiteral("com.korvain.tessalypad.test.probe")})), nullptr},
        {"cut short", truncated, nullptr},
        {"nothing", QByteArray(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string identifier = "untouched";
        EXPECT_EQ(KeyGridEditing::readCatalogueIdentifier(c.bytes, &identifier), c.identifier != nullptr);
        EXPECT_EQ(identifier, c.identifier ? c.identifier : "untouched");
    }
}

TEST_F(KeyGridEditingTest, WhatEachKeyKindOffers)
{
    using Entries = KeyGridEditing::MenuEntries;
    struct Case
    {
        const char* what;
        const char* page;
        int key;
        bool clipboard;
        bool drag;
        bool opensPage;
        Entries entries; // shown, copy, paste, remove, createFolder, moveToFolder
    };
    const Case cases[] = {
        {"ordinary", "A", 1, false, true, false, {true, true, false, true, false, true}},
        {"empty", "A", 3, false, false, false, {true, false, false, false, true, false}},
        // The clipboard, once filled, stays for the cases below.
        {"ordinary, clipboard", "A", 1, true, true, false, {true, true, true, true, false, true}},
        {"folder, clipboard", "A", 2, true, true, true, {true, true, false, true, false, false}},
        {"empty, clipboard", "A", 3, true, false, false, {true, false, true, false, true, false}},
        {"back key, clipboard", "S", 0, true, false, true, {}},
        {"no key", "A", -1, true, false, false, {}},
        {"past the grid", "A", 15, true, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(show("A"));
        if (c.clipboard && !editing->hasClipboard())
            editing->copyKey(1);
        ASSERT_TRUE(show(c.page));
        EXPECT_EQ(editing->canDrag(c.key), c.drag);
        EXPECT_EQ(editing->opensPage(c.key), c.opensPage);
        const Entries entries = editing->menuEntries(c.key);
        EXPECT_EQ(entries.shown, c.entries.shown);
        EXPECT_EQ(entries.copy, c.entries.copy);
        EXPECT_EQ(entries.paste, c.entries.paste);
        EXPECT_EQ(entries.remove, c.entries.remove);
        EXPECT_EQ(entries.createFolder, c.entries.createFolder);
        EXPECT_EQ(entries.moveToFolder, c.entries.moveToFolder);
    }
    // Without a displayed model nothing is offered.
    KeyGridEditing noModel(&screen, [] { return nullptr; });
    EXPECT_FALSE(noModel.menuEntries(1).shown);
    EXPECT_FALSE(noModel.canDrag(1));
}

TEST_F(KeyGridEditingTest, DeleteAsksAndGoesOnOnlyForTheKeyItAskedAbout)
{
    struct Case
    {
        const char* what;
        int key;
        bool answer;
        std::function<void()> whileAsked;
        Calls calls;
        bool deleted;
    };
    const Case cases[] = {
        {"declined", 1, false, {}, {"ask delete"}, false},
        {"another page shown meanwhile",
         1,
         true,
         [this] { model->SetDisplayedProfile("B", false); },
         {"ask delete"},
         false},
        {"page rebuilt meanwhile", 1, true, [this] { editing->pageRebuilt(); }, {"ask delete"}, false},
        {"empty key: no question", 3, true, {}, {}, false},
        {"no key", -1, true, {}, {}, false},
        {"accepted", 1, true, {}, {"ask delete", "close form", "redraw 1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(show("A", true));
        const auto disk = snapshot(store->folderOf("A"));
        screen.calls.clear();
        screen.answer = c.answer;
        screen.whileAsked = c.whileAsked;
        LogCapture log;
        editing->deleteKey(c.key);
        screen.whileAsked = nullptr;
        EXPECT_EQ(screen.calls, c.calls);
        if (c.deleted) {
            EXPECT_TRUE(record("A", c.key).is_null());
        } else {
            EXPECT_EQ(snapshot(store->folderOf("A")), disk);
        }
        if (c.whileAsked) {
            EXPECT_TRUE(loggedUnder(log, "stillAsked", "changed while the delete question was open"));
        }
    }

    // The back key is never deleted, nor asked about.
    ASSERT_TRUE(show("S"));
    screen.calls.clear();
    editing->deleteKey(0);
    EXPECT_TRUE(screen.calls.empty());
    EXPECT_FALSE(record("S", 0).is_null());

    // A folder takes its pages, the nested one included, off the disk.
    ASSERT_TRUE(show("A"));
    const std::string pageS = pageFolder("S");
    editing->deleteKey(2);
    EXPECT_TRUE(record("A", 2).is_null());
    EXPECT_EQ(KTXProfileManager::GetInstance()->FindProfile("S"), nullptr);
    EXPECT_EQ(KTXProfileManager::GetInstance()->FindProfile("T"), nullptr);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(pageS)));
}

TEST_F(KeyGridEditingTest, CatalogueDropAsksOnlyBeforeReplacingAnOrdinaryKey)
{
    struct Case
    {
        const char* what;
        int key;
        bool dontAsk;
        bool answer;
        Calls calls;
        bool replaced;
    };
    const Case cases[] = {
        {"empty key", 3, false, true, {"close form", "redraw 3", "select 3", "form"}, true},
        {"occupied, declined", 1, false, false, {"ask replace"}, false},
        {"occupied, accepted", 1, false, true, {"ask replace", "close form", "redraw 1", "select 1", "form"}, true},
        {"occupied, not to be asked", 7, true, false, {"close form", "redraw 7", "select 7", "form"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(show("A", true));
        Settings::SetDontAskBeforeReplacingKeys(c.dontAsk);
        screen.calls.clear();
        screen.answer = c.answer;
        const std::string before = titleOf(record("A", c.key));
        editing->dropCatalogueItem(kProbe, c.key);
        EXPECT_EQ(screen.calls, c.calls);
        EXPECT_EQ(titleOf(record("A", c.key)) != before, c.replaced);
        ASSERT_TRUE(record("A", c.key).is_object());
        EXPECT_EQ(record("A", c.key).value("UUID", ""), kProbe);
    }
    Settings::SetDontAskBeforeReplacingKeys(false);

    // Onto a folder: no question, the folder's page opens and the new key
    // takes its first free key (the back key, a probe and a folder are on
    // the first three).
    ASSERT_TRUE(show("A", true));
    screen.calls.clear();
    editing->dropCatalogueItem(kProbe, 2);
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "S");
    EXPECT_EQ(screen.calls, (Calls{"close form", "redraw 3", "select 3", "form"}));
    EXPECT_EQ(record("S", 3).value("UUID", ""), kProbe);

    // Onto a full folder, the back key or past the grid: nothing.
    ASSERT_TRUE(show("A", true));
    const auto disk = snapshot(store->folderOf("A"));
    LogCapture log;
    editing->dropCatalogueItem(kProbe, 4);
    EXPECT_TRUE(loggedUnder(log, "controller_dropKeyItemFromActionList", "is full"));
    editing->dropCatalogueItem(kProbe, 15);
    EXPECT_TRUE(loggedUnder(log, "controller_dropKeyItemFromActionList", "No key 15 to drop"));
    editing->dropCatalogueItem("com.korvain.tessalypad.nope", 3);
    EXPECT_TRUE(loggedUnder(log, "controller_dropKeyItemFromActionList", "has no action com.korvain.tessalypad.nope"));
    ASSERT_TRUE(show("S"));
    editing->dropCatalogueItem(kProbe, 0);
    EXPECT_TRUE(loggedUnder(log, "controller_dropKeyItemFromActionList", "not allowed to replace the back"));
    EXPECT_EQ(record("S", 0).value("UUID", ""), kBackToParentActionUUID);
    EXPECT_EQ(snapshot(store->folderOf("A")), disk);
}

TEST_F(KeyGridEditingTest, ClipboardKeepsItsKeyAndPicturesThroughPastes)
{
    editing->copyKey(0);
    ASSERT_TRUE(editing->hasClipboard());
    ASSERT_EQ(editing->clipboardImagePaths().size(), 1u);
    // The source's picture may go before the paste: the clipboard has its
    // own copy.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(pageFolder("A") + "/0,0/CustomImages/state0.png")));
    for (int target : {3, 8}) {
        SCOPED_TRACE(target);
        screen.calls.clear();
        editing->pasteKey(target);
        EXPECT_EQ(screen.calls, (Calls{"close form", "redraw " + std::to_string(target),
                                       "select " + std::to_string(target), "form"}));
        EXPECT_EQ(titleOf(record("A", target)), "a0");
        EXPECT_TRUE(near(customPicture("A", target), kRed));
    }
    // Pasting over a key with a picture of its own replaces that picture.
    editing->pasteKey(7);
    EXPECT_TRUE(near(customPicture("A", 7), kRed));

    // Never onto a folder or the back key, nor from an empty key or the
    // back key into the clipboard.
    const auto disk = snapshot(store->folderOf("A"));
    screen.calls.clear();
    editing->pasteKey(2);
    editing->copyKey(6);
    ASSERT_TRUE(show("S"));
    editing->pasteKey(0);
    editing->copyKey(0);
    EXPECT_TRUE(screen.calls.empty());
    EXPECT_EQ(snapshot(store->folderOf("A")), disk);
    ASSERT_TRUE(show("A"));
    editing->pasteKey(6);
    EXPECT_EQ(titleOf(record("A", 6)), "a0");

    // A copied folder whose page is gone pastes nothing.
    editing->copyKey(4);
    editing->deleteKey(4);
    ASSERT_EQ(KTXProfileManager::GetInstance()->FindProfile("Full"), nullptr);
    LogCapture log;
    screen.calls.clear();
    editing->pasteKey(9);
    EXPECT_TRUE(screen.calls.empty());
    EXPECT_TRUE(record("A", 9).is_null());
    EXPECT_TRUE(loggedUnder(log, "pasteKey", "no longer exists"));
}

TEST_F(KeyGridEditingTest, KeyDropsMoveSwapOrRefuse)
{
    // Onto an empty key: moved, both keys redrawn, the target selected.
    editing->dropKey("A", nullptr, 1, 3);
    EXPECT_EQ(screen.calls, (Calls{"close form", "redraw 1", "redraw 3", "select 3", "form"}));
    EXPECT_TRUE(record("A", 1).is_null());
    EXPECT_EQ(titleOf(record("A", 3)), "a1");

    // Onto an occupied key of the same page: swapped, pictures and all.
    screen.calls.clear();
    editing->dropKey("A", nullptr, 0, 7);
    EXPECT_EQ(screen.calls, (Calls{"close form", "redraw 0", "redraw 7", "select 7", "form"}));
    EXPECT_EQ(titleOf(record("A", 0)), "a7");
    EXPECT_TRUE(near(customPicture("A", 0), kGreen));
    EXPECT_TRUE(near(customPicture("A", 7), kRed));

    // Dropped on itself: nothing moves, but the key is selected with its form.
    screen.calls.clear();
    editing->dropKey("A", nullptr, 3, 3);
    EXPECT_EQ(screen.calls, (Calls{"close form", "redraw 3", "redraw 3", "select 3", "form"}));

    // Refused before anything is touched: no source page, a key outside the
    // grid, onto the back key, the back key itself, a folder into its own
    // page.
    const auto disk = snapshot(store->folderOf("A"));
    screen.calls.clear();
    editing->dropKey("", nullptr, 3, 8);
    editing->dropKey("A", nullptr, -1, 8);
    editing->dropKey("A", nullptr, 3, 15);
    ASSERT_TRUE(show("S"));
    editing->dropKey("A", nullptr, 3, 0);
    editing->dropKey("S", std::unique_ptr<KTXAction>(model->GetAction(0)->Clone()), 0, 4);
    LogCapture log;
    editing->dropKey("A", nullptr, 2, 4);
    EXPECT_TRUE(loggedUnder(log, "controller_dropKeyItemFromGrid", "cannot be moved into its own folder"));
    EXPECT_TRUE(screen.calls.empty());
    EXPECT_EQ(snapshot(store->folderOf("A")), disk);

    // A key of another page onto an occupied key: the form closes, nothing
    // else.
    screen.calls.clear();
    editing->dropKey("A", nullptr, 3, 1);
    EXPECT_EQ(screen.calls, Calls{"close form"});
    EXPECT_TRUE(loggedUnder(log, "controller_dropKeyItemFromGrid", "cannot replace the key 1"));
    EXPECT_EQ(snapshot(store->folderOf("A")), disk);
}
