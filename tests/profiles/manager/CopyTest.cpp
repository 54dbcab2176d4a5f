// Copying pages: duplicates, imports, installs and copies as sub-profiles, a
// copy that fails half-way, and deleting pages.
#include "ManagerTestSupport.h"

#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfileParser.h"

#include <functional>

namespace managertest {
namespace {

// Gives one JSON member such as "DeviceUUID":"x", with its trailing comma, so another member has
// to follow it. The id is inserted as it stands, without escaping.
std::string deviceMember(const std::string& id)
{
    return R"("DeviceUUID":")" + id + R"(",)";
}

// Every UUID of the loaded pages at every depth is different.
void expectUniqueUUIDs(const KTXProfileManager& manager)
{
    // Each page adds one to the count, but a repeated UUID does not enlarge the set, so the two
    // numbers differ as soon as one UUID occurs twice. An empty device id asks for the pages of
    // every device.
    std::set<std::string> seen;
    size_t pages = 0;
    for (const std::string& uuid : manager.GetProfileUUIDsForDevice("")) {
        const KTXProfile* top = manager.FindProfile(uuid);
        seen.insert(uuid);
        ++pages;
        for (const KTXProfile* page : top->GetAllSubProfiles()) {
            seen.insert(page->UUID);
            ++pages;
        }
    }
    EXPECT_EQ(seen.size(), pages);
}

// A page T of device A named Foo: T -> S1 -> S2, a custom image on T.
class Copies : public ManagerTest
{
protected:
    // S1 and S2 lie side by side in T's Profiles folder; only the links in the manifests make them
    // a chain. The folders are written before the page is loaded, so the manager sees the complete
    // tree.
    void SetUp() override
    {
        writePage(top("T"), manifest("Foo", linking({"S1"}), deviceMember(kDeviceA)));
        writePage(sub("T", "S1"), manifest("Sub one", linking({"S2"})));
        writePage(sub("T", "S2"), manifest("Sub two"));
        OrvFile_MakeDirectory(top("T") + "/2,1/CustomImages", true);
        writeFile(top("T") + "/2,1/CustomImages/state0.png", "picture");
        ASSERT_NE(manager.LoadProfileAtPath(top("T")), nullptr);
        // Taken after loading, as the state that every later copy must leave unchanged.
        mSourceManifest = readFile(top("T") + "/manifest.json");
    }

    // The page folder copied into the store under uuid, as its manifest
    // reads: its name, its device and the chain of sub-profile links.
    void expectCopyOfT(const std::string& uuid, const std::string& name, const std::string& device)
    {
        // Reads the copy from disk and not from the manager, then follows the link at key 0,0
        // twice: from the page to the copy of S1, and from there to the copy of S2. Both need new
        // UUIDs because the originals are loaded. The exact folder set shows that the links and
        // the folders were renamed together and that no folder with an old name stayed.
        ASSERT_FALSE(uuid.empty());
        EXPECT_NE(uuid, "T");
        const auto page = KTXProfileParser::LoadProfileFolder(top(uuid), false);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Name, name);
        EXPECT_EQ(page->DeviceUUID, device);
        EXPECT_EQ(readFile(top(uuid) + "/2,1/CustomImages/state0.png"), "picture");
        const std::string s1 = linkOnDisk(top(uuid), "0,0");
        const std::string s2 = linkOnDisk(sub(uuid, s1), "0,0");
        EXPECT_NE(s1, "S1");
        EXPECT_NE(s2, "S2");
        EXPECT_EQ(entriesOf(top(uuid) + "/Profiles"), (std::set<std::string>{s1 + ".tyProfile", s2 + ".tyProfile"}));
        EXPECT_EQ(readFile(top("T") + "/manifest.json"), mSourceManifest);
    }

