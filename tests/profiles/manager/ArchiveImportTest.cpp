// An exported profile archive comes back into the store the way the program
// imports it: unpacked into a private folder, imported into the store, and
// loaded with the next reload of the store.
#include "ManagerTestSupport.h"

#include "foundation/orv/OrvFile.h"
#include "profiles/ProfileArchive.h"

#include <set>
#include <string>

namespace managertest {
namespace {

// Imports one archive twice beside a loaded page whose sub-profile has the same UUID as one in the
// archive, and checks the store after each round.
TEST_F(ManagerTest, AnArchiveImportsIntoTheStoreAndLoads)
{
    // A loaded page has a sub-profile S, and so has the archive.
    writePage(top("MINE"), manifest("Mine", linking({"S"}), R"("DeviceUUID":")" + std::string(kDeviceA) + R"(",)"));
    writePage(sub("MINE", "S"), manifest("S of mine"));
    ASSERT_TRUE(reload());
    // Compared at the end: importing another S must leave the S of MINE as it was.
    const std::string mineManifest = readFile(sub("MINE", "S") + "/manifest.json");

    const std::string exported = root() + "/export/EXPORTED.tyProfile";
    writePage(exported, manifest("Exported", linking({"S", "N"}), R"("DeviceUUID":"elsewhere",)"));
    // N is linked both from the top page and from S, so the import has to keep one shared page and
    // point both links at it.
    writePage(exported + "/Profiles/S.tyProfile", manifest("S of the archive", linking({"N"})));
    writePage(exported + "/Profiles/N.tyProfile", manifest("N of the archive"));
    OrvFile_MakeDirectory(exported + "/2,1/CustomImages", true);
    writeFile(exported + "/2,1/CustomImages/state0.png", "picture");
    const std::string archive = root() + "/Exported.tessalyPadProfile";
    ASSERT_TRUE(ProfileArchive::zipPath(exported, archive));

    std::set<std::string> imported;
    // The second round meets the first import's name on the same device and must get the "copy"
    // suffix.
    for (const char* expectedName : {"Exported", "Exported copy"}) {
        SCOPED_TRACE(expectedName);
        const QTemporaryDir unpackFolder;
        const std::string unpack = unpackFolder.path().toStdString();
        const std::string unpacked = ProfileArchive::unpackProfile(archive, unpack);
        // The unpacked folder is named after the folder that was zipped, EXPORTED, not after the
        // archive file, Exported.
        ASSERT_EQ(unpacked, unpack + "/EXPORTED.tyProfile");
        const std::string uuid = manager.ImportProfileFolder(unpacked, kDeviceA);
        ASSERT_FALSE(uuid.empty());
        imported.insert(uuid);

        // The program's reload: unload, flatten, load.
        manager.UnloadProfiles();
        manager.FlattenSubProfileFoldersIn(store());
        ASSERT_TRUE(manager.LoadProfilesInFolder(store()));
        const KTXProfile* page = manager.FindProfile(uuid);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Name, expectedName);
        EXPECT_EQ(page->DeviceUUID, kDeviceA);
        EXPECT_EQ(readFile(top(uuid) + "/2,1/CustomImages/state0.png"), "picture");
        // Only two pages hang on the top page, although N is reached by two links; the check on S
        // below confirms that its link leads to that same N.
        ASSERT_EQ(page->GetSubProfiles().size(), 2u);
        const KTXProfile* s = page->GetSubProfiles()[0];
        const KTXProfile* n = page->GetSubProfiles()[1];
        EXPECT_EQ(s->Name, "S of the archive");
        EXPECT_NE(s->UUID, "S"); // taken by the loaded page
        EXPECT_EQ(n->Name, "N of the archive");
        ASSERT_EQ(s->GetSubProfiles().size(), 1u);
        EXPECT_EQ(s->GetSubProfiles()[0]->UUID, n->UUID);
        // The archive was written for the device "elsewhere"; the import rebinds the sub-profiles
        // too, not just the top page.
        for (const KTXProfile* subProfile : page->GetAllSubProfiles())
            EXPECT_EQ(subProfile->DeviceUUID, kDeviceA);
        expectConsistentStore(manager);
    }
    // A set drops repeats, so a size of 2 proves that the two imports received different UUIDs.
    EXPECT_EQ(imported.size(), 2u);
    std::set<std::string> expected = {"MINE.tyProfile"};
    for (const std::string& uuid : imported)
        expected.insert(uuid + ".tyProfile");
    // The exact set also rules out leftover folders and sub-profiles that landed at the top level.
    EXPECT_EQ(entriesOf(store()), expected);
    EXPECT_EQ(readFile(sub("MINE", "S") + "/manifest.json"), mineManifest);
    // The UUID S still belongs to MINE alone, since the imported pages took others.
    EXPECT_EQ(manager.FindTopLevelProfile("S")->UUID, "MINE");
}

} // namespace
} // namespace managertest
