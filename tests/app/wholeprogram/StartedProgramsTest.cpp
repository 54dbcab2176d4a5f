// The whole program as main runs it, in a child process on the suite's
// private X server with a simulated keypad: a program key and a website key
// start their program and the desktop's opener (one stand-in script that
// notes what it got) with the environment the user started the program
// with, the user's own QT_FONT_DPI included and none of the variables the
// program sets for itself, and with standard input, output and error alone.
#include "ProgramChild.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/Startup.h"
#include "device/KTXDeviceManager.h"
#include "preferences/Preference.h"
#include "simkeypad/SimKeypad.h"
#include "support/StandInBrowser.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr const char* kSerial = "START0000001";
constexpr const char* kDeviceId = "@(1)[4617/1/START0000001]";
constexpr const char* kProfile = "A0E1C000-0000-4000-8000-00000000E1E1";
// The stand-in's path, for the child to wait on its starts.
constexpr const char* kStandInVariable = "TP_TEST_STAND_IN";
// How long a wait in the program gives it, and how long the whole run may
// take: beside 20 copies of the suite and a busy loop on every core
// (scripts/stress) a start and a shutdown take minutes. A wait ends as soon
// as what it waits for happened.
constexpr int kWaitMs = 300000;
constexpr int kRunMs = 600000;

struct KeyPresses
{
    std::shared_ptr<simkeypad::SimKeypad> pad;
    bool pressed = false;
};

KeyPresses* gRun = nullptr;

// The number of starts the stand-in has noted.
int startsNoted()
{
    return StandInOpener::startsNotedIn(QString::fromLocal8Bit(qgetenv(kStandInVariable)));
}

void scheduleRun()
{
    runOnceTheProgramIsUp([] {
        waitUntilTheKeypadShows(*gRun->pad, kDeviceId, kProfile, kWaitMs);
        for (int column = 0; column < 2; ++column) {
            gRun->pad->press(column, 0);
            gRun->pad->release(column, 0);
        }
        gRun->pressed = waitUntil([] { return startsNoted() == 2; }, kWaitMs);
        std::fprintf(stderr, "%s: both keys started their program\n", gRun->pressed ? "ok" : "FAILED");
        QCoreApplication::quit();
    });
}

TP_TEST_CHILD(KeysStartPrograms)
{
    KeyPresses run;
    run.pad = startProgramOnSimBus(kSerial).pad;
    gRun = &run;
    qAddPreRoutine(scheduleRun);

    const int result = runTheProgram(argv[0]);
    run.pad.reset();
    gRun = nullptr;
    std::fflush(stderr);
    return result == 0 && run.pressed ? 0 : 1;
}

std::string keyJson(const char* uuid, const std::string& settings)
{
    return std::string(R"({"Name":"Key","Settings":)") + settings +
           R"(,"State":0,"States":[{"Title":"Key"}],"UUID":")" + uuid + R"("})";
}

TEST(WholeProgram, KeysStartTheirProgramsWithTheUsersEnvironmentAndOnlyTheStandardDescriptors)
{
    if (PrivateXServer::instance().display().isEmpty())
        GTEST_SKIP() << "no X server";
    // Before the environment of the program is made: the stand-in comes
    // first in its PATH too.
    StandInOpener opener(0);
    ASSERT_TRUE(opener.isValid());
    const QString standIn = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    ProgramHome home;
    ASSERT_TRUE(home.made());
    // A program key on 0,0 naming the stand-in, and a website key on 1,0.
    const QString folder = home.filePath(QStringLiteral("data/Korvain/TessalyPad/ProfilesV2/") +
                                         QLatin1String(kProfile) + QStringLiteral(".tyProfile"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Profiles")));
    const std::string program = QJsonDocument(QJsonObject{{"path", "\"" + standIn + "\" --from-key"}})
                                    .toJson(QJsonDocument::Compact)
                                    .toStdString();
    writeFile((folder + QStringLiteral("/manifest.json")).toStdString(),
              R"({"Actions":{"0,0":)" + keyJson("com.korvain.tessalypad.system.open", program) + R"(,"1,0":)" +
                  keyJson("com.korvain.tessalypad.system.website",
                          R"({"path":"example.invalid/page","openInBrowser":true})") +
                  R"(},"DeviceUUID":")" + kDeviceId + R"(","Name":"Starting","Version":"1.0"})");
    writeFile(home.filePath(QStringLiteral("config/Korvain Systems GmbH/TessalyPad.conf")).toStdString(),
              std::string("[General]\n"));

    QProcessEnvironment environment = home.environment();
    // The user's own; the program sets another for itself.
    environment.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("120"));
    environment.insert(QString::fromLatin1(kStandInVariable), standIn);
    for (const char* name : {"QT_BEARER_POLL_TIMEOUT", "force_s3tc_enable", "QTWEBENGINE_DISABLE_SANDBOX"})
        environment.remove(QString::fromLatin1(name));
    const TestChildResult result = runTestChild("KeysStartPrograms", environment, QStringList(), kRunMs);
    ASSERT_TRUE(result.finished) << result.output.constData();
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();

    // The two keys' programs run at once and may end in either order.
    QStringList starts = opener.starts();
    starts.sort();
    EXPECT_EQ(starts, (QStringList{QStringLiteral("--from-key"), QStringLiteral("http://example.invalid/page")}));
    const QList<QMap<int, QString>> descriptors = opener.descriptors();
    const QList<QProcessEnvironment> environments = opener.environments();
    ASSERT_EQ(descriptors.size(), 2);
    ASSERT_EQ(environments.size(), 2);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(descriptors[start].keys(), (QList<int>{0, 1, 2}))
            << QStringList(descriptors[start].values()).join(' ').toStdString();
        EXPECT_EQ(environments[start].value(QStringLiteral("QT_FONT_DPI")), QStringLiteral("120"));
        EXPECT_EQ(environments[start].value(QStringLiteral("XDG_DATA_HOME")), home.filePath(QStringLiteral("data")));
        EXPECT_FALSE(environments[start].contains(QStringLiteral("QT_BEARER_POLL_TIMEOUT")));
    }
}

} // namespace
