// Sound keys on Qt's X11 platform (a private X server), where Qt's media
// player used to make a video output for every sound and try the machine's
// video sinks for it (kmssink, which can take seconds without a GPU device),
// on the GUI thread at every press: a key tapped right after a sound key
// reaches its action at once, at the first press of the process and at
// every later one; and the sounds play as before, on the clocked audio device
// and, without any audio output, unheard for their length. TP_SOUND_OUTPUT
// says which of the two the run has.
#include "ActionsTestSupport.h"
#include "SoundTestSupport.h"

#include "actions/KA_SoundBoard.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/soundboard/KTXSoundBoardManager.h"
#include "device/KTXDeviceManager.h"
#include "support/QtMessageCapture.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include <chrono>

using namespace actionstest;
using namespace soundtest;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSoundDeadline{30000};
constexpr double kReachedWithinMs = 100.0;
const std::string kDevice = "@(1)[4617/1/TPK000000023]";
constexpr char kPlay[] = "com.korvain.tessalypad.soundboard.playaudio";
constexpr int kRestart = 2; // the key's play mode: a press starts its sound anew

bool withAudioOutput()
{
    return qgetenv("TP_SOUND_OUTPUT") == "clocked";
}

class SoundKeysOnX11 : public KeypadsTest
{
protected:
    void SetUp() override
    {
        KeypadsTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        startDevices();
        pad = plug("TPK000000023");
        ASSERT_TRUE(waitFor([&] { return devices->IsDeviceReady(kDevice); }));

        soundFile = files.filePath("sound.wav");
        writeBytes(soundFile, wavData(3000));
        const nlohmann::json settings = {{"path", soundFile.toStdString()}, {"actionType", kRestart}, {"volume", 50}};
        store = std::make_unique<Store>();
        store->addPage("S", kDevice,
                       std::string("{") + R"("0,0":)" + key(kPlay, "", settings.dump()) + R"(,"1,0":)" +
                           key(kProbe, "next") + "}");
        store->load();

        sound = KTXSoundBoardManager::GetInstance();
        models = KTXMultiDevicesModelManager::GetInstance();
        track(QObject::connect(devices, &KTXDeviceManager::reportKeyPressed, models,
                               &KTXMultiDevicesModelManager::onKeyPressed));
        track(QObject::connect(devices, &KTXDeviceManager::reportKeyReleased, models,
                               &KTXMultiDevicesModelManager::onKeyReleased));
        model = models->GetModelForDevice(kDevice, false);
        model->SetDisplayedProfile("S", false);
        ASSERT_TRUE(waitFor([&] { return idle(kDevice); }));
        plain = pad->panelImage(0, 0);
        probeKeyDownHook() = [this](ProbeAction*) { reached = Clock::now(); };
    }

    void TearDown() override
    {
        probeKeyDownHook() = nullptr;
        sound->StopAllPlayers();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (model)
            model->SetDisplayedProfile("", true);
        store.reset();
        KeypadsTest::TearDown();
        QObject::disconnect(devices, nullptr, models, nullptr);
    }

    // Taps the sound key and right after it the probe key; how long the
    // probe's press took to reach its action, in ms.
    double tapSoundThenProbe()
    {
        reached = Clock::time_point();
        EXPECT_TRUE(pad->press(0, 0));
        EXPECT_TRUE(pad->release(0, 0));
        const Clock::time_point pressed = Clock::now();
        EXPECT_TRUE(pad->press(1, 0));
        EXPECT_TRUE(pad->release(1, 0));
        EXPECT_TRUE(waitFor([&] { return reached != Clock::time_point(); }, kSoundDeadline));
        return std::chrono::duration<double, std::milli>(reached - pressed).count();
    }

    KA_SoundBoard* soundKey() const { return dynamic_cast<KA_SoundBoard*>(model->GetActionAtPosition({0, 0})); }

    // Whether the process has mapped a library whose path holds text.
    static bool mapped(const QByteArray& text)
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(text);
    }

    simkeypad::SimKeypad* pad = nullptr;
    KTXMultiDevicesModelManager* models = nullptr;
    KTXActionsGridViewModel* model = nullptr;
    KTXSoundBoardManager* sound = nullptr;
    std::unique_ptr<Store> store;
    QTemporaryDir files;
    QString soundFile;
    QImage plain;
    Clock::time_point reached{};
};

TEST_F(SoundKeysOnX11, AKeyTappedRightAfterASoundKeyReachesItsActionAtOnce)
{
    // What the first press of a key costs in a process whatever the key, the
    // probe's own press pays first.
    ASSERT_TRUE(pad->press(1, 0));
    ASSERT_TRUE(pad->release(1, 0));
    ASSERT_TRUE(waitFor([&] { return reached != Clock::time_point(); }));

    QtMessageCapture messages;
    QSignalSpy dismissed(sound, &KTXSoundBoardManager::PlayerDismissed);
    for (int press = 1; press <= 4; ++press) {
        SCOPED_TRACE(press);
        const double ms = tapSoundThenProbe();
        EXPECT_LT(ms, kReachedWithinMs) << "press " << press;
        // The sound plays (heard or not): the key animates with its time; a
        // later press starts it anew.
        ASSERT_TRUE(waitFor(
            [&] {
                return sound->IsPlaying("S,0,0") && !soundKey()->GetTimeText().empty() &&
                       pad->panelImage(0, 0) != plain;
            },
            kSoundDeadline));
        EXPECT_EQ(dismissed.count(), press - 1);
    }
    // The last one plays to its end.
    ASSERT_TRUE(waitFor([&] { return dismissed.count() == 4; }, kSoundDeadline));
    for (const QList<QVariant>& one : dismissed.mid(0, 3))
        EXPECT_EQ(one[1].toInt(), KTXSoundBoardManager::kDismissStopped);
    EXPECT_EQ(dismissed.last()[1].toInt(), KTXSoundBoardManager::kDismissEnded);
    EXPECT_EQ(messages.lines().join('\n').contains(QStringLiteral("No audio output could be opened")),
              !withAudioOutput());
    // The sounds were played without a video sink.
    EXPECT_FALSE(mapped("libgstkms.so"));
    EXPECT_FALSE(mapped("libgstximagesink.so"));
    EXPECT_FALSE(mapped("libgstxvimagesink.so"));
}

} // namespace
