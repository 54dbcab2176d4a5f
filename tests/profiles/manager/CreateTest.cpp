// New pages from the built-in templates, and the UUIDs drawn for new folders.
#include "BuildPaths.h"
#include "ManagerTestSupport.h"

#include "foundation/KTXApplicationInformationTesting.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfileManagerTesting.h"
#include "profiles/KTXProfileParser.h"

#include <QRegularExpression>

#include <functional>

namespace managertest {
namespace {

constexpr char kBackAction[] = "com.korvain.tessalypad.profile.backtoparent";

std::vector<KTXKeyPosition> keysWithRecords(const KTXProfile& page)
{
    std::vector<KTXKeyPosition> keys;
    for (int32_t row = 0; row < 3; ++row)
        for (int32_t column = 0; column < 5; ++column)
            if (page.GetActionSettingsAt({column, row}))
                keys.push_back({column, row});
    return keys;
}

// The templates the program ships are written exactly as the program itself
// writes a manifest: the default profile an empty page, the default
// sub-profile a page with its back key at 0,0.
TEST(ProfileTemplates, AreEmptyPagesInTheWritersFormat)
{
    const std::string folder = TP_PROFILE_TEMPLATES_DIR;
    const auto defaultPage = KTXProfileParser::LoadProfileFolder(folder + "/DefaultProfile.tyProfile", false);
    ASSERT_NE(defaultPage, nullptr);
    EXPECT_EQ(KTXProfileParser::ManifestText(*defaultPage), readFile(defaultPage->Folder + "/manifest.json"));
    EXPECT_TRUE(keysWithRecords(*defaultPage).empty());
    EXPECT_FALSE(defaultPage->Name.empty());

    const auto subPage = KTXProfileParser::LoadProfileFolder(folder + "/DefaultSubProfile.tyProfile", false);
    ASSERT_NE(subPage, nullptr);
    EXPECT_EQ(KTXProfileParser::ManifestText(*subPage), readFile(subPage->Folder + "/manifest.json"));
    ASSERT_EQ(keysWithRecords(*subPage).size(), 1u);
    const KTXProfileActionSettings* back = subPage->GetActionSettingsAt({0, 0});
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->UUID, kBackAction);
    EXPECT_TRUE(back->Settings.is_null());
}

TEST_F(ManagerTest, DefaultProfileIsACopyOfTheTemplate)
{
    const std::string named = manager.CreateDefaultProfile("Mine");
    const std::string unnamed = manager.CreateDefaultProfile("");
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                    .match(QString::fromStdString(named))
                    .hasMatch())
        << named;
    EXPECT_NE(named, unnamed);
    EXPECT_EQ(entriesOf(store()), (std::set<std::string>{named + ".tyProfile", unnamed + ".tyProfile"}));
    EXPECT_TRUE(manager.GetProfileUUIDsForDevice("").empty()); // written to disk only

    ASSERT_TRUE(reload());
    const KTXProfile* mine = manager.FindProfile(named);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->Name, "Mine");
    EXPECT_EQ(mine->DeviceUUID, "");
    EXPECT_EQ(mine->AppIdentifier, "");
    ASSERT_NE(manager.FindProfile(unnamed), nullptr);
    EXPECT_EQ(manager.FindProfile(unnamed)->Name, "Default Profile");
}

// Without a usable template or store no profile is made, and nothing is left
// in the store that the next load would stumble over again.
struct MissingPiece
{
    const char* name;
    void (*arrange)(const ManagerTest& test);
    const char* logged;
};

void PrintTo(const MissingPiece& piece, std::ostream* out)
{
    *out << piece.name;
}

class DefaultProfileFailure : public ManagerTest, public ::testing::WithParamInterface<MissingPiece>
{
};

const MissingPiece kMissingPieces[] = {
    {"EmptyTemplate", [](const ManagerTest& t) { OrvFile_RemoveDirectory(t.templateFolder()); }, "cannot be read"},
    {"BrokenTemplate", [](const ManagerTest& t) { writeFile(t.templateFolder() + "/manifest.json", "{\"Actions\":"); },
     "cannot be read"},
    {"NoTemplateFolder",
     [](const ManagerTest& t) {
         writeFile(t.root() + "/file", "");
         KTXApplicationInformation_SetProgramLocationForTesting(t.programFolder() + "/tessalypad", t.root() + "/file");
     },
     "Could not copy the default profile to the profiles folder"},
    {"StoreIsAFile",
     [](const ManagerTest& t) {
         OrvFile_RemoveDirectory(t.store());
         writeFile(t.store(), "");
     },
     "Could not copy the default profile to the profiles folder"},
    {"NoDataFolder",
     [](const ManagerTest& t) {
         writeFile(t.root() + "/file", "");
         qputenv("XDG_DATA_HOME", QByteArray::fromStdString(t.root() + "/file/data"));
     },
     "Could not copy the default profile to the profiles folder"},
};

