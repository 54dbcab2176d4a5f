// What reaches the keypad, counted on the simulated keypad (it records every
// image written): the window and the device manager as main starts them,
// one keypad whose profiles the store knows. Its page arrives once, 15
// images, and every page switch (the bound program coming to the front, a
// pick in the tray menu) sends 15 images again, one per key; plugged in
// again while a folder's page is shown, it gets its profile's page alone.
#include "BuildPaths.h"
#include "MainWindowFixture.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXKeyImageRendererTesting.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/KTXApplicationInformation.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileManager.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kSerial = "UPLOADS-ONCE";
const std::string kDevice = "@(1)[4617/1/" + kSerial + "]";
constexpr char kBoundProgram[] = "/opt/tp-uploads/quill";

// A profile of 15 titled hotkeys ("<name> <n>"), bound to the keypad and,
// when given, to a program.
void writeProfile(const QString& store, const std::string& uuid, const std::string& name, const std::string& app)
{
    std::string actions;
    for (int key = 0; key < 15; ++key)
        actions += (key ? "," : "") + std::string("\"") + std::to_string(key % 5) + "," + std::to_string(key / 5) +
                   R"(":{"Name":"","Settings":{},"State":0,"States":[{"Title":")" + name + " " + std::to_string(key) +
                   R"("}],"UUID":"com.korvain.tessalypad.system.hotkey"})";
    const std::string folder = store.toStdString() + "/" + uuid + ".tyProfile";
    QDir().mkpath(QString::fromStdString(folder + "/Profiles"));
    writeFile(folder + "/manifest.json", R"({"Actions":{)" + actions + R"(},"AppIdentifier":")" + app +
                                             R"(","DeviceUUID":")" + kDevice + R"(","Name":")" + name +
                                             R"(","Version":"1.0"})");
}

// Puts a folder on the key 0 of the profile: its page holds the back key and
// 14 titled hotkeys ("Inner <n>").
void addFolder(const QString& store, const std::string& uuid, const std::string& subUUID)
{
    std::string actions = R"("0,0":{"Name":"","Settings":{},"State":0,"States":[{"Title":""}],)"
                          R"("UUID":"com.korvain.tessalypad.profile.backtoparent"})";
    for (int key = 1; key < 15; ++key)
        actions += ",\"" + std::to_string(key % 5) + "," + std::to_string(key / 5) +
                   R"(":{"Name":"","Settings":{},"State":0,"States":[{"Title":"Inner )" + std::to_string(key) +
                   R"("}],"UUID":"com.korvain.tessalypad.system.hotkey"})";
    const std::string folder = store.toStdString() + "/" + uuid + ".tyProfile";
    const std::string sub = folder + "/Profiles/" + subUUID + ".tyProfile";
    QDir().mkpath(QString::fromStdString(sub + "/Profiles"));
    writeFile(sub + "/manifest.json",
              R"({"Actions":{)" + actions + R"(},"DeviceUUID":")" + kDevice + R"(","Name":"Inner","Version":"1.0"})");
    nlohmann::json manifest = nlohmann::json::parse(readFile(folder + "/manifest.json"));
    manifest["Actions"]["0,0"] = {{"Name", ""},
                                  {"Settings", {{"ProfileUUID", subUUID}}},
                                  {"State", 0},
                                  {"States", {{{"Title", "Folder"}}}},
                                  {"UUID", "com.korvain.tessalypad.profile.openchild"}};
    writeFile(folder + "/manifest.json", manifest.dump());
}

// Puts the rotation to the next profile on the key 4,2 of the profile,
// titled with the profile's UUID.
void addRotation(const QString& store, const std::string& uuid)
{
    const std::string manifestPath = store.toStdString() + "/" + uuid + ".tyProfile/manifest.json";
    nlohmann::json manifest = nlohmann::json::parse(readFile(manifestPath));
    manifest["Actions"]["4,2"] = {{"Name", ""},
                                  {"Settings", {{"ProfileUUID", ""}}},
                                  {"State", 0},
                                  {"States", {{{"Title", uuid}}}},
                                  {"UUID", "com.korvain.tessalypad.profile.rotate"}};
    writeFile(manifestPath, manifest.dump());
}

class KeyUploadsTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KTXPluginManager::GetInstance()->LoadPluginsInFolder(TP_SOURCE_DIR "/resources/Plugins");
        mStore = QString::fromStdString(KTXApplicationInformation::GetProfilesFolder("V2"));
        QDir(mStore).removeRecursively();
        writeProfile(mStore, "UPLOADS-A", "Alpha", "");
        writeProfile(mStore, "UPLOADS-B", "Beta", kBoundProgram);
    }

    void TearDown() override
    {
        if (KTXActionsGridViewModel* model =
                KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(kDevice, true))
            model->SetDisplayedProfile("", true);
        MainWindowTest::TearDown();
        KTXProfileManager::GetInstance()->UnloadProfiles();
        QDir(mStore).removeRecursively();
    }

    const QString& store() const { return mStore; }

    static KTXActionsGridViewModel* model()
    {
        return KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(kDevice, true);
    }

    bool idle() const
    {
        for (int key = 0; key < 15; ++key)
            if (devices->HasPendingIconUpload(kDevice, key, false))
                return false;
        return true;
    }

    // The start's page on the keypad (the images written for it), once the
    // start's read of the store and the steps after it are over: they may
    // show the preferred page again.
    int imagesUntilStarted(simkeypad::SimKeypad* pad, const std::string& uuid)
    {
        const int images = imagesUntilShown(pad, uuid, 0);
        EXPECT_TRUE(sim().waitUntil(
            [&] { return KTXProfileManager::GetInstance()->IsStoreReadWhole() && window->IsStoreReadDone() && idle(); },
            std::chrono::seconds(20)))
            << "the start's read did not end";
        QCoreApplication::sendPostedEvents();
        return images;
    }

    // Waits until the keypad shows the page, every key of it, and nothing
    // is queued for it any more; the images written meanwhile.
    int imagesUntilShown(simkeypad::SimKeypad* pad, const std::string& uuid, int before)
    {
        const bool shown = sim().waitUntil(
            [&] {
                if (!model() || model()->GetDisplayedProfileUUID() != uuid || !devices->IsDeviceReady(kDevice))
                    return false;
                for (int key = 0; key < 15; ++key)
                    if (pad->panelImage(key % 5, key / 5).isNull())
                        return false;
                return pad->imageCount() >= before + 15 && idle();
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(shown) << "the page " << uuid << " did not arrive";
        // What the events already posted still send comes too.
        QCoreApplication::sendPostedEvents();
        sim().waitUntil([&] { return idle(); }, std::chrono::seconds(20));
        return pad->imageCount() - before;
    }

private:
    QString mStore;
};

} // namespace

