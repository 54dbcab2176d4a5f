// A YouTube account signed in fresh through the real sign-in window (on the
// suite's private X server) against the local peer; the window closed by
// hand; the service deleted while its window is open.
#include "LiveChatPeer.h"

#include "services/oauth/KTXOAuthWebWindow.h"
#include "services/youtube/KTXLiveChat.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const int kLoadMs = 60000;

class LiveChatSignIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X server for QtWebEngine";
        // Plain HTTP: the embedded browser does not trust the test's own
        // certificates.
        peer = std::make_unique<LiveChatPeer>(false);
        ASSERT_TRUE(peer->started());
        service = std::make_unique<KTXLiveChat>(true);
        results.record(service.get());
    }

    void TearDown() override
    {
        watch.stop();
        service.reset();
        peer.reset();
    }

    // Runs the check every 20 ms, also inside the window's own event loop.
    void whileOpen(std::function<void()> check)
    {
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, std::move(check));
        watch.start();
    }

    std::unique_ptr<LiveChatPeer> peer;
    std::unique_ptr<KTXLiveChat> service;
    LiveChatResults results;
    QTimer watch;
};

TEST_F(LiveChatSignIn, FreshSignInThroughTheWindow)
{
    LogCapture log;
    QSize seenSize;
    QPointer<KTXOAuthWebWindow> seen;
    whileOpen([&] {
        if (KTXOAuthWebWindow* window = visibleSignInWindow()) {
            seenSize = window->size();
            seen = window;
        }
    });
    service->linkAccount(QStringLiteral("first message"), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return results.total() > 0; }, kLoadMs));
    EXPECT_EQ(results.failed, 0) << peer->oauth->lastTokenProblem().toStdString();
    ASSERT_EQ(results.linked.size(), 1);
    EXPECT_EQ(seenSize, QSize(600, 500));
    EXPECT_EQ(results.linked[0].query, QVariant("first message"));
    const KTXAccountsSettingsMap& s = results.linked[0].settings;
    EXPECT_EQ(s.value("displayName"), "Tess Ter (tess@example.com)");
    EXPECT_EQ(s.value("token").toMap().value("token." + kClientId), "access-1");
    EXPECT_FALSE(s.value("token").toMap().value("refreshtoken." + kClientId).toString().isEmpty());
    // Not only hidden: gone.
    EXPECT_TRUE(waitUntil([&] { return !seen; }, kLoadMs));

    // The sign-in went to the service's own pages, asking for its scope.
    const auto pages = peer->http.requestsTo("/o/oauth2/v2/auth");
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].query.queryItemValue("scope", QUrl::FullyDecoded),
              "https://www.googleapis.com/auth/youtube email");
    EXPECT_EQ(peer->http.requestsTo("/token").size(), 1);

    // The log tells the window's story and never shows the client id.
    EXPECT_EQ(log.LinesOf("KTXLiveChat::onBrowser").size(), 2u);
    EXPECT_TRUE(log.contains("YouTube Opening browser with URL: " +
                             peer->http.url("/o/oauth2/v2/auth").toString().toStdString()));
    EXPECT_TRUE(log.contains("YouTube Closing browser"));
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find(kClientId.toStdString()), std::string::npos) << line;
}

TEST_F(LiveChatSignIn, ClosingTheWindowByHandFailsTheLink)
{
    LogCapture log;
    bool closedOnce = false;
    QPointer<KTXOAuthWebWindow> closed;
    int windowsWhenAskedAgain = -1;
    whileOpen([&] {
        KTXOAuthWebWindow* window = visibleSignInWindow();
        if (!window || closedOnce)
            return;
        if (peer->http.requestsTo("/o/oauth2/v2/auth").isEmpty())
            return;
        // A second request to open the page leaves the one window.
        service->onBrowser(peer->http.url("/o/oauth2/v2/auth"), false);
        windowsWhenAskedAgain = signInWindowCount();
        closedOnce = true;
        closed = window;
        window->close();
    });
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return results.total() > 0; }, kLoadMs));
    EXPECT_EQ(windowsWhenAskedAgain, 1);
    EXPECT_EQ(results.failed, 1);
    EXPECT_EQ(results.total(), 1);
    EXPECT_TRUE(log.contains("YouTube Closing browser faulty"));
    EXPECT_EQ(log.LinesOf("KTXLiveChat::onAuthWindowClosed").size(), 1u);
    // Not only hidden: gone.
    ASSERT_TRUE(closedOnce);
    EXPECT_TRUE(waitUntil([&] { return closed.isNull(); }, kLoadMs));
    EXPECT_EQ(signInWindowCount(), 0);
}

TEST_F(LiveChatSignIn, DeletedWhileItsWindowIsOpen)
{
    whileOpen([&] {
        // What the account manager may do from a queued call that the
        // window's event loop runs.
        if (service && visibleSignInWindow() && !peer->http.requestsTo("/o/oauth2/v2/auth").isEmpty())
            service.reset();
    });
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return !service; }, kLoadMs));
    EXPECT_TRUE(waitUntil([&] { return signInWindowCount() == 0; }, kLoadMs));
    EXPECT_EQ(results.total(), 0);
}

} // namespace