TEST_P(DefaultProfileFailure, LeavesNothingBehind)
{
    GetParam().arrange(*this);
    const std::set<std::string> before = entriesOf(store());
    LogCapture log;
    EXPECT_EQ(manager.CreateDefaultProfile("Mine"), "");
    EXPECT_EQ(manager.CreateDefaultProfile(""), "");
    EXPECT_TRUE(log.contains(GetParam().logged));
    EXPECT_EQ(entriesOf(store()), before);
    EXPECT_FALSE(manager.LoadProfilesInFolder(store()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultProfileFailure, ::testing::ValuesIn(kMissingPieces),
                         [](const ::testing::TestParamInfo<MissingPiece>& info) { return info.param.name; });

TEST_F(ManagerTest, NewSubProfileFromTheTemplate)
{
    writePage(top("T"), manifest("T", "{}", R"("DeviceUUID":"dev",)"));
    ASSERT_NE(manager.LoadProfileAtPath(top("T")), nullptr);
    const std::string folder = top("T") + "/Profiles";
    const auto record = KTXProfileActionSettings::Create(kOneAction, "One", 1);

    KTXKeyPosition position{-1, -1};
    const auto page = manager.CreateNewSubProfileAtPath(folder, "T", record.get(), &position);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Folder, folder + "/" + page->UUID + ".tyProfile");
    EXPECT_EQ(page->DeviceUUID, "dev");
    EXPECT_EQ(position.column, 1);
    EXPECT_EQ(position.row, 0);
    ASSERT_NE(page->GetActionSettingsAt({1, 0}), nullptr);
    EXPECT_NE(page->GetActionSettingsAt({1, 0}), record.get()); // a copy
    EXPECT_EQ(page->GetActionSettingsAt({0, 0})->UUID, kBackAction);
    const auto onDisk = KTXProfileParser::CreateProfileWithPath(page->Folder, folder);
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(KTXProfileParser::ManifestText(*onDisk), KTXProfileParser::ManifestText(*page));

    // An unknown parent leaves the template's binding; a full page takes no
    // record and writes no position.
    std::string full = "{";
    for (int key = 0; key < 15; ++key)
        full += (key ? "," : "") + std::string("\"") + std::to_string(key % 5) + "," + std::to_string(key / 5) +
                R"(":{"UUID":")" + kOneAction + R"("})";
    writePage(programFolder() + "/DefaultSubProfile.tyProfile", manifest("Full", full + "}"));
    position = {-1, -1};
    const auto fullPage = manager.CreateNewSubProfileAtPath(folder, "nobody", record.get(), &position);
    ASSERT_NE(fullPage, nullptr);
    EXPECT_EQ(fullPage->DeviceUUID, "");
    EXPECT_EQ(position.column, -1);
    EXPECT_EQ(fullPage->GetActionSettingsAt({1, 0})->Name, "");

    // A broken template gives nothing and leaves nothing.
    writeFile(programFolder() + "/DefaultSubProfile.tyProfile/manifest.json", "[");
    const std::set<std::string> before = entriesOf(folder);
    LogCapture log;
    EXPECT_EQ(manager.CreateNewSubProfileAtPath(folder, "T", record.get(), &position), nullptr);
    EXPECT_TRUE(log.contains("cannot be read"));
    EXPECT_EQ(entriesOf(folder), before);
}

// A drawn UUID is taken only when no loaded page has it and nothing in the
// target folder bears its name; a source that never gives one is given up.
TEST_F(ManagerTest, NewFoldersNeverReuseAUUIDOrAFolder)
{
    writePage(top("TAKEN"), "not a manifest");
    writePage(top("T"), manifest("T", linking({"LOADED"})));
    writePage(sub("T", "LOADED"), manifest("Loaded"));
    ASSERT_NE(manager.LoadProfileAtPath(top("T")), nullptr);

    std::vector<std::string> draws = {"", "TAKEN", "LOADED", "../escape", "FRESH"};
    size_t drawn = 0;
    KTXProfileManager_SetUUIDSourceForTesting([&] { return draws[std::min(drawn++, draws.size() - 1)]; });
    EXPECT_EQ(manager.CreateDefaultProfile("New"), "FRESH");
    EXPECT_EQ(drawn, 5u);
    EXPECT_EQ(readFile(top("TAKEN") + "/manifest.json"), "not a manifest");

    draws = {"TAKEN"};
    drawn = 0;
    const std::set<std::string> before = entriesOf(store());
    LogCapture log;
    EXPECT_EQ(manager.CreateDefaultProfile("New"), "");
    EXPECT_EQ(manager.DuplicateProfile("T", ""), "");
    EXPECT_EQ(manager.ImportProfileFolder(top("T"), ""), "");
    EXPECT_LT(drawn, 1000u); // a bounded number of draws each
    EXPECT_TRUE(log.contains("Could not find an unused profile UUID"));
    EXPECT_EQ(entriesOf(store()), before);
    EXPECT_EQ(readFile(top("TAKEN") + "/manifest.json"), "not a manifest");
}

} // namespace
} // namespace managertest
