// Sounds on a sound server that comes and goes: a private PulseAudio server
// (a null sink, its monitor recorded) in a runtime folder of the test's own,
// which starts after the first sound, is killed and started again while a
// sound plays, or has its sink suspended when a short sound starts. A sound
// of a key (the sound board, the sound module, Qt Multimedia's decoder) is
// heard on the server that is there when it starts, about as long as it
// is, and ends without an error.
//
// The cases run in a child process with the server's environment (and
// without the tests' clocked audio device): as the user of the test, and
// one as an ordinary user (the server's runtime folder that user's own,
// 0700). Each fails where Qt's own PulseAudio output plays the sounds.
#include "BuildPaths.h"
#include "PrivateSoundServer.h"
#include "SoundTestSupport.h"

#include "actions/soundboard/KTXSoundBoardManager.h"
#include "foundation/ModulesTesting.h"
#include "support/QtMessageCapture.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <grp.h>
#include <unistd.h>

using namespace soundtest;

namespace {

constexpr char kUserVariable[] = "TP_SOUND_SERVER_CASES_USER";
constexpr char kFilterVariable[] = "TP_SOUND_SERVER_CASES";
const QString kKey = QStringLiteral("server key");
// A sound's end, and what the monitor heard of it, within its length, the
// server's latency and this much more on a loaded machine (the stress runs).
constexpr int kSoundWaitMs = 30000;

// Heard about the sound's length, as a listener would judge it: not much
// less (the sound was not cut), not much more (not played twice).
int leastHeardMs(int lengthMs)
{
    return lengthMs * 8 / 10 - 10;
}

::testing::AssertionResult heardAbout(int heardMs, int lengthMs)
{
    if (heardMs >= leastHeardMs(lengthMs) && heardMs <= lengthMs * 12 / 10 + 30)
        return ::testing::AssertionSuccess() << heardMs << " ms heard of " << lengthMs << " ms";
    return ::testing::AssertionFailure() << heardMs << " ms heard of a " << lengthMs << " ms sound";
}

class SoundOnAPrivateServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<PrivateSoundServer>(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        sound = KTXSoundBoardManager::GetInstance();
    }

    void TearDown() override
    {
        sound->StopAllPlayers();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.reset();
    }

    QString tone(int milliseconds)
    {
        const QString path = files.filePath(QStringLiteral("tone-%1.wav").arg(milliseconds));
        if (!QFile::exists(path))
            writeBytes(path, wavData(milliseconds));
        return path;
    }

    // Starts the tone on the key; the spy sees its end.
    std::unique_ptr<QSignalSpy> press(int milliseconds)
    {
        auto ended = std::make_unique<QSignalSpy>(sound, &KTXSoundBoardManager::PlayerDismissed);
        const QString file = tone(milliseconds);
        EXPECT_TRUE(sound->PreloadSource(file));
        sound->Play(KTXSoundBoardManager::kPlayRestart, kKey, file, 100);
        return ended;
    }

    // Waits for the end of the sound the spy watches; its dismiss type.
    static int endOf(QSignalSpy& ended, int timeoutMs = kSoundWaitMs)
    {
        if (!waitUntil([&] { return !ended.isEmpty(); }, timeoutMs))
            return -1;
        return ended[0][1].toInt();
    }

    // Plays the tone to its end (a failure when it does not end as a sound
    // that played): what the monitor heard of it.
    int playToItsEnd(int milliseconds)
    {
        const int before = server->audibleMs();
        const std::unique_ptr<QSignalSpy> ended = press(milliseconds);
        const int type = endOf(*ended);
        EXPECT_EQ(type, KTXSoundBoardManager::kDismissEnded) << "a " << milliseconds << " ms sound\n" << said();
        // What the sink played reaches the recording within its fragments.
        waitUntil([&] { return server->audibleMs() - before >= leastHeardMs(milliseconds); }, kSoundWaitMs);
        return server->audibleMs() - before;
    }

    // The log's lines and Qt's messages so far.
    std::string said() const
    {
        std::string text;
        for (const std::string& line : log.lines())
            text += line + "\n";
        return text + messages.lines().join('\n').toStdString();
    }

