// Sound keys on a simulated 15-key keypad, played for real by Qt Multimedia
// on the tests' clocked audio device, which keeps to the clock (a file plays
// for its length): the three modes, the stop key, the animation with the
// remaining time until the device has played the sound out (also on a device
// that stalls, or never starts), a page shown again while its sound plays,
// bad files, and a shutdown that leaves no player behind.
#include "ActionsTestSupport.h"
#include "SoundTestSupport.h"

#include "actions/KA_SoundBoard.h"
#include "actions/KA_StopSoundBoard.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/soundboard/KTXSoundBoardManager.h"
#include "actions/soundboard/KTXSoundBoardPlayer.h"
#include "actions/soundboard/KTXSoundBoardTesting.h"
#include "device/KTXDeviceManager.h"
#include "foundation/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVector>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace actionstest;
using namespace soundtest;

namespace {

constexpr std::chrono::milliseconds kSoundDeadline{15000};
const std::string kDevice = "@(1)[4617/1/TPK000000022]";
constexpr char kPlay[] = "com.korvain.tessalypad.soundboard.playaudio";
constexpr char kStop[] = "com.korvain.tessalypad.soundboard.stopaudioplay";
constexpr int kShortMs = 600;
// A sound's key shows its plain picture again within its length and this
// much of its start: 1 s on a quiet machine (the end comes some tens of
// milliseconds after the device has played the sound out, or the device's
// buffer after its length where the device never starts it), and 4 s more
// for a loaded one, where the keypad's pictures lag (in the stress run, up
// to 3 s after the end of a sound that the device reports ended).
constexpr std::chrono::milliseconds kEndedWithin{1000 + 4000};

std::string soundKey(const QString& path, int actionType)
{
    nlohmann::json settings = {{"path", path.toStdString()}, {"actionType", actionType}, {"volume", 50}};
    return key(kPlay, "", settings.dump());
}

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The clocked device as a sound card (ALSA: it holds 50 ms, plays what it
// holds at once and reports itself idle once it has played everything) and
// as a sound server (PulseAudio: a stream of 500 ms starts once it holds
// 50 ms, and the server takes 150 ms ahead of what it plays, so that the
// stream runs dry, and is reported idle, while that much is still to be
// heard).
struct Device
{
    const char* what;
    ClockedBehaviour behaviour;
};
const Device kSoundCard{"a sound card", {}};
const Device kSoundServer{"a sound server", {50, 500, 150, 0, 0}};

class SoundKeysTest : public KeypadsTest
{
protected:
    void SetUp() override
    {
        KeypadsTest::SetUp();
        startDevices();
        pad = plug("TPK000000022");
        ASSERT_TRUE(waitFor([&] { return devices->IsDeviceReady(kDevice); }));

        longFile = files.filePath("long.wav");
        shortFile = files.filePath("short.wav");
        taggedFile = files.filePath("tagged.mp3");
        badFile = files.filePath("bad.mp3");
        writeBytes(longFile, wavData(8000));
        writeBytes(shortFile, wavData(kShortMs));
        writeBytes(taggedFile, id3Tag(1000) + wavData(kShortMs));
        writeBytes(badFile, QByteArray("not a sound"));

        store = std::make_unique<Store>();
        store->addPage("S", kDevice,
                       std::string("{") + R"("0,0":)" + soundKey(longFile, 1) + R"(,"1,0":)" + soundKey(longFile, 2) +
                           R"(,"2,0":)" + soundKey(longFile, 0) + R"(,"3,0":)" + key(kStop, "", "null") + R"(,"4,0":)" +
                           soundKey(shortFile, 1) + R"(,"0,1":)" + soundKey(taggedFile, 1) + R"(,"1,1":)" +
                           soundKey(badFile, 1) + "}");
        store->addPage("B", kDevice, std::string("{") + R"("0,0":)" + key(kProbe, "b") + "}");
        store->load();

        sound = KTXSoundBoardManager::GetInstance();
        models = connectKeysToModels();
        model = models->GetModelForDevice(kDevice, false);
        show("S");
        for (int column = 0; column < 5; ++column)
            for (int row = 0; row < 2; ++row)
                plain[column][row] = pad->panelImage(column, row);
    }

    void TearDown() override
    {
        sound->StopAllPlayers();
        flushDeletes();
        if (model)
            model->SetDisplayedProfile("", true);
        store.reset();
        KeypadsTest::TearDown();
        QObject::disconnect(devices, nullptr, models, nullptr);
    }

    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kSoundDeadline)
    {
        return sim().waitUntil(condition, deadline);
    }

    bool idle() const { return KeypadsTest::idle(kDevice); }

    void show(const std::string& uuid)
    {
        model->SetDisplayedProfile(uuid, false);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }

    void tap(int column, int row)
    {
        ASSERT_TRUE(pad->press(column, row));
        ASSERT_TRUE(pad->release(column, row));
    }

    KA_SoundBoard* soundAt(int column, int row) const
    {
        return dynamic_cast<KA_SoundBoard*>(model->GetActionAtPosition({column, row}));
    }
    QString idOf(int column, int row) const { return QStringLiteral("S,%1,%2").arg(column).arg(row); }
    bool playing(int column, int row) const { return sound->IsPlaying(idOf(column, row)); }
    // The keypad shows the key's plain picture, or something else.
    bool showsPlain(int column, int row) const { return pad->panelImage(column, row) == plain[column][row]; }
    bool animates(int column, int row) const
    {
        const QImage shown = pad->panelImage(column, row);
        return !shown.isNull() && shown != plain[column][row];
    }

    // The process's first sound waits for the sound system to start: one
    // sound played to its end on the key at (4, 0), on the clocked device.
    void playTheFirstSound()
    {
        const size_t before = clockedStreams().size();
        soundAt(4, 0)->SetPath(shortFile.toStdString());
        QSignalSpy dismissed(sound, &KTXSoundBoardManager::PlayerDismissed);
        tap(4, 0);
        ASSERT_TRUE(waitFor([&] { return dismissed.count() == 1; }, std::chrono::minutes(1)));
        ASSERT_TRUE(waitFor([&] { return idle() && showsPlain(4, 0); }));
        ASSERT_TRUE(playedOnTheClockedDevice(before));
    }

    // What one play of a file on the key at (4, 0) (play / stop) did, to
    // its end; times on the clocked device's clock (clockedAudioNowUs).
    struct Play
    {
        qint64 releasedAt = 0;
        qint64 plainAt = -1; // the keypad showed the key's plain picture again, after its animation
        int dismissType = -1;
        ClockedAudioStream stream; // the device's record of its output
    };
    Play playToItsEnd(const QString& file, std::chrono::milliseconds within)
    {
        Play play;
        soundAt(4, 0)->SetPath(file.toStdString());
        const size_t before = clockedStreams().size();
        QSignalSpy dismissed(sound, &KTXSoundBoardManager::PlayerDismissed);
        EXPECT_TRUE(pad->press(4, 0));
        EXPECT_TRUE(pad->release(4, 0));
        play.releasedAt = clockedAudioNowUs();
        bool animated = false;
        const bool ended = waitFor(
            [&] {
                if (animates(4, 0))
                    animated = true;
                else if (animated && play.plainAt < 0 && showsPlain(4, 0))
                    play.plainAt = clockedAudioNowUs();
                return dismissed.count() == 1 && play.plainAt >= 0 && idle();
            },
            within);
        EXPECT_TRUE(ended) << "animated " << animated << ", ended " << dismissed.count() << ", plain "
                           << showsPlain(4, 0);
        if (!dismissed.isEmpty())
            play.dismissType = dismissed[0][1].toInt();
        EXPECT_TRUE(playedOnTheClockedDevice(before));
        const std::vector<ClockedAudioStream> streams = clockedStreams();
        EXPECT_EQ(streams.size(), before + 1) << "one output for the press";
        if (streams.size() > before)
            play.stream = streams[before];
        return play;
    }

    // The sound ended on its own once the device had played all of it (at
    // least its length less a millisecond), nothing of it cut, and the key
    // showed its plain picture only after that.
    static void expectPlayedOutBeforeThePlainPicture(const Play& play, int lengthMs)
    {
        EXPECT_EQ(play.dismissType, KTXSoundBoardManager::kDismissEnded);
        EXPECT_GE(play.stream.takenUs, lengthMs * 1000 - 1000);
        EXPECT_EQ(play.stream.playedUs, play.stream.takenUs);
        EXPECT_EQ(play.stream.cutUs, 0);
        EXPECT_GE(play.stream.playedOutAt, 0);
        EXPECT_GE(play.plainAt, play.stream.playedOutAt)
            << "the key went plain " << (play.stream.playedOutAt - play.plainAt) / 1000
            << " ms before the device had played the sound out";
    }

    simkeypad::SimKeypad* pad = nullptr;
    KTXMultiDevicesModelManager* models = nullptr;
    KTXActionsGridViewModel* model = nullptr;
    KTXSoundBoardManager* sound = nullptr;
    std::unique_ptr<Store> store;
    QTemporaryDir files;
    QString longFile, shortFile, taggedFile, badFile;
    QImage plain[5][2];
};

TEST_F(SoundKeysTest, ToggleKeyAnimatesWithTheRemainingTimeUntilItsNextPressStopsIt)
{
    KA_SoundBoard* action = soundAt(0, 0);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->GetPlayerId(), "S,0,0");
    EXPECT_EQ(action->BuildPlayerId(), "S,0,0");
    EXPECT_GT(KA_SoundBoard_AnimationFrameCountForTesting(), 1); // the built-in "playing" animation

    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return playing(0, 0) && !action->GetTimeText().empty() && animates(0, 0); }));
    EXPECT_TRUE(QRegularExpression("^0:0[0-8]$").match(QString::fromStdString(action->GetTimeText())).hasMatch())
        << action->GetTimeText();
    std::string title;
    EXPECT_TRUE(action->customTitle(title, true));
    EXPECT_EQ(title, action->GetTimeText());
    EXPECT_FALSE(action->customTitle(title, false));
    QPixmap picture;
    EXPECT_FALSE(action->customImage(picture, false));
    EXPECT_TRUE(action->customImage(picture, true));
    // The animation runs on: the keypad gets new pictures of the key.
    const int images = pad->imageCount();
    ASSERT_TRUE(waitFor([&] { return pad->imageCount() >= images + 3; }));
    // The form's volume reaches the playing sound.
    EXPECT_TRUE(action->SetVolume(90));
    EXPECT_EQ(action->getSettings()["volume"], 90);

    QSignalSpy dismissed(sound, &KTXSoundBoardManager::PlayerDismissed);
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return !playing(0, 0) && idle() && showsPlain(0, 0); }));
    ASSERT_EQ(dismissed.count(), 1);
    EXPECT_EQ(dismissed[0][1].toInt(), KTXSoundBoardManager::kDismissStopped);
    // The animation does not come back.
    const int after = pad->imageCount();
    waitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(pad->imageCount(), after);
    EXPECT_TRUE(showsPlain(0, 0));
    flushDeletes();
    EXPECT_EQ(KTXSoundBoardPlayer_LiveCountForTesting(), 0);
    EXPECT_FALSE(action->SetVolume(40));
}

