// The hidden web page of the service sockets, on the suite's private X
// server: its loads end in its owner's callback, its console lines reach
// the debug log masked and never standard error, and a message that keeps
// coming back (a socket that keeps failing, each time at another address)
// is written once and counted until the page goes.
#include "foundation/DebugLog.h"
#include "services/base/KTXHiddenWebPage.h"
#include "support/TestSupport.h"

#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const int kPageMs = 60000;

class HiddenWebPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        page = KTXMakeHiddenWebPage(QStringLiteral("Test page"), {QStringLiteral("s3cret")},
                                    [this](bool ok) { loads.push_back(ok); });
        ASSERT_NE(page, nullptr);
        auto* view = qobject_cast<QWebEngineView*>(page->view());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->objectName(), QStringLiteral("mWebEngineView"));
        page->setHtml(QStringLiteral("<html><body></body></html>"));
        ASSERT_TRUE(waitUntil([&] { return !loads.empty(); }, kPageMs));
        EXPECT_EQ(loads, std::vector<bool>{true});
    }

    void TearDown() override { destroyPage(); }

    void destroyPage() { page.reset(); }

    // Runs the script, then waits until its last console line, "done",
    // reached the log.
    bool runToTheEnd(const QString& script)
    {
        page->runJavaScript(script + QStringLiteral("\nconsole.log('done');"), nullptr);
        return waitUntil([&] { return lineCount(": done") == 1; }, kPageMs);
    }

    int lineCount(const std::string& text) const
    {
        int count = 0;
        for (const std::string& line : log.lines())
            count += line.find(text) != std::string::npos;
        return count;
    }

    LogCapture log;
    std::vector<bool> loads;
    std::unique_ptr<KTXWebPage> page;
};

TEST_F(HiddenWebPage, MessagesThatKeepComingBackAreCountedInsteadOfWrittenAgain)
{
    // The log's copy on standard error (the terminal), as the program has
    // it, takes none of it.
    dbgcommand("oslog");
    testing::internal::CaptureStderr();
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "test", "a line of the program's own");
    // Two failures that alternate, each at an address with another session
    // and time at every attempt, and two messages that differ in their text.
    ASSERT_TRUE(runToTheEnd(QStringLiteral(
        "for (var i = 0; i < 300; i++) {"
        "  console.error(\"WebSocket connection to 'ws://127.0.0.1:9/socket.io/?token=s3cret&EIO=3&transport=websocket"
        "&sid=\" + i + \"' failed: Error during WebSocket handshake: Unexpected response code: 400\");"
        "  console.error(\"Access to XMLHttpRequest at 'http://127.0.0.1:9/socket.io/?token=s3cret&EIO=3"
        "&transport=polling&t=M\" + (1000 + i) + \"' has been blocked\");"
        "}"
        "console.warn('first of its kind');"
        "console.warn('second of its kind');")));

    EXPECT_EQ(lineCount("Test page console error"), 2);
    EXPECT_EQ(lineCount("WebSocket connection to"), 1);
    EXPECT_EQ(lineCount("Access to XMLHttpRequest"), 1);
    EXPECT_EQ(lineCount("Test page console warning"), 2);

    // The page goes: the counts are written.
    destroyPage();
    const std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lineCount("Test page console: 299 more like this in "), 2);
    EXPECT_NE(terminal.find("a line of the program's own"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("Test page console"), std::string::npos) << terminal;
    EXPECT_EQ(lineCount("WebSocket connection to"), 2);
    EXPECT_EQ(lineCount("Access to XMLHttpRequest"), 2);
    EXPECT_EQ(lineCount("more like this"), 2);
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        if (line.find("WebSocket connection to") != std::string::npos) {
            EXPECT_NE(line.find("token=***"), std::string::npos) << line;
        }
    }
}

} // namespace
