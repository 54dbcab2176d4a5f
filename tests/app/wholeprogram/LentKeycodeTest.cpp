// The whole program as main runs it, in a child process on the suite's
// private X server with a simulated keypad: a text key types a character
// the keyboard layout lacks (through a keycode lent to it for a moment), and
// the program is told to quit as soon as the character is typed, long
// before the lent keycode would be given back by itself: from inside, and
// by "tessalypad --quit". Once the program has ended, and already when
// "--quit" returns (the instance has let go of its locks, so that the next
// start may run), no keycode of the X server's keymap holds the character.
#include "ProgramChild.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/Startup.h"
#include "device/KTXDeviceManager.h"
#include "platform/KeySenderTesting.h"
#include "preferences/Preference.h"
#include "simkeypad/SimKeypad.h"
#include "support/PrivateXServer.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr const char* kSerial = "TYPED0000001";
constexpr const char* kDeviceId = "@(1)[4617/1/TYPED0000001]";
constexpr const char* kProfile = "A0E1C000-0000-4000-8000-00000000E0E0";
constexpr unsigned long kEuroKeysym = 0x010020AC; // U+20AC, which the suite's US layout lacks

// Whether some keycode of the display's keymap holds the keysym now; false
// when the display cannot be opened.
bool keymapHolds(const QByteArray& display, unsigned long keysym, bool* reached = nullptr)
{
    Display* connection = XOpenDisplay(display.isEmpty() ? nullptr : display.constData());
    if (reached)
        *reached = connection != nullptr;
    if (!connection)
        return false;
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(connection, &min, &max);
    KeySym* syms = XGetKeyboardMapping(connection, static_cast<KeyCode>(min), max - min + 1, &per);
    bool found = false;
    for (int i = 0; syms && i < (max - min + 1) * per; ++i)
        found = found || syms[i] == keysym;
    if (syms)
        XFree(syms);
    XCloseDisplay(connection);
    return found;
}

struct TypedQuit
{
    std::shared_ptr<simkeypad::SimKeypad> pad;
    bool quitsItself = true; // else it runs until something else ends it
    bool typed = false;
};

TypedQuit* gRun = nullptr;

// Types the character and says so on standard error; then quits when the
// run quits by itself.
void scheduleRun()
{
    runOnceTheProgramIsUp([] {
        waitUntilTheKeypadShows(*gRun->pad, kDeviceId, kProfile, 20000);
        gRun->pad->press(0, 0);
        gRun->pad->release(0, 0);
        gRun->typed = waitUntil([] { return keymapHolds(qgetenv("DISPLAY"), kEuroKeysym); }, 20000);
        std::fprintf(stderr, "%s: the character is typed through a lent keycode\n", gRun->typed ? "ok" : "FAILED");
        if (gRun->quitsItself || !gRun->typed)
            QCoreApplication::quit();
    });
}

int typeAndRun(char* program, bool quitsItself)
{
    TypedQuit run;
    run.pad = startProgramOnSimBus(kSerial).pad;
    run.quitsItself = quitsItself;
    gRun = &run;
    // The keycode stays lent for far longer than the program's own 300 ms
    // (and than a quit request takes to come), so that only the shutdown
    // can have given it back.
    platform::setBorrowedKeyHoldMsForTesting(600000);
    qAddPreRoutine(scheduleRun);

    const int result = runTheProgram(program);
    run.pad.reset();
    gRun = nullptr;
    std::fflush(stderr);
    return result == 0 && run.typed ? 0 : 1;
}

TP_TEST_CHILD(TypedThenQuit)
{
    return typeAndRun(argv[0], true);
}

TP_TEST_CHILD(TypedThenRunsUntilAQuitRequest)
{
    return typeAndRun(argv[0], false);
}

TP_TEST_CHILD(QuitRequest)
{
    char quit[] = "--quit";
    char* arguments[] = {argv[0], quit, nullptr};
    return TessalyPadMain(2, arguments);
}