TEST_F(SoundKeysTest, AFilePlaysForItsLengthAndItsKeyShowsItsPictureAgain)
{
    struct Case
    {
        const char* what;
        int column, row;
    };
    for (const Case& c : {Case{"wav", 4, 0}, Case{"tagged mp3", 0, 1}}) {
        SCOPED_TRACE(c.what);
        QSignalSpy dismissed(sound, &KTXSoundBoardManager::PlayerDismissed);
        QElapsedTimer clock;
        clock.start();
        tap(c.column, c.row);
        ASSERT_TRUE(waitFor([&] { return animates(c.column, c.row); }));
        ASSERT_TRUE(waitFor([&] { return dismissed.count() == 1; }));
        const qint64 elapsed = clock.elapsed();
        EXPECT_GE(elapsed, kShortMs - 150);
        EXPECT_EQ(dismissed[0][0].toString(), idOf(c.column, c.row));
        EXPECT_EQ(dismissed[0][1].toInt(), KTXSoundBoardManager::kDismissEnded);
        ASSERT_TRUE(waitFor([&] { return idle() && showsPlain(c.column, c.row); }));
    }
    // The tag was left out of what the player read.
    KTXSoundBoardManager::KTXSoundSource* source = sound->GetSource(taggedFile);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetTagSize(), 1000);

    // Another program copies a shorter file over it: the next play reads the
    // file as it is now.
    const QByteArray shorter = id3Tag(1000) + wavData(100);
    writeBytes(taggedFile, shorter);
    QSignalSpy dismissed(sound, &KTXSoundBoardManager::PlayerDismissed);
    tap(0, 1);
    ASSERT_TRUE(waitFor([&] { return dismissed.count() == 1; }));
    EXPECT_EQ(dismissed[0][1].toInt(), KTXSoundBoardManager::kDismissEnded);
    EXPECT_EQ(source->GetFileSize(), shorter.size());
    ASSERT_TRUE(waitFor([&] { return idle() && showsPlain(0, 1); }));
}

