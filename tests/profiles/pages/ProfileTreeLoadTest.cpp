// Loading a profile tree: folder keys and their sub-profiles, links that
// would never end, and the purge of the "Profiles" folder.
#include "PagesTestSupport.h"
#include "profiles/KTXProfileParser.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using pagestest::folderKey;
using pagestest::manifest;
using pagestest::ProfileTree;

std::vector<std::string> uuids(const std::vector<KTXProfile*>& pages)
{
    std::vector<std::string> result;
    for (const KTXProfile* page : pages)
        result.push_back(page->UUID);
    return result;
}

std::string dropped(const std::string& key, const std::string& folder)
{
    return std::string("Action ") + pagestest::kFolder + "(" + key + ") dropped when parsing manifest file of " +
           folder + " profile";
}

class ProfileTreeLoad : public ::testing::Test
{
protected:
    void SetUp() override { pagestest::ensureTestCatalogue(); }

    // A page whose keys "<i>,0" (then row 1, 2) open the listed sub-profiles.
    static std::string linking(const std::string& name, const std::vector<std::string>& links,
                               const std::string& extra = "")
    {
        std::string actions = "{";
        for (size_t i = 0; i < links.size(); ++i)
            actions += (i ? "," : "") + std::string("\"") + std::to_string(i % 5) + "," + std::to_string(i / 5) +
                       "\":" + folderKey(links[i]);
        return manifest(name, actions + extra + "}");
    }

    ProfileTree tree;
};

TEST_F(ProfileTreeLoad, FolderKeysLoadTheirSubProfiles)
{
    const std::string outside = tree.root() + "/ESCAPE.tyProfile";
    ProfileTree::writePage(outside, manifest("Outside", "{}"));
    ProfileTree::writePage(tree.top(), R"({"DeviceUUID":"dev","DeviceSynthUUID":"dev","Name":"Top","Actions":{
        "0,0":)" + folderKey("SUB") + R"(,"1,0":)" +
                                           folderKey("SUB") + R"(,"2,0":)" + folderKey("MISSING") + R"(,"3,0":)" +
                                           folderKey("BAD") + R"(,
        "4,0":{"UUID":"com.korvain.tessalypad.profile.openchild"},
        "0,1":{"UUID":"com.korvain.tessalypad.profile.openchild","Settings":{"ProfileUUID":5}},
        "1,1":)" + folderKey("../../ESCAPE") +
                                           R"(,"2,1":)" + folderKey("x/../SUB") + R"(}})");
    ProfileTree::writePage(tree.sub("SUB"), R"({"DeviceUUID":"own","Name":"Sub","Actions":{
        "4,2":{"UUID":"com.korvain.tessalypad.test.one","Name":"Deep"}}})");
    ProfileTree::writePage(tree.sub("BAD"), "{");

    LogCapture log;
    const auto page = KTXProfileParser::LoadProfileFolder(tree.top(), false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Name, "Top");
    // Two keys that open the same sub-profile load it twice, as two pages.
    ASSERT_EQ(uuids(page->GetSubProfiles()), (std::vector<std::string>{"SUB", "SUB"}));
    EXPECT_NE(page->GetSubProfiles()[0], page->GetSubProfiles()[1]);
    for (const KTXProfile* sub : page->GetSubProfiles()) {
        EXPECT_EQ(sub->Folder, tree.sub("SUB"));
        EXPECT_EQ(sub->DeviceUUID, "dev"); // the top page's binding wins
        EXPECT_EQ(sub->DeviceSynthUUID, "");
        ASSERT_NE(sub->GetActionSettingsAt({4, 2}), nullptr);
        EXPECT_EQ(sub->GetActionSettingsAt({4, 2})->Name, "Deep");
    }
    for (const KTXKeyPosition key : {KTXKeyPosition{0, 0}, KTXKeyPosition{1, 0}})
        EXPECT_NE(page->GetActionSettingsAt(key), nullptr);
    for (const KTXKeyPosition key : {KTXKeyPosition{2, 0}, KTXKeyPosition{3, 0}, KTXKeyPosition{4, 0},
                                     KTXKeyPosition{0, 1}, KTXKeyPosition{1, 1}, KTXKeyPosition{2, 1}})
        EXPECT_EQ(page->GetActionSettingsAt(key), nullptr) << KTXProfile::KeyCoordinateString(key);
    for (const char* key : {"2,0", "3,0", "4,0", "0,1", "1,1", "2,1"})
        EXPECT_TRUE(log.contains(dropped(key, tree.top()))) << key;
    EXPECT_TRUE(log.contains("Exception 'manifest not found' when parsing manifest file of " + tree.sub("MISSING")));
    EXPECT_TRUE(log.contains("when parsing manifest file of " + tree.sub("BAD") + " profile"));
    EXPECT_FALSE(log.contains(outside + " profile"));

    // The manifest on disk keeps the dropped keys until the page is saved.
    EXPECT_NE(pagestest::readFile(tree.top() + "/manifest.json").find("MISSING"), std::string::npos);
}

