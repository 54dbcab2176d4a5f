// The multi-action routine form: the chooser of every top-level profile of
// every device, the Import button shown only for a profile entry, and the
// steps each click appends to the routine in the saved manifest (row by
// row, only keys that can run in a routine; twice for two clicks), from a
// page of mixed keys, from the routine's own page, from a page without
// such keys and from a profile deleted since the form opened.
#include "ActionFormsTestSupport.h"

#include "gui/ClickLabel.h"

#include "actions/KA_MultiActions.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "editor/ActionListModel.h"
#include "editor/forms/Form_MA.h"
#include "gui/KTXComboBox.h"
#include "profiles/KTXProfileManager.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace formstest;
using namespace actionformstest;

namespace {

constexpr char kRoutine[] = "com.korvain.tessalypad.multiactions.routine";
constexpr char kDelay[] = "com.korvain.tessalypad.multiactions.delay";
constexpr char kOpen[] = "com.korvain.tessalypad.system.open";
constexpr char kWebsite[] = "com.korvain.tessalypad.system.website";
constexpr char kHotkey[] = "com.korvain.tessalypad.system.hotkey";
constexpr char kMedia[] = "com.korvain.tessalypad.system.multimedia";

std::string delayKey(int delay)
{
    return actionstest::key(kDelay, "", R"({"delay":)" + std::to_string(delay) + "}");
}

// A step as "<identifier>" or "delay <n>".
std::vector<std::string> stepsOf(const nlohmann::json& routine)
{
    std::vector<std::string> steps;
    if (!routine.is_array())
        return steps;
    for (const nlohmann::json& item : routine) {
        const std::string uuid = item.value("UUID", std::string());
        if (uuid == kDelay)
            steps.push_back("delay " + std::to_string(item["Settings"].value("delay", -1)));
        else
            steps.push_back(uuid);
    }
    return steps;
}

class RoutineFormTest : public FormsTest
{
protected:
    // Page A of the keypad: the routine at (0,0) and a delay of 7 at (1,0),
    // with a sub-page; page M of another device with mixed keys; page E of
    // the keypad without a key that can run in a routine.
    void SetUp() override
    {
        FormsTest::SetUp();
        store->addPage("M", kOtherDevice,
                       std::string("{") + R"("2,0":)" + actionstest::key(kHotkey, "") + R"(,"4,0":)" + delayKey(1) +
                           R"(,"1,2":)" + delayKey(3) + R"(,"0,1":)" +
                           actionstest::key(kWebsite, "", R"({"path":"https://example.invalid/x"})") + R"(,"3,1":)" +
                           actionstest::key(kMedia, "") + R"(,"0,0":)" +
                           actionstest::key(kOpen, "", R"({"path":"/bin/true"})") + "}");
        store->addPage("E", kDevice,
                       std::string("{") + R"("0,0":)" + actionstest::key(kHotkey, "") + R"(,"1,0":)" +
                           actionstest::key(kMedia, "") + "}");
        showPage(std::string("{") + R"("0,0":)" + actionstest::key(kRoutine, "") + R"(,"1,0":)" + delayKey(7) +
                     R"(,"2,0":)" + actionstest::key(kOpenChild, "folder", R"({"ProfileUUID":"S1"})") + "}",
                 {{"S1", std::string("{") + R"("0,0":)" + actionstest::key(kBack, "", "null") + "}"}});
    }

    Form_MA* form() { return qobject_cast<Form_MA*>(open(0, 0)); }
    std::vector<std::string> savedSteps() const
    {
        return stepsOf(savedSettings(*store, "A", 0, 0).value("Routine", nlohmann::json()));
    }
    // Picks the profile's entry and clicks Import.
    static void import(Form_MA* f, int position)
    {
        ASSERT_TRUE(pickFromPopup(f->ui().cb_profiles, position));
        ASSERT_TRUE(f->ui().pb_import->isVisible());
        QTest::mouseClick(f->ui().pb_import, Qt::LeftButton);
    }
};

const std::vector<std::string> kMixed = {kOpen, "delay 1", kWebsite, "delay 3"};

TEST_F(RoutineFormTest, TheChooserOffersEveryTopLevelProfileAndImportOnlyForOne)
{
    Form_MA* f = form();
    ASSERT_NE(f, nullptr);
    KTXComboBox* list = f->ui().cb_profiles;
    EXPECT_EQ(menuEntries(list), (QStringList{"Select Profile...", "-", "A", "E", "M"}));
    EXPECT_EQ(f->offeredProfiles(), (std::vector<std::string>{"A", "E", "M"}));
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(f->ui().lb_profile->text(), QStringLiteral("Profile:"));
    EXPECT_EQ(f->ui().pb_import->text(), QStringLiteral("Import"));
    EXPECT_TRUE(f->ui().pb_import->isHidden());
    EXPECT_TRUE(f->ui().lb_buttonSpacing->isHidden());
    EXPECT_TRUE(f->mStateButton0->isHidden());
    EXPECT_EQ(f->mRefreshButton, nullptr);
    const struct
    {
        int position;
        bool shown;
    } picks[] = {{4, true}, {0, false}, {2, true}, {3, true}, {0, false}};
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.position);
        ASSERT_TRUE(pickFromPopup(list, pick.position));
        EXPECT_EQ(f->ui().pb_import->isVisible(), pick.shown);
        EXPECT_EQ(f->ui().lb_buttonSpacing->isVisible(), pick.shown);
    }
    EXPECT_FALSE(pickFromPopup(list, 1)); // the separator
    // Choosing stores nothing.
    EXPECT_TRUE(savedSteps().empty());
}

