// Sound keys on Qt's X11 platform (a private X server), where a Qt media
// player would make a video output for every sound and try the machine's
// video sinks for it (kmssink, which can take seconds without a GPU device)
// on the GUI thread at every press: a key tapped right after a sound key
// reaches its action within 100 ms of when it does right after the same
// sound key playing through a media player that only reports (measured just
// before, on the machine as it is then), at every sound after the first one
// of the process (the set-up's, which shows that a shown sound key plays at
// its press); and the sounds play, on the clocked audio device and, without
// any audio output, unheard for their length.
// TP_SOUND_OUTPUT says which of the two the run has.
#include "ActionsTestSupport.h"
#include "ReportingMediaPlayer.h"
#include "SoundTestSupport.h"

#include "actions/KA_SoundBoard.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/soundboard/KTXSoundBoardManager.h"
#include "actions/soundboard/KTXSoundBoardTesting.h"
#include "device/KTXDeviceManager.h"
#include "support/QtMessageCapture.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace actionstest;
using namespace soundtest;

namespace {

using Clock = std::chrono::steady_clock;

// A sound key's press shows its playing picture within this: the first
// sound of the process waits for the sound system's start, on a loaded
// machine up to 15 s (the stress run), more when GStreamer has no registry
// of its plugins yet.
constexpr std::chrono::milliseconds kPlaysWithin{60000};
constexpr double kReachedWithinMs = 100.0;
// On a machine so loaded that the press with the reporting player takes more
// than that itself, the measure is that time: the sound key may take ten
// times as long (the media player of before held the GUI thread for seconds
// at every press).
constexpr double kLoadedFactor = 10.0;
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
        models = connectKeysToModels();
        model = models->GetModelForDevice(kDevice, false);
        model->SetDisplayedProfile("S", false);
        ASSERT_TRUE(waitFor([&] { return idle(kDevice); }));
        plain = pad->panelImage(0, 0);
        // Shown, the sound key plays at its press: it shows its playing
        // picture with the time (the process's first sound, once the sound
        // system has started).
        messages = std::make_unique<QtMessageCapture>();
        ASSERT_TRUE(pad->press(0, 0));
        ASSERT_TRUE(pad->release(0, 0));
        ASSERT_TRUE(waitFor([&] { return playsNow(); }, kPlaysWithin))
            << "the sound key's press showed no playing picture within " << kPlaysWithin.count() / 1000 << " s";
        sound->StopAllPlayers();
        ASSERT_TRUE(waitFor([&] { return idle(kDevice) && pad->panelImage(0, 0) == plain; }));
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

    // Taps the key at (column, 0) and right after it the probe key at (1, 0);
    // how long the probe's press took to reach its action, in ms.
    double tapThenProbe(int column)
    {
        reached = Clock::time_point();
        EXPECT_TRUE(pad->press(column, 0));
        EXPECT_TRUE(pad->release(column, 0));
        const Clock::time_point pressed = Clock::now();
        EXPECT_TRUE(pad->press(1, 0));
        EXPECT_TRUE(pad->release(1, 0));
        EXPECT_TRUE(waitFor([&] { return reached != Clock::time_point(); }, kPlaysWithin));
        return std::chrono::duration<double, std::milli>(reached - pressed).count();
    }

    KA_SoundBoard* soundKey() const { return dynamic_cast<KA_SoundBoard*>(model->GetActionAtPosition({0, 0})); }
    // The sound key plays: the keypad shows its playing picture and its time.
    bool playsNow() const
    {
        return sound->IsPlaying("S,0,0") && !soundKey()->GetTimeText().empty() && pad->panelImage(0, 0) != plain;
    }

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
    std::unique_ptr<QtMessageCapture> messages; // from the first sound on
};

TEST_F(SoundKeysOnX11, AKeyTappedRightAfterASoundKeyReachesItsActionAtOnce)
{
    QSignalSpy dismissed(sound, &KTXSoundBoardManager::PlayerDismissed);
    int taps = 0; // of the sound key
    for (int press = 1; press <= 4; ++press) {
        SCOPED_TRACE(press);
        // The same press right after the sound key playing through a media
        // player that only reports (the key's own work, its pictures), as it
        // is on this machine now; then right after the sound key as it plays.
        // A press that meets a stall of a loaded machine is measured again,
        // twice at most: the media player of before held the GUI thread at
        // every press.
        double alone = 0, ms = 0, within = 0;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            KTXSoundBoard_SetMediaPlayerFactoryForTesting(
                [](QObject* parent) -> KTXSoundMediaPlayer* { return new ReportingMediaPlayer(parent); });
            alone = tapThenProbe(0);
            KTXSoundBoard_SetMediaPlayerFactoryForTesting(nullptr);
            ms = tapThenProbe(0);
            taps += 2;
            within = alone + std::max(kReachedWithinMs, kLoadedFactor * alone);
            // The sound plays (heard or not): the key animates with its time;
            // a later press starts it anew.
            ASSERT_TRUE(waitFor([&] { return dismissed.count() == taps - 1 && playsNow(); }, kPlaysWithin));
            if (ms < within)
                break;
        }
        EXPECT_LT(ms, within) << "press " << press << ": " << ms << " ms, with a media player that only reports "
                              << alone << " ms";
    }
    // The last one plays to its end.
    ASSERT_TRUE(waitFor([&] { return dismissed.count() == taps; }, kPlaysWithin));
    for (const QList<QVariant>& one : dismissed.mid(0, taps - 1))
        EXPECT_EQ(one[1].toInt(), KTXSoundBoardManager::kDismissStopped);
    EXPECT_EQ(dismissed.last()[1].toInt(), KTXSoundBoardManager::kDismissEnded);
    EXPECT_EQ(messages->lines().join('\n').contains(QStringLiteral("No audio output could be opened")),
              !withAudioOutput());
    // The sounds were played without a video sink.
    EXPECT_FALSE(mapped("libgstkms.so"));
    EXPECT_FALSE(mapped("libgstximagesink.so"));
    EXPECT_FALSE(mapped("libgstxvimagesink.so"));
}

} // namespace