// Threads that keep the processor busy beside the program while they live.
class BusyBeside
{
public:
    explicit BusyBeside(int count)
    {
        for (int i = 0; i < count; ++i)
            mThreads.emplace_back([this] {
                volatile unsigned spin = 0;
                while (!mStop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~BusyBeside()
    {
        mStop = true;
        for (std::thread& thread : mThreads)
            thread.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

TEST_F(SoundKeysTest, AShortSoundEndsWhereTheDeviceNeverReportsItIdle)
{
    // The device holds back a stream until it holds 50 ms and reports it
    // idle only when it ran dry while playing, as PulseAudio does: a shorter
    // sound never starts on it and is never reported idle.
    const UseClockedBehaviour pulseLike({50, 0, 0, 0, 0});
    // The first sound of the process, so that the table does not wait for
    // the sound system to start; on the clocked device, without which the
    // sounds would play unheard, by a clock of their own.
    playTheFirstSound();
    if (HasFatalFailure())
        return;

    KA_SoundBoard* action = soundAt(4, 0);
    ASSERT_NE(action, nullptr);
    const BusyBeside busy(2);
    struct Mode
    {
        const char* what;
        int actionType;
    };
    for (const Mode mode : {Mode{"toggle", 1}, Mode{"overlap", 0}}) {
        for (const int lengthMs : {5, 10, 20, 40, 100}) {
            SCOPED_TRACE(testing::Message() << mode.what << ", " << lengthMs << " ms");
            const QString file = files.filePath(QStringLiteral("%1-%2.wav").arg(mode.what).arg(lengthMs));
            writeBytes(file, wavData(lengthMs));
            action->SetPath(file.toStdString());
            action->actionType = mode.actionType;
            // Each press plays the sound, which ends by itself: the key shows
            // its plain picture again.
            for (int press = 1; press <= 2; ++press) {
                SCOPED_TRACE(press);
                QSignalSpy dismissed(sound, &KTXSoundBoardManager::PlayerDismissed);
                const size_t before = clockedStreams().size();
                // From its start: its first position.
                QElapsedTimer sinceStart;
                const QMetaObject::Connection started = QObject::connect(
                    sound, &KTXSoundBoardManager::PlayerHeartbeat, [&](const QString& id, const QVariant& progress) {
                        if (id == idOf(4, 0) && progress.value<KTXSoundProgress>().first >= 0 && !sinceStart.isValid())
                            sinceStart.start();
                    });
                tap(4, 0);
                const bool plays = waitFor([&] { return sinceStart.isValid() || dismissed.count() > 0; });
                QObject::disconnect(started);
                ASSERT_TRUE(plays && sinceStart.isValid()) << "the sound did not start";
                const bool ended = waitFor([&] { return dismissed.count() == 1 && idle() && showsPlain(4, 0); },
                                           std::chrono::milliseconds(lengthMs) + kEndedWithin -
                                               std::chrono::milliseconds(sinceStart.elapsed()));
                ASSERT_TRUE(ended) << "not back " << sinceStart.elapsed() << " ms after its start: ended "
                                   << dismissed.count() << ", playing " << playing(4, 0) << ", idle " << idle()
                                   << ", plain " << showsPlain(4, 0);
                EXPECT_EQ(dismissed[0][1].toInt(), KTXSoundBoardManager::kDismissEnded);
                EXPECT_FALSE(playing(4, 0));
                // The device had the sound, and one shorter than its prebuffer
                // never started on it.
                ASSERT_TRUE(playedOnTheClockedDevice(before));
                const ClockedAudioStream stream = clockedStreams()[before];
                EXPECT_EQ(stream.playedUs == 0, lengthMs < 50) << stream.playedUs << " us played";
            }
        }
    }
}

TEST_F(SoundKeysTest, AKeyAnimatesUntilTheDeviceHasPlayedItsSoundOut)
{
    playTheFirstSound();
    if (HasFatalFailure())
        return;
    for (const Device& device : {kSoundCard, kSoundServer}) {
        for (const int lengthMs : {100, 1000}) {
            SCOPED_TRACE(testing::Message() << device.what << ", " << lengthMs << " ms");
            const QString file = files.filePath(QStringLiteral("out-%1.wav").arg(lengthMs));
            writeBytes(file, wavData(lengthMs));
            const UseClockedBehaviour use(device.behaviour);
            const Play play = playToItsEnd(file, std::chrono::milliseconds(lengthMs) + kEndedWithin);
            std::printf("%s, %d ms sound: %lld ms played, %lld ms cut; after the release, played out at %lld ms, "
                        "the key plain at %lld ms\n",
                        device.what, lengthMs, play.stream.playedUs / 1000, play.stream.cutUs / 1000,
                        play.stream.playedOutAt < 0 ? -1 : (play.stream.playedOutAt - play.releasedAt) / 1000,
                        (play.plainAt - play.releasedAt) / 1000);
            expectPlayedOutBeforeThePlainPicture(play, lengthMs);
        }
    }
}

TEST_F(SoundKeysTest, ASoundIsPlayedWholeThroughAStallOfTheDevice)
{
    playTheFirstSound();
    if (HasFatalFailure())
        return;
    constexpr int kStallMs = 1000;
    for (const Device& device : {kSoundCard, kSoundServer}) {
        for (const int lengthMs : {500, 3000}) {
            SCOPED_TRACE(testing::Message() << device.what << ", " << lengthMs << " ms");
            const QString file = files.filePath(QStringLiteral("stall-%1.wav").arg(lengthMs));
            writeBytes(file, wavData(lengthMs));
            // The device stalls 200 ms into the sound for a second, as a
            // suspended sink does: it plays nothing and reports nothing.
            ClockedBehaviour stalling = device.behaviour;
            stalling.stallAfterMs = 200;
            stalling.stallMs = kStallMs;
            const UseClockedBehaviour use(stalling);
            const Play play = playToItsEnd(file, std::chrono::milliseconds(lengthMs + kStallMs) + kEndedWithin);
            std::printf("%s, %d ms sound, a %d ms stall: %lld ms played, %lld ms cut; the key plain %lld ms after "
                        "the release\n",
                        device.what, lengthMs, kStallMs, play.stream.playedUs / 1000, play.stream.cutUs / 1000,
                        (play.plainAt - play.releasedAt) / 1000);
            EXPECT_GE(play.stream.stalledUs, kStallMs * 1000);
            expectPlayedOutBeforeThePlainPicture(play, lengthMs);
        }
    }
}

TEST_F(SoundKeysTest, ASoundThatTheDeviceDoesNotPlayOnEndsByItsClock)
{
    playTheFirstSound();
    if (HasFatalFailure())
        return;
    // Sounds of 40 ms, which the device takes whole at once.
    struct Case
    {
        const char* what;
        ClockedBehaviour behaviour;
        qint64 playedUs;
        std::chrono::milliseconds within;
    };
    const Case cases[] = {
        // Nothing of the sound is ever played: its length after it was
        // handed over, and the device's buffer.
        {"shorter than the stream's prebuffer", {50, 0, 0, 0, 0}, 0, kEndedWithin},
        {"the device stalled for good from the start", {0, 0, 0, 0, -1}, 0, kEndedWithin},
        // It played, then stopped for good: after 5 s without progress.
        {"the device stalled for good 20 ms into the sound",
         {0, 0, 0, 20, -1},
         20000,
         std::chrono::milliseconds(5000) + kEndedWithin},
    };
    const QString file = files.filePath(QStringLiteral("unplayed.wav"));
    writeBytes(file, wavData(40));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UseClockedBehaviour use(c.behaviour);
        const Play play = playToItsEnd(file, std::chrono::milliseconds(40) + c.within);
        EXPECT_EQ(play.dismissType, KTXSoundBoardManager::kDismissEnded);
        EXPECT_EQ(play.stream.takenUs, 40000);
        EXPECT_EQ(play.stream.playedUs, c.playedUs);
        EXPECT_EQ(play.stream.cutUs, 40000 - c.playedUs);
    }
}

TEST_F(SoundKeysTest, RestartAndOverlapKeysAndTheStopKey)
{
    QSignalSpy dismissed(sound, &KTXSoundBoardManager::PlayerDismissed);
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return playing(1, 0) && !soundAt(1, 0)->GetTimeText().empty(); }));
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return dismissed.count() == 1; }));
    EXPECT_EQ(dismissed[0][0].toString(), "S,1,0");
    EXPECT_EQ(dismissed[0][1].toInt(), KTXSoundBoardManager::kDismissStopped);
    EXPECT_TRUE(playing(1, 0));
    ASSERT_TRUE(waitFor([&] { return animates(1, 0); }));

    tap(2, 0);
    tap(2, 0);
    tap(2, 0);
    ASSERT_TRUE(waitFor([&] { return sound->DetachedPlayerCount() == 2 && animates(2, 0); }));
    EXPECT_TRUE(playing(2, 0));
    EXPECT_EQ(dismissed.count(), 1);

    // The stop key stops them all; the keys show their pictures again.
    tap(3, 0);
    ASSERT_TRUE(waitFor([&] {
        return sound->ActivePlayerCount() == 0 && sound->DetachedPlayerCount() == 0 && idle() && showsPlain(1, 0) &&
               showsPlain(2, 0);
    }));
    EXPECT_EQ(dismissed.count(), 1 + 2 + 2); // both keys, and the two detached sounds without id
    flushDeletes();
    EXPECT_EQ(KTXSoundBoardPlayer_LiveCountForTesting(), 0);

    // With nothing playing the stop key does nothing.
    tap(3, 0);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(dismissed.count(), 5);
}