TEST_F(RoutineFormTest, EachClickAppendsThePagesRoutineKeysInRowOrder)
{
    Form_MA* f = form();
    ASSERT_NE(f, nullptr);
    QSignalSpy emitted(f, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    import(f, 4); // M: mixed keys of another device
    EXPECT_EQ(savedSteps(), kMixed);
    QTest::mouseClick(f->ui().pb_import, Qt::LeftButton); // again: appended twice
    std::vector<std::string> twice = kMixed;
    twice.insert(twice.end(), kMixed.begin(), kMixed.end());
    EXPECT_EQ(savedSteps(), twice);
    // The routine's own page: its delay, not the routine itself nor the folder.
    import(f, 2);
    twice.push_back("delay 7");
    EXPECT_EQ(savedSteps(), twice);
    auto* routine = dynamic_cast<KA_MultiActions*>(actionAt(0, 0));
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ(routine->GetSteps().size(), twice.size());
    EXPECT_EQ(emitted.count(), 0);
    // The selection stays for another import.
    EXPECT_EQ(f->ui().cb_profiles->currentIndex(), 2);
}

TEST_F(RoutineFormTest, APageWithoutRoutineKeysAddsNoStepButSaves)
{
    Form_MA* f = form();
    ASSERT_NE(f, nullptr);
    writeFile(store->folderOf("A") + "/manifest.json", "{}");
    import(f, 3); // E
    const nlohmann::json settings = savedSettings(*store, "A", 0, 0);
    ASSERT_TRUE(settings.contains("Routine"));
    EXPECT_TRUE(savedSteps().empty());
}

TEST_F(RoutineFormTest, AProfileDeletedSinceTheFormOpenedAddsNoStep)
{
    Form_MA* f = form();
    ASSERT_NE(f, nullptr);
    import(f, 2);
    ASSERT_EQ(savedSteps(), std::vector<std::string>{"delay 7"});
    KTXProfileManager::GetInstance()->DeleteProfile("M");
    ASSERT_EQ(KTXProfileManager::GetInstance()->FindProfile("M"), nullptr);
    EXPECT_EQ(menuEntries(f->ui().cb_profiles).last(), QStringLiteral("M")); // the list stays as made
    writeFile(store->folderOf("A") + "/manifest.json", "{}");
    import(f, 4);
    EXPECT_EQ(savedSteps(), std::vector<std::string>{"delay 7"});
}

TEST_F(RoutineFormTest, AFormOfAnActionNoModelHoldsStaysBare)
{
    std::unique_ptr<KTXAction> loose(KTXActionCreator::CreateActionWithDefaultSettings(kRoutine, ""));
    Form_MA f(page(), {0, 0}, loose.get());
    f.show();
    EXPECT_EQ(f.ui().cb_profiles->count(), 0);
    EXPECT_TRUE(f.ui().pb_import->isVisible());
    const std::string saved = manifestBytes(*store, "A");
    QTest::mouseClick(f.ui().pb_import, Qt::LeftButton);
    EXPECT_TRUE(dynamic_cast<KA_MultiActions*>(loose.get())->GetRoutine().is_null());
    EXPECT_EQ(manifestBytes(*store, "A"), saved);
}

} // namespace

// The header names the catalogue category before the action's name; the
// routine and the delay, which the catalogue list may not show, read their
// name alone rather than ": Multi Action".
TEST_F(RoutineFormTest, HeaderWithoutACategoryIsTheActionsName)
{
    for (const QString& category : {QStringLiteral("Tests"), QString()}) {
        SCOPED_TRACE(category.toStdString());
        window->category = category;
        for (const auto& [column, id] : {std::pair<int, const char*>{0, kRoutine}, {1, kDelay}}) {
            PropertyInspectorBase* f = open(column, 0);
            ASSERT_NE(f, nullptr);
            const QString name = actionNameForUUID(id);
            ASSERT_FALSE(name.isEmpty());
            EXPECT_EQ(f->mHeaderLabel->text(), category.isEmpty() ? name : category + QStringLiteral(": ") + name);
        }
    }
}
