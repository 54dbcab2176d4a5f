// A Streamlabs account signed in fresh in the desktop's browser (a stand-in
// that follows the local authorization server's sign-in page to the
// service's loopback listener, on a port of the test's own), then its
// identity, and the socket token and page of the live instance that links
// next from the same tokens; the sign-in cancelled in its box.
#include "StreamlabsFixture.h"

#include "support/ListeningSockets.h"
#include "support/SignInPort.h"
#include "support/StandInBrowser.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QUrlQuery>

using namespace streamlabs_test;

namespace {

class StreamlabsSignIn : public StreamlabsFixture
{
protected:
    void SetUp() override
    {
        StreamlabsFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(port.isValid());
        oauth->setRedirectUri(port.redirect(QStringLiteral("http://127.0.0.1:8888")));
    }

    bool signInEnded() const { return shownSignInBox() == nullptr && ownListeningSocketsOn(port.port()).isEmpty(); }

    SignInPort port;
    StandInBrowser browser;
};

TEST_F(StreamlabsSignIn, FreshSignInInTheBrowserThenIdentitySocketTokenAndPage)
{
    LogCapture log;
    makeService(true);
    service->linkAccount(QStringLiteral("first"), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    ASSERT_TRUE(waitUntil([&] { return linked.size() + failed > 0; }));
    EXPECT_EQ(failed, 0) << oauth->lastTokenProblem().toStdString();
    ASSERT_EQ(linked.size(), 1);
    EXPECT_EQ(linked[0].first, QVariant("first"));
    EXPECT_EQ(linked[0].second.value("displayName"), "Name");
    EXPECT_EQ(linked[0].second.value("token").toMap().value("token." + kClientId), "access-1");
    EXPECT_EQ(oauth->issuedTokens(), 1);
    EXPECT_TRUE(signInEnded());

    // The service's own sign-in page in the browser, with its scope and the
    // loopback redirect.
    ASSERT_EQ(browser.opened().size(), 1);
    const QUrl page = browser.opened()[0];
    EXPECT_EQ(page.port(), http.serverPort());
    const QUrlQuery query(page);
    EXPECT_EQ(query.queryItemValue("scope", QUrl::FullyDecoded),
              "alerts.create alerts.write credits.write jar.write profiles.write wheel.write socket.token");
    EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded),
              QStringLiteral("http://127.0.0.1:%1").arg(port.port()));
    EXPECT_TRUE(log.contains("Streamlabs Opening browser with URL: " +
                             page.adjusted(QUrl::RemoveQuery).toString().toStdString()));

    // The link asked for the identity alone: the socket token and its page
    // are the live instance's.
    const auto asked = [&] {
        QStringList list = paths();
        list.removeAll(QStringLiteral("/api/v2.0/authorize"));
        list.removeAll(QStringLiteral("/api/v2.0/token"));
        return list;
    };
    settle();
    EXPECT_EQ(asked(), (QStringList{"/api/v2.0/user"}));
    EXPECT_EQ(service->streamlabsConnection()->socketView(), nullptr);

    // The live instance that the account manager makes next links from the
    // same tokens: it takes the identity just read and asks for the socket
    // token alone, and its page opens with it.
    const KTXAccountsSettingsMap settings = linked[0].second;
    const QVariantMap credentials = settings.value("token").toMap();
    std::unique_ptr<KTXStreamlabs> live = std::make_unique<KTXStreamlabs>(false);
    QList<KTXAccountsSettingsMap> liveLinked;
    QObject::connect(live.get(), &KTXServiceInstance::linkingSucceeded,
                     [&](QVariant, KTXAccountsSettingsMap m) { liveLinked.append(m); });
    live->linkAccount(QVariant(), settings, credentials, false);
    ASSERT_TRUE(waitUntil(
        [&] { return live->streamlabsConnection() && live->streamlabsConnection()->socketView() != nullptr; }));
    EXPECT_EQ(live->streamlabsConnection()->socketToken(), "sock-tok-1");
    ASSERT_EQ(liveLinked.size(), 1);
    EXPECT_EQ(liveLinked[0].value("displayName"), "Name");
    EXPECT_EQ(liveLinked[0].value("userId"), "123");
    EXPECT_EQ(live->userId(), "123");
    EXPECT_EQ(asked(), (QStringList{"/api/v2.0/user", "/api/v2.0/socket/token"}));

    // Once: a later link from those tokens (the next start) asks again.
    std::unique_ptr<KTXStreamlabs> later = std::make_unique<KTXStreamlabs>(false);
    later->linkAccount(QVariant(), settings, credentials, false);
    ASSERT_TRUE(waitUntil([&] { return !later->socketToken().isEmpty(); }));
    EXPECT_EQ(asked(),
              (QStringList{"/api/v2.0/user", "/api/v2.0/socket/token", "/api/v2.0/user", "/api/v2.0/socket/token"}));
}

TEST_F(StreamlabsSignIn, CancellingTheSignInFailsTheLink)
{
    LogCapture log;
    browser.setMode(StandInBrowser::Mode::Stay); // the user never signs in
    makeService(true);
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
    // Once the host lookup has answered.
    ASSERT_TRUE(waitUntil([] { return shownSignInBox() != nullptr; }));
    QTest::mouseClick(shownSignInBox()->buttons()[0], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return linked.size() + failed > 0; }));
    settle();
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(linked.isEmpty());
    EXPECT_TRUE(log.contains("The sign-in to Streamlabs ends: cancelled"));
    EXPECT_TRUE(signInEnded());
    EXPECT_EQ(oauth->issuedTokens(), 0);
}

} // namespace
