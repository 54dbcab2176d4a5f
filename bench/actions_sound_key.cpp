// A key pressed right after a sound key, on a simulated 15-key keypad, on
// Qt's X11 platform of a private X server: from the keypad sending the press
// to the start of ProcessKeyDown of the action on that key, when the press
// comes right after a tap of a sound key (restart mode: every tap starts the
// sound anew), against the same press right after a tap of the same sound
// key playing through a media player that only reports (the baseline: the
// key's own work, its pictures, without the sound system). The sounds play
// on the tests' clocked audio device when the tests are built, on the
// machine's default output otherwise. The first sound of the process (the
// sound module loaded, the sound system started) is shown on its own, and
// the press alone beside them.
//
// The verdict is the median of rounds of interleaved pairs (bench/
// RoundRatios.h): a busy stretch of the machine spoils a round, not the
// verdict, while a sound system that held the GUI thread at a press would
// raise every round.
//
// Target: the median of the rounds' ratios (after the sound key / after the
// reporting one) at most 2; and the press after the first sound key within
// 100 ms.
#include "ActionsBenchSupport.h"
#include "RoundRatios.h"
#include "tests/actions/soundboard/ReportingMediaPlayer.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreatorTesting.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/soundboard/KTXSoundBoardManager.h"
#include "actions/soundboard/KTXSoundBoardTesting.h"
#include "foundation/Modules.h"
#include "foundation/ModulesTesting.h"
#include "support/PrivateXServer.h"

#include <QGuiApplication>

#include <cstdint>
#include <functional>
#include <random>

using namespace actionsbench;
using namespace simkeypad;

namespace {

constexpr int kRounds = 7;
constexpr int kPairs = 15;
constexpr double kTargetRatio = 2.0;
constexpr double kFirstTargetMs = 100.0;

// A PCM WAV file, 16-bit mono at 8000 Hz, of the given length.
QByteArray wav(int milliseconds)
{
    const quint32 samples = static_cast<quint32>(8 * milliseconds);
    QByteArray data(static_cast<int>(samples * 2), '\0');
    for (quint32 i = 0; i < samples; ++i) {
        const qint16 value = static_cast<qint16>((i % 20 < 10) ? 2000 : -2000);
        data[static_cast<int>(2 * i)] = static_cast<char>(value & 0xFF);
        data[static_cast<int>(2 * i + 1)] = static_cast<char>((value >> 8) & 0xFF);
    }
    auto le32 = [](quint32 v) {
        return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF) + char((v >> 16) & 0xFF) + char(v >> 24);
    };
    auto le16 = [](quint16 v) { return QByteArray(1, char(v & 0xFF)) + char(v >> 8); };
    return "RIFF" + le32(36 + static_cast<quint32>(data.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
           le32(8000) + le32(16000) + le16(2) + le16(16) + "data" + le32(static_cast<quint32>(data.size())) + data;
}

// Key (0,0) a sound key in restart mode, (1,0) the bench action.
bool writeSoundPage(const std::string& store, const std::string& deviceId, const QString& sound)
{
    const std::string actions =
        R"({"0,0":{"Name":"","Settings":{"path":")" + sound.toStdString() +
        R"(","actionType":2,"volume":50},"State":0,"States":[{"Title":""}],)"
        R"("UUID":"com.korvain.tessalypad.soundboard.playaudio"},"1,0":{"Name":"","Settings":{},"State":0,)"
        R"("States":[{"Title":"Bench"}],"UUID":")" +
        kBenchIdentifier + "\"}}";
    return writePageActions(store, "Sound", deviceId, actions);
}

} // namespace

