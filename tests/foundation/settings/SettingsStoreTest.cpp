/*
 * Checks the persistent settings store from two sides: through the typed getters and setters, and
 * through the raw keys in the global store object behind them. Most tests write by one route and
 * read by the other, which pins down key names and nesting as well as values. Because the store is
 * shared by the tests, the fixture empties it before each one. Where a value has to come from the
 * file and not from memory, a test reopens the store between writing and reading.
 */
#include "TestEnvironment.h"

#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"

#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// This id sorts before the second one, and the key list comparison in the device map test relies
// on that order.
const std::string kDeviceA = "@(1)[4617/1/A1B2]";
const std::string kDeviceB = "@(1)[4617/1/C3D4]";

class SettingsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // What an earlier test left is written first, so that clearing the
        // store removes it from the file too.
        reopen();
        g_settings->clear();
        reopen();
    }

    // Saves the store and opens it again from its file.
    static void reopen() { Settings_DiscardStoreForTesting(); }

    // Reads the raw map without the typed getters. An absent key, an empty map and a value that is
    // no map all come back empty, so tests that must tell these apart also ask the store whether
    // it contains "Devices".
    static QVariantMap devices() { return g_settings->value(QStringLiteral("Devices")).toMap(); }
    // An id without an entry gives an empty map here, never a default such as brightness 80.
    static QVariantMap device(const std::string& id) { return devices().value(QString::fromStdString(id)).toMap(); }
};

TEST_F(SettingsStore, AbsentKeysGiveTheirDefaults)
{
    EXPECT_FALSE(Settings::GetAllowChooseFirmware());
    EXPECT_FALSE(Settings::GetAlwaysNewVersion());
    EXPECT_FALSE(Settings::GetBackgroundUpdateCheckDisabled());
    EXPECT_FALSE(Settings::GetDontShowDeleteItemMessage());
    EXPECT_FALSE(Settings::GetDontAskBeforeReplacingKeys());
    EXPECT_FALSE(Settings::GetDontShowQuitMessage());
    EXPECT_FALSE(Settings::GetActionListCollapsed("System"));
    // The default is -1, so a stored time of 0 can be told from no time at all.
    EXPECT_EQ(Settings::GetUpdateCheckTime(), -1);
    EXPECT_EQ(Settings::GetTextCharactersLimit(), 0);
    EXPECT_EQ(Settings::GetStreamlabsObsPort(), 28194);
    EXPECT_EQ(Settings::GetPreferredLanguage(), "");
    EXPECT_EQ(Settings::GetSkipThisVersion(), "");
    EXPECT_EQ(Settings::GetLastKnownObsPath(), QString());
    EXPECT_EQ(Settings::GetDeviceBrightness(kDeviceA), 80);
    EXPECT_EQ(Settings::GetDeviceName(kDeviceA), "");
    EXPECT_EQ(Settings::GetPreferredDevice(), "");
    EXPECT_EQ(Settings::GetLastUsedNameIndex(), 0);
    EXPECT_TRUE(Settings::GetActionGlobalData("com.korvain.tessalypad.twitch").isEmpty());
}

