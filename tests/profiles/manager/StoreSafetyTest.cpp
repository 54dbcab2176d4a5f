// What a failed save, a crash or a crafted profile folder must not cost the
// store: re-keying sub-profiles at load, the purge of unlinked sub-profiles,
// symlinks in an imported folder, a copy that cannot be saved, and folders
// left behind by a copy cut short.
#include "ManagerTestSupport.h"

#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfileParser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace managertest {
namespace {

std::string linkInMemory(const KTXProfile* page, KTXKeyPosition position)
{
    const KTXProfileActionSettings* record = page->GetActionSettingsAt(position);
    return record ? record->Settings.value("ProfileUUID", std::string()) : std::string();
}

int countLines(const LogCapture& log, const std::string& text)
{
    int count = 0;
    for (const std::string& line : log.lines())
        count += line.find(text) != std::string::npos;
    return count;
}

// The paths of the symlinks anywhere below folder.
std::vector<std::string> symlinksBelow(const std::string& folder)
{
    std::vector<std::string> links;
    for (const std::string& name : entriesOf(folder)) {
        const std::string path = folder + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode))
            links.push_back(path);
        else if (S_ISDIR(info.st_mode))
            for (const std::string& link : symlinksBelow(path))
                links.push_back(link);
    }
    return links;
}

// ONE is loaded with its sub-profile S; TWO's tree has a sub-profile S of its
// own, which the load of TWO re-keys.
class Rekeying : public ManagerTest
{
protected:
    void SetUp() override
    {
        writePage(top("ONE"), manifest("One", linking({"S"})));
        writePage(sub("ONE", "S"), manifest("S of one"));
        ASSERT_NE(manager.LoadProfileAtPath(top("ONE")), nullptr);
    }
};

// The renamed folder and the key that opens it change together: when the
// key cannot be saved (files may not grow here), the folder is renamed back.
TEST_F(Rekeying, ARenameWhoseKeyCannotBeSavedIsUndone)
{
    writePage(top("TWO"), manifest("Two", linking({"S"})));
    writePage(sub("TWO", "S"), manifest("S of two"));
    const std::string twoManifest = readFile(top("TWO") + "/manifest.json");

    LogCapture log;
    KTXProfile* two = nullptr;
    {
        // The new UUID makes the manifest longer than that.
        const FileSizeLimit limit(twoManifest.size() + 8);
        two = manager.LoadProfileAtPath(top("TWO"));
    }
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(log.contains("could not be saved with the new UUID"));
    EXPECT_EQ(readFile(top("TWO") + "/manifest.json"), twoManifest);
    EXPECT_EQ(entriesOf(top("TWO") + "/Profiles"), std::set<std::string>{"S.tyProfile"});
    ASSERT_EQ(two->GetSubProfiles().size(), 1u);
    EXPECT_EQ(two->GetSubProfiles()[0]->Folder, sub("TWO", "S"));
    EXPECT_EQ(linkInMemory(two, {0, 0}), "S");

    // With room on disk the next load re-keys it, and nothing is lost.
    ASSERT_TRUE(reload());
    ASSERT_EQ(manager.CountProfilesForDevice(""), 2);
    EXPECT_EQ(manager.FindProfile("ONE")->GetAllSubProfiles().size(), 1u);
    EXPECT_EQ(manager.FindProfile("TWO")->GetAllSubProfiles().size(), 1u);
    expectConsistentStore(manager);
}

// Two keys of TWO and one of its sub-profile M open S: all of them follow
// the one rename.
TEST_F(Rekeying, EveryKeyOpeningARenamedSubProfileFollowsIt)
{
    writePage(top("TWO"), manifest("Two", linking({"S", "S", "M"})));
    writePage(sub("TWO", "S"), manifest("S of two"));
    writePage(sub("TWO", "M"), manifest("M", linking({"S"})));

    KTXProfile* two = manager.LoadProfileAtPath(top("TWO"));
    ASSERT_NE(two, nullptr);
    const std::string renamed = linkOnDisk(top("TWO"), "0,0");
    EXPECT_NE(renamed, "S");
    EXPECT_EQ(linkOnDisk(top("TWO"), "1,0"), renamed);
    EXPECT_EQ(linkOnDisk(sub("TWO", "M"), "0,0"), renamed);
    EXPECT_EQ(entriesOf(top("TWO") + "/Profiles"), (std::set<std::string>{renamed + ".tyProfile", "M.tyProfile"}));
    for (const KTXProfile* page : two->GetAllSubProfiles()) {
        if (page->Name == "S of two") {
            EXPECT_EQ(page->Folder, sub("TWO", renamed));
        }
    }
    EXPECT_EQ(linkInMemory(two, {1, 0}), renamed);

    ASSERT_TRUE(reload());
    ASSERT_EQ(manager.CountProfilesForDevice(""), 2);
    EXPECT_EQ(manager.FindProfile("TWO")->GetAllSubProfiles().size(), 4u);
    expectConsistentStore(manager);
}