TEST_F(SoundKeysTest, BadFilesEndInTheAlertWithALogLine)
{
    struct Case
    {
        const char* what;
        QByteArray bytes; // empty with missing: no file at all
        bool missing;
        const char* logged;
    };
    QByteArray noise(4096, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    const Case cases[] = {
        {"missing file", QByteArray(), true, "No sound file"},
        {"random bytes", noise, false, "Cannot play"},
        {"empty file", QByteArray(), false, "Cannot play"},
        {"tiny file", QByteArray("ID3"), false, "Cannot play"},
        {"tag beyond the end", id3Tag(50000).left(20) + noise, false, "reaches past its end"},
    };
    KA_SoundBoard* action = soundAt(1, 1);
    ASSERT_NE(action, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = files.filePath(QStringLiteral("bad-%1.mp3").arg(&c - cases));
        if (!c.missing)
            writeBytes(path, c.bytes);
        action->SetPath(path.toStdString());
        LogCapture log;
        QSignalSpy dismissed(sound, &KTXSoundBoardManager::PlayerDismissed);
        tap(1, 1);
        ASSERT_TRUE(waitFor([&] { return dismissed.count() == 1; }));
        EXPECT_EQ(dismissed[0][0].toString(), "S,1,1");
        EXPECT_EQ(dismissed[0][1].toInt(), KTXSoundBoardManager::kDismissFailed);
        // The alert mark, not the animation.
        ASSERT_TRUE(waitFor([&] { return !showsPlain(1, 1) && !playing(1, 1); }));
        QPixmap picture;
        EXPECT_FALSE(action->customImage(picture, true));
        EXPECT_TRUE(log.contains(c.logged) || log.contains("Player error")) << c.logged;
        flushDeletes();
        EXPECT_EQ(KTXSoundBoardPlayer_LiveCountForTesting(), 0);
    }
}

TEST_F(SoundKeysTest, AKeyShownAgainWhileItsSoundPlaysAnimatesAgain)
{
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return playing(0, 0) && animates(0, 0); }));
    show("B");
    EXPECT_TRUE(playing(0, 0));
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    show("S");
    KA_SoundBoard* again = soundAt(0, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetPlayerId(), "S,0,0");
    ASSERT_TRUE(waitFor([&] { return !again->GetTimeText().empty() && animates(0, 0); }));
    const int images = pad->imageCount();
    ASSERT_TRUE(waitFor([&] { return pad->imageCount() >= images + 3; }));

    // Taking the key off its page stops its sound.
    again->prepareForRemoval();
    EXPECT_FALSE(playing(0, 0));
    ASSERT_TRUE(waitFor([&] { return idle() && showsPlain(0, 0); }));
}

