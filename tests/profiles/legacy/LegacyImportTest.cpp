// The whole import as the program runs it: a legacy profile read, converted
// into a temporary folder, installed into a private profile store and loaded
// from there with its images, sub-profile and back key.
#include "LegacyTestSupport.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfileLegacyParser.h"
#include "profiles/KTXProfileManager.h"
#include "profiles/KTXProfileParser.h"

#include <functional>

namespace {

using namespace legacytest;

using Parser = KTXProfileLegacyParser;

constexpr char kDevice[] = "@(1)[4617/1/AAAA]";

class LegacyImport : public LegacyTest
{
protected:
    // The variable has to be set before the body asks for the profiles folder. The base class has
    // already created its temporary folder by then, so path() can be used here.
    LegacyImport() : mDataHome("XDG_DATA_HOME", path("data").c_str())
    {
        mStore = KTXApplicationInformation::GetOrCreateProfilesFolder("V2");
    }
    // The manager is one instance for the whole process; pages left loaded would show up in the
    // next test.
    ~LegacyImport() override { manager()->UnloadProfiles(); }

    static KTXProfileManager* manager() { return KTXProfileManager::GetInstance(); }

    // Converts the record in a temporary folder and installs the result for
    // the device; the new UUID, or "" when nothing was converted.
    std::string import(KTXLegacyProfile record) const
    {
        // The temporary folder is deleted on return, so what the tests find later must have been
        // copied into the store by InstallProfile.
        QTemporaryDir temporary;
        std::unique_ptr<KTXProfile> page = Parser::ConvertToProfile(record, temporary.path().toStdString());
        return page ? manager()->InstallProfile(page.get(), kDevice) : std::string();
    }

    ScopedEnv mDataHome;
    std::string mStore;
};

std::string linkOf(const KTXProfileActionSettings* key)
{
    // A missing key, settings that are no object and an absent member all give "", so a test fails
    // on a comparison instead of crashing or on a JSON exception.
    return key && key->Settings.is_object() ? key->Settings.value(kProfileUUIDSetting, "") : "";
}

TEST_F(LegacyImport, LegacyProfilesLoadFromTheStore)
{
    ASSERT_FALSE(mStore.empty());
    ASSERT_TRUE(writeBytes(path("Stream.iic"), fileBytes(sampleContent())));
    struct Source
    {
        const char* label;
        std::function<KTXLegacyProfile()> read;
        std::string name;
    };
    // Both sources carry the same content and differ in where the name comes from: the file name
    // without its extension, or a fixed "Default Profile". Reading is deferred to the loop so that
    // a failure is reported under its label.
    const Source sources[] = {
        {"an .iic file", [this] { return Parser::ReadLegacyProfileFile(path("Stream.iic")); }, "Stream"},
        {"the older settings", [] { return Parser::ReadLegacyDefaultProfile(sampleContent()); }, "Default Profile"},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.label);
        const std::string uuid = import(source.read());
        ASSERT_FALSE(uuid.empty());
        // Unloading first makes the checks below see what was saved to disk and not pages still in
        // memory.
        manager()->UnloadProfiles();
        ASSERT_TRUE(manager()->LoadProfilesInFolder(mStore));

        const KTXProfile* page = manager()->FindProfile(uuid);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->Name, source.name);
        EXPECT_EQ(page->DeviceUUID, kDevice);
        const KTXProfileActionSettings* toggle = page->GetActionSettingsAt({0, 0});
        ASSERT_TRUE(toggle);
        EXPECT_EQ(toggle->UUID, kHotkeySwitch);
        EXPECT_EQ(toggle->GetTitle(), "Mute");
        EXPECT_EQ(toggle->GetTitleAlignment(0), kTitleAlignmentMiddle);
        EXPECT_FALSE(page->GetStateImagePath({0, 0}, 0).empty());
        EXPECT_FALSE(page->GetStateImagePath({0, 0}, 1).empty());
        // The sample has sourceIdStr "A" and sourceName "B": the converted sourceName takes the
        // old id, not the old name.
        EXPECT_EQ(page->GetActionSettingsAt({3, 0})->Settings["sourceName"], "A");
        EXPECT_EQ(page->GetActionSettingsAt({4, 2})->Settings["msg"], "");
        EXPECT_FALSE(page->GetActionSettingsAt({4, 0})); // its kind no longer exists

        // Key index 7 lies at column 2, row 1, where the folder key links to its page by UUID.
        const KTXProfile* sub = page->FindSubProfile(linkOf(page->GetActionSettingsAt({2, 1})));
        ASSERT_TRUE(sub);
        EXPECT_EQ(page->GetSubProfiles().size(), 1u);
        // The folder's back key must name the UUID the top page has in the store.
        EXPECT_EQ(linkOf(sub->GetActionSettingsAt({0, 0})), uuid);
        EXPECT_EQ(sub->GetActionSettingsAt({1, 0})->Settings["path"], "http://127.0.0.1/");
        EXPECT_FALSE(sub->GetStateImagePath({1, 0}, 0).empty());
        // One level of folders: the folder inside the folder has no page.
        EXPECT_FALSE(sub->GetActionSettingsAt({2, 0}));
    }
    // Both rounds install for the same device and nothing is deleted between them, so two pages
    // remain.
    EXPECT_EQ(manager()->GetProfileUUIDsForDevice(kDevice).size(), 2u);
}

TEST_F(LegacyImport, DamagedFileLeavesTheStoreUnchanged)
{
    // One good import first, so that the comparison covers a store with content.
    ASSERT_EQ(import(Parser::ReadLegacyDefaultProfile(sampleContent())).empty(), false);
    const std::set<std::string> before = entriesBelow(mStore);
    const QByteArray sample = fileBytes(sampleContent());
    // Losing just the last byte leaves nearly all of the file readable, yet nothing of it may be
    // installed.
    ASSERT_TRUE(writeBytes(path("cut.iic"), sample.left(sample.size() - 1)));
    EXPECT_EQ(import(Parser::ReadLegacyProfileFile(path("cut.iic"))), "");
    EXPECT_EQ(entriesBelow(mStore), before);
}

} // namespace
