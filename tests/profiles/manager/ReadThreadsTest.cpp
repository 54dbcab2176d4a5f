// A store read on several threads loads as on one: the pages come in in the
// listing's order, and everything the load does to a page folder (leftovers
// removed, nested folders flattened, unlinked sub-profiles purged, shared
// sub-profile UUIDs made unique in the listing's order) happens as it does
// on one thread. The reader hands every page over on the thread that reads
// the store, whichever thread read it.
#include "ManagerTestSupport.h"

#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfileManagerTesting.h"
#include "profiles/KTXProfileParser.h"
#include "profiles/KTXProfileStoreReader.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace managertest {
namespace {

constexpr int kPages = 40;

std::string pageUUID(int n)
{
    return (n < 10 ? "P0" : "P") + std::to_string(n);
}

bool unreadable(int n)
{
    return n == 7 || n == 23;
}

class ReadThreadsTest : public ManagerTest, public ::testing::WithParamInterface<int>
{
public:
    ReadThreadsTest() { KTXProfileManager_SetReadThreadsForTesting(GetParam()); }
    ~ReadThreadsTest() override { KTXProfileManager_SetReadThreadsForTesting(0); }
};

TEST_P(ReadThreadsTest, AStoreLoadsAsOnOneThread)
{
    // Every page a copy of one tree: a folder key to S1, whose folder key
    // opens S2, which lies one "Profiles" deeper (flattened at load); a
    // sub-profile nobody links to, and the new manifest of a save cut short.
    // Every fifth page is bound to an application; two cannot be read.
    for (int n = 0; n < kPages; ++n) {
        const std::string page = pageUUID(n);
        const std::string app = n % 5 ? std::string() : R"("AppIdentifier":"/usr/bin/app)" + std::to_string(n) + "\",";
        writePage(top(page), unreadable(n) ? std::string("{") : manifest("Page " + page, linking({"S1"}), app));
        writePage(sub(page, "S1"), manifest("Sub one", linking({"S2"})));
        writePage(sub(page, "S1") + "/Profiles/S2.tyProfile", manifest("Sub two"));
        writePage(sub(page, "U"), manifest("Unlinked"));
        writeFile(top(page) + "/manifest.json.Ab3xY9", "{\"Actions\":");
    }
    // The order in which the pages must come in.
    std::vector<std::string> listed;
    for (const std::string& folder : ListProfileFolders(store())) {
        const std::string uuid = ProfileUUIDFromFolderName(folder);
        if (uuid != "P07" && uuid != "P23")
            listed.push_back(uuid);
    }
    ASSERT_EQ(listed.size(), size_t(kPages - 2));

    ASSERT_TRUE(manager.LoadProfilesInFolder(store(), true));

    EXPECT_EQ(manager.GetProfileUUIDsForDevice(""), listed);
    expectConsistentStore(manager);
    for (int n = 0; n < kPages; ++n) {
        const std::string page = pageUUID(n);
        SCOPED_TRACE(page);
        EXPECT_FALSE(OrvFile_FileExists(top(page) + "/manifest.json.Ab3xY9"));
        if (unreadable(n)) {
            EXPECT_EQ(manager.FindProfile(page), nullptr);
            EXPECT_EQ(readFile(top(page) + "/manifest.json"), "{");
            continue;
        }
        const KTXProfile* loaded = manager.FindProfile(page);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->Name, "Page " + page);
        ASSERT_EQ(loaded->GetSubProfiles().size(), 1u);
        const KTXProfile* one = loaded->GetSubProfiles().front();
        ASSERT_EQ(one->GetSubProfiles().size(), 1u);
        const KTXProfile* two = one->GetSubProfiles().front();
        EXPECT_EQ(one->Name, "Sub one");
        EXPECT_EQ(two->Name, "Sub two");
        // The first page in the listing's order keeps the shared UUIDs.
        const bool first = page == listed.front();
        EXPECT_EQ(one->UUID == "S1", first);
        EXPECT_EQ(two->UUID == "S2", first);
        EXPECT_EQ(linkOnDisk(top(page), "0,0"), one->UUID);
        EXPECT_EQ(linkOnDisk(one->Folder, "0,0"), two->UUID);
    }
    EXPECT_EQ(mHook.installs, 1);
}

TEST_P(ReadThreadsTest, PagesComeInOnTheReadingThreadInTheListingsOrder)
{
    for (int n = 0; n < kPages; ++n)
        writePage(top(pageUUID(n)), unreadable(n) ? std::string("{") : manifest("Page " + pageUUID(n)));
    std::vector<std::string> listed;
    for (const std::string& folder : ListProfileFolders(store()))
        if (folder != top(pageUUID(7)) && folder != top(pageUUID(23)))
            listed.push_back(folder);

    const std::thread::id reading = std::this_thread::get_id();
    std::vector<std::string> handed;
    int elsewhere = 0;
    KTXProfileStoreReader reader(store(), false);
    ASSERT_TRUE(reader.Read([&](std::unique_ptr<KTXProfile> page, const std::string& folder) {
        elsewhere += std::this_thread::get_id() != reading;
        EXPECT_EQ(page->Folder, folder);
        handed.push_back(folder);
    }));
    EXPECT_EQ(elsewhere, 0);
    EXPECT_EQ(handed, listed);
}

INSTANTIATE_TEST_SUITE_P(Threads, ReadThreadsTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + (info.param == 1 ? "Thread" : "Threads");
                         });

} // namespace
} // namespace managertest