// Every setter writes under the key its getter reads, and the value survives
// saving and reopening the store (texts with commas and non-ASCII letters
// stay texts).
TEST_F(SettingsStore, ValuesSurviveReopeningTheStore)
{
    // In an INI file an unquoted comma separates list items, so this path would come back as a
    // list of two texts if it were not quoted on writing.
    const std::string path = "/home/jürgen/Bilder, alt";
    struct TextKey
    {
        void (*set)(const std::string&);
        std::string (*get)();
    };
    // Each row pairs a setter with its getter, and both loops below run over the table, so a
    // further text setting needs only one more row.
    const TextKey textKeys[] = {
        {Settings::SetSkipThisVersion, Settings::GetSkipThisVersion},
        {Settings::SetCustomActionImagesLastPath, Settings::GetCustomActionImagesLastPath},
        {Settings::SetProfilesLastPath, Settings::GetProfilesLastPath},
        {Settings::SetLastSelectedFirmwarePath, Settings::GetLastSelectedFirmwarePath},
        {Settings::SetTwitterAttachmentsLastPath, Settings::GetTwitterAttachmentsLastPath},
        {Settings::SetLastUsedSmartProfileAppPath, Settings::GetLastUsedSmartProfileAppPath},
    };
    struct FlagKey
    {
        void (*set)(bool);
        bool (*get)();
    };
    const FlagKey flagKeys[] = {
        {Settings::SetDontShowDeleteItemMessage, Settings::GetDontShowDeleteItemMessage},
        {Settings::SetDontAskBeforeReplacingKeys, Settings::GetDontAskBeforeReplacingKeys},
        {Settings::SetDontShowQuitMessage, Settings::GetDontShowQuitMessage},
    };
    for (const TextKey& key : textKeys)
        key.set(path);
    // The flags default to false, so only true can show that a write arrived.
    for (const FlagKey& key : flagKeys)
        key.set(true);
    Settings::SetActionListCollapsed("Streaming Tools", true);
    Settings::SetDeviceName(kDeviceA, "Schreibtisch");
    Settings::SetDeviceBrightness(kDeviceA, 35);
    Settings::SetPreferredProfile(kDeviceA, "P-1");
    // The order is deliberately not alphabetical; a store that sorted the names would return P-1
    // first and fail below.
    Settings::SetProfilesSorting(kDeviceA, {"P-2", "P-1"});
    Settings::SetPreferredDevice(kDeviceA);
    Settings::SetLastUsedNameIndex(3);

    reopen();

    for (const TextKey& key : textKeys)
        EXPECT_EQ(key.get(), path);
    for (const FlagKey& key : flagKeys)
        EXPECT_TRUE(key.get());
    EXPECT_TRUE(Settings::GetActionListCollapsed("Streaming Tools"));
    // "Streaming" is only the beginning of the stored list name, so this shows that names are
    // compared whole.
    EXPECT_FALSE(Settings::GetActionListCollapsed("Streaming"));
    EXPECT_EQ(Settings::GetDeviceName(kDeviceA), "Schreibtisch");
    EXPECT_EQ(Settings::GetDeviceBrightness(kDeviceA), 35);
    EXPECT_EQ(Settings::GetPreferredProfile(kDeviceA), "P-1");
    EXPECT_EQ(Settings::GetProfilesSorting(kDeviceA), (Strings{"P-2", "P-1"}));
    EXPECT_EQ(Settings::GetPreferredDevice(), kDeviceA);
    EXPECT_EQ(Settings::GetLastUsedNameIndex(), 3);
}

// The store is the INI file of the organisation and application below the
// config folder, and any other settings object on them sees the same values.
TEST_F(SettingsStore, IsSharedWithOtherSettingsObjectsOfTheSameName)
{
    Settings::SetDontShowQuitMessage(true);
    // QSettings delays its writes, so without this call the file might not exist yet when the next
    // line looks for it.
    g_settings->sync();
    EXPECT_TRUE(QFileInfo::exists(testRootFolder() + "/config/Korvain Systems GmbH/TessalyPad.conf"));

    // Without an explicit format QSettings uses the native one, which on Unix is an INI file with
    // the suffix .conf, in a folder named after the organisation.
    QSettings other(QSettings::UserScope, "Korvain Systems GmbH", "TessalyPad");
    EXPECT_TRUE(other.value("msg_box_quit_dont_show_again").toBool());
    other.setValue("hasBeenLaunchedBefore", true);
    other.sync();
    reopen();
    EXPECT_TRUE(g_settings->value("hasBeenLaunchedBefore").toBool());
}