    std::string mSourceManifest;
};

TEST_F(Copies, DuplicateGetsNewUUIDsAndAUniqueName)
{
    // An empty device id keeps the source's device.
    const std::string sameDevice = manager.DuplicateProfile("T", "");
    expectCopyOfT(sameDevice, "Foo copy", kDeviceA);
    const std::string otherDevice = manager.DuplicateProfile("T", kDeviceB);
    // The suffix is added even though no page on device B is called Foo.
    expectCopyOfT(otherDevice, "Foo copy", kDeviceB);

    EXPECT_EQ(manager.DuplicateProfile("S1", ""), ""); // not a top-level page
    EXPECT_EQ(manager.DuplicateProfile("nobody", ""), "");

    ASSERT_TRUE(reload());
    // T and its two copies, counted over both devices.
    EXPECT_EQ(manager.CountProfilesForDevice(""), 3);
    expectUniqueUUIDs(manager);
}

TEST_F(Copies, ImportFlattensRekeysAndBinds)
{
    const std::string source = root() + "/unpacked/Exported.tyProfile";
    writePage(source, manifest("Foo", linking({"S1"}), deviceMember("foreign")));
    writePage(source + "/Profiles/S1.tyProfile", manifest("Sub one", linking({"NEW"})));
    // NEW lies one level deeper than the store keeps its pages, inside S1's own Profiles folder.
    writePage(source + "/Profiles/S1.tyProfile/Profiles/NEW.tyProfile", manifest("Nested"));

    const std::string imported = manager.ImportProfileFolder(source, kDeviceA);
    ASSERT_FALSE(imported.empty());
    // The import flattens the source folder itself: NEW now lies beside S1 there. The second
    // import below therefore starts from a folder that is already flat.
    EXPECT_EQ(entriesOf(source + "/Profiles"), (std::set<std::string>{"S1.tyProfile", "NEW.tyProfile"}));
    const auto page = KTXProfileParser::LoadProfileFolder(top(imported), false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Name, "Foo copy"); // Foo is taken on device A
    EXPECT_EQ(page->DeviceUUID, kDeviceA);
    const std::string s1 = linkOnDisk(top(imported), "0,0");
    EXPECT_NE(s1, "S1");                                    // loaded already
    EXPECT_EQ(linkOnDisk(sub(imported, s1), "0,0"), "NEW"); // free: kept
    EXPECT_EQ(page->GetAllSubProfiles().size(), 2u);

    const std::string again = manager.ImportProfileFolder(source, kDeviceB);
    ASSERT_FALSE(again.empty());
    const auto second = KTXProfileParser::LoadProfileFolder(top(again), false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Name, "Foo"); // free on device B
    EXPECT_EQ(second->DeviceUUID, kDeviceB);

    // A folder that copies but cannot be read is no import.
    const std::string broken = root() + "/broken";
    // A lone brace is malformed JSON in a folder that can be copied, so the failure comes only
    // after the copy, which then has to be removed again.
    writePage(broken, "{");
    const std::set<std::string> before = entriesOf(store());
    // Started after the successful imports, so the message found can only come from the two
    // failing calls.
    LogCapture log;
    EXPECT_EQ(manager.ImportProfileFolder(broken, kDeviceA), "");
    EXPECT_EQ(manager.ImportProfileFolder(root() + "/missing", kDeviceA), "");
    EXPECT_TRUE(log.contains("cannot be read"));
    EXPECT_EQ(entriesOf(store()), before);
}

TEST_F(Copies, InstallCopiesTheCallersPageAndLeavesItsFolderAlone)
{
    // A page built elsewhere whose sub-profile has a UUID that is loaded.
    const std::string elsewhere = root() + "/converted/NEWP.tyProfile";
    // NEWP is unused in the store while S1 is loaded as a page of T, so one UUID can be kept and
    // the other must change.
    writePage(elsewhere, manifest("Converted", linking({"S1"})));
    writePage(elsewhere + "/Profiles/S1.tyProfile", manifest("Converted sub"));
    const std::string elsewhereManifest = readFile(elsewhere + "/manifest.json");
    const auto page = KTXProfileParser::LoadProfileFolder(elsewhere, false);
    ASSERT_NE(page, nullptr);

    EXPECT_EQ(manager.InstallProfile(page.get(), kDeviceB), "NEWP");
    // Installing also updates the caller's object: its folder, its device and the folders of its
    // sub-profiles now point into the store.
    EXPECT_EQ(page->Folder, top("NEWP"));
    EXPECT_EQ(page->DeviceUUID, kDeviceB);
    const std::string s1 = linkOnDisk(top("NEWP"), "0,0");
    EXPECT_NE(s1, "S1");
    ASSERT_EQ(page->GetSubProfiles().size(), 1u);
    EXPECT_EQ(page->GetSubProfiles()[0]->Folder, sub("NEWP", s1));
    EXPECT_EQ(entriesOf(top("NEWP") + "/Profiles"), std::set<std::string>{s1 + ".tyProfile"});
    // The renaming of S1 happened in the copy alone; the source folder still has its old name and
    // manifest.
    EXPECT_EQ(entriesOf(elsewhere + "/Profiles"), std::set<std::string>{"S1.tyProfile"});
    EXPECT_EQ(readFile(elsewhere + "/manifest.json"), elsewhereManifest);

    // The name is taken now: the installed copy stays as it is.
    const std::string installed = readFile(top("NEWP") + "/manifest.json");
    // Loaded afresh, because the first page object now refers to the store and no longer to the
    // source folder.
    const auto again = KTXProfileParser::LoadProfileFolder(elsewhere, false);
    ASSERT_NE(again, nullptr);
    // An install keeps the page's UUID, so a second one finds the folder NEWP taken and gives ""
    // instead of overwriting it or choosing another name.
    EXPECT_EQ(manager.InstallProfile(again.get(), kDeviceA), "");
    EXPECT_EQ(readFile(top("NEWP") + "/manifest.json"), installed);
    EXPECT_EQ(manager.InstallProfile(nullptr, kDeviceA), "");
}

TEST_F(Copies, CopyAsSubProfileCopiesTheLinkedPagesOnce)
{
    // S2 links back to S1 on disk.
    writePage(sub("T", "S2"), manifest("Sub two", linking({"S1"})));
    // The changed S2 exists only on disk until the pages are loaded again.
    ASSERT_TRUE(reload());
    KTXProfile* parent = manager.FindProfile("T");
    ASSERT_NE(parent, nullptr);

    LogCapture log;
    // S1 links to S2, so copying S1 brings a copy of S2 along. The link from S2 back to S1 would
    // make the walk endless if it were followed.
    const std::string copy = manager.CopyProfileAsSubProfile("S1", parent);
    ASSERT_FALSE(copy.empty());
    ASSERT_EQ(parent->GetSubProfiles().size(), 2u);
    // The new page comes after the existing S1 in the parent's list.
    const KTXProfile* copied = parent->GetSubProfiles()[1];
    EXPECT_EQ(copied->UUID, copy);
    EXPECT_EQ(copied->DeviceUUID, kDeviceA);
    const std::string s2 = linkOnDisk(sub("T", copy), "0,0");
    EXPECT_NE(s2, "S2");
    EXPECT_EQ(linkOnDisk(sub("T", s2), "0,0"), ""); // the link back is not followed
    EXPECT_TRUE(log.contains("leads back"));
    // Two originals and two copies: each linked page was copied exactly once.
    EXPECT_EQ(entriesOf(top("T") + "/Profiles"),
              (std::set<std::string>{"S1.tyProfile", "S2.tyProfile", copy + ".tyProfile", s2 + ".tyProfile"}));

    // An empty UUID, a missing parent and an unknown page are refused, and the parent's list keeps
    // its length.
    EXPECT_EQ(manager.CopyProfileAsSubProfile("", parent), "");
    EXPECT_EQ(manager.CopyProfileAsSubProfile("S1", nullptr), "");
    EXPECT_EQ(manager.CopyProfileAsSubProfile("nobody", parent), "");
    EXPECT_EQ(parent->GetSubProfiles().size(), 2u);
}

// A copy that fails half-way (here: files may not grow beyond 64 KiB) leaves
// no folder behind, neither in the store nor among the sub-profiles.
TEST_F(Copies, FailedCopiesLeaveNothingBehind)
{
    // At 200 KiB the file is well over the 64 KiB limit used below. It is placed in every folder
    // that one of the operations copies, so each of them fails while writing. The files have to be
    // written before the limit is set.
    const std::string big(200 * 1024, 'x');
    writeFile(sub("T", "S1") + "/big.bin", big);
    writeFile(top("T") + "/big.bin", big);
    writeFile(templateFolder() + "/big.bin", big);
    const std::string source = root() + "/unpacked/Big.tyProfile";
    writePage(source, manifest("Big"));
    writeFile(source + "/big.bin", big);
    KTXProfile* parent = manager.FindProfile("T");

    // The local set hides the fixture's store() method, so the method is called through this from
    // here on.
    const std::set<std::string> store = entriesOf(this->store());
    const std::set<std::string> subProfiles = entriesOf(top("T") + "/Profiles");
    const struct
    {
        const char* name;
        // Returns true when the operation reported failure by an empty UUID.
        std::function<bool()> fails;
    } operations[] = {
        {"duplicate", [&] { return manager.DuplicateProfile("T", kDeviceB).empty(); }},
        {"import", [&] { return manager.ImportProfileFolder(source, kDeviceB).empty(); }},
        {"copy as sub-profile", [&] { return manager.CopyProfileAsSubProfile("S1", parent).empty(); }},
        {"default profile", [&] { return manager.CreateDefaultProfile("New").empty(); }},
    };
    for (const auto& operation : operations) {
        bool failed = false;
        {
            // The inner block ends the limit before the checks, so only the operation runs under
            // it.
            const FileSizeLimit limit(64 * 1024);
            failed = operation.fails();
        }
        EXPECT_TRUE(failed) << operation.name;
        EXPECT_EQ(entriesOf(this->store()), store) << operation.name;
        EXPECT_EQ(entriesOf(top("T") + "/Profiles"), subProfiles) << operation.name;
    }
    // The failed copy must not stay in the loaded parent's list either.
    EXPECT_EQ(parent->GetSubProfiles().size(), 1u);
}

TEST_F(Copies, DeleteRemovesTheTreeAndLeavesTheParentsManifest)
{
    // Gives T a second link, S3, which has to survive when S1 is deleted; S2 is reachable only
    // through S1.
    writePage(top("T"), manifest("Foo", linking({"S1", "S3"}), deviceMember(kDeviceA)));
    writePage(sub("T", "S3"), manifest("Sub three"));
    writePage(top("U"), manifest("You", "{}", deviceMember(kDeviceB)));
    ASSERT_TRUE(reload());
    const std::string parentManifest = readFile(top("T") + "/manifest.json");

    // Takes S2 along with S1, on disk and in memory, since S1 links to it.
    manager.DeleteProfile("S1");
    EXPECT_EQ(entriesOf(top("T") + "/Profiles"), std::set<std::string>{"S3.tyProfile"});
    EXPECT_EQ(manager.FindProfile("S1"), nullptr);
    EXPECT_EQ(manager.FindProfile("S2"), nullptr);
    ASSERT_EQ(manager.FindProfile("T")->GetSubProfiles().size(), 1u);
    // The parent's manifest is not rewritten, so its key still holds the link to the deleted S1.
    EXPECT_EQ(readFile(top("T") + "/manifest.json"), parentManifest);

    manager.DeleteProfile("nobody");
    // For deletion an empty device id matches nothing, whereas the counting call below takes it as
    // all devices. T and U both remain.
    manager.DeleteProfilesOfDevice("");
    EXPECT_EQ(manager.CountProfilesForDevice(""), 2);

    // Removes T with its remaining sub-profile and leaves the page of device B alone.
    manager.DeleteProfilesOfDevice(kDeviceA);
    EXPECT_EQ(manager.GetProfileUUIDsForDevice(""), std::vector<std::string>{"U"});
    EXPECT_EQ(entriesOf(store()), std::set<std::string>{"U.tyProfile"});
}

} // namespace
} // namespace managertest
