// What reaches the keypad, counted on the simulated keypad (it records every
// image written): the window and the device manager as main starts them,
// one keypad whose profiles the store knows. Its page arrives once, 15
// images, and every page switch (the bound program coming to the front, a
// pick in the tray menu) sends 15 images again, one per key.
#include "BuildPaths.h"
#include "MainWindowFixture.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/KTXApplicationInformation.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileManager.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <string>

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
    EXPECT_EQ(imagesUntilShown(pad, "UPLOADS-A", 0), 15);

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