// A "Profiles" folder, or a page folder, that is a symlink is not purged:
// the purge would delete whatever the link leads to.
TEST_F(ManagerTest, ThePurgeNeverDeletesThroughASymlink)
{
    const std::string mine = root() + "/mine";
    writePage(mine + "/Keep.tyProfile", manifest("A folder of the user's"));
    writePage(top("A"), manifest("Links to the user's folder"));
    ASSERT_EQ(symlink(mine.c_str(), (top("A") + "/Profiles").c_str()), 0);
    writePage(top("B"), manifest("Links to the store"));
    ASSERT_EQ(symlink(store().c_str(), (top("B") + "/Profiles").c_str()), 0);
    const std::string elsewhere = root() + "/elsewhere/C.tyProfile";
    writePage(elsewhere, manifest("Lies elsewhere"));
    writePage(elsewhere + "/Profiles/Keep.tyProfile", manifest("Not linked"));
    ASSERT_EQ(symlink(elsewhere.c_str(), top("C").c_str()), 0);
    const std::set<std::string> storeBefore = entriesOf(store());

    LogCapture log;
    ASSERT_TRUE(reload());
    EXPECT_EQ(manager.CountProfilesForDevice(""), 3);
    EXPECT_EQ(entriesOf(store()), storeBefore);
    EXPECT_EQ(entriesOf(mine), std::set<std::string>{"Keep.tyProfile"});
    EXPECT_TRUE(OrvFile_FileExists(mine + "/Keep.tyProfile/manifest.json"));
    EXPECT_TRUE(OrvFile_FileExists(elsewhere + "/Profiles/Keep.tyProfile/manifest.json"));
    for (const char* page : {"A", "B", "C"})
        EXPECT_TRUE(OrvFile_FileExists(top(page) + "/manifest.json")) << page;
    EXPECT_TRUE(log.contains("Not purging " + top("A") + "/Profiles"));
    EXPECT_TRUE(log.contains("Not purging " + top("B") + "/Profiles"));
    EXPECT_TRUE(log.contains("Not purging " + top("C") + "/Profiles"));
}

