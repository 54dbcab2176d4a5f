// A YouTube account signed in fresh in the desktop's browser (a stand-in
// that follows the local peer's sign-in page to the service's loopback
// listener, on a port of the test's own); a sign-in asked for again while
// it is open, then cancelled; the service deleted while its sign-in is open.
#include "LiveChatPeer.h"

#include "services/oauth/KTXBrowserSignInTesting.h"
#include "services/youtube/KTXLiveChat.h"
#include "support/ListeningSockets.h"
#include "support/SignInPort.h"
#include "support/StandInBrowser.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <memory>

namespace {

class LiveChatSignIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(port.isValid());
        peer = std::make_unique<LiveChatPeer>(false);
        ASSERT_TRUE(peer->started());
        peer->oauth->setRedirectUri(port.redirect(QStringLiteral("http://127.0.0.1:8888/")));
        service = std::make_unique<KTXLiveChat>(true);
        results.record(service.get());
    }

    void TearDown() override
    {
        service.reset();
        peer.reset();
    }

    bool signInEnded() const { return shownSignInBox() == nullptr && ownListeningSocketsOn(port.port()).isEmpty(); }

    SignInPort port;
    StandInBrowser browser;
    std::unique_ptr<LiveChatPeer> peer;
    std::unique_ptr<KTXLiveChat> service;
    LiveChatResults results;
};

TEST_F(LiveChatSignIn, FreshSignInInTheBrowser)
{
    LogCapture log;
    service->linkAccount(QStringLiteral("first message"), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return results.total() > 0; }));
    EXPECT_EQ(results.failed, 0) << peer->oauth->lastTokenProblem().toStdString();
    ASSERT_EQ(results.linked.size(), 1);
    EXPECT_EQ(results.linked[0].query, QVariant("first message"));
    const KTXAccountsSettingsMap& s = results.linked[0].settings;
    EXPECT_EQ(s.value("displayName"), "Tess Ter (tess@example.com)");
    EXPECT_EQ(s.value("token").toMap().value("token." + kClientId), "access-1");
    EXPECT_FALSE(s.value("token").toMap().value("refreshtoken." + kClientId).toString().isEmpty());
    EXPECT_TRUE(signInEnded());

    // The sign-in went to the service's own page in the browser, asking for
    // its scope, with the loopback redirect; one token was issued for it.
    ASSERT_EQ(browser.opened().size(), 1);
    const QUrl page = browser.opened()[0];
    EXPECT_EQ(page.path(), "/o/oauth2/v2/auth");
    EXPECT_EQ(QUrlQuery(page).queryItemValue("scope", QUrl::FullyDecoded),
              "https://www.googleapis.com/auth/youtube email");
    EXPECT_EQ(QUrlQuery(page).queryItemValue("redirect_uri", QUrl::FullyDecoded),
              QStringLiteral("http://127.0.0.1:%1/").arg(port.port()));
    EXPECT_EQ(peer->oauth->issuedTokens(), 1);
    ASSERT_TRUE(browser.waitForVisits(1));
    EXPECT_TRUE(browser.visits()[0].body.contains("You can close this tab and go back to Tessaly Pad"));

    // The log tells where the browser went, and never shows the client id.
    EXPECT_TRUE(log.contains("YouTube Opening browser with URL: " +
                             peer->http.url("/o/oauth2/v2/auth").toString().toStdString()));
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find(kClientId.toStdString()), std::string::npos) << line;
}

// Asked again while its sign-in is open, the service opens no second page:
// the one box stays. Cancel then fails the link once.
TEST_F(LiveChatSignIn, AskedAgainWhileOpenThenCancelled)
{
    browser.setMode(StandInBrowser::Mode::Stay);
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    // Once the host lookup has answered.
    ASSERT_TRUE(waitUntil([] { return shownSignInBox() != nullptr; }));
    LogCapture log;
    service->linkAccount(QStringLiteral("again"), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return log.contains("The sign-in under way in the browser answers this link"); }));
    EXPECT_EQ(browser.opened().size(), 1);
    EXPECT_EQ(signInWindowCount(), 1);
    EXPECT_EQ(results.total(), 0);

    QTest::mouseClick(shownSignInBox()->buttons()[0], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return results.total() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(results.failed, 1);
    EXPECT_EQ(results.total(), 1);
    EXPECT_TRUE(signInEnded());
    EXPECT_EQ(peer->oauth->issuedTokens(), 0);
}

TEST_F(LiveChatSignIn, DeletedWhileItsSignInIsOpen)
{
    browser.setMode(StandInBrowser::Mode::Stay);
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([] { return visibleSignInWindow() != nullptr; }));
    service.reset(); // what the account manager may do from a queued call
    EXPECT_TRUE(waitUntil([&] { return signInEnded(); }));
    EXPECT_EQ(results.total(), 0);
}

} // namespace