TEST_F(SoundKeysTest, AnAnimationFileWithoutFramesLeavesThePlainPictureUnderTheTime)
{
    const QString broken = files.filePath("broken.gif");
    writeBytes(broken, QByteArray("GIF89a broken"));
    QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
        .setValue("soundboard_playing_gif", broken);
    ASSERT_EQ(Settings::GetSoundboardPlayingGif(), broken.toStdString());
    KA_SoundBoard_ResetAnimationForTesting();
    {
        LogCapture log;
        model->SetDisplayedProfile("S", true);
        EXPECT_TRUE(log.contains("No animation frame"));
    }
    EXPECT_EQ(KA_SoundBoard_AnimationFrameCountForTesting(), 0);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    {
        // The file is read once per process.
        LogCapture log;
        show("B");
        show("S");
        EXPECT_FALSE(log.contains("No animation frame"));
    }

    KA_SoundBoard* action = soundAt(0, 0);
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return playing(0, 0) && !action->GetTimeText().empty() && animates(0, 0); }));
    QPixmap picture;
    EXPECT_FALSE(action->customImage(picture, true));
    std::string title;
    EXPECT_TRUE(action->customTitle(title, true));
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return !playing(0, 0) && idle() && showsPlain(0, 0); }));

    QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
        .remove("soundboard_playing_gif");
    KA_SoundBoard_ResetAnimationForTesting();
}