// Symlinks in a folder being imported are not copied: a save would write
// through them to files outside the store.
TEST_F(ManagerTest, ImportSkipsSymlinks)
{
    const std::string outside = root() + "/outside";
    writePage(outside, manifest("Outside", "{}", R"("DeviceUUID":"theirs",)"));
    writeFile(outside + "/picture.png", "picture");
    const std::string victim = readFile(outside + "/manifest.json");

    const std::string source = root() + "/unpacked/Exported.tyProfile";
    writePage(source, manifest("Foo", linking({"S", "T"})));
    writePage(source + "/Profiles/T.tyProfile", manifest("T"));
    OrvFile_MakeDirectory(source + "/2,1/CustomImages", true);
    OrvFile_MakeDirectory(source + "/Profiles/S.tyProfile", true);
    ASSERT_EQ(symlink((outside + "/picture.png").c_str(), (source + "/2,1/CustomImages/state0.png").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/manifest.json").c_str(), (source + "/Profiles/S.tyProfile/manifest.json").c_str()),
              0);
    ASSERT_EQ(symlink(outside.c_str(), (source + "/Profiles/L.tyProfile").c_str()), 0);

    LogCapture log;
    const std::string imported = manager.ImportProfileFolder(source, kDeviceA);
    ASSERT_FALSE(imported.empty());
    EXPECT_EQ(symlinksBelow(top(imported)), std::vector<std::string>{});
    EXPECT_EQ(countLines(log, "is a symlink"), 3);
    EXPECT_TRUE(log.contains("Skipped " + source + "/Profiles/L.tyProfile: it is a symlink"));
    const auto page = KTXProfileParser::LoadProfileFolder(top(imported), false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetAllSubProfiles().size(), 1u); // T; S had only the link for a manifest

    // A manifest that is a link: the import reads nothing and writes nothing.
    const std::string linked = root() + "/unpacked/Linked.tyProfile";
    OrvFile_MakeDirectory(linked, true);
    ASSERT_EQ(symlink((outside + "/manifest.json").c_str(), (linked + "/manifest.json").c_str()), 0);
    const std::set<std::string> storeBefore = entriesOf(store());
    EXPECT_EQ(manager.ImportProfileFolder(linked, kDeviceA), "");
    EXPECT_EQ(entriesOf(store()), storeBefore);

    EXPECT_EQ(readFile(outside + "/manifest.json"), victim);
    EXPECT_EQ(readFile(outside + "/picture.png"), "picture");
}

// A copy whose folder keys cannot be rewritten would still open the source's
// own sub-profiles: it fails and leaves nothing behind.
TEST_F(ManagerTest, ACopyAsSubProfileThatCannotBeSavedFails)
{
    writePage(top("T"), manifest("Foo", linking({"S1"})));
    writePage(sub("T", "S1"), manifest("Sub one", linking({"S2"})));
    writePage(sub("T", "S2"), manifest("Sub two"));
    ASSERT_TRUE(reload());
    KTXProfile* parent = manager.FindProfile("T");
    const std::set<std::string> before = entriesOf(top("T") + "/Profiles");

    LogCapture log;
    std::string copy;
    {
        // The copied files fit; the rewritten link (a new UUID) does not.
        const FileSizeLimit limit(readFile(sub("T", "S1") + "/manifest.json").size() + 8);
        copy = manager.CopyProfileAsSubProfile("S1", parent);
    }
    EXPECT_EQ(copy, "");
    EXPECT_TRUE(log.contains("could not be saved"));
    EXPECT_EQ(entriesOf(top("T") + "/Profiles"), before);
    EXPECT_EQ(parent->GetSubProfiles().size(), 1u);
}

// Only folders of the exact form that a copy stages in are removed, in the
// store and in each tree's "Profiles" folder.
TEST_F(ManagerTest, LoadingRemovesWhatCopiesCutShortLeftBehind)
{
    const std::string uuid = "0123ABCD-0123-4567-89AB-0123456789AB";
    const std::string staged = uuid + ".tyProfile.part-";
    writePage(top("T"), manifest("Foo"));
    OrvFile_MakeDirectory(top("T") + "/Profiles", true);
    writePage(store() + "/" + staged + "Ab12Cd/" + uuid + ".tyProfile", manifest("Half copied"));
    writePage(top("T") + "/Profiles/" + staged + "xyz789/" + uuid + ".tyProfile", manifest("Half copied"));

    const std::string mine = root() + "/mine";
    OrvFile_MakeDirectory(mine, true);
    writeFile(mine + "/keep.txt", "mine");
    const std::vector<std::string> kept = {
        staged + "Ab12C",                                             // five letters
        "0123abcd-0123-4567-89AB-0123456789AB.tyProfile.part-abcdef", // not as UUIDs are made
        "C.tyProfile.part-abc123",
        staged + "Ab12C-",
        staged + "file01", // a file
        staged + "link01", // a symlink
    };
    for (const std::string& name : kept) {
        const std::string path = store() + "/" + name;
        if (name == staged + "file01")
            writeFile(path, "data");
        else if (name == staged + "link01")
            ASSERT_EQ(symlink(mine.c_str(), path.c_str()), 0);
        else
            writePage(path + "/" + uuid + ".tyProfile", manifest("Not ours"));
    }

    LogCapture log;
    ASSERT_TRUE(reload());
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("T.tyProfile");
    EXPECT_EQ(entriesOf(store()), expected);
    EXPECT_EQ(entriesOf(top("T") + "/Profiles"), std::set<std::string>{});
    EXPECT_EQ(readFile(mine + "/keep.txt"), "mine");
    EXPECT_EQ(countLines(log, "left over from a copy that did not finish"), 2);
}

} // namespace
} // namespace managertest
