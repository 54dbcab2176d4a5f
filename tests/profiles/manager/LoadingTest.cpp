// Loading the store: what is skipped, sub-profiles that share a UUID with a
// loaded page, the foreground hook, and flattening nested sub-profile folders.
#include "ManagerTestSupport.h"

#include "foundation/orv/OrvFile.h"

#include <unistd.h>

#include <algorithm>
#include <set>

namespace managertest {
namespace {

TEST_F(ManagerTest, LoadingSkipsEverythingThatIsNoReadableProfile)
{
    EXPECT_FALSE(manager.LoadProfilesInFolder(store()));
    EXPECT_FALSE(manager.LoadProfilesInFolder(root() + "/missing"));

    writePage(top("A"), manifest("Alpha", "{}", R"("DeviceUUID":"dev",)"));
    writePage(top("B"), "{");
    writeFile(store() + "/notes.txt", "mine");
    writePage(store() + "/C.tyProfile.part-abc123/C.tyProfile", manifest("Half copied"));
    writePage(store() + "/D.typrofile", manifest("Wrong case"));
    const std::set<std::string> before = entriesOf(store());

    LogCapture log;
    EXPECT_TRUE(manager.LoadProfilesInFolder(store()));
    EXPECT_EQ(manager.GetProfileUUIDsForDevice(""), std::vector<std::string>{"A"});
    EXPECT_TRUE(log.contains("Profiles loaded from " + store() + ": 1, with 0 sub-profiles; 1 could not be loaded"));
    EXPECT_TRUE(log.contains("Profile at path " + top("B") + " could not be loaded"));
    EXPECT_EQ(entriesOf(store()), before);
    EXPECT_EQ(readFile(top("B") + "/manifest.json"), "{");
}

// A start reads a store of thousands of pages: its log gains one line for
// the store, however many pages load, and the lines of each page that
// fails, naming it.
TEST_F(ManagerTest, AStoreLoadWritesOneLineForTheStoreAndLinesOnlyForPagesThatFail)
{
    // Enough pages for two worker threads, each page with a sub-profile.
    constexpr int kPages = 130;
    for (int n = 0; n < kPages; ++n) {
        const std::string page = "P" + std::to_string(n);
        writePage(top(page), n == 7 ? std::string("{") : manifest(page, linking({"S" + std::to_string(n)})));
        writePage(sub(page, "S" + std::to_string(n)), manifest("Sub"));
    }

    LogCapture log;
    ASSERT_TRUE(manager.LoadProfilesInFolder(store(), true));
    ASSERT_EQ(manager.GetProfileUUIDsForDevice("").size(), size_t(kPages - 1));
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(
        log.contains("Profiles loaded from " + store() + ": 129, with 129 sub-profiles; 1 could not be loaded"));
    EXPECT_TRUE(log.contains("Profile at path " + top("P7") + " could not be loaded"));
    // The store's line, and the failed page's own and its reason.
    EXPECT_LE(lines.size(), 3u) << lines.size() << " lines, the first: " << (lines.empty() ? "" : lines.front());
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("Profiles loaded from " + store()) != std::string::npos ||
               line.find(top("P7")) != std::string::npos;
    }));
}

// The new manifest a save writes beside the old one ("manifest.json." and
// six letters or digits) is gone after a crash cut the save short: loading
// removes such files from the page and its sub-profiles, and nothing else.
TEST_F(ManagerTest, NewManifestsOfSavesCutShortAreRemovedAtLoad)
{
    writePage(top("A"), manifest("Alpha", linking({"S"})));
    writePage(sub("A", "S"), manifest("Sub"));
    const std::string aManifest = readFile(top("A") + "/manifest.json");
    for (const std::string& folder : {top("A"), sub("A", "S")})
        writeFile(folder + "/manifest.json.Ab3xY9", "{\"Actions\":");
    writeFile(top("A") + "/manifest.json.my-copy", "mine");
    writeFile(top("A") + "/manifest.json.Ab3xY", "mine");
    ASSERT_TRUE(OrvFile_MakeDirectory(top("A") + "/manifest.json.Qq1Qq1", false));

    LogCapture log;
    EXPECT_TRUE(manager.LoadProfilesInFolder(store()));
    EXPECT_EQ(entriesOf(top("A")), (std::set<std::string>{"manifest.json", "manifest.json.my-copy",
                                                          "manifest.json.Ab3xY", "manifest.json.Qq1Qq1", "Profiles"}));
    EXPECT_EQ(entriesOf(sub("A", "S")), std::set<std::string>{"manifest.json"});
    EXPECT_EQ(readFile(top("A") + "/manifest.json"), aManifest);
    EXPECT_TRUE(log.contains("left over from a save that did not finish"));
}

