// The profile rotation form: the device's other top-level profiles offered
// after "Next Profile" (the key's own profile, a folder's parent included,
// left out), the entry each stored target shows (its own profile, a deleted
// one and another device's show "Next Profile" and stay stored), and the
// target each pick stores in the saved manifest, without a redraw.
#include "ActionFormsTestSupport.h"

#include "gui/ClickLabel.h"

#include "actions/KA_RotateProfiles.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "editor/forms/Form2.h"
#include "gui/KTXComboBox.h"

#include <QLabel>
#include <QSignalSpy>

#include <memory>

using namespace formstest;
using namespace actionformstest;

namespace {

// Runs Form2 against a store with several pages and checks that the menu, the action's ProfileUUID
// and the saved manifest agree. When other profiles are offered, "Next Profile" and a separator
// come first, so entry n of offeredProfiles sits at menu position n + 2. "Next Profile" stores an
// empty target. A target that is not offered also shows that entry, but keeps its value until a
// pick, so the shown entry alone does not tell what is stored.
constexpr char kRotate[] = "com.korvain.tessalypad.profile.rotate";

// The target goes into the JSON unescaped, so it must not hold quotes or backslashes.
std::string rotateKey(const std::string& target)
{
    return actionstest::key(kRotate, "", R"({"ProfileUUID":")" + target + R"("})");
}

std::string storedTarget(const actionstest::Store& store, int column, int row, const std::string& page = "A",
                         const std::string& top = "")
{
    return savedSettings(store, page, column, row, top).value("ProfileUUID", std::string("<none>"));
}

const QStringList kOffered = {QStringLiteral("Next Profile"), QStringLiteral("-"), QStringLiteral("B"),
                              QStringLiteral("C")};

class RotationFormTest : public FormsTest
{
protected:
    // Pages B and C of the keypad and X of another device beside page A.
    void showWithOtherPages(const std::string& actions,
                            const std::vector<std::pair<std::string, std::string>>& subPages = {})
    {
        // C is added before B, while the menu is expected to list B first, so the order of adding
        // must not decide the order of the entries. The other pages are in the store before page A
        // is shown.
        store->addPage("C", kDevice, "{}");
        store->addPage("B", kDevice, "{}");
        store->addPage("X", kOtherDevice, "{}");
        showPage(actions, subPages);
    }
    Form2* form(int column, int row) { return qobject_cast<Form2*>(open(column, row)); }
};

TEST_F(RotationFormTest, EachStoredTargetShowsItsEntryAndStaysStored)
{
    const struct
    {
        const char* stored;
        int shown;
        const char* text;
    } cases[] = {
        {"", 0, "Next Profile"},     {"B", 2, "B"}, {"C", 3, "C"}, {"A", 0, "Next Profile"}, // the key's own profile
        {"gone", 0, "Next Profile"},                                                         // deleted
        {"X", 0, "Next Profile"},                                                            // another device's
    };
    // Case i becomes the key at column i % 5, row i / 5; the sixth case, target "X", is the key
    // "0,1".
    std::string keys = "{";
    for (size_t i = 0; i < std::size(cases); ++i)
        keys += (i ? ",\"" : "\"") + std::to_string(i % 5) + "," + std::to_string(i / 5) +
                "\":" + rotateKey(cases[i].stored);
    showWithOtherPages(keys + "}");
    const std::string saved = manifestBytes(*store, "A");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.stored);
        const int column = int(i) % 5;
        const int row = int(i) / 5;
        Form2* f = form(column, row);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(menuEntries(f->ui().cb_profiles), kOffered);
        // The list of targets leaves out the two leading menu rows: C is at menu position 3 and at
        // index 1 here.
        EXPECT_EQ(f->offeredProfiles(), (std::vector<std::string>{"B", "C"}));
        EXPECT_EQ(f->ui().cb_profiles->currentIndex(), c.shown);
        EXPECT_EQ(f->ui().cb_profiles->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(checkedEntry(f->ui().cb_profiles), c.shown);
        // The explanation goes with the entry shown, not with the stored target: it is visible for
        // "A", "gone" and "X" as well as for the empty target.
        EXPECT_EQ(f->ui().nextProfileExplanationLabel->isHidden(), c.shown != 0);
        EXPECT_EQ(f->ui().lb_profile->text(), QStringLiteral("Profile:"));
        EXPECT_TRUE(f->mStateButton0->isHidden());
        // For "A", "gone" and "X" the form shows "Next Profile", whose own target would be empty,
        // so this comparison fails if opening the form writes the shown entry back.
        EXPECT_EQ(dynamic_cast<KA_RotateProfiles*>(actionAt(column, row))->ProfileUUID, c.stored);
        EXPECT_EQ(storedTarget(*store, column, row), c.stored);
    }
    EXPECT_EQ(manifestBytes(*store, "A"), saved); // opening wrote nothing
}