TEST_F(KeyUploadsTest, EachKeyImageReachesTheKeypadOncePerChange)
{
    simkeypad::SimKeypad* pad = plug(kSerial);
    build();
    EXPECT_EQ(imagesUntilStarted(pad, "UPLOADS-A"), 15);

    struct Case
    {
        const char* what;
        std::function<void()> switchPage;
        const char* uuid;
    };
    const Case cases[] = {
        {"the bound program comes to the front",
         [&] { window->ForegroundAppDidChangeSlot(QString::fromLatin1(kBoundProgram)); }, "UPLOADS-B"},
        {"a pick in the tray menu",
         [&] {
             window->onTrayIconActivated(QSystemTrayIcon::Context);
             for (QAction* entry : window->TrayMenu()->actions())
                 if (entry->isCheckable() && entry->text() == QStringLiteral("Alpha"))
                     entry->trigger();
         },
         "UPLOADS-A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = pad->imageCount();
        c.switchPage();
        EXPECT_EQ(imagesUntilShown(pad, c.uuid, before), 15);
    }
    EXPECT_TRUE(sim().violations().empty());
}

// Plugged in again while a folder's page is shown, the keypad gets the page
// the program shows after a replug, its profile's own page: 15 images and
// nothing of the folder's page, with the window shown (its key grid draws
// the page too).
TEST_F(KeyUploadsTest, AReplugSendsOnlyThePageShownAfterIt)
{
    addFolder(store(), "UPLOADS-A", "UPLOADS-A-INNER");
    simkeypad::SimKeypad* pad = plug(kSerial);
    build();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_EQ(imagesUntilStarted(pad, "UPLOADS-A"), 15);
    // The folder's page, as its key opens it.
    const int shownBefore = pad->imageCount();
    model()->SetDisplayedProfile("UPLOADS-A-INNER", false);
    EXPECT_EQ(imagesUntilShown(pad, "UPLOADS-A-INNER", shownBefore), 15);

    pad->unplug();
    ASSERT_TRUE(sim().waitUntil([&] { return !devices->IsDeviceRunning(kDevice); }, std::chrono::seconds(10)));
    const int before = pad->imageCount();
    pad->replug();
    EXPECT_EQ(imagesUntilShown(pad, "UPLOADS-A", before), 15);
    // Each image is the one its key shows now: none of the folder's page
    // went out first.
    const std::vector<simkeypad::ImageRecord> images = pad->records().images;
    for (size_t i = static_cast<size_t>(before); i < images.size(); ++i) {
        const std::optional<simkeypad::ImageRecord> shown = pad->slotImage(images[i].slot);
        ASSERT_TRUE(shown.has_value());
        EXPECT_TRUE(images[i].bytes == shown->bytes) << "image " << i - static_cast<size_t>(before) << " to the slot "
                                                     << images[i].slot << " is not the one it shows";
    }
    EXPECT_TRUE(sim().violations().empty());
}

// With the window shown, a switch to another profile draws each key of the
// key grid once, whether the keypad's rotation key, the tray menu or the
// bound program starts it, and reads none of the keys' default pictures
// from the disk again.
TEST_F(KeyUploadsTest, ASwitchDrawsTheGridOnceAndReadsNoDefaultPictureAgain)
{
    addRotation(store(), "UPLOADS-A");
    addRotation(store(), "UPLOADS-B");
    simkeypad::SimKeypad* pad = plug(kSerial);
    build();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_EQ(imagesUntilStarted(pad, "UPLOADS-A"), 15);

    struct Case
    {
        const char* what;
        std::function<void()> switchPage;
        const char* uuid;
    };
    const Case cases[] = {
        // Handed to the model as the window's connection hands a key of the
        // keypad (every window this process built before is connected too).
        {"the keypad's rotation key",
         [&] {
             model()->onKeyPressed(14);
             model()->onKeyReleased(14);
         },
         "UPLOADS-B"},
        {"a pick in the tray menu",
         [&] {
             window->onTrayIconActivated(QSystemTrayIcon::Context);
             for (QAction* entry : window->TrayMenu()->actions())
                 if (entry->isCheckable() && entry->text() == QStringLiteral("Alpha"))
                     entry->trigger();
         },
         "UPLOADS-A"},
        {"the bound program comes to the front",
         [&] { window->ForegroundAppDidChangeSlot(QString::fromLatin1(kBoundProgram)); }, "UPLOADS-B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int images = pad->imageCount();
        const int draws = KeyImageRenderer_ScreenRendersForTesting();
        const int reads = KeyImageRenderer_PictureFileReadsForTesting();
        c.switchPage();
        imagesUntilShown(pad, c.uuid, images);
        EXPECT_EQ(KeyImageRenderer_ScreenRendersForTesting() - draws, 15);
        EXPECT_EQ(KeyImageRenderer_PictureFileReadsForTesting() - reads, 0);
    }
    EXPECT_TRUE(sim().violations().empty());
}
