// Pages to live actions and back.
#include "ActionsTestSupport.h"

#include "actions/KTXProfileToActions.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileActionSettings.h"
#include "profiles/KTXProfileManager.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

using namespace actionstest;

namespace {

// Checks the round trip between stored pages and grids of live actions. Each test writes page
// manifests through the store, loads them, builds a grid by page identifier, and then compares the
// grid, the page in memory or the manifest on disk. Pages have to be added before load(), and a
// grid is built only after it. Changes to a grid reach the page and its manifest only through
// SaveActionGrid, and DeleteActionGrid releases the actions at the end.
constexpr char kDevice[] = "@(1)[4617/1/TPK000000001]";
// An action that keeps its settings as given.
const std::string kKeeps = kProbe;

// Parses the file anew on every call, so the checks see what was really written to disk and not
// the page held in memory. Malformed JSON throws and fails the test.
nlohmann::json manifestOf(const std::string& folder)
{
    return nlohmann::json::parse(readFile(folder + "/manifest.json"));
}

// The uuid is pasted in unescaped, so it must not contain quotes or backslashes.
std::string folderKey(const std::string& uuid)
{
    return R"({"Name":"Folder","Settings":{"ProfileUUID":")" + uuid +
           R"("},"State":0,"UUID":"com.korvain.tessalypad.profile.openchild"})";
}

class ProfileToActionsTest : public ::testing::Test
{
protected:
    // googletest builds a new fixture for each test, so no test sees another's Store object; the
    // profile manager, by contrast, is reached through a shared GetInstance().
    Store store;
};

} // namespace

TEST_F(ProfileToActionsTest, GridHoldsActionsWhereThePageHasRecords)
{
    store.addPage("PAGE", kDevice,
                  R"({"0,0":)" + key(kKeeps, "first", R"({"Path":"/bin/a"})") + R"(,"4,2":)" +
                      key("com.korvain.tessalypad.nowhere", "last", R"({"Kept":true})") + "}");
    store.load();
    KTXActionGrid grid = KTXProfileToActions::CreateActionGrid("PAGE");
    // Checks both directions: the records at "0,0" and "4,2" must appear at indices 0 and 14, and
    // every other cell must be null.
    for (size_t cell = 0; cell < grid.cells.size(); ++cell)
        EXPECT_EQ(grid.cells[cell] != nullptr, cell == 0 || cell == 14) << cell;
    EXPECT_EQ(grid.At({0, 0})->GetUUID(), kKeeps);
    EXPECT_EQ(grid.At({0, 0})->getSettings(), (nlohmann::json{{"Path", "/bin/a"}}));
    EXPECT_EQ(grid.At({4, 2})->GetTitle(), "last");
    // The actions own copies: the page's records are other objects.
    const KTXProfile* page = KTXProfileManager::GetInstance()->FindProfile("PAGE");
    EXPECT_NE(grid.At({0, 0})->GetSettingsRecord(), page->GetActionSettingsAt({0, 0}));
    // The search goes by the record's address, not its contents: the action's copy equals the
    // page's record but is not found, which gives column -1.
    EXPECT_EQ(KTXProfileToActions::FindKeyOfActionSettings("PAGE", grid.At({0, 0})->GetSettingsRecord()).column, -1);
    const KTXKeyPosition found =
        KTXProfileToActions::FindKeyOfActionSettings("PAGE", page->GetActionSettingsAt({4, 2}));
    EXPECT_EQ(found.column, 4);
    EXPECT_EQ(found.row, 2);
    EXPECT_EQ(KTXProfileToActions::FindKeyOfActionSettings("NOPAGE", page->GetActionSettingsAt({4, 2})).row, -1);

    // Column 5 is one past the last column. At() throws for positions outside the grid, while
    // DeleteGridAction below ignores them.
    EXPECT_THROW(grid.At({5, 0}), std::out_of_range);
    EXPECT_THROW(grid.At({0, -1}), std::out_of_range);
    KTXProfileToActions::DeleteGridAction(&grid, {-1, 0}); // nothing
    KTXProfileToActions::DeleteGridAction(&grid, {0, 0});
    EXPECT_EQ(grid.At({0, 0}), nullptr);
    // Has to cope with cells that are already null, as {0, 0} is here, and leaves null pointers
    // behind, so the grid can still be read.
    KTXProfileToActions::DeleteActionGrid(&grid);
    EXPECT_EQ(grid.At({4, 2}), nullptr);

    // No such page: an empty grid, and saving changes nothing.
    KTXActionGrid none = KTXProfileToActions::CreateActionGrid("NOPAGE");
    for (KTXAction* cell : none.cells)
        EXPECT_EQ(cell, nullptr);
    KTXProfileToActions::SaveActionGrid(none, "NOPAGE");
}