// A sub-profile whose UUID a loaded page has already gets a new one: its
// folder is renamed, the folder key rewritten on disk, and the same happens
// further down its tree. The page loaded first keeps everything.
TEST_F(ManagerTest, SubProfilesSharingALoadedUUIDAreRekeyed)
{
    writePage(top("ONE"), manifest("One", linking({"S", "D"})));
    writePage(sub("ONE", "S"), manifest("S of one"));
    writePage(sub("ONE", "D"), manifest("D of one"));
    writePage(top("TWO"), manifest("Two", linking({"S"}), R"("DeviceUUID":"dev2",)"));
    writePage(sub("TWO", "S"), manifest("S of two", linking({"D"})));
    writePage(sub("TWO", "D"), manifest("D of two"));
    const std::string oneManifest = readFile(top("ONE") + "/manifest.json");

    ASSERT_NE(manager.LoadProfileAtPath(top("ONE")), nullptr);
    KTXProfile* two = manager.LoadProfileAtPath(top("TWO"));
    ASSERT_NE(two, nullptr);

    ASSERT_EQ(two->GetSubProfiles().size(), 1u);
    const KTXProfile* s = two->GetSubProfiles()[0];
    EXPECT_NE(s->UUID, "S");
    EXPECT_EQ(s->Name, "S of two");
    EXPECT_EQ(s->Folder, sub("TWO", s->UUID));
    EXPECT_EQ(s->DeviceUUID, "dev2");
    EXPECT_EQ(linkOnDisk(top("TWO"), "0,0"), s->UUID);
    ASSERT_EQ(s->GetSubProfiles().size(), 1u);
    const KTXProfile* d = s->GetSubProfiles()[0];
    EXPECT_NE(d->UUID, "D");
    EXPECT_EQ(d->Name, "D of two");
    EXPECT_EQ(d->DeviceUUID, "dev2");
    EXPECT_EQ(linkOnDisk(sub("TWO", s->UUID), "0,0"), d->UUID);
    EXPECT_EQ(entriesOf(top("TWO") + "/Profiles"),
              (std::set<std::string>{s->UUID + ".tyProfile", d->UUID + ".tyProfile"}));

    EXPECT_EQ(manager.FindTopLevelProfile("S")->UUID, "ONE");
    EXPECT_EQ(readFile(top("ONE") + "/manifest.json"), oneManifest);
    EXPECT_TRUE(OrvFile_DirectoryExists(sub("ONE", "S")));
    EXPECT_TRUE(OrvFile_DirectoryExists(sub("ONE", "D")));

    // Loaded again, in whatever order, nothing is shared any more.
    const std::set<std::string> renamed = entriesOf(top("TWO") + "/Profiles");
    ASSERT_TRUE(reload());
    EXPECT_EQ(entriesOf(top("TWO") + "/Profiles"), renamed);
    EXPECT_EQ(entriesOf(top("ONE") + "/Profiles"), (std::set<std::string>{"S.tyProfile", "D.tyProfile"}));
}

// The same for a whole store loaded at once: each page's tree is checked
// against every page loaded before it, sub-profiles at every depth included.
TEST_F(ManagerTest, AStoreLoadedAtOnceSharesNoUUID)
{
    writePage(top("ONE"), manifest("One", linking({"S"})));
    writePage(sub("ONE", "S"), manifest("S of one", linking({"D"})));
    writePage(sub("ONE", "D"), manifest("D of one"));
    writePage(top("TWO"), manifest("Two", linking({"S", "D"})));
    writePage(sub("TWO", "S"), manifest("S of two"));
    writePage(sub("TWO", "D"), manifest("D of two"));
    writePage(top("THREE"), manifest("Three", linking({"D"})));
    writePage(sub("THREE", "D"), manifest("D of three"));

    ASSERT_TRUE(manager.LoadProfilesInFolder(store()));
    std::set<std::string> uuids;
    int pages = 0;
    for (const char* name : {"ONE", "TWO", "THREE"}) {
        const KTXProfile* page = manager.FindProfile(name);
        ASSERT_NE(page, nullptr) << name;
        uuids.insert(page->UUID);
        ++pages;
        for (const KTXProfile* subProfile : page->GetAllSubProfiles()) {
            uuids.insert(subProfile->UUID);
            ++pages;
        }
    }
    EXPECT_EQ(pages, 8);
    EXPECT_EQ(uuids.size(), 8u);
}