TEST_F(SoundKeysTest, AnimationFromTheSettingsFileWithItsFrameTimes)
{
    // The built-in animation: 12 frames of 80 ms.
    EXPECT_EQ(KA_SoundBoard_AnimationDelaysForTesting(), QVector<int>(12, 80).toList());

    // Two frames of one pixel, shown for 0 and 50 ms; a frame time of 0
    // becomes 100 ms, so that the key is not redrawn without pause.
    const QByteArray frame0("\x21\xF9\x04\x00\x00\x00\x00\x00", 8);
    const QByteArray frame1("\x21\xF9\x04\x00\x05\x00\x00\x00", 8);
    const QByteArray image("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    const QString gif = files.filePath("mine.gif");
    writeBytes(gif, QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 19) + frame0 + image +
                        frame1 + image + QByteArray("\x3B", 1));
    QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
        .setValue("soundboard_playing_gif", gif);
    KA_SoundBoard_ResetAnimationForTesting();
    model->SetDisplayedProfile("S", true);
    // Each frame is shown for its own time: the step to frame i + 1 waits for
    // the time stored with it.
    EXPECT_EQ(KA_SoundBoard_AnimationDelaysForTesting(), (QList<int>{50, 100}));

    tap(4, 0);
    ASSERT_TRUE(waitFor([&] { return playing(4, 0) && animates(4, 0); }));
    QPixmap picture;
    EXPECT_TRUE(soundAt(4, 0)->customImage(picture, true));

    QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
        .remove("soundboard_playing_gif");
    KA_SoundBoard_ResetAnimationForTesting();
}

