// The whole program as main runs it, in a child process on the suite's
// private X server with a simulated keypad: a text key types a character
// the keyboard layout lacks (through a keycode lent to it for a moment), and
// the program is told to quit as soon as the character is typed, long
// before the lent keycode would be given back by itself. Once the program
// has ended, no keycode of the X server's keymap holds the character.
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
#include <QTimer>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <memory>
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
    bool typed = false;
};

TypedQuit* gRun = nullptr;

void scheduleRun()
{
    runOnceTheProgramIsUp([] {
        waitUntilTheKeypadShows(*gRun->pad, kDeviceId, kProfile, 20000);
        gRun->pad->press(0, 0);
        gRun->pad->release(0, 0);
        gRun->typed = waitUntil([] { return keymapHolds(qgetenv("DISPLAY"), kEuroKeysym); }, 20000);
        std::fprintf(stderr, "%s: the character is typed through a lent keycode\n", gRun->typed ? "ok" : "FAILED");
        QCoreApplication::quit();
    });
}

TP_TEST_CHILD(TypedThenQuit)
{
    TypedQuit run;
    run.pad = startProgramOnSimBus(kSerial).pad;
    gRun = &run;
    // The keycode stays lent for far longer than the program's own 300 ms,
    // so that only the shutdown can have given it back.
    platform::setBorrowedKeyHoldMsForTesting(2000);
    qAddPreRoutine(scheduleRun);

    const int result = runTheProgram(argv[0]);
    run.pad.reset();
    gRun = nullptr;
    std::fflush(stderr);
    return result == 0 && run.typed ? 0 : 1;
}

TEST(WholeProgram, AQuitRightAfterTypingGivesTheLentKeycodeBack)
{
    const QByteArray display = PrivateXServer::instance().display();
    if (display.isEmpty())
        GTEST_SKIP() << "no X server";
    bool reached = false;
    ASSERT_FALSE(keymapHolds(display, kEuroKeysym, &reached));
    ASSERT_TRUE(reached);

    ProgramHome home;
    ASSERT_TRUE(home.made());
    // One profile of the keypad: a text key on 0,0 that types the euro sign.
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

    const TestChildResult result = runTestChild("TypedThenQuit", home.environment(), QStringList(), 100000);
    ASSERT_TRUE(result.finished) << result.output.constData();
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();
    EXPECT_FALSE(keymapHolds(display, kEuroKeysym)) << result.output.constData();
}

} // namespace
