// A Twitter account signed in fresh in the desktop's browser (a stand-in
// that follows the signing peer's authorize page to the service's loopback
// listener, on a port of the test's own): the full OAuth 1.0a exchange with
// the loopback callback, a callback naming another token (answered 404, the
// sign-in going on), one refusing access or without its verifier, the
// sign-ins that end without an answer, the box with Cancel while the
// request token is asked for, the service deleted while its sign-in is
// open, and no secret in the log.
#include "TwitterPeer.h"

#include "services/oauth/KTXBrowserSignIn.h"
#include "services/oauth/KTXBrowserSignInTesting.h"
#include "services/twitter/KTXTwitter.h"
#include "support/ListeningSockets.h"
#include "support/SignInPort.h"
#include "support/StandInBrowser.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class TwitterSignIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(port.isValid());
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
        service.reset();
        peer.reset();
        closeSignInProblems();
        KTXBrowserSignIn_SetTimeoutForTesting(0);
    }

    QString callback() const { return QStringLiteral("http://127.0.0.1:%1").arg(port.port()); }
    bool signInEnded() const { return shownSignInBox() == nullptr && ownListeningSocketsOn(port.port()).isEmpty(); }

    SignInPort port;
    StandInBrowser browser;
    std::unique_ptr<TwitterPeer> peer;
    std::unique_ptr<KTXTwitter> service;
    QList<QPair<QVariant, KTXAccountsSettingsMap>> linked;
    int failed = 0;
};