TEST_F(ProfileToActionsTest, SavingWritesEveryCellAndKeepsPageAndActionsApart)
{
    store.addPage("PAGE", kDevice,
                  R"({"0,0":)" + key(kKeeps, "stays") + R"(,"1,0":)" +
                      key("com.korvain.tessalypad.gone.plugin", "unknown", R"({"Secret":"kept"})", 0) + R"(,"2,0":)" +
                      key(kKeeps, "removed") + "}");
    store.load();
    KTXActionGrid grid = KTXProfileToActions::CreateActionGrid("PAGE");
    // Empty one key, fill another that is empty on the page.
    KTXProfileToActions::DeleteGridAction(&grid, {2, 0});
    // At() gives access to the cell itself, so the assignment puts the clone into the grid. A
    // clone is needed because two cells sharing one pointer would have the same action deleted
    // twice. It keeps the title "stays", and the new settings on the next line leave the original
    // alone.
    grid.At({3, 1}) = grid.At({0, 0})->Clone();
    grid.At({3, 1})->setSettings({{"Path", "/bin/new"}});
    KTXProfileToActions::SaveActionGrid(grid, "PAGE");

    const nlohmann::json actions = manifestOf(store.folderOf("PAGE"))["Actions"];
    EXPECT_TRUE(actions.contains("0,0"));
    // A null cell erases the record the page had there; saving does not merge with the old keys.
    EXPECT_FALSE(actions.contains("2,0"));
    // Must stop the test on failure, because reading a missing key from a const json object is
    // undefined.
    ASSERT_TRUE(actions.contains("3,1"));
    EXPECT_EQ(actions["3,1"]["Settings"]["Path"], "/bin/new");
    EXPECT_EQ(actions["3,1"]["States"][0]["Title"], "stays");
    // The key of a missing plugin is written back as it was read.
    EXPECT_EQ(actions["1,0"]["UUID"], "com.korvain.tessalypad.gone.plugin");
    EXPECT_EQ(actions["1,0"]["Settings"]["Secret"], "kept");
    EXPECT_EQ(actions["1,0"]["States"][0]["Title"], "unknown");

    // After the save the page holds copies: changing an action does not
    // change the page until the next save.
    grid.At({0, 0})->SetTitle("changed");
    const KTXProfile* page = KTXProfileManager::GetInstance()->FindProfile("PAGE");
    EXPECT_EQ(page->GetActionSettingsAt({0, 0})->GetTitle(), "stays");
    KTXProfileToActions::SaveActionGrid(grid, "PAGE");
    // The record is fetched from the page again instead of being kept from before the save, since
    // saving puts new copies into the page.
    EXPECT_EQ(page->GetActionSettingsAt({0, 0})->GetTitle(), "changed");
    KTXProfileToActions::DeleteActionGrid(&grid);
}

TEST_F(ProfileToActionsTest, SubProfilesWorkLikeTopLevelPages)
{
    store.addPage("TOP", kDevice, R"({"0,0":)" + folderKey("SUB") + "}",
                  {{"SUB", R"({"1,1":)" + key(kKeeps, "inside") + "}"}});
    store.load();
    // The sub-profile is addressed by its own identifier alone; the parent page is not named.
    KTXActionGrid grid = KTXProfileToActions::CreateActionGrid("SUB");
    ASSERT_NE(grid.At({1, 1}), nullptr);
    EXPECT_EQ(grid.At({1, 1})->GetTitle(), "inside");
    grid.At({1, 1})->SetTitle("edited");
    KTXProfileToActions::SaveActionGrid(grid, "SUB");
    // The edit must land in the manifest of the folder nested under "TOP", not in the parent's
    // own.
    EXPECT_EQ(manifestOf(store.subFolderOf("TOP", "SUB"))["Actions"]["1,1"]["States"][0]["Title"], "edited");
    KTXProfileToActions::DeleteActionGrid(&grid);
}

// Records without settings or with a state beyond the count load as the
// first state with no settings, and are saved back without loss.
TEST_F(ProfileToActionsTest, RecordsWithoutSettingsOrWithAStateBeyondTheCountLoad)
{
    // State 7 has no matching entry in States, which holds one, and the Settings member is left
    // out altogether.
    store.addPage("PAGE", kDevice,
                  R"({"0,0":{"Name":"","State":7,"States":[{"Title":"odd"}],)"
                  R"("UUID":")" +
                      std::string(kProbeTwoStates) + R"("}})");
    store.load();
    KTXActionGrid grid = KTXProfileToActions::CreateActionGrid("PAGE");
    ASSERT_NE(grid.At({0, 0}), nullptr);
    EXPECT_EQ(grid.At({0, 0})->GetCurrentStateIndex(), 0);
    // Missing settings are a JSON null, not an empty object.
    EXPECT_TRUE(grid.At({0, 0})->getSettings().is_null());
    KTXProfileToActions::SaveActionGrid(grid, "PAGE");
    const nlohmann::json saved = manifestOf(store.folderOf("PAGE"))["Actions"]["0,0"];
    EXPECT_EQ(saved["UUID"], kProbeTwoStates);
    // The index written is the live action's, so the 7 read from the page becomes 0 on disk, while
    // the title stays.
    EXPECT_EQ(saved["State"], 0);
    EXPECT_EQ(saved["States"][0]["Title"], "odd");
    KTXProfileToActions::DeleteActionGrid(&grid);
}