TEST_F(SoundKeysTest, RemainingTimeTitle)
{
    KA_SoundBoard* action = soundAt(0, 0);
    ASSERT_NE(action, nullptr);
    struct Case
    {
        QVariant progress;
        const char* text;
    };
    const Case cases[] = {
        {QVariant::fromValue(KTXSoundProgress(0, 65000)), "1:05"},
        {QVariant::fromValue(KTXSoundProgress(1000, 66999)), "1:05"},
        {QVariant::fromValue(KTXSoundProgress(0, 3723000)), "1: 2:03"},
        {QVariant::fromValue(KTXSoundProgress(0, 36000000 + 600000)), "10:10:00"},
        {QVariant::fromValue(KTXSoundProgress(0, 999)), "0:00"},
        {QVariant::fromValue(KTXSoundProgress(-1, 5000)), ""}, // before the position is known
        {QVariant::fromValue(KTXSoundProgress(0, -1)), ""},    // before the duration is known
        {QVariant::fromValue(KTXSoundProgress(7000, 5000)), "0:00"},
        {QVariant(QStringLiteral("no progress")), "0:00"},
    };
    for (const Case& c : cases) {
        emit sound->PlayerHeartbeat("S,0,0", c.progress);
        EXPECT_EQ(action->GetTimeText(), c.text);
    }
    // Another key's progress is not this key's title.
    emit sound->PlayerHeartbeat("S,1,0", QVariant::fromValue(KTXSoundProgress(0, 65000)));
    EXPECT_EQ(action->GetTimeText(), "0:00");
}

