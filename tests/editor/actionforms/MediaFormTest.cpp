// The media and key brightness form: the entry each stored index shows, the
// index each pick stores (read back from the saved manifest), the redraw of
// the key on screen and on the keypad after a pick, and what the form does
// with an index without an entry, on opening and without a grid model.
#include "ActionFormsTestSupport.h"

#include "actions/KA_KeyBrightness.h"
#include "actions/KA_Multimedia.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "editor/ActionListModel.h"
#include "editor/DetailView.h"
#include "editor/KeyItemGridView.h"
#include "editor/forms/Form5.h"
#include "gui/KTXComboBox.h"

#include <QLabel>
#include <QSignalSpy>

#include <memory>
#include <vector>

using namespace formstest;
using namespace actionformstest;

namespace {

// Drives Form5 on real pages. A test writes keys with chosen actionIdx values into page A, opens
// the form of one key and compares the combo box, the action object in the grid and the saved
// manifest. Menu positions and stored indexes are separate numbers: they are equal for media,
// while for brightness the separator takes position 2, so from index 2 on the position is one
// higher. showPage has to come before form, which opens a key of the page being shown.
constexpr char kMedia[] = "com.korvain.tessalypad.system.multimedia";
constexpr char kBrightness[] = "com.korvain.tessalypad.system.keybrightness";

// The index is written into the JSON unchecked, so negative values and values without an entry can
// be stored as well: 3 gives {"actionIdx":3}.
std::string indexed(const char* uuid, int index)
{
    return actionstest::key(uuid, "", R"({"actionIdx":)" + std::to_string(index) + "}");
}

// A page of one key per stored index, row by row.
std::string pageOf(const char* uuid, const std::vector<int>& indexes)
{
    std::string keys = "{";
    // Five keys fill a row: the seventh index, i = 6, gets the key "1,1". The comma goes before
    // each key but the first, and an empty list gives "{}".
    for (size_t i = 0; i < indexes.size(); ++i)
        keys += (i ? ",\"" : "\"") + std::to_string(i % 5) + "," + std::to_string(i / 5) +
                "\":" + indexed(uuid, indexes[i]);
    return keys + "}";
}

// Reads the index from either of the two action classes. A null action fails both casts as well
// and ends at -100, which no test stores, so a missing action shows as a failed comparison and not
// as a crash.
int actionIndexOf(KTXAction* action)
{
    if (auto* media = dynamic_cast<KA_Multimedia*>(action))
        return media->actionIdx;
    if (auto* brightness = dynamic_cast<KA_KeyBrightness*>(action))
        return brightness->actionIdx;
    return -100;
}

class MediaFormTest : public FormsTest
{
protected:
    // Null if the form that opened is of another class, so the tests assert the result before they
    // use it.
    Form5* form(int column, int row) { return qobject_cast<Form5*>(open(column, row)); }
    // Reads the manifest and not the action object. The default -100 keeps a missing actionIdx
    // apart from the stored -1 and -3.
    int storedIndex(int column, int row) const
    {
        return savedSettings(*store, "A", column, row).value("actionIdx", -100);
    }
};

TEST_F(MediaFormTest, EachStoredIndexShowsItsEntryAndOpeningStoresNothing)
{
    // (kind, stored actionIdx) to the entry shown; -1: none.
    struct Case
    {
        int stored;
        int shown;
        const char* text;
    };
    // Brightness index 2 must show position 3, "Maximum", as the separator counts as an entry.
    // Indexes outside 0 to 6 must show nothing at all rather than the nearest or first entry.
    const struct
    {
        const char* kind;
        QStringList entries;
        std::vector<Case> cases;
    } kinds[] = {
        {kMedia,
         {"Previous Track", "Play / Pause", "Next Track", "Stop", "Mute", "Increase Volume", "Decrease Volume"},
         {{0, 0, "Previous Track"},
          {1, 1, "Play / Pause"},
          {2, 2, "Next Track"},
          {3, 3, "Stop"},
          {4, 4, "Mute"},
          {5, 5, "Increase Volume"},
          {6, 6, "Decrease Volume"},
          {7, -1, ""},
          {-1, -1, ""}}},
        {kBrightness,
         {"Brighter", "Darker", "-", "Maximum", "High", "Medium", "Low", "Minimum"},
         {{0, 0, "Brighter"},
          {1, 1, "Darker"},
          {2, 3, "Maximum"},
          {3, 4, "High"},
          {4, 5, "Medium"},
          {5, 6, "Low"},
          {6, 7, "Minimum"},
          {9, -1, ""},
          {-3, -1, ""}}},
    };
    for (const auto& kind : kinds) {
        // The page is built in the order of the cases, so n % 5 and n / 5 below find the key of
        // case n: brightness index 9 is case 7, at column 2, row 1.
        std::vector<int> indexes;
        for (const Case& c : kind.cases)
            indexes.push_back(c.stored);
        showPage(pageOf(kind.kind, indexes));
        // Taken after the page is set up and before the first form opens, so that a write caused
        // by opening shows in the comparison after the loop.
        const std::string saved = manifestBytes(*store, "A");
        for (size_t n = 0; n < kind.cases.size(); ++n) {
            const Case& c = kind.cases[n];
            SCOPED_TRACE(std::string(kind.kind) + " " + std::to_string(c.stored));
            const int column = int(n) % 5;
            const int row = int(n) / 5;
            Form5* f = form(column, row);
            ASSERT_NE(f, nullptr);
            KTXComboBox* list = f->ui().cb_action;
            EXPECT_EQ(menuEntries(list), kind.entries);
            EXPECT_EQ(list->currentIndex(), c.shown);
            EXPECT_EQ(list->text(), QString::fromLatin1(c.text));
            // The check mark in the menu has to agree with the current index; without an entry
            // both are -1.
            EXPECT_EQ(checkedEntry(list), c.shown);
            EXPECT_EQ(f->ui().common.lb_text1->text(), QStringLiteral("Action:"));
            EXPECT_EQ(f->mHeaderLabel->text(), QStringLiteral("Tests: ") + actionNameForUUID(kind.kind));
            EXPECT_EQ(f->mRefreshButton, nullptr);
            // An index that shows no entry must stay as it is in the action, not fall back to 0.
            EXPECT_EQ(actionIndexOf(actionAt(column, row)), c.stored);
        }
        // Opening (and looking at the menus) wrote nothing.
        EXPECT_EQ(manifestBytes(*store, "A"), saved);
    }
}

TEST_F(MediaFormTest, EachPickStoresItsIndexSavesEmitsAndRedraws)
{
    // Menu position picked to the index stored (brightness: the separator
    // at position 2 cannot be picked).
    const struct
    {
        const char* kind;
        int start;
        // The repeated last picks, such as {6, 6} for media and {7, 6} for brightness, choose the
        // entry that is already current. They have to store and emit like the others.
        std::vector<std::pair<int, int>> picks;
    } kinds[] = {
        {kMedia, 3, {{4, 4}, {0, 0}, {6, 6}, {6, 6}, {1, 1}, {2, 2}, {3, 3}, {5, 5}}},
        {kBrightness, 2, {{6, 5}, {0, 0}, {1, 1}, {3, 2}, {4, 3}, {5, 4}, {7, 6}, {7, 6}}},
        // An index without an entry stays until a pick.
        {kMedia, 7, {{2, 2}}},
        {kBrightness, 9, {{7, 6}}},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(std::string(kind.kind) + " from " + std::to_string(kind.start));
        showPage(pageOf(kind.kind, {kind.start}));
        Form5* f = form(0, 0);
        ASSERT_NE(f, nullptr);
        // A new spy for each row, on the form just opened, so the count below covers the picks of
        // that row alone.
        QSignalSpy emitted(f, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
        for (const auto& [position, index] : kind.picks) {
            SCOPED_TRACE(position);
            ASSERT_TRUE(pickFromPopup(f->ui().cb_action, position));
            // Action and manifest are read directly after the pick without waiting, so the pick
            // must have saved by the time it returns. Brightness position 3 has to store 2 in
            // both.
            EXPECT_EQ(actionIndexOf(actionAt(0, 0)), index);
            EXPECT_EQ(storedIndex(0, 0), index);
            EXPECT_EQ(f->ui().cb_action->currentIndex(), position);
        }
        EXPECT_EQ(emitted.count(), int(kind.picks.size())); // the same entry again emits again
        // Position 2 is the brightness separator, and 7 is one past the last media entry. Neither
        // can be picked, and the failed try must not emit.
        EXPECT_FALSE(pickFromPopup(f->ui().cb_action, kind.kind == kBrightness ? 2 : 7));
        EXPECT_EQ(emitted.count(), int(kind.picks.size()));
    }
}

TEST_F(MediaFormTest, PickingMuteRedrawsTheKeyOnScreenAndOnTheKeypad)
{
    // (4,2) shows mute from the start: the picture to expect.
    showPage(std::string("{") + R"("0,0":)" + indexed(kMedia, 3) + R"(,"4,2":)" + indexed(kMedia, 4) + "}");
    EXPECT_EQ(actionAt(4, 2)->stateImageName(0), "btn_media_mute");
    const QImage mute = pad->panelImage(4, 2);
    ASSERT_FALSE(mute.isNull());
    Form5* reference = form(4, 2);
    ASSERT_NE(reference, nullptr);
    // The icon is copied into an image here because the next call opens another form; reference is
    // not used after that.
    const QImage muteIcon = reference->mIconLabel->pixmap(Qt::ReturnByValue).toImage();
    Form5* f = form(0, 0);
    ASSERT_NE(f, nullptr);
    // The stop key must look different from the mute key at first, or the comparisons after the
    // pick would pass without a redraw.
    ASSERT_NE(pad->panelImage(0, 0), mute);
    EXPECT_NE(f->mIconLabel->pixmap(Qt::ReturnByValue).toImage(), muteIcon);

    // Counted before the pick, so that the wait below can tell a new image from the earlier ones.
    const int images = pad->imageCount();
    ASSERT_TRUE(pickFromPopup(f->ui().cb_action, 4));
    EXPECT_EQ(actionAt(0, 0)->stateImageName(0), "btn_media_mute");
    EXPECT_EQ(f->mIconLabel->pixmap(Qt::ReturnByValue).toImage(), muteIcon);
    // The form's icon is compared at once, but the keypad's image is waited for: comparing too
    // early would read the old picture.
    ASSERT_TRUE(waitFor([&] { return pad->imageCount() > images && idle(); }));
    EXPECT_EQ(pad->panelImage(0, 0), mute);
    // The key grid's cell shows the same picture as the mute key's.
    const QList<QLabel*>& cells = window->view->keyCells();
    // The cells run row by row, so the mute key at (4,2) is cell 2 * 5 + 4 = 14.
    EXPECT_EQ(cells.at(0)->pixmap(Qt::ReturnByValue).toImage(), cells.at(14)->pixmap(Qt::ReturnByValue).toImage());
}

TEST_F(MediaFormTest, AFormOfAnActionNoModelHoldsStaysBare)
{
    showPage("{}");
    for (const char* kind : {kMedia, kBrightness}) {
        SCOPED_TRACE(kind);
        // The action belongs to the test and is in no grid. The form gets a bare pointer to it;
        // being declared later, the form is destroyed first.
        std::unique_ptr<KTXAction> loose(KTXActionCreator::CreateActionWithDefaultSettings(kind, ""));
        ASSERT_NE(loose, nullptr);
        Form5 f(page(), {0, 0}, loose.get());
        EXPECT_EQ(f.ui().cb_action->count(), 0);
        EXPECT_TRUE(f.mHeaderLabel == nullptr);
        EXPECT_FALSE(pickFromPopup(f.ui().cb_action, 0));
        // The failed pick leaves the index that the default settings gave.
        EXPECT_EQ(actionIndexOf(loose.get()), 0);
    }
}

} // namespace