TEST_F(TwitterSignIn, FreshSignInInTheBrowserThenATweet)
{
    LogCapture log;
    // Stored tokens are dropped by a fresh login.
    service->linkAccount(QStringLiteral("last"), KTXAccountsSettingsMap(), peer->storedCredentials(), true);
    // The whole exchange: three requests and the browser's two (the first
    // of the process on a busy machine may take a while).
    ASSERT_TRUE(waitUntil([&] { return failed + linked.size() > 0; }, 60000));
    ASSERT_EQ(failed, 0);
    ASSERT_EQ(linked.size(), 1);
    EXPECT_EQ(linked[0].first.toString(), QStringLiteral("last"));
    EXPECT_EQ(linked[0].second.value(QStringLiteral("displayName")).toString(), QStringLiteral("tess_ter"));
    EXPECT_EQ(linked[0].second.value(QStringLiteral("userId")).toString(), QStringLiteral("4242"));
    const QVariantMap token = linked[0].second.value(QStringLiteral("token")).toMap();
    EXPECT_EQ(token.value(QStringLiteral("token.") + kTwitterConsumerKey).toString(), QStringLiteral("access-1"));
    EXPECT_EQ(token.value(QStringLiteral("tokensecret.") + kTwitterConsumerKey).toString(),
              QStringLiteral("access-secret-1"));
    EXPECT_EQ(token.value(QStringLiteral("linked.") + kTwitterConsumerKey).toString(), QStringLiteral("1"));
    EXPECT_EQ(peer->api.requestsTo(QStringLiteral("/oauth/access_token")).size(), 1);
    // The request token asked for the loopback callback (the peer refuses
    // any other), and the browser went from the authorize page to it.
    EXPECT_EQ(peer->badSignatures, 0);
    ASSERT_EQ(browser.opened().size(), 1);
    EXPECT_EQ(browser.opened()[0].path(), QStringLiteral("/oauth/authorize"));
    EXPECT_EQ(QUrlQuery(browser.opened()[0]).queryItemValue(QStringLiteral("oauth_token")), QStringLiteral("temp-1"));
    ASSERT_TRUE(browser.waitForVisits(1));
    ASSERT_EQ(browser.visits()[0].chain.size(), 2);
    EXPECT_EQ(browser.visits()[0].chain[1].adjusted(QUrl::RemoveQuery).toString().toStdString(),
              (callback() + QLatin1Char('/')).toStdString());
    EXPECT_TRUE(browser.visits()[0].body.contains("You can close this tab and go back to Tessaly Pad"));
    EXPECT_TRUE(signInEnded());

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

// The request token is the sign-in's state: a callback that names another
// token, or none, is answered 404 and the sign-in goes on to complete with
// the right one.
TEST_F(TwitterSignIn, ACallbackNamingAnotherTokenIsAnswered404AndTheSignInGoesOn)
{
    peer->lastCallbackToken = QStringLiteral("forged");
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    // The browser follows the authorize page, which sends it back with the
    // forged token.
    ASSERT_TRUE(browser.waitForVisits(1));
    EXPECT_EQ(browser.visits()[0].status, 404);
    EXPECT_TRUE(browser.visits()[0].body.contains("The sign-in did not complete."));
    for (const char* query :
         {"oauth_verifier=verifier-1", "oauth_token=temp-1&oauth_token=forged&oauth_verifier=v", "denied=forged"}) {
        SCOPED_TRACE(query);
        browser.visit(QUrl(callback() + QStringLiteral("/?") + QString::fromLatin1(query)));
        ASSERT_TRUE(browser.waitForVisits(browser.visits().size()));
        EXPECT_EQ(browser.visits().last().status, 404);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(failed, 0);
    EXPECT_NE(shownSignInBox(), nullptr);
    EXPECT_TRUE(peer->api.requestsTo(QStringLiteral("/oauth/access_token")).isEmpty());

    browser.visit(QUrl(callback() + QStringLiteral("/?oauth_token=temp-1&oauth_verifier=verifier-1")));
    ASSERT_TRUE(waitUntil([&] { return failed + linked.size() > 0; }));
    EXPECT_EQ(failed, 0);
    ASSERT_EQ(linked.size(), 1);
    // The page may reach the browser after the link was told.
    ASSERT_TRUE(browser.waitForVisits(browser.visits().size()));
    EXPECT_EQ(browser.visits().last().status, 200);
    EXPECT_EQ(peer->api.requestsTo(QStringLiteral("/oauth/access_token")).size(), 1);
    EXPECT_TRUE(signInEnded());
}

// A callback with the request token that says access was denied, or that
// lacks its verifier, fails the link at once: the browser's page and a
// message in the program say so.
TEST_F(TwitterSignIn, ACallbackDenyingOrWithoutVerifierFailsAtOnceAndSaysSo)
{
    const struct
    {
        const char* query;
        const char* message;
    } cases[] = {
        {"denied=temp-1", "The sign-in to Twitter was refused"},
        {"oauth_token=temp-1", "does not match the sign-in to Twitter"},
        {"oauth_token=temp-1&oauth_verifier=", "does not match the sign-in to Twitter"},
    };
    browser.setMode(StandInBrowser::Mode::Stay);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        failed = 0;
        const int opened = browser.opened().size();
        service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
        // The browser opens once the request token is there.
        ASSERT_TRUE(waitUntil([&] { return browser.opened().size() > opened; }));
        browser.visit(QUrl(callback() + QStringLiteral("/?") + QString::fromLatin1(c.query)));
        ASSERT_TRUE(waitUntil([&] { return failed + linked.size() > 0; }));
        EXPECT_EQ(failed, 1);
        EXPECT_TRUE(linked.isEmpty());
        EXPECT_TRUE(signInEnded());
        ASSERT_TRUE(browser.waitForVisits(browser.visits().size()));
        EXPECT_EQ(browser.visits().last().status, 200);
        EXPECT_TRUE(browser.visits().last().body.contains("The sign-in did not complete."));
        QMessageBox* problem = shownSignInProblem();
        ASSERT_NE(problem, nullptr);
        EXPECT_EQ(problem->text(), "The sign-in did not complete");
        EXPECT_TRUE(problem->informativeText().contains(QString::fromLatin1(c.message)))
            << problem->informativeText().toStdString();
        closeSignInProblems();
    }
    EXPECT_TRUE(peer->api.requestsTo(QStringLiteral("/oauth/access_token")).isEmpty());
}

// A sign-in that ends without an answer fails the link once: Cancel in the
// box once the browser opened, no answer in time, Cancel after no browser
// opened (the box offers the address meanwhile), a port that another
// program holds (then not even the request token is asked for).
TEST_F(TwitterSignIn, ASignInWithoutAnAnswerFailsTheLink)
{
    QTcpServer busy;
    const struct
    {
        const char* what;
        std::function<void()> before;
        std::function<void()> during;
        int requestTokens; // -1: the request may have been ended before it arrived
    } cases[] = {
        {"Cancel", [] {},
         [this] {
             ASSERT_TRUE(waitUntil([&] { return !browser.opened().isEmpty(); }));
             QTest::mouseClick(shownSignInBox()->buttons()[0], Qt::LeftButton);
         },
         1},
        {"no answer in time", [] { KTXBrowserSignIn_SetTimeoutForTesting(300); }, [] {}, -1},
        {"no browser, then Cancel", [this] { browser.setMode(StandInBrowser::Mode::Refuse); },
         [] {
             ASSERT_TRUE(waitUntil([] { return shownSignInBox() && !shownSignInBox()->detailedText().isEmpty(); }));
             EXPECT_TRUE(
                 shownSignInBox()->detailedText().contains(QStringLiteral("/oauth/authorize?oauth_token=temp-1")));
             QTest::keyClick(shownSignInBox(), Qt::Key_Escape);
         },
         1},
        {"a busy port", [&] { ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, port.port())); }, [] {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        failed = 0;
        peer->api.clearRequests();
        browser.setMode(StandInBrowser::Mode::Stay);
        c.before();
        service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
        // The box shows once the host lookup has answered, unless the
        // sign-in cannot start.
        ASSERT_TRUE(waitUntil([&] { return shownSignInBox() || failed > 0; }));
        if (shownSignInBox())
            c.during();
        ASSERT_TRUE(waitUntil([&] { return failed > 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(failed, 1);
        EXPECT_TRUE(linked.isEmpty());
        // A sign-in that ran out of time may have done so before its request
        // for a request token arrived, and that request ended with it.
        if (c.requestTokens >= 0) {
            EXPECT_EQ(peer->api.requestsTo(QStringLiteral("/oauth/request_token")).size(), c.requestTokens);
        } else {
            EXPECT_LE(peer->api.requestsTo(QStringLiteral("/oauth/request_token")).size(), 1);
        }
        EXPECT_TRUE(peer->api.requestsTo(QStringLiteral("/oauth/access_token")).isEmpty());
        busy.close();
        EXPECT_TRUE(signInEnded());
        closeSignInProblems();
        KTXBrowserSignIn_SetTimeoutForTesting(0);
    }
}

// A sign-in given up before the service answered its request for a request
// token (no answer in time) ends that request: the answer, held until then,
// reaches nothing, the next sign-in takes nothing of it (once it came as
// the token credentials of the next one) and completes with its own.
TEST_F(TwitterSignIn, ALateAnswerOfASignInGivenUpIsNotTakenByTheNextOne)
{
    browser.setMode(StandInBrowser::Mode::Stay);
    FakeHttpResponse late;
    late.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    late.body = "oauth_token=temp-0&oauth_token_secret=temp-secret-0&oauth_callback_confirmed=true";
    // It goes once the next sign-in asked for its own.
    late.heldUntil = [this] { return peer->api.requestsTo(QStringLiteral("/oauth/request_token")).size() == 2; };
    peer->tokenSecrets.insert(QStringLiteral("temp-0"), QStringLiteral("temp-secret-0"));
    peer->queue(QStringLiteral("request_token"), late);
    KTXBrowserSignIn_SetTimeoutForTesting(300);
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return failed > 0; }));
    KTXBrowserSignIn_SetTimeoutForTesting(0);

    service->linkAccount(QStringLiteral("second"), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return !browser.opened().isEmpty(); }));
    EXPECT_EQ(peer->api.requestsTo(QStringLiteral("/oauth/request_token")).size(), 2);
    browser.visit(QUrl(callback() + QStringLiteral("/?oauth_token=temp-1&oauth_verifier=verifier-1")));
    ASSERT_TRUE(waitUntil([&] { return !linked.isEmpty() || failed > 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(failed, 1);
    ASSERT_EQ(linked.size(), 1);
    EXPECT_EQ(linked[0].first.toString(), QStringLiteral("second"));
    const QVariantMap token = linked[0].second.value(QStringLiteral("token")).toMap();
    EXPECT_EQ(token.value(QStringLiteral("token.") + kTwitterConsumerKey).toString(), QStringLiteral("access-1"));
    EXPECT_EQ(peer->api.requestsTo(QStringLiteral("/oauth/access_token")).size(), 1);
    EXPECT_TRUE(signInEnded());
}

// The request for a request token may take its whole time (2 minutes):
// meanwhile the box with Cancel shows already, and a second link brings it
// to the front instead of starting a sign-in of its own. Cancel ends the
// request and fails the link once; no browser opens.
TEST_F(TwitterSignIn, TheBoxWithCancelShowsWhileTheRequestTokenIsAskedForAndCancelEndsTheRequest)
{
    browser.setMode(StandInBrowser::Mode::Stay);
    const auto released = std::make_shared<bool>(false);
    FakeHttpResponse held;
    held.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    held.body = "oauth_token=temp-1&oauth_token_secret=temp-secret-1&oauth_callback_confirmed=true";
    held.heldUntil = [released] { return *released; };
    peer->tokenSecrets.insert(QStringLiteral("temp-1"), QStringLiteral("temp-secret-1"));
    peer->queue(QStringLiteral("request_token"), held);
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return peer->api.requestsTo(QStringLiteral("/oauth/request_token")).size() == 1; }));
    QMessageBox* box = shownSignInBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Continue in your browser");
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons()[0]->text(), "Cancel");
    EXPECT_EQ(peer->api.openConnections(), 1);

    LogCapture log;
    service->linkAccount(QStringLiteral("second"), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return log.contains("Twitter sign-in under way in the browser answers this link"); }));
    EXPECT_EQ(shownSignInBox(), box);

    QTest::mouseClick(box->buttons()[0], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return failed > 0; }));
    EXPECT_TRUE(waitUntil([&] { return peer->api.openConnections() == 0; }));
    *released = true;
    QCoreApplication::processEvents();
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(linked.isEmpty());
    EXPECT_TRUE(browser.opened().isEmpty());
    EXPECT_EQ(peer->api.requestsTo(QStringLiteral("/oauth/request_token")).size(), 1);
    EXPECT_TRUE(signInEnded());
}

TEST_F(TwitterSignIn, DeletedWhileItsSignInIsOpen)
{
    browser.setMode(StandInBrowser::Mode::Stay);
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([] { return shownSignInBox() != nullptr; }));
    EXPECT_EQ(ownListeningSocketsOn(port.port()).size(), 1);
    service.reset(); // what the account manager may do
    EXPECT_TRUE(waitUntil([&] { return signInEnded(); }));
    EXPECT_EQ(failed, 0);
}

} // namespace
