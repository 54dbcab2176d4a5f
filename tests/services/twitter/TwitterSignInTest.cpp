// A Twitter account signed in fresh through the real sign-in window (on the
// suite's private X server) against the signing peer: the full OAuth 1.0a
// exchange, a callback naming another token, a window closed by hand, and
// no secret in the log.
#include "TwitterPeer.h"

#include "services/oauth/KTXOAuthWebWindow.h"
#include "services/twitter/KTXTwitter.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const int kLoadMs = 60000;

KTXOAuthWebWindow* visibleWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<KTXOAuthWebWindow*>(widget);
        if (window && window->isVisible())
            return window;
    }
    return nullptr;
}

class TwitterSignIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X server for QtWebEngine";
        peer = std::make_unique<TwitterPeer>();
        ASSERT_TRUE(peer->started());
        service = std::make_unique<KTXTwitter>(true);
        QObject::connect(service.get(), &KTXServiceInstance::linkingSucceeded,
                         [this](QVariant q, KTXAccountsSettingsMap s) {
                             linked.append({q, s});
                         });
        QObject::connect(service.get(), &KTXServiceInstance::linkingFailed, [this] { ++failed; });
    }

    void TearDown() override
    {
        watch.stop();
        service.reset();
        peer.reset();
    }

    void whileOpen(std::function<void()> check)
    {
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, std::move(check));
        watch.start();
    }

    std::unique_ptr<TwitterPeer> peer;
    std::unique_ptr<KTXTwitter> service;
    QList<QPair<QVariant, KTXAccountsSettingsMap>> linked;
    int failed = 0;
    QTimer watch;
};

TEST_F(TwitterSignIn, FreshSignInThroughTheWindowThenATweet)
{
    LogCapture log;
    QSize seenSize;
    QPointer<KTXOAuthWebWindow> seen;
    whileOpen([&] {
        if (KTXOAuthWebWindow* window = visibleWindow()) {
            seenSize = window->size();
            seen = window;
        }
    });
    // Stored tokens are dropped by a fresh login.
    service->linkAccount(QStringLiteral("last"), KTXAccountsSettingsMap(), peer->storedCredentials(), true);
    ASSERT_TRUE(waitUntil([&] { return failed + linked.size() > 0; }, kLoadMs));
    ASSERT_EQ(failed, 0);
    ASSERT_EQ(linked.size(), 1);
    EXPECT_EQ(seenSize, QSize(650, 600));
    EXPECT_EQ(linked[0].first.toString(), QStringLiteral("last"));
    EXPECT_EQ(linked[0].second.value(QStringLiteral("displayName")).toString(), QStringLiteral("tess_ter"));
    EXPECT_EQ(linked[0].second.value(QStringLiteral("userId")).toString(), QStringLiteral("4242"));
    const QVariantMap token = linked[0].second.value(QStringLiteral("token")).toMap();
    EXPECT_EQ(token.value(QStringLiteral("token.") + kTwitterConsumerKey).toString(), QStringLiteral("access-1"));
    EXPECT_EQ(token.value(QStringLiteral("tokensecret.") + kTwitterConsumerKey).toString(),
              QStringLiteral("access-secret-1"));
    EXPECT_EQ(token.value(QStringLiteral("linked.") + kTwitterConsumerKey).toString(), QStringLiteral("1"));
    EXPECT_EQ(peer->api.requestsTo(QStringLiteral("/oauth/access_token")).size(), 1);
    EXPECT_TRUE(waitUntil([&] { return !seen; }, kLoadMs));

    int result = -2;
    QObject::connect(service.get(), &KTXTwitter::statusPosted, [&](int n, QVariant) { result = n; });
    service->postStatusUpdate(QVariantMap{{QStringLiteral("LastTweetMessage"), QStringLiteral("hi")}});
    ASSERT_TRUE(waitUntil([&] { return result != -2; }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(peer->badSignatures, 0);

    for (const std::string& line : log.lines()) {
        for (const char* secret : {"access-secret-1", "temp-secret-1", "tw-test-consumer-secret-e41", "stored-secret"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(TwitterSignIn, ACallbackNamingAnotherTokenFailsAtOnce)
{
    peer->lastCallbackToken = QStringLiteral("forged");
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return failed + linked.size() > 0; }, kLoadMs));
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(linked.isEmpty());
    EXPECT_TRUE(peer->api.requestsTo(QStringLiteral("/oauth/access_token")).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return visibleWindow() == nullptr; }, kLoadMs));
}

TEST_F(TwitterSignIn, ClosingTheWindowByHandFailsTheLink)
{
    bool closed = false;
    whileOpen([&] {
        KTXOAuthWebWindow* window = visibleWindow();
        if (!window || closed)
            return;
        closed = true;
        window->close();
    });
    // The authorize page never answers, so only the hand closes the window.
    peer->api.route("GET", QStringLiteral("/oauth/authorize"), [](const FakeHttpRequest&) {
        return FakeHttpResponse::html("<html><body>Authorize?</body></html>");
    });
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return failed + linked.size() > 0; }, kLoadMs));
    EXPECT_TRUE(closed);
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(linked.isEmpty());
}

TEST_F(TwitterSignIn, DeletedWhileItsWindowIsOpen)
{
    whileOpen([&] {
        if (visibleWindow() && service)
            service.reset(); // what the account manager may do from a queued call
    });
    peer->api.route("GET", QStringLiteral("/oauth/authorize"), [](const FakeHttpRequest&) {
        return FakeHttpResponse::html("<html><body>Authorize?</body></html>");
    });
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return !service; }, kLoadMs));
    EXPECT_TRUE(waitUntil([&] { return visibleWindow() == nullptr; }, kLoadMs));
    EXPECT_EQ(failed, 0);
}

} // namespace