int main(int argc, char** argv)
{
    const QByteArray display = PrivateXServer::instance().display();
    if (display.isEmpty()) {
        std::fprintf(stderr, "no X server (Xvfb) could be started\n");
        return 2;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_XCB_GL_INTEGRATION", "none");
#ifdef TP_CLOCKED_AUDIO_PLUGINS
    // The clocked device alone: a sound plays on the sound server that
    // answers, and only where none does on Qt's default output.
    qputenv("QT_PLUGIN_PATH", TP_CLOCKED_AUDIO_PLUGINS);
    qputenv("PULSE_SERVER", "unix:/nonexistent");
#endif
    PrivateFolders folders;
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    KTXModules_SetFolderForTesting(TP_MODULE_DIR);
    QGuiApplication app(argc, argv);
    loadCatalogue();
    KTXActionCreator_SetMakerForTesting(
        kBenchIdentifier, [](const KTXPluginAction* definition, KTXProfileActionSettings* record) -> KTXAction* {
            return new BenchAction(definition, record);
        });

    QTemporaryDir files;
    const QString sound = files.filePath(QStringLiteral("sound.wav"));
    QFile soundFile(sound);
    if (!soundFile.open(QIODevice::WriteOnly) || soundFile.write(wav(2000)) <= 0) {
        std::fprintf(stderr, "the sound file was not written\n");
        return 1;
    }
    soundFile.close();

    std::shared_ptr<SimKeypad> pad;
    const std::string id = openKeypad(pad);
    if (id.empty() || !writeSoundPage(folders.store(), id, sound)) {
        std::fprintf(stderr, "the simulated keypad did not open or the page was not written\n");
        return 1;
    }
    KTXProfileManager::GetInstance()->LoadProfilesInFolder(folders.store());
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    KTXActionsGridViewModel& model = *models->GetModelForDevice(id, false);
    QObject::connect(KTXDeviceManager::GetInstance(), &KTXDeviceManager::reportKeyPressed, models,
                     &KTXMultiDevicesModelManager::onKeyPressed);
    QObject::connect(KTXDeviceManager::GetInstance(), &KTXDeviceManager::reportKeyReleased, models,
                     &KTXMultiDevicesModelManager::onKeyReleased);
    model.SetDisplayedProfile("Sound", false);
    SimHid::instance().waitUntil([&] { return uploadsIdle(id); }, kDeadline);
    if (model.GetActionUUIDAtIndex(1) != kBenchIdentifier || !model.GetActionAtIndex(0)->isConfigured()) {
        std::fprintf(stderr, "the page is not as written, or the sound key is not configured\n");
        return 1;
    }

    // The bench key: pressed alone, or right after a tap of the sound key.
    const auto press = [&](bool afterSound) -> double {
        if (afterSound) {
            pad->press(0, 0);
            pad->release(0, 0);
        }
        const int started = benchKeyDowns().count;
        const Clock::time_point start = Clock::now();
        pad->press(1, 0);
        const bool arrived = spinUntil([&] { return benchKeyDowns().count > started; });
        pad->release(1, 0);
        return arrived ? ms(benchKeyDowns().last - start) : -1.0;
    };

    KTXSoundBoardManager* board = KTXSoundBoardManager::GetInstance();
    // Shown, the sound key has the sound module loaded and the sound system
    // started ahead of its first press.
    if (!spinUntil([] { return KTXModuleLoaded("sound") && KTXSoundBoard_SoundSystemPreparedForTesting(); })) {
        std::fprintf(stderr, "the sound system was not started\n");
        return 1;
    }
    // The first sound of the process.
    const double first = press(true);
    const bool firstPlays = spinUntil([&] { return board->IsPlaying(QStringLiteral("Sound,0,0")); });

    // Rounds of pairs: the press right after the sound key with a media
    // player that only reports, and right after the sound key as it plays,
    // in turns of order; the press alone beside each pair.
    const auto useReportingPlayers = [](bool reporting) {
        if (reporting)
            KTXSoundBoard_SetMediaPlayerFactoryForTesting(
                [](QObject* parent) -> KTXSoundMediaPlayer* { return new ReportingMediaPlayer(parent); });
        else
            KTXSoundBoard_SetMediaPlayerFactoryForTesting(nullptr);
    };
    std::mt19937 random(11);
    std::uniform_int_distribution<int> phase(0, 50);
    std::vector<double> alone, afterReporting, afterSound;
    int lost = 0;
    const roundratios::Rounds rounds = roundratios::measureRounds(kRounds, kPairs, [&](int, int pair) {
        double reportingMs = -1, soundMs = -1;
        for (int turn = 0; turn < 2; ++turn) {
            const bool reporting = (turn == 0) == (pair % 2 == 0);
            useReportingPlayers(reporting);
            pause(100 + phase(random));
            (reporting ? reportingMs : soundMs) = press(true);
        }
        useReportingPlayers(false);
        pause(100 + phase(random));
        const double aloneMs = press(false);
        if (reportingMs <= 0 || soundMs < 0 || aloneMs < 0) {
            ++lost;
            return -1.0;
        }
        alone.push_back(aloneMs);
        afterReporting.push_back(reportingMs);
        afterSound.push_back(soundMs);
        return soundMs / reportingMs;
    });
    board->StopAllPlayers();

    if (first < 0 || rounds.failed || afterSound.empty()) {
        std::fprintf(stderr, "presses did not arrive (%d pairs)\n", lost);
        return 1;
    }
    const auto line = [](const char* what, const std::vector<double>& values) {
        std::printf("  %-42s p50 %6.2f ms  p95 %6.2f ms\n", what, percentile(values, 0.5), percentile(values, 0.95));
    };
    std::printf("keypad press to the action's key-down on Qt's X11 platform, %d rounds of %d pairs\n", kRounds, kPairs);
    line("pressed alone:", alone);
    line("right after a reporting sound key (base):", afterReporting);
    line("right after a sound key:", afterSound);
    std::printf("  right after the process's first sound key: %.2f ms (the sound %s; target: at most %.0f)\n", first,
                firstPlays ? "played" : "did not play", kFirstTargetMs);
    std::printf("  after a sound key / after a reporting sound key, pair by pair:\n");
    const bool ratioMet = roundratios::printRounds("    ", rounds, kTargetRatio);
    const bool ok = ratioMet && first <= kFirstTargetMs;

    model.SetDisplayedProfile("", true);
    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXDeviceManager::GetInstance()->Stop();
    board->Shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SimHid::instance().reset();
    return ok ? 0 : 1;
}
