// Loading the profile store as the main window's constructor does: the
// older store copied, the oldest format's default profile imported once, a
// default profile when there is nothing, unbound profiles shared out among
// the known keypads, and damaged stores and settings that load nothing.
#include "ProfileSwitchFixture.h"

#include "profiles/legacy/LegacyFixtures.h"
#include "support/ModalAnswer.h"

#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Before main: the settings are the suite's own.
struct PrivateFolders
{
    QTemporaryDir folder;
    PrivateFolders()
    {
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    }
};
const PrivateFolders gPrivateFolders;

void writeLegacyInst(const QVariant& value)
{
    QSettings legacy(QSettings::UserScope, QStringLiteral("korvain"), QStringLiteral("TessalyPad"));
    legacy.setValue(QStringLiteral("inst"), value);
    legacy.sync();
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        names.push_back(name.toStdString());
    return names;
}

} // namespace

TEST_F(ProfileSwitchTest, PreviousStoreIsCopiedAndKept)
{
    const std::string previous = dataFolder() + "/Profiles";
    writeProfile(previous, "OLD", "Old one", "");
    LogCapture log;
    build();

    EXPECT_TRUE(OrvFile_FileExists(store() + "/OLD.tyProfile/manifest.json"));
    EXPECT_TRUE(OrvFile_FileExists(previous + "/OLD.tyProfile/manifest.json"));
    EXPECT_EQ(profilesOf(""), std::vector<std::string>({"OLD"}));
    // Nothing of the copy is left beside the store.
    EXPECT_EQ(entries(dataFolder()), std::vector<std::string>({"Profiles", "ProfilesV2"}));
    EXPECT_TRUE(log.contains("Flattening profiles in " + store()));
    EXPECT_TRUE(log.contains("Loading profiles from " + store()));
    EXPECT_FALSE(log.contains("Default profile has been created"));
}

TEST_F(ProfileSwitchTest, LegacyProfileIsImportedOnceAndNeverAgain)
{
    writeLegacyInst(legacytest::sampleContent());
    {
        LogCapture log;
        build();
        EXPECT_TRUE(log.contains("Found legacy profiles in settings"));
        EXPECT_TRUE(log.contains("Legacy profiles has been loaded"));
        EXPECT_FALSE(log.contains("Default profile has been created"));
    }
    const std::vector<std::string> imported = profilesOf("");
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(profiles()->FindProfile(imported.front())->Name, "Default Profile");
    EXPECT_FALSE(profiles()->FindProfile(imported.front())->GetSubProfiles().empty());

    // The next start finds the store and leaves the old settings alone.
    delete window;
    window = nullptr;
    LogCapture log;
    build();
    EXPECT_FALSE(log.contains("Found legacy profiles in settings"));
    EXPECT_EQ(profilesOf(""), imported);
    EXPECT_TRUE(QSettings(QSettings::UserScope, QStringLiteral("korvain"), QStringLiteral("TessalyPad"))
                    .contains(QStringLiteral("inst")));
}

