// Whether the loaded store is still what reading it again would give: every
// change of what a load reads, made after the load on disk or through the
// manager, is seen; an untouched store is seen as unchanged; a store changed
// just before its load, or changed by the load itself, is read again.
#include "ManagerTestSupport.h"

#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfileManagerTesting.h"

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

namespace managertest {
namespace {

int64_t changeTimeOf(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return -1;
    return int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

class UnchangedStoreTest : public ManagerTest
{
public:
    ~UnchangedStoreTest() override { KTXProfileManager_SetRecentChangeWindowForTesting(-1); }

    // Page A with the sub-profile S, page B with an empty folder of
    // sub-profiles.
    void writeStore()
    {
        writePage(top("A"), manifest("Alpha", linking({"S"})));
        writePage(sub("A", "S"), manifest("Sub"));
        writePage(top("B"), manifest("Beta"));
        ASSERT_TRUE(OrvFile_MakeDirectory(top("B") + "/Profiles", false));
    }

    // Makes what was written so far old enough for the load: only changes
    // from the load's start on count as recent, and the file system's clock
    // is past every time written so far, so that a later change gets a
    // later time.
    void settleStore()
    {
        KTXProfileManager_SetRecentChangeWindowForTesting(0);
        const std::string last = root() + "/written-last";
        writeFile(last, "x");
        const std::string probe = root() + "/clock-probe";
        ASSERT_TRUE(waitUntil([&] {
            writeFile(probe, "x");
            return changeTimeOf(probe) > changeTimeOf(last);
        }));
    }

    void loadSettledStore()
    {
        writeStore();
        settleStore();
        ASSERT_TRUE(manager.LoadProfilesInFolder(store()));
        ASSERT_EQ(manager.GetProfileUUIDsForDevice("").size(), 2u);
    }
};

// A file rewritten in place, as an editor does: same file, same size.
void rewriteInPlace(const std::string& path, const std::string& from, const std::string& to)
{
    std::string text = readFile(path);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(from.size(), to.size());
    text.replace(at, from.size(), to);
    writeFile(path, text);
}

struct Change
{
    const char* name;
    std::function<void(UnchangedStoreTest&, KTXProfileManager&)> make;
    bool unchanged;
};

void PrintTo(const Change& change, std::ostream* out)
{
    *out << change.name;
}

// On one thread, and on several (each noting the pages it reads).
class StoreChangeTest : public UnchangedStoreTest, public ::testing::WithParamInterface<std::tuple<int, Change>>
{
public:
    StoreChangeTest() { KTXProfileManager_SetReadThreadsForTesting(std::get<0>(GetParam())); }
    ~StoreChangeTest() override { KTXProfileManager_SetReadThreadsForTesting(0); }
};

TEST_P(StoreChangeTest, EveryChangeOfWhatTheLoadReadIsSeen)
{
    const Change& change = std::get<1>(GetParam());
    loadSettledStore();
    EXPECT_TRUE(manager.IsLoadedStoreUnchanged(store()));

    change.make(*this, manager);

    EXPECT_EQ(manager.IsLoadedStoreUnchanged(store()), change.unchanged);
    // Asked again, the answer stays.
    EXPECT_EQ(manager.IsLoadedStoreUnchanged(store()), change.unchanged);
}

const Change kChanges[] = {
    {"Nothing", [](UnchangedStoreTest&, KTXProfileManager&) {}, true},
    {"ReadAgain",
     [](UnchangedStoreTest& test, KTXProfileManager&) {
         // Reading touches nothing of what the load looks at.
         readFile(test.top("A") + "/manifest.json");
         entriesOf(test.top("A") + "/Profiles");
     },
     true},
    {"PageAdded", [](UnchangedStoreTest& test, KTXProfileManager&) { writePage(test.top("C"), manifest("Gamma")); },
     false},
    {"PageRemoved",
     [](UnchangedStoreTest& test, KTXProfileManager&) { ASSERT_TRUE(OrvFile_RemoveDirectory(test.top("B"))); }, false},
    {"PageRenamed",
     [](UnchangedStoreTest& test, KTXProfileManager&) {
         ASSERT_EQ(std::rename(test.top("B").c_str(), test.top("D").c_str()), 0);
     },
     false},
    {"ManifestEditedInPlace",
     [](UnchangedStoreTest& test, KTXProfileManager&) {
         rewriteInPlace(test.top("A") + "/manifest.json", "Alpha", "Alphb");
     },
     false},
    {"ManifestReplaced",
     [](UnchangedStoreTest& test, KTXProfileManager&) {
         writeFile(test.top("B") + "/manifest.new", manifest("Betb"));
         ASSERT_EQ(std::rename((test.top("B") + "/manifest.new").c_str(), (test.top("B") + "/manifest.json").c_str()),
                   0);
     },
     false},
    {"SubProfileEditedInPlace",
     [](UnchangedStoreTest& test, KTXProfileManager&) {
         rewriteInPlace(test.sub("A", "S") + "/manifest.json", "Sub", "Sud");
     },
     false},
    {"SubProfileAdded",
     [](UnchangedStoreTest& test, KTXProfileManager&) { writePage(test.sub("B", "T"), manifest("Unlinked")); }, false},
    {"SubProfilesFolderRemoved",
     [](UnchangedStoreTest& test, KTXProfileManager&) {
         ASSERT_TRUE(OrvFile_RemoveDirectory(test.top("B") + "/Profiles"));
     },
     false},
    {"PageSaved",
     [](UnchangedStoreTest&, KTXProfileManager& manager) {
         KTXProfile* page = manager.FindProfile("B");
         ASSERT_NE(page, nullptr);
         page->SetName("Betb");
         ASSERT_TRUE(page->Save());
     },
     false},
    {"SubProfileDeleted", [](UnchangedStoreTest&, KTXProfileManager& manager) { manager.DeleteProfile("S"); }, false},
    {"AnotherPageLoaded",
     [](UnchangedStoreTest& test, KTXProfileManager& manager) {
         const std::string elsewhere = test.root() + "/elsewhere/E.tyProfile";
         writePage(elsewhere, manifest("Elsewhere"));
         ASSERT_NE(manager.LoadProfileAtPath(elsewhere), nullptr);
     },
     false},
    {"Unloaded", [](UnchangedStoreTest&, KTXProfileManager& manager) { manager.UnloadProfiles(); }, false},
};

INSTANTIATE_TEST_SUITE_P(Changes, StoreChangeTest,
                         ::testing::Combine(::testing::Values(1, 3), ::testing::ValuesIn(kChanges)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Change>>& info) {
                             return std::string(std::get<1>(info.param).name) + "On" +
                                    std::to_string(std::get<0>(info.param)) + "Threads";
                         });

// Only a load of the whole store into an empty manager, of that very
// folder, that loaded a page, counts.
TEST_F(UnchangedStoreTest, OnlyAWholeLoadOfThatStoreCounts)
{
    settleStore();
    EXPECT_FALSE(manager.IsLoadedStoreUnchanged(store()));
    EXPECT_FALSE(manager.LoadProfilesInFolder(store()));
    EXPECT_FALSE(manager.IsLoadedStoreUnchanged(store()));

    loadSettledStore();
    EXPECT_FALSE(manager.IsLoadedStoreUnchanged(store() + "/"));
    EXPECT_FALSE(manager.IsLoadedStoreUnchanged(root()));

    // The same store loaded on top of itself is loaded twice.
    manager.LoadProfilesInFolder(store());
    EXPECT_FALSE(manager.IsLoadedStoreUnchanged(store()));
}

// An entry changed within the window before the load (here an hour, for
// any machine's pace) could change again without a new time: that load is
// no proof.
TEST_F(UnchangedStoreTest, AStoreChangedJustBeforeItsLoadIsReadAgain)
{
    KTXProfileManager_SetRecentChangeWindowForTesting(int64_t(3600) * 1000000000);
    writeStore();
    ASSERT_TRUE(manager.LoadProfilesInFolder(store()));
    EXPECT_FALSE(manager.IsLoadedStoreUnchanged(store()));
}

// A load that changed the store as it read it (here: the new manifest of a
// save cut short, and a sub-profile no page links to) leaves the next
// reload to read it; that read finds nothing to change.
TEST_F(UnchangedStoreTest, ALoadThatRepairedTheStoreIsFollowedByAFullRead)
{
    writePage(top("A"), manifest("Alpha"));
    writeFile(top("A") + "/manifest.json.Ab3xY9", "{\"Actions\":");
    writePage(sub("A", "ORPHAN"), manifest("Nobody links here"));
    settleStore();
    ASSERT_TRUE(manager.LoadProfilesInFolder(store()));
    EXPECT_EQ(entriesOf(top("A")), (std::set<std::string>{"manifest.json", "Profiles"}));
    EXPECT_TRUE(entriesOf(top("A") + "/Profiles").empty());
    EXPECT_FALSE(manager.IsLoadedStoreUnchanged(store()));

    settleStore();
    ASSERT_TRUE(reload());
    EXPECT_TRUE(manager.IsLoadedStoreUnchanged(store()));
}

} // namespace
} // namespace managertest