    void startServer()
    {
        std::string problem;
        ASSERT_TRUE(server->start(&problem)) << problem;
    }

    QTemporaryDir files;
    std::unique_ptr<PrivateSoundServer> server;
    KTXSoundBoardManager* sound = nullptr;
    LogCapture log;
    QtMessageCapture messages;
};

int countOf(const QStringList& lines, const QString& text)
{
    int count = 0;
    for (const QString& line : lines)
        count += line.contains(text);
    return count;
}

TEST_F(SoundOnAPrivateServer, DISABLED_AServerThatStartsAfterASoundIsUsedByTheNextSounds)
{
    // No server: the sound plays unheard.
    const std::unique_ptr<QSignalSpy> first = press(300);
    EXPECT_EQ(endOf(*first), KTXSoundBoardManager::kDismissEnded);

    startServer();
    if (HasFatalFailure())
        return;
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        EXPECT_TRUE(heardAbout(playToItsEnd(500), 500));
    }
    EXPECT_FALSE(log.contains("Player error"));
    // Said once that there was none, once that one answers.
    EXPECT_EQ(countOf(messages.lines(), QStringLiteral("No sound server answered")), 1)
        << messages.lines().join('\n').toStdString();
    EXPECT_EQ(countOf(messages.lines(), QStringLiteral("A sound server answers")), 1);
}

TEST_F(SoundOnAPrivateServer, DISABLED_AServerKilledWhileASoundPlaysAndStartedAgainIsUsedByTheNextSound)
{
    struct Case
    {
        const char* what;
        int awayMs; // how long no server runs
    };
    for (const Case c : {Case{"started again at once", 0}, Case{"started again 4 s later", 4000}}) {
        SCOPED_TRACE(c.what);
        startServer();
        if (HasFatalFailure())
            return;
        const int before = server->audibleMs();
        const std::unique_ptr<QSignalSpy> ended = press(3000);
        ASSERT_TRUE(waitUntil([&] { return server->audibleMs() - before >= 300; }, kSoundWaitMs))
            << "the sound was not heard";
        const int heardBefore = server->audibleMs() - before;
        server->kill();
        QElapsedTimer away;
        away.start();
        // The server stays away (a restart by hand, a session that starts it again).
        waitUntil([&] { return away.elapsed() >= c.awayMs; }, c.awayMs + 1000);
        startServer();
        if (HasFatalFailure())
            return;
        const qint64 awayMs = away.elapsed();
        const int afterRestart = server->audibleMs();
        // The sound ends without an error: played on, or cut.
        EXPECT_EQ(endOf(*ended), KTXSoundBoardManager::kDismissEnded);
        const int heardAfter = server->audibleMs() - afterRestart;
        std::printf("%s: %d ms heard before the kill, %d ms after the restart %lld ms later\n", c.what, heardBefore,
                    heardAfter, static_cast<long long>(awayMs));
        // A server back within a second (of the 3 s a sound waits for one)
        // plays the rest of it, less what it took to record again.
        if (awayMs < 1000)
            EXPECT_GE(heardAfter, 3000 - heardBefore - 400) << "the rest was not played on the server there again";
        // The next sound is heard whole on the server there now.
        EXPECT_TRUE(heardAbout(playToItsEnd(1000), 1000));
        EXPECT_FALSE(log.contains("Player error"));
        server->kill();
    }
}

TEST_F(SoundOnAPrivateServer, DISABLED_AShortSoundStartedOnASuspendedSinkIsHeardOnceTheSinkWakes)
{
    startServer();
    if (HasFatalFailure())
        return;
    for (const int lengthMs : {40, 200}) {
        SCOPED_TRACE(lengthMs);
        ASSERT_TRUE(server->suspendSink(true));
        const int before = server->audibleMs();
        const std::unique_ptr<QSignalSpy> ended = press(lengthMs);
        ASSERT_TRUE(waitUntil([&] { return server->playbackStreams() > 0; }, kSoundWaitMs));
        // The sink takes its time to wake (a Bluetooth or HDMI device): the
        // sound waits for it.
        EXPECT_FALSE(waitUntil([&] { return !ended->isEmpty(); }, 2500)) << "ended while the sink slept";
        EXPECT_EQ(server->audibleMs(), before);
        ASSERT_TRUE(server->suspendSink(false));
        EXPECT_EQ(endOf(*ended), KTXSoundBoardManager::kDismissEnded);
        waitUntil([&] { return server->audibleMs() - before >= leastHeardMs(lengthMs); }, kSoundWaitMs);
        EXPECT_TRUE(heardAbout(server->audibleMs() - before, lengthMs));
    }
    EXPECT_FALSE(log.contains("Player error"));
}

} // namespace