// Legacy entries that hold nothing to import, and store paths that are files:
// nothing crashes, nothing of the user's is touched, and the reload goes on
// with a default profile where it can make one.
TEST_F(ProfileSwitchTest, NothingUsableGivesOneUnboundDefault)
{
    struct Case
    {
        const char* what;
        QVariant inst;         // invalid: none
        bool previousIsAFile;  // "Profiles" is a file
        bool storeIsAFile;     // "ProfilesV2" is a file
        size_t profilesLoaded; // after the start
    };
    const Case cases[] = {
        {"no store, no legacy entry", QVariant(), false, false, 1},
        {"legacy entry that is no map", QVariant(QStringLiteral("KeyItemModel")), false, false, 1},
        {"legacy entry that is an empty map", QVariant(QVariantMap()), false, false, 1},
        {"legacy map without a key model", QVariant(QVariantMap{{"version", 3}}), false, false, 1},
        {"previous store is a file", QVariant(), true, false, 1},
        {"store is a file", QVariant(), false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(QString::fromStdString(dataFolder())).removeRecursively();
        ASSERT_TRUE(OrvFile_MakeDirectory(dataFolder(), true));
        clearSettings();
        if (c.inst.isValid())
            writeLegacyInst(c.inst);
        if (c.previousIsAFile)
            writeFile(dataFolder() + "/Profiles", "mine");
        if (c.storeIsAFile)
            writeFile(store(), "mine too");

        LogCapture log;
        build();
        const std::vector<std::string> loaded = profilesOf("");
        ASSERT_EQ(loaded.size(), c.profilesLoaded);
        if (!loaded.empty()) {
            EXPECT_TRUE(profiles()->FindProfile(loaded.front())->DeviceUUID.empty());
            EXPECT_TRUE(log.contains("Default profile has been created"));
        }
        EXPECT_FALSE(log.contains("Legacy profiles has been loaded"));
        if (c.previousIsAFile) {
            EXPECT_EQ(readFile(dataFolder() + "/Profiles"), "mine");
        }
        if (c.storeIsAFile) {
            EXPECT_EQ(readFile(store()), "mine too");
            EXPECT_TRUE(log.contains("TY: died due to missing file hierarchy (unable to create Profiles folder)"));
        }
        delete window;
        window = nullptr;
        profiles()->UnloadProfiles();
    }
}

TEST_F(ProfileSwitchTest, UnboundProfileIsSharedOutAmongKnownKeypads)
{
    const std::string first = idOf(serial("A"));
    const std::string second = idOf(serial("B"));
    writeProfile(store(), "PA", "Of A", first);
    writeProfile(store(), "PB", "Of B", second);
    writeProfile(store(), "PO", "Orphan", "", "", "SUBO");
    LogCapture log;
    build();

    EXPECT_EQ(profilesOf("").size(), 4u);
    // The known devices in their list order (sorted by id): the first takes
    // the orphan itself, the other a copy with its sub-profile.
    ASSERT_LT(first, second);
    std::vector<std::string> ofFirst = profilesOf(first);
    std::sort(ofFirst.begin(), ofFirst.end());
    EXPECT_EQ(ofFirst, std::vector<std::string>({"PA", "PO"}));
    std::vector<std::string> ofSecond = profilesOf(second);
    ASSERT_EQ(ofSecond.size(), 2u);
    ofSecond.erase(std::remove(ofSecond.begin(), ofSecond.end(), "PB"), ofSecond.end());
    ASSERT_EQ(ofSecond.size(), 1u);
    const KTXProfile* copy = profiles()->FindProfile(ofSecond.front());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetSubProfiles().size(), 1u);
    EXPECT_NE(copy->GetSubProfiles().front()->UUID, "SUBO");
    EXPECT_TRUE(log.contains("some orphan profile(s) have been adopted and being distributed across known devices"));
    EXPECT_TRUE(log.contains("some orphan profile(s) have been adopted and had distributed across known devices"));
    // Bound on disk, too.
    EXPECT_NE(readFile(store() + "/PO.tyProfile/manifest.json").find(first), std::string::npos);
}

// Without a data folder the store path would lie in the working folder:
// nothing is copied or created there, and the user is told once.
TEST_F(ProfileSwitchTest, NoDataFolderCreatesNothingAndSaysSoOnce)
{
    const std::string blocker = root() + "/not-a-folder";
    writeFile(blocker, "x");
    ScopedEnv dataHome("XDG_DATA_HOME", blocker.c_str());
    QTemporaryDir working;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    // Profiles of an older version would be copied from there.
    writeProfile(working.path().toStdString() + "/Profiles", "CWD", "Here", "");

    QString shown;
    {
        ModalAnswer answer([&shown](QWidget* box) {
            if (auto* message = qobject_cast<QMessageBox*>(box))
                shown = message->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        LogCapture log;
        build();
        EXPECT_TRUE(waitUntil([&] { return answer.answered(); }));
        EXPECT_TRUE(log.contains("TY: died due to missing file hierarchy (unable to get Profiles folder)"));
    }
    EXPECT_EQ(shown, QStringLiteral("Tessaly Pad has no folder for its data."));
    // A reload after that asks nothing more.
    {
        ModalAnswer answer(ModalAnswer::pressKey(Qt::Key_Return), 300);
        window->ReloadProfiles(false, true);
        waitUntil([&] { return answer.answered() || answer.noWindowCame(); });
        EXPECT_FALSE(answer.answered());
    }
    EXPECT_TRUE(profilesOf("").empty());
    EXPECT_EQ(entries(working.path().toStdString()), std::vector<std::string>({"Profiles"}));
    QDir::setCurrent(before);
}

// A reload for a keypad that no profile names any more (the preferences
// deleted its last one) gives it a default profile; a keypad with profiles
// gets nothing.
TEST_F(ProfileSwitchTest, ReloadForAKeypadWithoutProfilesGivesItADefault)
{
    const std::string kept = idOf(serial("A"));
    const std::string emptied = idOf(serial("B"));
    writeProfile(store(), "PA", "Of A", kept);
    build();

    LogCapture log;
    window->ReloadProfiles(false, true, kept);
    EXPECT_EQ(profilesOf(""), std::vector<std::string>({"PA"}));
    EXPECT_FALSE(log.contains("some default profile have been created"));

    window->ReloadProfiles(false, true, emptied);
    const std::vector<std::string> made = profilesOf(emptied);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(profiles()->FindProfile(made.front())->Name, "Default Profile");
    EXPECT_TRUE(log.contains("some default profile have been created and being attached to " + emptied + " device"));
    EXPECT_EQ(profilesOf(kept), std::vector<std::string>({"PA"}));
    // Bound on disk: the next load still has it.
    window->ReloadProfiles(false, false);
    EXPECT_EQ(profilesOf(emptied), made);
}