// Whether the suite's X server is there and its keymap lacks the euro sign
// (skipped without a server).
void expectAKeymapWithoutTheEuroSign(const QByteArray& display)
{
    if (display.isEmpty())
        GTEST_SKIP() << "no X server";
    bool reached = false;
    ASSERT_FALSE(keymapHolds(display, kEuroKeysym, &reached));
    ASSERT_TRUE(reached);
}

// One profile of the keypad in the home: a text key on 0,0 that types the
// euro sign.
void writeTypingProfile(const ProgramHome& home)
{
    ASSERT_TRUE(home.made());
    const QString folder = home.filePath(QStringLiteral("data/Korvain/TessalyPad/ProfilesV2/") +
                                         QLatin1String(kProfile) + QStringLiteral(".tyProfile"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Profiles")));
    writeFile((folder + QStringLiteral("/manifest.json")).toStdString(),
              std::string(R"({"Actions":{"0,0":{"Name":"Text","Settings":{"isSendingEnter":false,"pastedText":")") +
                  "\xE2\x82\xAC" + R"("},"State":0,"States":[{"Title":"Euro"}],)" +
                  R"("UUID":"com.korvain.tessalypad.system.text"}},"DeviceUUID":")" + kDeviceId +
                  R"(","Name":"Typing","Version":"1.0"})");
    writeFile(home.filePath(QStringLiteral("config/Korvain Systems GmbH/TessalyPad.conf")).toStdString(),
              std::string("[General]\n"));
}

// The suite's X server, whose keymap lacks the euro sign, and a home whose
// keypad profile types it (the test is skipped without a server).
class LentKeycode : public ::testing::Test
{
protected:
    void SetUp() override
    {
        expectAKeymapWithoutTheEuroSign(display);
        if (IsSkipped() || HasFatalFailure())
            return;
        home.emplace();
        ASSERT_NO_FATAL_FAILURE(writeTypingProfile(*home));
    }

    const QByteArray display = PrivateXServer::instance().display();
    std::optional<ProgramHome> home;
};

TEST_F(LentKeycode, AQuitRightAfterTypingGivesTheLentKeycodeBack)
{
    const TestChildResult result = runTestChild("TypedThenQuit", home->environment(), QStringList(), 100000);
    ASSERT_TRUE(result.finished) << result.output.constData();
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();
    EXPECT_FALSE(keymapHolds(display, kEuroKeysym)) << result.output.constData();
}

// "--quit" returns once the instance has let go of its locks, while its
// shutdown may still run: the keycode is back by then.
TEST_F(LentKeycode, TheLentKeycodeIsBackWhenAQuitRequestReturns)
{
    // The running instance: the child started as runTestChild starts one,
    // without waiting for its end.
    QProcessEnvironment environment = home->environment();
    environment.insert(QStringLiteral("TP_TEST_CHILD"), QStringLiteral("TypedThenRunsUntilAQuitRequest"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(), QStringList());
    QByteArray output;
    const bool typed = waitUntil(
        [&] {
            output += program.readAll();
            return output.contains("the character is typed") || program.state() == QProcess::NotRunning;
        },
        100000);
    ASSERT_TRUE(typed && output.contains("ok: the character is typed")) << output.constData();

    const TestChildResult quit = runTestChild("QuitRequest", home->environment(), QStringList(), 60000);
    const bool heldAfterTheQuitRequest = keymapHolds(display, kEuroKeysym);
    EXPECT_TRUE(quit.finished && quit.exitCode == 0) << quit.output.constData();
    EXPECT_FALSE(heldAfterTheQuitRequest) << "the instance let go of its locks with the keycode still lent";

    const bool ended = program.waitForFinished(60000);
    if (!ended)
        program.kill();
    output += program.readAll();
    EXPECT_TRUE(ended && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0) << output.constData();
    EXPECT_FALSE(keymapHolds(display, kEuroKeysym)) << output.constData();
}

} // namespace
