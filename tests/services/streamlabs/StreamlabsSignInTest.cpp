// A Streamlabs account signed in fresh through the real sign-in window (650
// x 700, on the suite's private X server) against the local authorization
// server, then its identity, socket token and page; a second request for the
// window while it is open; the window closed by hand.
#include "StreamlabsFixture.h"

#include "services/oauth/KTXOAuthWebWindow.h"

#include <QPointer>
#include <QTimer>

#include <functional>

using namespace streamlabs_test;

namespace {

const int kLoadMs = 60000;

// The sign-in windows on screen.
QList<KTXOAuthWebWindow*> shownSignInWindows()
{
    QList<KTXOAuthWebWindow*> list;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<KTXOAuthWebWindow*>(widget); window && window->isVisible())
            list.append(window);
    }
    return list;
}

class StreamlabsSignIn : public StreamlabsFixture
{
protected:
    void TearDown() override
    {
        watch.stop();
        StreamlabsFixture::TearDown();
    }

    // Runs the check every 20 ms, also inside the window's own event loop.
    void whileOpen(std::function<void()> check)
    {
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, std::move(check));
        watch.start();
    }

    bool signInPageAsked() const { return !http.requestsTo("/api/v2.0/authorize").isEmpty(); }

    QTimer watch;
};

TEST_F(StreamlabsSignIn, FreshSignInThroughTheWindowThenIdentitySocketTokenAndPage)
{
    LogCapture log;
    QSize seenSize;
    QPointer<KTXOAuthWebWindow> seen;
    int windowsWhenAskedAgain = -1;
    makeService(true);
    whileOpen([&] {
        const auto windows = shownSignInWindows();
        if (windows.isEmpty())
            return;
        seen = windows.first();
        seenSize = seen->size();
        if (windowsWhenAskedAgain < 0 && signInPageAsked()) {
            // Asked again while it is open: only logged.
            service->onBrowser(http.url("/api/v2.0/authorize?again=1"), false);
            windowsWhenAskedAgain = shownSignInWindows().size();
        }
    });
    service->linkAccount(QStringLiteral("first"), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return linked.size() + failed > 0; }, kLoadMs));
    EXPECT_EQ(failed, 0) << oauth->lastTokenProblem().toStdString();
    ASSERT_EQ(linked.size(), 1);
    EXPECT_EQ(seenSize, QSize(650, 700));
    EXPECT_EQ(windowsWhenAskedAgain, 1);
    EXPECT_EQ(linked[0].first, QVariant("first"));
    EXPECT_EQ(linked[0].second.value("displayName"), "Name");
    EXPECT_EQ(linked[0].second.value("token").toMap().value("token." + kClientId), "access-1");
    EXPECT_TRUE(waitUntil([&] { return !seen; }, kLoadMs)); // not only hidden: gone

    // The service's own sign-in page, with its scope and redirect.
    const auto pages = http.requestsTo("/api/v2.0/authorize");
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].query.queryItemValue("scope", QUrl::FullyDecoded),
              "alerts.create alerts.write credits.write jar.write profiles.write wheel.write socket.token");
    EXPECT_EQ(pages[0].query.queryItemValue("redirect_uri", QUrl::FullyDecoded), "http://127.0.0.1:8888");
    EXPECT_EQ(http.requestsTo("/api/v2.0/token").size(), 1);

    EXPECT_TRUE(log.contains("Streamlabs Opening browser with URL: " +
                             http.url("/api/v2.0/authorize?again=1").toString().toStdString()));
    EXPECT_TRUE(log.contains("Streamlabs Closing browser"));

    // The page opens with the socket token of the new account.
    ASSERT_TRUE(waitUntil([&] { return service->streamlabsConnection()->socketView() != nullptr; }));
    EXPECT_EQ(service->streamlabsConnection()->socketToken(), "sock-tok-1");
}

TEST_F(StreamlabsSignIn, ClosingTheWindowByHandFailsTheLink)
{
    LogCapture log;
    QPointer<KTXOAuthWebWindow> closed;
    makeService(true);
    whileOpen([&] {
        const auto windows = shownSignInWindows();
        if (windows.isEmpty() || closed || !signInPageAsked())
            return;
        closed = windows.first();
        closed->close();
    });
    // The page never sends the browser on.
    http.route("GET", "/api/v2.0/authorize", FakeHttpResponse::html("<p>Sign in</p>"));
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return linked.size() + failed > 0; }, kLoadMs));
    settle();
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(linked.isEmpty());
    EXPECT_TRUE(log.contains("Streamlabs Closing browser faulty"));
    EXPECT_EQ(log.LinesOf("KTXStreamlabs::onAuthWindowClosed").size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return closed.isNull(); }, kLoadMs));
    EXPECT_TRUE(shownSignInWindows().isEmpty());
}

} // namespace
