// The preferred profile of a keypad, which every switch to another profile
// sets: seen in memory at once and written to the settings file off the
// calling thread. A write held where it syncs the file holds up neither
// reads nor other changes; changes made during a write go out together in
// one more write; a write keeps what else the file holds and does not bring
// back a device removed before it; and what is not written yet is written
// when the process ends.
#include "TestEnvironment.h"

#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "support/TestChild.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const std::string kDeviceA = "@(1)[4617/1/A1B2]";
const std::string kDeviceB = "@(1)[4617/1/C3D4]";
constexpr int kDeadlineMs = 10000;

class PreferredProfileSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // What an earlier test left is written first, so that clearing the
        // store removes it from the file too.
        Settings_DiscardStoreForTesting();
        g_settings->clear();
        Settings_DiscardStoreForTesting();
        writesBefore = Settings_PreferredProfileWritesForTesting();
    }

    void TearDown() override { Settings_HoldPreferredProfileWritesForTesting(false); }

    static int writesSince(int before) { return Settings_PreferredProfileWritesForTesting() - before; }

    int writesBefore = 0;
};

TEST_F(PreferredProfileSave, IsSeenAtOnceAndWrittenWithoutHoldingUpTheCaller)
{
    Settings::SetDeviceName(kDeviceA, "Desk");
    Settings::SetPreferredProfile(kDeviceA, "P-1");
    Settings_SavePreferredProfilesForTesting();
    ASSERT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-1");
    ASSERT_EQ(writesSince(writesBefore), 1);

    Settings_HoldPreferredProfileWritesForTesting(true);
    Settings::SetPreferredProfile(kDeviceA, "P-2");
    ASSERT_TRUE(Settings_WaitForHeldPreferredProfileWriteForTesting(kDeadlineMs));
    // The file waits for the disk; the store does not.
    EXPECT_EQ(Settings::GetPreferredProfile(kDeviceA), "P-2");
    EXPECT_EQ(Settings::GetDeviceName(kDeviceA), "Desk");
    Settings::SetDeviceBrightness(kDeviceA, 40);
    EXPECT_EQ(Settings::GetDeviceBrightness(kDeviceA), 40);
    EXPECT_EQ(g_settings->value("Devices")
                  .toMap()
                  .value(QString::fromStdString(kDeviceA))
                  .toMap()
                  .value("KTXProfilesInfo")
                  .toMap()
                  .value("KTXProfilesPreferred"),
              "P-2");
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-1");
    EXPECT_EQ(writesSince(writesBefore), 1);

    Settings_HoldPreferredProfileWritesForTesting(false);
    Settings_SavePreferredProfilesForTesting();
    EXPECT_EQ(writesSince(writesBefore), 2);
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-2");
    Settings_DiscardStoreForTesting();
    EXPECT_EQ(Settings::GetPreferredProfile(kDeviceA), "P-2");
    EXPECT_EQ(Settings::GetDeviceName(kDeviceA), "Desk");
    EXPECT_EQ(Settings::GetDeviceBrightness(kDeviceA), 40);
}

TEST_F(PreferredProfileSave, ChangesMadeDuringAWriteGoOutTogetherInOneMoreWrite)
{
    Settings_HoldPreferredProfileWritesForTesting(true);
    Settings::SetPreferredProfile(kDeviceA, "P-1");
    ASSERT_TRUE(Settings_WaitForHeldPreferredProfileWriteForTesting(kDeadlineMs));
    for (const char* uuid : {"P-2", "P-3", "P-4", "P-5"})
        Settings::SetPreferredProfile(kDeviceA, uuid);
    Settings::SetPreferredProfile(kDeviceB, "Q-1");
    Settings_HoldPreferredProfileWritesForTesting(false);
    Settings_SavePreferredProfilesForTesting();
    EXPECT_EQ(writesSince(writesBefore), 2);
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-5");
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceB), "Q-1");
}

// The write changes the file as it finds it: what another program saved
// into it meanwhile stays. A device removed before the write is not
// written back.
TEST_F(PreferredProfileSave, AWriteKeepsWhatElseTheFileHolds)
{
    Settings::SetPreferredProfile(kDeviceA, "P-1");
    Settings::SetPreferredProfile(kDeviceB, "Q-1");
    Settings::RemoveDevice(kDeviceB);

    // Another program's save, in the file's place.
    const QString path = g_settings->fileName();
    QTemporaryDir scratch;
    const QString other = scratch.filePath("other.conf");
    {
        QSettings otherProgram(other, QSettings::IniFormat);
        otherProgram.setValue("streamlabs_obs_port", 59650);
        otherProgram.setValue("Devices",
                              QVariantMap{{QString::fromStdString(kDeviceA), QVariantMap{{"DeviceName", "Desk"}}}});
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_EQ(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);

    Settings_SavePreferredProfilesForTesting();
    EXPECT_EQ(writesSince(writesBefore), 1);
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-1");
    QTemporaryDir readBack;
    ASSERT_TRUE(QFile::copy(path, readBack.filePath("copy.conf")));
    const QSettings copy(readBack.filePath("copy.conf"), QSettings::IniFormat);
    EXPECT_EQ(copy.value("streamlabs_obs_port").toInt(), 59650);
    const QVariantMap devices = copy.value("Devices").toMap();
    EXPECT_EQ(devices.keys(), QStringList{QString::fromStdString(kDeviceA)});
    EXPECT_EQ(devices.value(QString::fromStdString(kDeviceA)).toMap().value("DeviceName").toString(), "Desk");
}

TP_TEST_CHILD(SetAPreferredProfileAndEnd)
{
    if (argc < 2)
        return 2;
    qputenv("XDG_CONFIG_HOME", argv[1]);
    Settings::SetPreferredProfile(kDeviceA, "P-end");
    return 0;
}

// The process ends well within the time the store waits for quiet.
TEST(PreferredProfileAtTheEnd, WhatIsNotWrittenYetIsWrittenWhenTheProcessEnds)
{
    QTemporaryDir folder;
    const TestChildResult result =
        runTestChild("SetAPreferredProfileAndEnd", QProcessEnvironment::systemEnvironment(), {folder.path()});
    ASSERT_TRUE(result.finished) << result.output.constData();
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();
    const QSettings file(folder.filePath("Korvain Systems GmbH/TessalyPad.conf"), QSettings::IniFormat);
    EXPECT_EQ(file.value("Devices")
                  .toMap()
                  .value(QString::fromStdString(kDeviceA))
                  .toMap()
                  .value("KTXProfilesInfo")
                  .toMap()
                  .value("KTXProfilesPreferred")
                  .toString(),
              "P-end");
}

} // namespace