TEST_F(SoundKeysTest, SettingsAndWhatTheFormWrites)
{
    KA_SoundBoard* action = soundAt(2, 0);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->getSettings(),
              nlohmann::json::parse(R"({"path":")" + longFile.toStdString() + R"(","actionType":0,"volume":50})"));
    struct Case
    {
        const char* settings;
        const char* path;
        int actionType;
        int volume;
    };
    const Case cases[] = {
        {R"({"path":"/a.wav","actionType":2,"volume":70})", "/a.wav", 2, 70},
        {R"({})", "", 1, 50},
        {"null", "", 1, 50},
        {R"({"path":5,"actionType":"2","volume":7.5})", "", 1, 50},
        {R"({"path":"/b.mp3","actionType":-3})", "/b.mp3", -3, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        action->setSettings(nlohmann::json::parse(c.settings));
        EXPECT_EQ(action->path, c.path);
        EXPECT_EQ(action->actionType, c.actionType);
        EXPECT_EQ(action->volume, c.volume);
        EXPECT_EQ(action->isConfigured(), std::string(c.path) != "");
    }

    // A new path stops the key's sounds, detached ones included.
    action->SetPath(longFile.toStdString());
    action->actionType = 0;
    tap(2, 0);
    tap(2, 0);
    ASSERT_TRUE(waitFor([&] { return playing(2, 0) && sound->DetachedPlayerCount() == 1; }));
    action->SetPath(shortFile.toStdString());
    EXPECT_FALSE(playing(2, 0));
    EXPECT_EQ(sound->DetachedPlayerCount(), 0);
    EXPECT_EQ(action->getSettings()["path"], shortFile.toStdString());

    // The stop key keeps no settings and is always ready.
    auto* stop = dynamic_cast<KA_StopSoundBoard*>(model->GetActionAtPosition({3, 0}));
    ASSERT_NE(stop, nullptr);
    EXPECT_TRUE(stop->isConfigured());
    stop->setSettings(nlohmann::json{{"x", 1}});
    EXPECT_TRUE(stop->getSettings().is_null());
    EXPECT_TRUE(stop->ProcessKeyDown());
}

TEST_F(SoundKeysTest, ShutdownAfterTheDevicesStopLeavesNoPlayerBehind)
{
    tap(0, 0);
    tap(2, 0);
    tap(2, 0);
    ASSERT_TRUE(waitFor([&] { return playing(0, 0) && sound->DetachedPlayerCount() == 1; }));
    // As at the end of the program: the event loop is over.
    devices->Stop();
    EXPECT_TRUE(sound->Shutdown());
    EXPECT_EQ(KTXSoundBoardPlayer_LiveCountForTesting(), 0);
    EXPECT_EQ(sound->ActivePlayerCount(), 0);
    EXPECT_EQ(sound->DetachedPlayerCount(), 0);
}

} // namespace