TEST_F(ProfileTreeLoad, LinksBackToAPageBeingReadAreDropped)
{
    ProfileTree::writePage(tree.top(), linking("Top", {"A"}));
    ProfileTree::writePage(tree.sub("A"), linking("A", {"B", "TOP"}));
    ProfileTree::writePage(tree.sub("B"), linking("B", {"A", "B", "C"}));
    ProfileTree::writePage(tree.sub("C"), linking("C", {"A"}));

    LogCapture log;
    const auto page = KTXProfileParser::LoadProfileFolder(tree.top(), true);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(uuids(page->GetAllSubProfiles()), (std::vector<std::string>{"A", "B", "C"}));
    const KTXProfile* b = page->FindSubProfile("B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetActionSettingsAt({0, 0}), nullptr);
    EXPECT_EQ(b->GetActionSettingsAt({1, 0}), nullptr);
    EXPECT_NE(b->GetActionSettingsAt({2, 0}), nullptr);
    EXPECT_TRUE(log.contains(dropped("0,0", tree.sub("B"))));
    EXPECT_TRUE(log.contains(dropped("1,0", tree.sub("B"))));
    EXPECT_TRUE(log.contains(dropped("0,0", tree.sub("C"))));
    EXPECT_TRUE(log.contains("leads back to a page that is being read"));
    for (const char* uuid : {"A", "B", "C"})
        EXPECT_TRUE(OrvFile_DirectoryExists(tree.sub(uuid))) << uuid;
}

TEST_F(ProfileTreeLoad, LinksThatFanOutStopAtThePageLimit)
{
    // Every level opens the next one 15 times: 1 + 15 + 225 + 3375 + ... pages.
    const std::vector<std::string> levels = {"L1", "L2", "L3", "L4"};
    ProfileTree::writePage(tree.top(), linking("Top", std::vector<std::string>(15, levels[0])));
    for (size_t i = 0; i + 1 < levels.size(); ++i)
        ProfileTree::writePage(tree.sub(levels[i]), linking(levels[i], std::vector<std::string>(15, levels[i + 1])));
    ProfileTree::writePage(tree.sub(levels.back()), manifest("Leaf", "{}"));

    LogCapture log;
    const auto page = KTXProfileParser::LoadProfileFolder(tree.top(), true);
    ASSERT_NE(page, nullptr);
    const size_t pages = 1 + page->GetAllSubProfiles().size();
    EXPECT_LE(pages, size_t(kMaxPagesPerProfileTree));
    EXPECT_GT(pages, size_t(kMaxPagesPerProfileTree) / 2);
    EXPECT_TRUE(log.contains("the profile tree has reached its limit of"));
    // What was not read is not purged.
    for (const std::string& level : levels)
        EXPECT_TRUE(OrvFile_DirectoryExists(tree.sub(level))) << level;
}

TEST_F(ProfileTreeLoad, PurgeDeletesOnlyWhatNoPageOfTheTreeLinks)
{
    ProfileTree::writePage(tree.top(), linking("Top", {"A"}));
    ProfileTree::writePage(tree.sub("A"), linking("A", {"B"}));
    ProfileTree::writePage(tree.sub("B"), manifest("B", "{}"));
    ProfileTree::writePage(tree.sub("UNLINKED"), manifest("Unlinked", "{}"));
    pagestest::writeFile(tree.sub("FILE"), "a file with the extension");
    const std::vector<std::string> others = {tree.subFolder() + "/CAPS.TYPROFILE", tree.subFolder() + "/notes",
                                             tree.subFolder() + "/.hidden.tyProfile"};
    for (const std::string& other : others)
        OrvFile_MakeDirectory(other, true);

    // Without purge nothing goes.
    ASSERT_NE(KTXProfileParser::LoadProfileFolder(tree.top(), false), nullptr);
    EXPECT_TRUE(OrvFile_DirectoryExists(tree.sub("UNLINKED")));
    EXPECT_TRUE(OrvFile_FileExists(tree.sub("FILE")));

    LogCapture log;
    const auto page = KTXProfileParser::LoadProfileFolder(tree.top(), true);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(uuids(page->GetAllSubProfiles()), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(OrvFile_DirectoryExists(tree.sub("A")));
    EXPECT_TRUE(OrvFile_DirectoryExists(tree.sub("B")));
    EXPECT_FALSE(OrvFile_Exists(tree.sub("UNLINKED")));
    EXPECT_FALSE(OrvFile_Exists(tree.sub("FILE")));
    for (const std::string& other : others)
        EXPECT_TRUE(OrvFile_DirectoryExists(other)) << other;
    EXPECT_TRUE(log.contains("Deleting " + tree.sub("UNLINKED")));
}

TEST_F(ProfileTreeLoad, PurgeWaitsWhileALinkedSubProfileCannotBeRead)
{
    ProfileTree::writePage(tree.top(), linking("Top", {"A", "BROKEN"}));
    ProfileTree::writePage(tree.sub("A"), linking("A", {"CHILD"}, R"(,"4,2":)" + folderKey("../outside")));
    ProfileTree::writePage(tree.sub("CHILD"), manifest("Child", "{}"));
    ProfileTree::writePage(tree.sub("BROKEN"), R"({"Actions":{"9,9":{}}})"); // fails the page
    ProfileTree::writePage(tree.sub("GRANDCHILD"), manifest("Linked from BROKEN", "{}"));
    ProfileTree::writePage(tree.sub("UNLINKED"), manifest("Unlinked", "{}"));

    LogCapture log;
    const auto page = KTXProfileParser::LoadProfileFolder(tree.top(), true);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(uuids(page->GetAllSubProfiles()), (std::vector<std::string>{"A", "CHILD"}));
    for (const char* uuid : {"A", "CHILD", "BROKEN", "GRANDCHILD", "UNLINKED"})
        EXPECT_TRUE(OrvFile_DirectoryExists(tree.sub(uuid))) << uuid;
    EXPECT_TRUE(log.contains("Not purging " + tree.subFolder()));

    // Once the page reads again, the purge goes ahead.
    ProfileTree::writePage(tree.sub("BROKEN"), linking("Broken", {"GRANDCHILD"}));
    ProfileTree::writePage(tree.sub("A"), linking("A", {"CHILD"}));
    ASSERT_NE(KTXProfileParser::LoadProfileFolder(tree.top(), true), nullptr);
    for (const char* uuid : {"A", "CHILD", "BROKEN", "GRANDCHILD"})
        EXPECT_TRUE(OrvFile_DirectoryExists(tree.sub(uuid))) << uuid;
    EXPECT_FALSE(OrvFile_Exists(tree.sub("UNLINKED")));
}

TEST_F(ProfileTreeLoad, AnUnlinkedPageWhoseManifestCannotBeReadIsKept)
{
    // A page that failed to load has lost its folder key once the parent was
    // saved again: the purge must not take it with the unlinked leftovers.
    ProfileTree::writePage(tree.top(), linking("Top", {"A"}));
    ProfileTree::writePage(tree.sub("A"), manifest("A", "{}"));
    ProfileTree::writePage(tree.sub("TRUNCATED"), R"({"Name":"Half written)");
    OrvFile_MakeDirectory(tree.sub("NOT_A_FILE") + "/manifest.json", true);
    ProfileTree::writePage(tree.sub("UNLINKED"), manifest("Unlinked", "{}"));
    OrvFile_MakeDirectory(tree.sub("EMPTY"), true);

    LogCapture log;
    ASSERT_NE(KTXProfileParser::LoadProfileFolder(tree.top(), true), nullptr);
    for (const char* uuid : {"A", "TRUNCATED", "NOT_A_FILE"})
        EXPECT_TRUE(OrvFile_DirectoryExists(tree.sub(uuid))) << uuid;
    for (const char* uuid : {"UNLINKED", "EMPTY"})
        EXPECT_FALSE(OrvFile_Exists(tree.sub(uuid))) << uuid;
    EXPECT_TRUE(log.contains("Not deleting " + tree.sub("TRUNCATED") +
                             ": no page links to it, but its manifest "
                             "cannot be read"));
}

TEST_F(ProfileTreeLoad, AFailingTopPagePurgesNothing)
{
    ProfileTree::writePage(tree.top(), "not json");
    ProfileTree::writePage(tree.sub("UNLINKED"), manifest("Unlinked", "{}"));
    EXPECT_EQ(KTXProfileParser::LoadProfileFolder(tree.top(), true), nullptr);
    EXPECT_TRUE(OrvFile_DirectoryExists(tree.sub("UNLINKED")));
}

} // namespace