TEST_F(SettingsStore, DeviceEntriesLiveInOneMapKeyedByDeviceId)
{
    // A device without an entry has the brightness 80; a stored 0 stays 0.
    EXPECT_EQ(Settings::GetDeviceBrightness(kDeviceA), 80);
    // Zero is also what converting a missing value to a number gives, so the getter has to tell a
    // missing entry from a stored 0 to return 80 in one case and 0 in the other.
    Settings::SetDeviceBrightness(kDeviceA, 0);
    EXPECT_EQ(Settings::GetDeviceBrightness(kDeviceA), 0);

    // Naming another device creates its entry with only the name and leaves
    // the first device alone.
    Settings::SetDeviceName(kDeviceB, "Links");
    // The whole entry is compared, so a default brightness written along with the name would fail
    // here.
    EXPECT_EQ(device(kDeviceB), (QVariantMap{{"DeviceName", "Links"}}));
    EXPECT_EQ(device(kDeviceA), (QVariantMap{{"map_dev_brightness", 0}}));

    // The profile entries share the inner "KTXProfilesInfo" map.
    Settings::SetProfilesSorting(kDeviceB, {"a", "b"});
    Settings::SetPreferredProfile(kDeviceB, "b");
    // The order is stored as one text joined with commas, and the second setter must add to the
    // inner map instead of replacing it.
    EXPECT_EQ(device(kDeviceB).value("KTXProfilesInfo").toMap(),
              (QVariantMap{{"KTXProfilesSorting", "a,b"}, {"KTXProfilesPreferred", "b"}}));
    EXPECT_EQ(device(kDeviceB).value("DeviceName").toString(), "Links");

    // "PreferredDevice" and "LastUsedNameIndex" sit beside the device ids.
    Settings::SetPreferredDevice(kDeviceB);
    Settings::SetLastUsedNameIndex(2);
    // QMap returns its keys in ascending order, and "@" comes before the capital letters, so the
    // device ids precede the two named entries.
    EXPECT_EQ(devices().keys(), (QStringList{QString::fromStdString(kDeviceA), QString::fromStdString(kDeviceB),
                                             "LastUsedNameIndex", "PreferredDevice"}));

    Settings::RemoveDevice(kDeviceA);
    EXPECT_FALSE(devices().contains(QString::fromStdString(kDeviceA)));
    EXPECT_EQ(Settings::GetDeviceBrightness(kDeviceA), 80);
    EXPECT_EQ(Settings::GetDeviceName(kDeviceB), "Links");
}

// Device ids may hold any character: they are map keys, not settings groups.
TEST_F(SettingsStore, DeviceIdsWithSeparatorsStayWhole)
{
    // QSettings treats slashes in a key as group separators. The id also holds the equals sign and
    // semicolon, which have a meaning of their own in INI files.
    const std::string id = "@(2)[a/b\\c=d;e f]";
    Settings::SetDeviceBrightness(id, 55);
    reopen();
    EXPECT_EQ(Settings::GetDeviceBrightness(id), 55);
    // If the id were used as part of a settings key, its text up to the slash would become a group
    // of its own. This shorter id must therefore be unknown and give the default.
    EXPECT_EQ(Settings::GetDeviceBrightness("@(2)[a"), 80);
    EXPECT_EQ(devices().keys(), QStringList{QString::fromStdString(id)});
}

TEST_F(SettingsStore, ProfileOrderSplitsAtEveryComma)
{
    // Without a stored order the result is one empty name, not an empty list, because splitting an
    // empty text gives one empty part. Callers must expect that entry.
    EXPECT_EQ(Settings::GetProfilesSorting(kDeviceA), Strings{""});
    // Empty parts count: {"a", "", "b"} is stored as "a,,b" and gives three names again, and {"a",
    // "b", ""} keeps its empty last name. A name that itself holds a comma would come back as two.
    const Strings orders[] = {{"a", "b"}, {"a", "", "b"}, {"a", "b", ""}, {"only"}};
    for (const Strings& order : orders) {
        Settings::SetProfilesSorting(kDeviceA, order);
        EXPECT_EQ(Settings::GetProfilesSorting(kDeviceA), order);
    }
}