TEST_F(ManagerTest, ApplicationBoundProfilesStartTheForegroundHookOnce)
{
    writePage(top("APP"), manifest("App", "{}", R"("AppIdentifier":"/usr/bin/editor",)"));
    writePage(top("ANY"), manifest("Any", "{}", R"("AppIdentifier":"*",)"));
    writePage(top("NONE"), manifest("None"));

    ASSERT_NE(manager.LoadProfileAtPath(top("NONE")), nullptr);
    EXPECT_EQ(mHook.installs, 0);
    EXPECT_FALSE(manager.HasApplicationBoundProfiles());

    ASSERT_NE(manager.LoadProfileAtPath(top("APP")), nullptr);
    ASSERT_NE(manager.LoadProfileAtPath(top("ANY")), nullptr);
    EXPECT_EQ(mHook.installs, 1);
    EXPECT_EQ(mHook.reportingTo, KTXForegroundWindowWatchdog::GetInstance());
    EXPECT_TRUE(manager.HasApplicationBoundProfiles());

    manager.UnloadProfiles();
    manager.UnloadProfiles();
    EXPECT_EQ(mHook.removals, 1);
    EXPECT_TRUE(manager.GetProfileUUIDsForDevice("").empty());

    EXPECT_TRUE(manager.LoadProfilesInFolder(store()));
    EXPECT_EQ(mHook.installs, 2);
}

// Flattening on its own, and as the start does it: each page's folder just
// before the page loads, in the same pass as the load.
class FlatteningTest : public ManagerTest, public testing::WithParamInterface<bool>
{
};

TEST_P(FlatteningTest, MovesNestedSubProfilesUpPassAfterPass)
{
    const bool whileLoading = GetParam();
    const std::string profiles = top("T") + "/Profiles";
    // Every page is linked, so that loading purges none of them.
    writePage(top("T"), manifest("T", linking({"A", "B", "C", "L", "X"})));
    writePage(profiles + "/X.tyProfile", manifest("X at the top"));
    writePage(profiles + "/A.tyProfile", manifest("A"));
    writePage(profiles + "/A.tyProfile/Profiles/X.tyProfile", manifest("X nested"));
    writePage(profiles + "/A.tyProfile/Profiles/B.tyProfile", manifest("B"));
    writePage(profiles + "/A.tyProfile/Profiles/B.tyProfile/Profiles/C.tyProfile", manifest("C"));
    // A nested folder that is a symlink is not followed.
    const std::string outside = root() + "/outside";
    writePage(outside + "/Y.tyProfile", manifest("Y"));
    writePage(profiles + "/L.tyProfile", manifest("L"));
    ASSERT_EQ(symlink(outside.c_str(), (profiles + "/L.tyProfile/Profiles").c_str()), 0);

    if (whileLoading) {
        ASSERT_TRUE(manager.LoadProfilesInFolder(store(), true));
        const KTXProfile* page = manager.FindTopLevelProfile("T");
        ASSERT_NE(page, nullptr);
        std::set<std::string> loaded;
        for (const KTXProfile* subProfile : page->GetSubProfiles())
            loaded.insert(subProfile->Name);
        EXPECT_EQ(loaded, (std::set<std::string>{"A", "B", "C", "L", "X at the top"}));
    } else {
        manager.FlattenSubProfileFoldersIn(store());
    }

    EXPECT_EQ(entriesOf(profiles),
              (std::set<std::string>{"A.tyProfile", "B.tyProfile", "C.tyProfile", "L.tyProfile", "X.tyProfile"}));
    for (const char* page : {"A", "B", "C", "X"})
        EXPECT_EQ(entriesOf(profiles + "/" + page + ".tyProfile"), std::set<std::string>{"manifest.json"}) << page;
    EXPECT_EQ(readFile(profiles + "/X.tyProfile/manifest.json"), manifest("X at the top"));
    EXPECT_EQ(entriesOf(outside), std::set<std::string>{"Y.tyProfile"});
}

INSTANTIATE_TEST_SUITE_P(OnItsOwnAndWhileLoading, FlatteningTest, testing::Bool());

} // namespace
} // namespace managertest