// The child: the runtime folder of the server, the user's own, named in
// the environment before anything reads it. An ordinary user's is made in
// /tmp (the test's temporary folder may be root's alone) and given to the
// user, with the cases' files, the user's home, and a copy of the suite's
// GStreamer registry (root's alone, mode 0600: without it the user's
// process would scan every plugin again).
TP_TEST_CHILD(SoundServerCases)
{
    const QString why = PrivateSoundServer::whyNotHere();
    if (!why.isEmpty()) {
        std::printf("%s\n", why.toUtf8().constData());
        return kTestChildCannotRun;
    }
    const bool ordinary = qgetenv(kUserVariable) == "ordinary" && geteuid() == 0;
    QTemporaryDir folder((ordinary ? QStringLiteral("/tmp") : QDir::tempPath()) + "/tp-sound-server-XXXXXX");
    if (!folder.isValid()) {
        std::printf("no runtime folder: %s\n", folder.errorString().toUtf8().constData());
        return kTestChildCannotRun;
    }
    if (ordinary) {
        const uid_t nobody = 65534;
        const QByteArray path = QFile::encodeName(folder.path());
        const QByteArray registry = path + "/gst-registry.bin";
        if (QFile::copy(qEnvironmentVariable("GST_REGISTRY"), QFile::decodeName(registry)) &&
            chown(registry.constData(), nobody, nobody) == 0)
            qputenv("GST_REGISTRY", registry);
        qputenv("TMPDIR", path);
        qputenv("HOME", path);
        if (chown(path.constData(), nobody, nobody) != 0 || setgroups(0, nullptr) != 0 ||
            setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) {
            std::printf("cannot take user 65534\n");
            return kTestChildCannotRun;
        }
    }
    QProcessEnvironment environment;
    PrivateSoundServer::nameIn(folder.path(), environment);
    for (const QString& name : environment.keys())
        qputenv(name.toUtf8().constData(), environment.value(name).toUtf8());
    {
        // A server that cannot run here (no shared memory, a container that
        // refuses it) skips the cases.
        PrivateSoundServer trial(folder.path());
        std::string problem;
        if (!trial.start(&problem)) {
            std::printf("%s\n", problem.c_str());
            return kTestChildCannotRun;
        }
    }
    KTXModules_SetFolderForTesting(TP_MODULE_DIR);
    const QByteArray filter = qgetenv(kFilterVariable);
    return runTestsInChild(filter.constData(), argc, argv);
}

namespace {

// Runs the cases the filter names in the child, as the user given.
void runTheCasesAs(const char* user, const char* filter, int cases)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The machine's default audio output, not the tests' clocked device.
    environment.remove(QStringLiteral("QT_PLUGIN_PATH"));
    environment.insert(QLatin1String(kUserVariable), QLatin1String(user));
    environment.insert(QLatin1String(kFilterVariable), QLatin1String(filter));
    expectChildTestsPass("SoundServerCases", environment, cases, 600000);
}

} // namespace

TEST(SoundServer, SoundsPlayOnTheServerThereWhenTheyStart)
{
    runTheCasesAs("this", "SoundOnAPrivateServer.*", 3);
}

// The server and the program as one ordinary user, the runtime folder that
// user's own (mode 0700): the late server's case.
TEST(SoundServer, ForAnOrdinaryUserSoundsPlayOnTheServerOfTheirRuntimeFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs as an ordinary user already (SoundServer.SoundsPlayOnTheServerThereWhenTheyStart)";
    runTheCasesAs("ordinary", "SoundOnAPrivateServer.*AServerThatStarts*", 1);
}