// Values of the wrong type give Qt's conversion result and a log line; an
// absent key gives the default without one.
TEST_F(SettingsStore, ValuesOfTheWrongTypeAreConvertedAndLogged)
{
    struct Case
    {
        const char* key;
        QVariant stored;
        // Returning QVariant lets getters for numbers, flags and texts share one table and one
        // comparison.
        std::function<QVariant()> read;
        QVariant expected;
    };
    // The expected values are conversion results, not defaults: "port 9" gives 0 and not 28194,
    // and the map gives 0 and not -1. Qt takes a text as false only if it is empty, "0" or
    // "false", so "maybe" is true. A list of two texts has no single text form and becomes empty.
    const Case cases[] = {
        {"streamlabs_obs_port", "port 9", [] { return QVariant(Settings::GetStreamlabsObsPort()); }, 0},
        {"sw_update_set_time_for_check", QVariantMap{{"x", 1}}, [] { return QVariant(Settings::GetUpdateCheckTime()); },
         0},
        {"msg_box_quit_dont_show_again", "maybe", [] { return QVariant(Settings::GetDontShowQuitMessage()); }, true},
        {"preferred_localized_language", QStringList{"de", "fr"},
         [] { return QVariant(QString::fromStdString(Settings::GetPreferredLanguage())); }, QString()},
        {"KTXProfilesLastPath", QVariantMap{{"x", 1}},
         [] { return QVariant(QString::fromStdString(Settings::GetProfilesLastPath())); }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        g_settings->setValue(c.key, c.stored);
        reopen();
        // Created after the reopening, so that the line looked for below comes from the read
        // itself.
        LogCapture log;
        EXPECT_EQ(c.read(), c.expected);
        EXPECT_TRUE(log.contains(c.key));
    }

    // Plain numbers and flags written by hand are read without complaint.
    g_settings->setValue("streamlabs_obs_port", "59650");
    g_settings->setValue("msg_box_quit_dont_show_again", "false");
    reopen();
    LogCapture log;
    EXPECT_EQ(Settings::GetStreamlabsObsPort(), 59650);
    EXPECT_FALSE(Settings::GetDontShowQuitMessage());
    EXPECT_FALSE(log.contains("streamlabs_obs_port"));
    EXPECT_FALSE(log.contains("msg_box_quit_dont_show_again"));
}

TEST_F(SettingsStore, BrokenDeviceMapsReadAsEmptyAndAreRepairedByTheNextWrite)
{
    struct Case
    {
        const char* name;
        QVariant devices;
    };
    // The rows break the nesting one level deeper each time: the outer map, the entry of the
    // device, then the profile map inside that entry.
    const Case cases[] = {
        {"Devices is a text", "garbage"},
        {"device entry is a text", QVariantMap{{QString::fromStdString(kDeviceA), "garbage"}}},
        {"profile information is a number",
         QVariantMap{{QString::fromStdString(kDeviceA), QVariantMap{{"KTXProfilesInfo", 7}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The write at the end of each round repairs the map, so the next case has to start from
        // an empty store.
        g_settings->clear();
        g_settings->setValue("Devices", c.devices);
        {
            LogCapture log;
            EXPECT_EQ(Settings::GetDeviceBrightness(kDeviceA), 80);
            EXPECT_EQ(Settings::GetDeviceName(kDeviceA), "");
            EXPECT_EQ(Settings::GetProfilesSorting(kDeviceA), Strings{""});
            EXPECT_EQ(Settings::GetPreferredProfile(kDeviceA), "");
            // Checked once after all four reads, because the case decides which of them meets the
            // damage. In the last one the device entry is a proper map, and only the two profile
            // reads reach the number 7.
            EXPECT_TRUE(log.contains("not a map"));
        }
        Settings::SetPreferredProfile(kDeviceA, "P-9");
        EXPECT_EQ(Settings::GetPreferredProfile(kDeviceA), "P-9");
        // Looks at the raw maps too, to show that the write rebuilt each level as a real map.
        EXPECT_EQ(device(kDeviceA).value("KTXProfilesInfo").toMap().value("KTXProfilesPreferred").toString(), "P-9");
    }
}

// The move takes two steps. Migration copies the old top-level value into an entry with an empty
// device id, since no device is known yet; adoption then hands that entry to the first device that
// asks.
TEST_F(SettingsStore, ProfileInformationOfOlderVersionsMovesToTheFirstDevice)
{
    const QVariantMap oldInfo{{"KTXProfilesSorting", "p2,p1"}, {"KTXProfilesPreferred", "p1"}};
    g_settings->setValue("KTXProfilesInfo", oldInfo);

    // Without a map there is nothing to adopt.
    Settings::AdoptUnnamedDeviceSettings(kDeviceA);
    EXPECT_FALSE(g_settings->contains("Devices"));

    Settings::MigrateProfilesInfo();
    EXPECT_EQ(devices(), (QVariantMap{{QString(), QVariantMap{{"KTXProfilesInfo", oldInfo}}}}));
    // Migration copies and leaves the old value in place, so this value alone cannot show whether
    // it has already run.
    EXPECT_EQ(g_settings->value("KTXProfilesInfo").toMap(), oldInfo);

    Settings::AdoptUnnamedDeviceSettings(kDeviceA);
    EXPECT_EQ(Settings::GetProfilesSorting(kDeviceA), (Strings{"p2", "p1"}));
    EXPECT_EQ(Settings::GetPreferredProfile(kDeviceA), "p1");
    EXPECT_FALSE(devices().contains(QString()));

    // The unnamed entry was used up by the first device, so the second one inherits nothing and
    // does not even get an empty entry.
    Settings::AdoptUnnamedDeviceSettings(kDeviceB);
    EXPECT_EQ(Settings::GetProfilesSorting(kDeviceB), Strings{""});
    EXPECT_FALSE(devices().contains(QString::fromStdString(kDeviceB)));

    // The migration runs only while "Devices" is absent.
    Settings::MigrateProfilesInfo();
    EXPECT_FALSE(devices().contains(QString()));
}

TEST_F(SettingsStore, MigrationLeavesAnExistingDeviceMapAlone)
{
    const QVariantMap oldInfo{{"KTXProfilesPreferred", "old"}};
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing: the device id they
        // use is a constant at namespace scope.
        void (*prepare)();
        QVariantMap expected;
    };
    const Case cases[] = {
        {"devices exist", [] { Settings::SetPreferredProfile(kDeviceA, "new"); },
         QVariantMap{{QString::fromStdString(kDeviceA),
                      QVariantMap{{"KTXProfilesInfo", QVariantMap{{"KTXProfilesPreferred", "new"}}}}}}},
        // Removing a device from an absent map leaves an empty map behind.
        {"device removed", [] { Settings::RemoveDevice(kDeviceA); }, QVariantMap()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_settings->clear();
        g_settings->setValue("KTXProfilesInfo", oldInfo);
        c.prepare();
        Settings::MigrateProfilesInfo();
        // Needed beside the map comparison, because an absent key would also read as the empty map
        // expected in the second case.
        EXPECT_TRUE(g_settings->contains("Devices"));
        EXPECT_EQ(devices(), c.expected);
    }

    // Broken old information is not carried over.
    g_settings->clear();
    // A text stands where the map belongs. "Devices" has to stay absent, since its mere presence
    // would stop every later migration.
    g_settings->setValue("KTXProfilesInfo", "p1,p2");
    LogCapture log;
    Settings::MigrateProfilesInfo();
    EXPECT_FALSE(g_settings->contains("Devices"));
    EXPECT_TRUE(log.contains("not migrated"));
}

// When both entries exist, the device keeps its own and the unnamed one is dropped without being
// merged, so no later device can adopt it.
TEST_F(SettingsStore, AdoptionKeepsTheDevicesOwnEntry)
{
    Settings::SetPreferredProfile("", "unnamed");
    Settings::SetPreferredProfile(kDeviceA, "own");
    Settings::AdoptUnnamedDeviceSettings(kDeviceA);
    EXPECT_EQ(Settings::GetPreferredProfile(kDeviceA), "own");
    EXPECT_FALSE(devices().contains(QString()));
}

TEST_F(SettingsStore, ObsPathIsWrittenOnlyWhenItChanges)
{
    const QString obs = "/usr/bin/obs";
    Settings::SetLastKnownObsPath(QString());
    EXPECT_FALSE(g_settings->contains("last_known_obs_path"));

    Settings::SetLastKnownObsPath(obs);
    EXPECT_EQ(g_settings->value("last_known_obs_path").toString(), obs);

    // The same path again is not written (the remembered copy matches).
    g_settings->remove("last_known_obs_path");
    Settings::SetLastKnownObsPath(obs);
    EXPECT_FALSE(g_settings->contains("last_known_obs_path"));

    // Reading refreshes the remembered copy, so a path read back is not
    // written again either.
    g_settings->setValue("last_known_obs_path", "/opt/obs/bin/obs");
    EXPECT_EQ(Settings::GetLastKnownObsPath(), "/opt/obs/bin/obs");
    g_settings->remove("last_known_obs_path");
    Settings::SetLastKnownObsPath("/opt/obs/bin/obs");
    EXPECT_FALSE(g_settings->contains("last_known_obs_path"));
    // The remembered copy now holds the /opt path, so the first path counts as a change again and
    // is written.
    Settings::SetLastKnownObsPath(obs);
    EXPECT_EQ(Settings::GetLastKnownObsPath(), obs);
}

TEST_F(SettingsStore, ActionGlobalDataMergesKeysPerActionKind)
{
    const std::string twitch = "com.korvain.tessalypad.twitch";
    Settings::SetActionGlobalData(twitch, {{"channel", "kanal"}, {"token_age", "12"}});
    // Names only one of the two keys. The other, "token_age", must survive, so a setter that
    // replaced the whole group would fail below.
    Settings::SetActionGlobalData(twitch, {{"channel", "anderer"}});
    Settings::SetActionGlobalData("com.korvain.tessalypad.mixer", {{"channel", "m"}});
    reopen();
    EXPECT_EQ(Settings::GetActionGlobalData(twitch),
              (QMap<QString, QString>{{"channel", "anderer"}, {"token_age", "12"}}));
    // Unlike the device map, this data lies in real settings groups, one for each action kind, so
    // the same key "channel" under another kind does not collide.
    EXPECT_EQ(g_settings->value("KTXActionGlobalData/com.korvain.tessalypad.twitch/channel").toString(), "anderer");
    // A group left open would be put before every later key used on this shared object, so each
    // one opened must be closed again.
    EXPECT_EQ(g_settings->group(), QString());
}

TEST_F(SettingsStore, ResettingRememberedChoicesKeepsOtherPreferences)
{
    Settings::SetSkipThisVersion("2.3.0");
    Settings::SetDontShowQuitMessage(true);
    Settings::SetDontShowDeleteItemMessage(true);
    Settings::SetLastUsedSmartProfileAppPath("/usr/bin/gimp");
    Settings::SetDontAskBeforeReplacingKeys(true);
    Settings::SetProfilesLastPath("/home/a");

    Settings::ResetRememberedChoices();

    // Comparing the complete key list shows both halves at once: the four remembered choices are
    // gone, and the two other preferences remain.
    EXPECT_EQ(g_settings->allKeys(), (QStringList{"KTXProfilesLastPath", "KVXDontAskBeforeReplacingKeys"}));

    // Stored once more because the reset has already removed it, and the removal below needs
    // something to remove.
    Settings::SetSkipThisVersion("2.3.0");
    Settings::RemoveSkipThisVersion();
    EXPECT_FALSE(g_settings->contains("sw_update_skip_this_ver"));
}

} // namespace
