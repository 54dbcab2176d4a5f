// Without an X server the real key sender sends nothing: presses fail (the
// key shows the alert) with one log line, and nothing crashes. Run in a
// process of its own without $DISPLAY.
#include "KeyboardTestSupport.h"

#include "actions/KTXKeyboardEmulation.h"
#include "support/TestChild.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr char kCtrlA[] = R"({"Hotkeys":[{"KeyCtrl":true,"NativeCode":65}]})";

} // namespace

// Runs in the child process. The two lines it prints are all the test below learns about what
// happened, so their wording must match there.
TP_TEST_CHILD(PressWithoutDisplay)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    LogCapture log;
    if (platform::keySender()->available())
        ++failures;
    auto hotkey = keyboardtest::makeAction("system.hotkey", kCtrlA);
    auto media = keyboardtest::makeAction("system.multimedia", R"({"actionIdx":4})");
    auto text = keyboardtest::makeAction("system.text", R"({"pastedText":"x","isSendingEnter":true})");
    // The second round shows that further failed presses add no second log line. Any non-zero
    // result counts as a failure.
    for (int round = 0; round < 2; ++round) {
        failures += hotkey->ProcessKeyDown();
        failures += hotkey->ProcessKeyUp();
        failures += media->ProcessKeyDown();
        media->ProcessKeyUp();
        failures += text->ProcessKeyDown();
    }
    // Destroyed while the log is still being captured, so a line written on the way out would be
    // counted too.
    hotkey.reset();
    media.reset();
    int lines = 0;
    for (const std::string& line : log.lines())
        lines += line.find("Key strokes cannot be sent") != std::string::npos;
    std::printf("failures %d lines %d\n", failures, lines);
    // Timings fall back to their defaults.
    std::printf("timings %d %d\n", KTXKeyboardEmulation::GetKeyboardRepeatDelayMs(),
                KTXKeyboardEmulation::GetKeyboardRepeatIntervalMs());
    return 0;
}

TEST(NoDisplay, PressesFailWithOneLogLineAndTimingsFallBack)
{
    // Both display variables are removed so that the child finds no server, and the offscreen
    // platform is chosen because xcb cannot start without one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("TP_PRIVATE_X_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const TestChildResult result = runTestChild("PressWithoutDisplay", environment);
    // The child's output goes into each message, as its own counts are the only clue to what
    // failed.
    ASSERT_TRUE(result.finished) << result.output.toStdString();
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains("failures 0 lines 1")) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains("timings 500 100")) << result.output.toStdString();
}