TEST_F(RotationFormTest, EachPickStoresItsTargetAndSavesWithoutARedraw)
{
    // Starts with the key's own profile as target. The form shows "Next Profile" for it, though
    // the stored value is not empty.
    showWithOtherPages(std::string("{") + R"("0,0":)" + rotateKey("A") + "}");
    Form2* f = form(0, 0);
    ASSERT_NE(f, nullptr);
    QSignalSpy emitted(f, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    const int images = pad->imageCount();
    const struct
    {
        // The fourth and fifth picks both choose position 0, so the fifth changes nothing in the
        // action but still has to save.
        int position;
        const char* target;
    } picks[] = {{3, "C"}, {0, ""}, {2, "B"}, {0, ""}, {0, ""}, {2, "B"}};
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.position);
        // Each pick saves, also of the entry already chosen: the file is
        // spoilt before it.
        writeFile(store->folderOf("A") + "/manifest.json", "{}");
        ASSERT_TRUE(pickFromPopup(f->ui().cb_profiles, pick.position));
        EXPECT_EQ(dynamic_cast<KA_RotateProfiles*>(actionAt(0, 0))->ProfileUUID, pick.target);
        // The spoilt manifest holds no key, so the target can be read back only if this pick wrote
        // the page again.
        EXPECT_EQ(storedTarget(*store, 0, 0), pick.target);
        EXPECT_EQ(f->ui().nextProfileExplanationLabel->isHidden(), pick.position != 0);
    }
    EXPECT_EQ(emitted.count(), 0);
    // Checked before the images are counted, so that the unchanged count is not merely a redraw
    // still to come.
    EXPECT_TRUE(idle());
    EXPECT_EQ(pad->imageCount(), images);
    EXPECT_FALSE(pickFromPopup(f->ui().cb_profiles, 1)); // the separator
}

TEST_F(RotationFormTest, ASingleProfileOffersOnlyTheNextProfile)
{
    showPage(std::string("{") + R"("0,0":)" + rotateKey("") + "}");
    Form2* f = form(0, 0);
    ASSERT_NE(f, nullptr);
    // Without another profile the separator is left out too, so the menu has a single entry.
    EXPECT_EQ(menuEntries(f->ui().cb_profiles), QStringList{QStringLiteral("Next Profile")});
    EXPECT_FALSE(f->ui().nextProfileExplanationLabel->isHidden());
    // The only entry is already current, yet it can still be picked and stores the empty target.
    ASSERT_TRUE(pickFromPopup(f->ui().cb_profiles, 0));
    EXPECT_EQ(storedTarget(*store, 0, 0), "");
}

TEST_F(RotationFormTest, AKeyInAFolderLeavesOutTheProfileHoldingTheFolder)
{
    // The folder's page has the back key at (0,0) and the rotation key at (1,0), with C as its
    // target.
    const std::string sub =
        std::string("{") + R"("0,0":)" + actionstest::key(kBack, "", "null") + R"(,"1,0":)" + rotateKey("C") + "}";
    showWithOtherPages(std::string("{") + R"("0,0":)" +
                           actionstest::key(kOpenChild, "folder", R"({"ProfileUUID":"S1"})") + "}",
                       {{"S1", sub}});
    // The folder has to be the displayed page before the form is opened, since form(1, 0) means a
    // key of the page shown and page A has no key there.
    model->SetDisplayedProfile("S1", true);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    Form2* f = form(1, 0);
    ASSERT_NE(f, nullptr);
    // The key lies on page S1, yet A is the one left out, so the menu is the same as for a key on
    // A itself. C keeps position 3.
    EXPECT_EQ(menuEntries(f->ui().cb_profiles), kOffered);
    EXPECT_EQ(f->ui().cb_profiles->currentIndex(), 3);
    ASSERT_TRUE(pickFromPopup(f->ui().cb_profiles, 2));
    EXPECT_EQ(storedTarget(*store, 1, 0, "S1", "A"), "B");
}

TEST_F(RotationFormTest, AFormOfAnActionNoModelHoldsStaysBare)
{
    // B and C exist here, so the empty menu below comes from the missing model and not from a lack
    // of profiles to offer.
    showWithOtherPages("{}");
    std::unique_ptr<KTXAction> loose(KTXActionCreator::CreateActionWithDefaultSettings(kRotate, ""));
    Form2 f(page(), {0, 0}, loose.get());
    EXPECT_EQ(f.ui().cb_profiles->count(), 0);
    // Hidden here, although the target is empty; a form whose action is in the grid shows the
    // explanation in that case.
    EXPECT_TRUE(f.ui().nextProfileExplanationLabel->isHidden());
    EXPECT_FALSE(pickFromPopup(f.ui().cb_profiles, 0));
    EXPECT_EQ(dynamic_cast<KA_RotateProfiles*>(loose.get())->ProfileUUID, "");
}

} // namespace
