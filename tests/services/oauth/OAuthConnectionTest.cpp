// The OAuth connection against a local authorization server: sign-in with
// state and PKCE in the desktop's browser (a stand-in that follows the
// server's sign-in page to the connection's loopback listener, on a port of
// the test's own), stored links, the token store, authorised requests with
// their refresh and retry, plain requests, the request limit and every
// failure outcome.
#include "services/oauth/AuthInMemorySettingsStore.h"
#include "services/oauth/KTXBrowserSignIn.h"
#include "services/oauth/KTXOAuthConnection.h"
#include "services/oauth/KTXOAuthRequestor.h"
#include "services/oauth/KTXOAuthRequestorTesting.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "support/FakeOAuthServer.h"
#include "support/ListeningSockets.h"
#include "support/SignInPort.h"
#include "support/StandInBrowser.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QString kClientId = QStringLiteral("test-client");
const QString kSecret = QStringLiteral("test-client-secret-51c2");
// The registered redirect address; the test's sign-ins take it on a port of
// their own (SignInPort).
const QString kRegisteredRedirect = QStringLiteral("http://127.0.0.1:8888/");

class TestConnection : public KTXOAuthConnection
{
public:
    TestConnection(FakeOAuthServer& server, const QString& headerFormat) : mServer(server), mFormat(headerFormat) {}
    // The redirect address pattern ("http://localhost:%1"); the default's
    // unless set.
    QString policy;
    // The token and refresh addresses, the server's unless set.
    QUrl tokenUrl;
    QUrl refreshUrl;
    // How many requests may wait in line (none unless set).
    int waitingLimit = 0;
    void configure() override
    {
        setRequestWaitingLimit(waitingLimit);
        if (!policy.isEmpty())
            setLocalhostPolicy(policy);
        setAuthorizationUrl(mServer.authorizeUrl());
        setTokenUrl(tokenUrl.isEmpty() ? mServer.tokenUrl() : tokenUrl);
        setRefreshTokenUrl(refreshUrl.isEmpty() ? mServer.tokenUrl() : refreshUrl);
        setScope(QStringLiteral("read"));
        setClientId(kClientId);
        setClientSecret(kSecret);
        setAccessTokenHeaderFormat(mFormat);
    }

private:
    FakeOAuthServer& mServer;
    QString mFormat;
};

// Puts the built-in request time-out and limit back when it goes (a test
// shortens them around the requests it means).
struct TimeoutSeam
{
    ~TimeoutSeam()
    {
        KTXServiceEndpoints_SetRequestTimeoutForTesting(0);
        KTXServiceEndpoints_SetRequestLimitForTesting(0);
    }
};

struct Outcome
{
    int error;
    QByteArray data;
    QVariantMap extras;
    QVariant refCon;
};

class OAuthConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(port.isValid());
        ASSERT_TRUE(http.start());
        kRedirect = port.redirect(kRegisteredRedirect);
        server = std::make_unique<FakeOAuthServer>(http, kClientId, kSecret, kRedirect);
        connection = makeConnection(QStringLiteral("Bearer %1"));
    }

    void TearDown() override
    {
        connection.reset();
        closeSignInProblems();
        KTXBrowserSignIn_SetTimeoutForTesting(0);
    }

    std::unique_ptr<TestConnection> makeConnection(const QString& format)
    {
        auto c = std::make_unique<TestConnection>(*server, format);
        QObject::connect(c.get(), &KTXOAuthConnection::requestFinished,
                         [this](QNetworkReply::NetworkError e, QByteArray d, QVariantMap x, QVariant r) {
                             outcomes.append({int(e), d, x, r});
                         });
        QObject::connect(c.get(), &KTXOAuthConnection::signInNeeded, [this] { outcomes.append({-1, {}, {}, {}}); });
        QObject::connect(c.get(), &KTXOAuthConnection::settingsUpdated,
                         [this](QNetworkReply::NetworkError e) { refreshes.append(int(e)); });
        return c;
    }

    AuthInMemorySettingsStore* newStore() { return new AuthInMemorySettingsStore(&credentials, "90517063"); }

    // Starts a link and returns the sign-in address it opened in the
    // browser (which does not follow it by itself).
    QUrl startLink(const QVariant& refCon, bool fresh = false)
    {
        const int before = browser.opened().size();
        connection->link(newStore(), fresh, refCon);
        return browser.opened().size() > before ? browser.opened().last() : QUrl();
    }

    // The browser comes back to the redirect address with this query.
    void comeBack(const QString& query)
    {
        browser.visit(QUrl(kRedirect + QLatin1Char('?') + query));
        ASSERT_TRUE(browser.waitForVisits(browser.visits().size()));
    }

    bool signInEnded() const
    {
        return !connection->browserSignIn()->isRunning() && shownSignInBox() == nullptr &&
               ownListeningSocketsOn(port.port()).isEmpty();
    }

    bool waitForOutcomes(int count)
    {
        return waitUntil([&] { return outcomes.size() >= count; }, 20000);
    }

    // A complete sign-in, the browser following the sign-in page to the
    // listener; true when it reported success.
    bool signIn()
    {
        const int before = outcomes.size();
        const QUrl page = startLink(QStringLiteral("link"));
        if (!page.isValid())
            return false;
        browser.visit(page);
        return waitForOutcomes(before + 1) && outcomes.last().error == 0;
    }

    QString stored(const char* pattern) const
    {
        return credentials.value(QString::fromLatin1(pattern).arg(kClientId)).toString();
    }

    SignInPort port;
    QString kRedirect;
    StandInBrowser browser{StandInBrowser::Mode::Stay};
    FakeHttpServer http;
    std::unique_ptr<FakeOAuthServer> server;
    QVariantMap credentials;
    std::unique_ptr<TestConnection> connection;
    QList<Outcome> outcomes; // error -1: signInNeeded
    QList<int> refreshes;
};

TEST_F(OAuthConnection, SignInInTheBrowserSendsStateAndChallengeAndStoresTheTokens)
{
    const QUrl page = startLink(QStringLiteral("link"));
    ASSERT_TRUE(page.isValid());
    const QUrlQuery query(page);
    EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), kRedirect);
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    EXPECT_FALSE(query.queryItemValue("state").isEmpty());
    EXPECT_FALSE(page.toString().contains(kSecret));
    EXPECT_TRUE(outcomes.isEmpty());
    // While the browser is open: the box, and the listener at the port.
    EXPECT_NE(shownSignInBox(), nullptr);
    EXPECT_EQ(ownListeningSocketsOn(port.port()).size(), 1);

    // The browser follows the sign-in page, which sends it to the listener.
    browser.visit(page);
    ASSERT_TRUE(waitForOutcomes(1));
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].error, 0) << server->lastTokenProblem().toStdString();
    EXPECT_EQ(outcomes[0].data, "access-1");
    EXPECT_EQ(outcomes[0].refCon, QVariant(QStringLiteral("link")));
    EXPECT_EQ(outcomes[0].extras.value("user_name"), "tester");
    EXPECT_FALSE(outcomes[0].extras.contains("access_token"));
    EXPECT_FALSE(outcomes[0].extras.contains("refresh_token"));

    // The token request carried the verifier, the code, the client and the
    // redirect address the sign-in was sent with.
    const auto tokenRequests = http.requestsTo("/token");
    ASSERT_EQ(tokenRequests.size(), 1);
    EXPECT_EQ(tokenRequests[0].formValue("grant_type"), "authorization_code");
    EXPECT_FALSE(tokenRequests[0].formValue("code_verifier").isEmpty());
    EXPECT_EQ(tokenRequests[0].formValue("redirect_uri"), kRedirect);

    EXPECT_EQ(stored("token.%1"), "access-1");
    EXPECT_EQ(stored("refreshtoken.%1"), "refresh-1");
    EXPECT_EQ(stored("linked.%1"), "1");
    EXPECT_NEAR(stored("expires.%1").toLongLong(), QDateTime::currentSecsSinceEpoch() + 3600, 60);
    QVariantMap extras;
    QDataStream stream(QByteArray::fromBase64(stored("extratokens.%1").toLatin1()));
    stream >> extras;
    EXPECT_EQ(extras.value("scope"), "read");
    for (const QVariant& value : credentials)
        EXPECT_EQ(value.userType(), int(QMetaType::QString));

    // The browser went from the sign-in page to the redirect address and
    // shows the page that sends the user back; the sign-in is over.
    ASSERT_TRUE(browser.waitForVisits(1));
    const StandInBrowser::Visit& visit = browser.visits()[0];
    ASSERT_EQ(visit.chain.size(), 2);
    EXPECT_EQ(visit.chain[1].adjusted(QUrl::RemoveQuery).toString(), kRedirect);
    EXPECT_EQ(visit.status, 200);
    EXPECT_TRUE(visit.body.contains("You can close this tab and go back to Tessaly Pad"));
    EXPECT_EQ(browser.opened().size(), 1);
    EXPECT_TRUE(signInEnded());
    EXPECT_TRUE(connection->isLinked());
    EXPECT_EQ(connection->token(), "access-1");
}

TEST_F(OAuthConnection, StoredLinkSucceedsAtOnceAndFreshLoginClearsIt)
{
    ASSERT_TRUE(signIn());
    const int requestsBefore = http.requests().size();

    // Another connection over the stored values: linked at once, no request.
    connection = makeConnection(QStringLiteral("Bearer %1"));
    outcomes.clear();
    const int opened = browser.opened().size();
    connection->link(newStore(), false, QStringLiteral("stored"));
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].error, 0);
    EXPECT_EQ(outcomes[0].data, "access-1");
    EXPECT_EQ(outcomes[0].refCon, QVariant(QStringLiteral("stored")));
    EXPECT_EQ(outcomes[0].extras.value("user_name"), "tester");
    EXPECT_EQ(browser.opened().size(), opened);
    EXPECT_TRUE(signInEnded());
    EXPECT_EQ(http.requests().size(), requestsBefore);

    // A fresh login clears the tokens and shows the sign-in page.
    const QUrl page = startLink(QStringLiteral("fresh"), true);
    EXPECT_TRUE(page.isValid());
    EXPECT_EQ(outcomes.size(), 1);
    EXPECT_TRUE(stored("token.%1").isEmpty());
    EXPECT_TRUE(stored("refreshtoken.%1").isEmpty());
    EXPECT_TRUE(stored("linked.%1").isEmpty());
    EXPECT_FALSE(connection->isLinked());
}

// A link asked for again while its sign-in is open in the browser (a
// second key press) opens no second page: the open sign-in answers the
// newer refCon. A later sign-in has a state and a challenge of its own: the
// earlier sign-in's redirect is answered 404, and the later one completes.
TEST_F(OAuthConnection, ALinkWhileItsSignInIsOpenWaitsForThatSignIn)
{
    const QUrl first = startLink(QStringLiteral("first"));
    ASSERT_TRUE(first.isValid());
    EXPECT_FALSE(startLink(QStringLiteral("second")).isValid());
    EXPECT_EQ(browser.opened().size(), 1);
    EXPECT_TRUE(outcomes.isEmpty());
    browser.visit(first);
    ASSERT_TRUE(waitForOutcomes(1));
    QCoreApplication::processEvents();
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].error, 0);
    EXPECT_EQ(outcomes[0].refCon, QVariant(QStringLiteral("second")));

    const QUrl third = startLink(QStringLiteral("third"), true);
    ASSERT_TRUE(third.isValid());
    const QUrlQuery a(first), b(third);
    EXPECT_NE(a.queryItemValue("state"), b.queryItemValue("state"));
    EXPECT_NE(a.queryItemValue("code_challenge"), b.queryItemValue("code_challenge"));
    LogCapture log;
    browser.visit(server->redirectFor(first));
    ASSERT_TRUE(browser.waitForVisits(2));
    EXPECT_EQ(browser.visits().last().status, 404);
    EXPECT_TRUE(log.contains("without this sign-in's state"));
    EXPECT_EQ(outcomes.size(), 1);
    EXPECT_TRUE(connection->browserSignIn()->isRunning());
    browser.visit(third);
    ASSERT_TRUE(waitForOutcomes(2));
    EXPECT_EQ(outcomes[1].error, 0);
    EXPECT_EQ(outcomes[1].refCon, QVariant(QStringLiteral("third")));
    EXPECT_EQ(http.requestsTo("/token").size(), 2);
    EXPECT_TRUE(signInEnded());
}

// A redirect without this sign-in's state (another, none, twice, an
// error without it) is answered 404: the link waits on, and the browser's
// own return completes it.
TEST_F(OAuthConnection, ARedirectWithoutThisSignInsStateIsAnswered404AndTheLinkWaitsOn)
{
    const QUrl page = startLink(QStringLiteral("link"));
    const QString state = QUrlQuery(page).queryItemValue("state");
    ASSERT_FALSE(state.isEmpty());
    for (const QString& query :
         {QStringLiteral("code=c&state=other"), QStringLiteral("code=c"),
          QStringLiteral("code=c&state=%1&state=%1").arg(state), QStringLiteral("error=access_denied")}) {
        SCOPED_TRACE(query.toStdString());
        comeBack(query);
        EXPECT_EQ(browser.visits().last().status, 404);
        EXPECT_TRUE(browser.visits().last().body.contains("The sign-in did not complete."));
        EXPECT_TRUE(connection->browserSignIn()->isRunning());
        EXPECT_NE(shownSignInBox(), nullptr);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(outcomes.isEmpty());
    EXPECT_TRUE(http.requestsTo("/token").isEmpty());

    browser.visit(page);
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes[0].error, 0) << server->lastTokenProblem().toStdString();
    EXPECT_EQ(outcomes[0].refCon, QVariant(QStringLiteral("link")));
    EXPECT_TRUE(signInEnded());
}

// A redirect with the state that refuses the sign-in, or carries no code,
// fails the link at once: the browser's page says that the sign-in did not
// complete, a message says why, and no token is asked for.
TEST_F(OAuthConnection, BadRedirectsFailTheLinkAtOnce)
{
    const struct
    {
        const char* name;
        const char* query; // %1: the state
        const char* message;
    } cases[] = {
        {"no code", "state=%1", "does not match the sign-in to Tess Service"},
        {"empty code", "code=&state=%1", "does not match the sign-in to Tess Service"},
        {"access denied", "error=access_denied&state=%1", "The sign-in to Tess Service was refused"},
    };
    connection->setServiceName(QStringLiteral("Tess Service"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcomes.clear();
        LogCapture log;
        const QUrl page = startLink(QStringLiteral("link"));
        const QString state = QUrlQuery(page).queryItemValue("state");
        comeBack(QString::fromLatin1(c.query).arg(state));
        ASSERT_TRUE(waitForOutcomes(1));
        ASSERT_EQ(outcomes.size(), 1);
        EXPECT_EQ(outcomes[0].error, 204);
        EXPECT_TRUE(outcomes[0].data.isEmpty());
        EXPECT_TRUE(log.contains("Sign-in failed"));
        // The browser was sent back all the same, told that it did not
        // work; the sign-in is over.
        EXPECT_EQ(browser.visits().last().status, 200);
        EXPECT_TRUE(browser.visits().last().body.contains("The sign-in did not complete."));
        EXPECT_TRUE(signInEnded());
        QMessageBox* problem = shownSignInProblem();
        ASSERT_NE(problem, nullptr);
        EXPECT_EQ(problem->text(), "The sign-in did not complete");
        EXPECT_TRUE(problem->informativeText().contains(QString::fromLatin1(c.message)))
            << problem->informativeText().toStdString();
        closeSignInProblems();
    }
    EXPECT_TRUE(http.requestsTo("/token").isEmpty());
}

TEST_F(OAuthConnection, BadTokenRepliesFailTheLinkOnce)
{
    FakeHttpResponse dropped = FakeHttpResponse::json(200, R"({"access_token":"access-x","expires_in":3600})");
    dropped.dropMidBody = true;
    const struct
    {
        const char* name;
        FakeHttpResponse reply;
    } cases[] = {
        {"not JSON", FakeHttpResponse::html("<html>token</html>")},
        {"JSON array", FakeHttpResponse::json(200, "[]")},
        {"no access_token", FakeHttpResponse::json(200, R"({"refresh_token":"r"})")},
        {"empty access_token", FakeHttpResponse::json(200, R"({"access_token":""})")},
        {"error field", FakeHttpResponse::json(200, R"({"error":"invalid_grant","access_token":"a"})")},
        {"HTTP 400", FakeHttpResponse::json(400, R"({"error":"invalid_grant"})")},
        {"HTTP 500", FakeHttpResponse::json(500, R"({"access_token":"a"})")},
        {"dropped mid-reply", dropped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcomes.clear();
        server->scriptTokenReplies({c.reply});
        EXPECT_FALSE(signIn());
        QCoreApplication::processEvents();
        ASSERT_EQ(outcomes.size(), 1);
        EXPECT_EQ(outcomes[0].error, 204);
        EXPECT_TRUE(stored("token.%1").isEmpty());
        EXPECT_FALSE(connection->isLinked());
        EXPECT_TRUE(signInEnded());
    }
    // A wrong verifier is refused by the server the same way.
    outcomes.clear();
    EXPECT_TRUE(signIn()) << server->lastTokenProblem().toStdString();
}

TEST_F(OAuthConnection, AuthorizedRequestsCarryTheTokenOneAtATime)
{
    for (const QString& format : {QStringLiteral("Bearer %1"), QStringLiteral("OAuth %1"), QString()}) {
        SCOPED_TRACE(format.toStdString());
        connection = makeConnection(format);
        credentials.clear();
        ASSERT_TRUE(signIn());
        const QString token = connection->token();
        http.clearRequests();
        outcomes.clear();

        connection->authorizedGet(server->apiUrl(), QUrlQuery("a=1"), QVariantMap{{"X-Test", "yes"}}, 1);
        connection->authorizedPost(server->apiUrl(), QUrlQuery(), "body", 2);
        // The second is refused at once.
        ASSERT_EQ(outcomes.size(), 1);
        EXPECT_EQ(outcomes[0].error, 99);
        EXPECT_TRUE(outcomes[0].data.isEmpty());
        EXPECT_EQ(outcomes[0].refCon, 2);
        ASSERT_TRUE(waitForOutcomes(2));
        EXPECT_EQ(outcomes[1].refCon, 1);
        const auto requests = http.requestsTo("/api/me");
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].header("x-test"), "yes");
        EXPECT_EQ(requests[0].query.queryItemValue("a"), "1");
        if (format.isEmpty()) {
            EXPECT_TRUE(requests[0].header("authorization").isEmpty());
            EXPECT_EQ(requests[0].query.queryItemValue("access_token"), token);
        } else {
            EXPECT_EQ(requests[0].header("authorization"), format.arg(token).toUtf8());
            EXPECT_FALSE(requests[0].query.hasQueryItem("access_token"));
        }
        EXPECT_EQ(outcomes[1].error, 0);
        EXPECT_EQ(outcomes[1].data, R"({"user":"tester"})");
        // Free again.
        connection->authorizedPut(server->apiUrl(), QUrlQuery(), "x", 3);
        ASSERT_TRUE(waitForOutcomes(3));
        EXPECT_EQ(outcomes[2].refCon, 3);
    }
}

TEST_F(OAuthConnection, ExpiredTokenIsRefreshedOnceAndTheRequestRetried)
{
    ASSERT_TRUE(signIn());
    server->expireTokens();
    http.clearRequests();
    outcomes.clear();
    connection->authorizedGet(server->apiUrl(), QUrlQuery(), QStringLiteral("me"));
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes[0].error, 0);
    EXPECT_EQ(outcomes[0].data, R"({"user":"tester"})");
    EXPECT_EQ(http.requestsTo("/api/me").size(), 2);
    const auto refresh = http.requestsTo("/token");
    ASSERT_EQ(refresh.size(), 1);
    EXPECT_EQ(refresh[0].formValue("grant_type"), "refresh_token");
    EXPECT_EQ(refresh[0].formValue("refresh_token"), "refresh-1");
    EXPECT_EQ(refreshes, QList<int>{0});
    EXPECT_EQ(stored("token.%1"), "access-2");
    EXPECT_EQ(stored("refreshtoken.%1"), "refresh-2");
}

TEST_F(OAuthConnection, PersistingUnauthorizedAndRefusedRefresh)
{
    ASSERT_TRUE(signIn());
    // The API refuses every token: one refresh, one retry, then 204.
    http.route("GET", "/api/me", FakeHttpResponse::json(401, R"({"error":"nope"})"));
    http.clearRequests();
    outcomes.clear();
    connection->authorizedGet(server->apiUrl(), QUrlQuery(), 1);
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes[0].error, 204);
    EXPECT_EQ(outcomes[0].data, R"({"error":"nope"})");
    EXPECT_EQ(http.requestsTo("/api/me").size(), 2);
    EXPECT_EQ(http.requestsTo("/token").size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(outcomes.size(), 1);

    // A refused refresh clears the tokens.
    server->refuseRefresh(true);
    refreshes.clear();
    connection->authorizedGet(server->apiUrl(), QUrlQuery(), 2);
    ASSERT_TRUE(waitForOutcomes(2));
    EXPECT_EQ(outcomes[1].error, 204);
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_NE(refreshes[0], 0);
    EXPECT_TRUE(stored("token.%1").isEmpty());
    EXPECT_TRUE(stored("refreshtoken.%1").isEmpty());
    EXPECT_FALSE(connection->isLinked());
}

// A token whose stored expiry is near (or past) is refreshed before the
// request goes out, not after the service refused it; an unknown expiry, or
// no refresh token to renew it with, leaves the request as it is.
TEST_F(OAuthConnection, ATokenNearItsExpiryIsRefreshedBeforeTheRequest)
{
    ASSERT_TRUE(signIn());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const struct
    {
        const char* what;
        QString expires;
        bool refreshToken;
        int refreshes; // token requests before the request
    } cases[] = {
        {"past", QString::number(now - 10), true, 1},
        {"in half a minute", QString::number(now + 30), true, 1},
        {"in an hour", QString::number(now + 3600), true, 0},
        {"unknown", QString(), true, 0},
        {"not a time", QStringLiteral("soon"), true, 0},
        {"past, without a refresh token", QString::number(now - 10), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        credentials.insert(QStringLiteral("expires.") + kClientId, c.expires);
        if (!c.refreshToken)
            credentials.remove(QStringLiteral("refreshtoken.") + kClientId);
        const QString before = connection->token();
        http.clearRequests();
        outcomes.clear();
        refreshes.clear();
        connection->authorizedGet(server->apiUrl(), QUrlQuery(), QStringLiteral("me"));
        ASSERT_TRUE(waitForOutcomes(1));
        EXPECT_EQ(outcomes[0].error, 0);
        EXPECT_EQ(outcomes[0].refCon, QVariant(QStringLiteral("me")));
        QStringList paths;
        for (const FakeHttpRequest& request : http.requests())
            paths << request.path;
        QStringList expected;
        for (int i = 0; i < c.refreshes; ++i)
            expected << QStringLiteral("/token");
        expected << QStringLiteral("/api/me");
        EXPECT_EQ(paths, expected);
        EXPECT_EQ(refreshes.size(), c.refreshes);
        EXPECT_EQ(connection->token() != before, c.refreshes > 0);
        if (c.refreshes > 0) {
            EXPECT_EQ(http.requestsTo("/api/me")[0].header("authorization"), "Bearer " + connection->token().toUtf8());
        }
    }
}

// A request the server never answers ends with an error once nothing has
// moved for the request time-out (shortened for it alone: the time-out is
// taken as each request starts); the requestor is free again and the next
// request goes out.
TEST_F(OAuthConnection, ARequestThatIsNeverAnsweredEndsAndTheNextGoesOut)
{
    const TimeoutSeam seam;
    QTcpServer silent; // takes the request and says nothing
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QUrl stalled(QStringLiteral("http://127.0.0.1:%1/stalled").arg(silent.serverPort()));
    ASSERT_TRUE(signIn());

    for (const bool authorized : {true, false}) {
        SCOPED_TRACE(authorized ? "authorised" : "plain");
        outcomes.clear();
        QElapsedTimer timer;
        timer.start();
        KTXServiceEndpoints_SetRequestTimeoutForTesting(300);
        if (authorized)
            connection->authorizedGet(stalled, QUrlQuery(), 1);
        else
            connection->plainGet(stalled, QUrlQuery(), 1);
        KTXServiceEndpoints_SetRequestTimeoutForTesting(0);
        ASSERT_TRUE(waitForOutcomes(1));
        EXPECT_GE(timer.elapsed(), 250);
        EXPECT_EQ(outcomes[0].error, int(QNetworkReply::OperationCanceledError));
        EXPECT_EQ(outcomes[0].refCon, 1);
        connection->authorizedGet(server->apiUrl(), QUrlQuery(), 2);
        ASSERT_TRUE(waitForOutcomes(2));
        EXPECT_EQ(outcomes[1].error, 0);
        EXPECT_EQ(outcomes[1].refCon, 2);
    }
}

// A refresh that never reaches the service (here: its answer comes after
// the request time-out) keeps the tokens: the request due goes out with the
// token there is, and the account stays signed in. Only a refresh the
// service refuses ends the sign-in (PersistingUnauthorizedAndRefusedRefresh).
TEST_F(OAuthConnection, ARefreshThatDoesNotReachTheServiceKeepsTheTokens)
{
    const TimeoutSeam seam;
    ASSERT_TRUE(signIn());
    const QString token = stored("token.%1");
    const QString refreshToken = stored("refreshtoken.%1");
    credentials.insert(QStringLiteral("expires.") + kClientId,
                       QString::number(QDateTime::currentSecsSinceEpoch() - 10));
    FakeHttpResponse late = FakeHttpResponse::json(200, R"({"access_token":"late","expires_in":3600})");
    late.delayMs = 60000;
    server->scriptTokenReplies({late});
    http.clearRequests();
    outcomes.clear();
    refreshes.clear();
    // The refresh alone has the short time-out; the request after it the
    // usual one.
    KTXServiceEndpoints_SetRequestTimeoutForTesting(300);
    const QMetaObject::Connection refreshEnded =
        QObject::connect(connection.get(), &KTXOAuthConnection::settingsUpdated,
                         [] { KTXServiceEndpoints_SetRequestTimeoutForTesting(0); });
    connection->authorizedGet(server->apiUrl(), QUrlQuery(), QStringLiteral("me"));
    ASSERT_TRUE(waitForOutcomes(1));
    QObject::disconnect(refreshEnded);
    EXPECT_EQ(outcomes[0].error, 0);
    EXPECT_EQ(outcomes[0].data, R"({"user":"tester"})");
    EXPECT_EQ(refreshes, QList<int>{int(QNetworkReply::OperationCanceledError)});
    EXPECT_EQ(stored("token.%1"), token);
    EXPECT_EQ(stored("refreshtoken.%1"), refreshToken);
    EXPECT_TRUE(connection->isLinked());
    ASSERT_EQ(http.requestsTo("/api/me").size(), 1);
    EXPECT_EQ(http.requestsTo("/api/me")[0].header("authorization"), "Bearer " + token.toUtf8());
}

// A server that answers every request with the head of a long reply and
// then sends its body a byte every 20 ms (at most 400 bytes): a reply that
// never falls silent, and would take half a minute to finish.
class TricklingServer : public QTcpServer
{
public:
    TricklingServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                serve(socket);
        });
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }

private:
    static void serve(QTcpSocket* socket)
    {
        auto* timer = new QTimer(socket);
        connect(socket, &QTcpSocket::readyRead, socket, [socket, timer] {
            QByteArray received = socket->property("received").toByteArray() + socket->readAll();
            socket->setProperty("received", received);
            if (timer->isActive() || !received.contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
            timer->start(20);
        });
        connect(timer, &QTimer::timeout, socket, [socket, timer] {
            socket->write(" ");
            const int sent = timer->property("sent").toInt() + 1;
            timer->setProperty("sent", sent);
            if (sent >= 400)
                timer->stop();
        });
    }
};

// Every request the connection starts has an overall limit besides the
// silence time-out: a reply whose bytes keep trickling in ends once the
// limit (shortened here) has passed, as a timed-out one does (5), and the
// next request goes out. A token refresh that trickles keeps the tokens; a
// token exchange that trickles fails the link.
TEST_F(OAuthConnection, ARequestThatTricklesPastTheLimitEndsAsATimeOut)
{
    // The limit is taken as each request starts: the short one is set for
    // the trickling requests alone, so that the others never meet it on a
    // busy machine.
    const TimeoutSeam seam;
    TricklingServer trickle;
    ASSERT_TRUE(trickle.listen(QHostAddress::LocalHost));
    const QUrl slow = trickle.url(QStringLiteral("/slow"));

    const struct
    {
        const char* what;
        std::function<void()> start;
        int error;
    } requests[] = {
        {"authorised", [&] { connection->authorizedGet(slow, QUrlQuery(), 1); },
         int(QNetworkReply::OperationCanceledError)},
        {"plain", [&] { connection->plainPost(slow, QUrlQuery(), "x", 1); },
         int(QNetworkReply::OperationCanceledError)},
    };
    ASSERT_TRUE(signIn());
    for (const auto& r : requests) {
        SCOPED_TRACE(r.what);
        outcomes.clear();
        QElapsedTimer clock;
        clock.start();
        KTXServiceEndpoints_SetRequestLimitForTesting(400);
        r.start();
        KTXServiceEndpoints_SetRequestLimitForTesting(0);
        ASSERT_TRUE(waitForOutcomes(1));
        EXPECT_GE(clock.elapsed(), 350);
        EXPECT_EQ(outcomes[0].error, r.error);
        EXPECT_EQ(outcomes[0].refCon, 1);
        connection->authorizedGet(server->apiUrl(), QUrlQuery(), 2);
        ASSERT_TRUE(waitForOutcomes(2));
        EXPECT_EQ(outcomes[1].error, 0);
    }

    // A refresh before the request: the tokens stay, the request goes out
    // with the token there is.
    const QString token = stored("token.%1");
    connection->refreshUrl = trickle.url(QStringLiteral("/token"));
    connection->link(newStore(), false, QStringLiteral("stored")); // takes the address; linked at once
    credentials.insert(QStringLiteral("expires.") + kClientId,
                       QString::number(QDateTime::currentSecsSinceEpoch() - 10));
    outcomes.clear();
    refreshes.clear();
    KTXServiceEndpoints_SetRequestLimitForTesting(400);
    const QMetaObject::Connection refreshEnded =
        QObject::connect(connection.get(), &KTXOAuthConnection::settingsUpdated,
                         [] { KTXServiceEndpoints_SetRequestLimitForTesting(0); });
    connection->authorizedGet(server->apiUrl(), QUrlQuery(), QStringLiteral("me"));
    ASSERT_TRUE(waitForOutcomes(1));
    QObject::disconnect(refreshEnded);
    EXPECT_EQ(outcomes[0].error, 0);
    EXPECT_EQ(refreshes, QList<int>{int(QNetworkReply::OperationCanceledError)});
    EXPECT_EQ(stored("token.%1"), token);
    EXPECT_TRUE(connection->isLinked());

    // The token exchange of a sign-in (the only request of the connection
    // in it).
    connection->tokenUrl = trickle.url(QStringLiteral("/token"));
    credentials.clear();
    outcomes.clear();
    KTXServiceEndpoints_SetRequestLimitForTesting(400);
    EXPECT_FALSE(signIn());
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].error, 204);
    EXPECT_FALSE(connection->isLinked());
    EXPECT_TRUE(signInEnded());
}

TEST_F(OAuthConnection, PlainRequestsReportExactlyOnce)
{
    http.route("GET", "/plain", FakeHttpResponse::json(200, "get"));
    http.route("POST", "/plain",
               [](const FakeHttpRequest& r) { return FakeHttpResponse::json(200, "post " + r.body); });
    http.route("PUT", "/plain", FakeHttpResponse::json(500, "put failed"));
    http.route("PATCH", "/plain", [](const FakeHttpRequest& r) {
        return FakeHttpResponse::json(r.header("http") == "PATCH" ? 200 : 400, "patch " + r.body);
    });
    http.route("GET", "/unauthorized", FakeHttpResponse::json(401, "who"));
    http.route("GET", "/missing", FakeHttpResponse::json(404, "missing"));
    FakeHttpResponse dropped = FakeHttpResponse::json(200, "0123456789abcdef");
    dropped.dropMidBody = true;
    http.route("GET", "/dropped", dropped);

    const QVariantMap headers{{"X-One", "1"}};
    connection->plainGet(http.url("/plain"), QUrlQuery("q=1"), headers, 1);
    connection->plainPost(http.url("/plain"), QUrlQuery(), "B", 2);
    connection->plainPut(http.url("/plain"), QUrlQuery(), "B", 3);
    connection->plainPatch(http.url("/plain"), QUrlQuery(), "B", 4);
    connection->plainGet(http.url("/unauthorized"), QUrlQuery(), 5);
    connection->plainGet(http.url("/missing"), QUrlQuery(), 6);
    connection->plainGet(http.url("/dropped"), QUrlQuery(), 7);
    ASSERT_TRUE(waitForOutcomes(7));
    // Late second reports would show up here.
    waitUntil([] { return false; }, 200);
    ASSERT_EQ(outcomes.size(), 7);
    QMap<int, Outcome> byRefCon;
    for (const Outcome& o : outcomes)
        byRefCon.insert(o.refCon.toInt(), o);
    ASSERT_EQ(byRefCon.size(), 7);
    EXPECT_EQ(byRefCon[1].error, 0);
    EXPECT_EQ(byRefCon[1].data, "get");
    EXPECT_EQ(byRefCon[2].data, "post B");
    EXPECT_EQ(byRefCon[3].error, int(QNetworkReply::InternalServerError));
    EXPECT_EQ(byRefCon[3].data, "put failed");
    EXPECT_EQ(byRefCon[4].error, 0);
    EXPECT_EQ(byRefCon[4].data, "patch B");
    EXPECT_EQ(byRefCon[5].error, 204);
    EXPECT_EQ(byRefCon[5].data, "who");
    EXPECT_EQ(byRefCon[6].error, int(QNetworkReply::ContentNotFoundError));
    EXPECT_EQ(byRefCon[7].error, int(QNetworkReply::RemoteHostClosedError));
    const auto gets = http.requestsTo("/plain");
    ASSERT_FALSE(gets.isEmpty());
    EXPECT_EQ(gets[0].header("x-one"), "1");
}

// A service that goes away while it works on a request (the connection
// closes before any answer): Qt would send the request again by itself, up
// to three times, and the service would act on each. A request with a body
// goes out once and ends with an error, authorised or plain, with a body or
// without; a GET is still sent again.
TEST_F(OAuthConnection, ARequestWithABodyWhoseConnectionClosesUnansweredArrivesOnce)
{
    FakeHttpResponse gone;
    gone.closeWithoutAnswer = true;
    for (const char* verb : {"GET", "POST", "PUT", "PATCH"})
        http.route(verb, "/gone", gone);
    ASSERT_TRUE(signIn());
    const QUrl url = http.url("/gone");
    const QVariantMap headers;
    const struct
    {
        const char* name;
        std::function<void(int)> send;
    } cases[] = {
        {"authorised POST", [&](int r) { connection->authorizedPost(url, QUrlQuery(), "fields=1", headers, r); }},
        {"authorised POST without body", [&](int r) { connection->authorizedPost(url, QUrlQuery(), "", r); }},
        {"authorised PUT", [&](int r) { connection->authorizedPut(url, QUrlQuery(), "{}", headers, r); }},
        {"authorised PATCH", [&](int r) { connection->authorizedPatch(url, QUrlQuery(), "{}", headers, r); }},
        {"plain POST", [&](int r) { connection->plainPost(url, QUrlQuery(), "fields=1", r); }},
        {"plain POST without body", [&](int r) { connection->plainPost(url, QUrlQuery(), "", r); }},
        {"plain PUT", [&](int r) { connection->plainPut(url, QUrlQuery(), "{}", r); }},
        {"plain PATCH", [&](int r) { connection->plainPatch(url, QUrlQuery(), "{}", r); }},
    };
    // Each goes over a connection kept open from an answered request, as a
    // service's requests do; that is where Qt sends a request again.
    const auto answeredFirst = [&] {
        outcomes.clear();
        connection->authorizedGet(server->apiUrl(), QUrlQuery(), 0);
        return waitForOutcomes(1) && outcomes[0].error == 0;
    };
    int refCon = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(answeredFirst());
        http.clearRequests();
        outcomes.clear();
        c.send(++refCon);
        ASSERT_TRUE(waitForOutcomes(1));
        EXPECT_EQ(outcomes[0].refCon, refCon);
        EXPECT_EQ(outcomes[0].error, int(QNetworkReply::ContentReSendError));
        // Every try was read before the error could come.
        EXPECT_EQ(http.requestsTo("/gone").size(), 1);
    }
    // A GET asks for nothing to be done: it is sent again as ever.
    ASSERT_TRUE(answeredFirst());
    http.clearRequests();
    outcomes.clear();
    connection->authorizedGet(url, QUrlQuery(), 99);
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_NE(outcomes[0].error, 0);
    EXPECT_GT(http.requestsTo("/gone").size(), 1);
}

// Puts the built-in waiting deadline back when it goes.
struct DeadlineSeam
{
    explicit DeadlineSeam(int ms) { KTXOAuthRequestor_SetWaitingDeadlineForTesting(ms); }
    ~DeadlineSeam() { KTXOAuthRequestor_SetWaitingDeadlineForTesting(0); }
};

// Requests in line behind one the service holds: each ends unsent, with 5,
// once it waited for its deadline from when it was made, or at once when the
// line is dropped (its account was removed); the one under way goes on, and
// the line takes requests again afterwards.
TEST_F(OAuthConnection, RequestsInLineEndUnsentAtTheirDeadlineOrWhenTheLineIsDropped)
{
    bool answer = false;
    FakeHttpResponse slow = FakeHttpResponse::json(200, "slow");
    slow.heldUntil = [&] { return answer; };
    http.route("GET", "/slow", slow);
    http.route("POST", "/later", FakeHttpResponse::json(200, "later"));
    connection->waitingLimit = 4;
    ASSERT_TRUE(signIn());

    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "line dropped" : "deadline");
        const DeadlineSeam deadline(dropped ? 600000 : 300);
        answer = false;
        http.clearRequests();
        outcomes.clear();
        connection->authorizedGet(http.url("/slow"), QUrlQuery(), 1);
        ASSERT_TRUE(waitUntil([&] { return http.requestsTo("/slow").size() == 1; }));
        QElapsedTimer waited;
        waited.start();
        connection->authorizedPost(http.url("/later"), QUrlQuery(), "a", 2);
        connection->authorizedPost(http.url("/later"), QUrlQuery(), "b", 3);
        EXPECT_TRUE(outcomes.isEmpty());
        if (dropped)
            connection->dropWaitingRequests();
        ASSERT_TRUE(waitForOutcomes(2));
        if (!dropped) {
            EXPECT_GE(waited.elapsed(), 250);
        }
        EXPECT_EQ(outcomes[0].refCon, 2);
        EXPECT_EQ(outcomes[1].refCon, 3);
        for (const Outcome& o : outcomes.mid(0, 2)) {
            EXPECT_EQ(o.error, int(QNetworkReply::OperationCanceledError));
            EXPECT_TRUE(o.data.isEmpty());
        }
        answer = true;
        ASSERT_TRUE(waitForOutcomes(3));
        EXPECT_EQ(outcomes[2].refCon, 1);
        EXPECT_EQ(outcomes[2].error, 0);
        connection->authorizedPost(http.url("/later"), QUrlQuery(), "c", 4);
        ASSERT_TRUE(waitForOutcomes(4));
        EXPECT_EQ(outcomes[3].error, 0);
        const auto later = http.requestsTo("/later");
        ASSERT_EQ(later.size(), 1);
        EXPECT_EQ(later[0].body, "c");
    }
}

TEST_F(OAuthConnection, UnlinkReportsAndForgetsTheTokens)
{
    connection->unlink(QStringLiteral("never linked"));
    EXPECT_TRUE(outcomes.isEmpty());
    ASSERT_TRUE(signIn());
    outcomes.clear();
    connection->unlink(QStringLiteral("unlink"));
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].error, 0);
    EXPECT_EQ(outcomes[0].refCon, QVariant(QStringLiteral("unlink")));
    EXPECT_FALSE(connection->isLinked());
    EXPECT_TRUE(connection->token().isEmpty());
    EXPECT_TRUE(stored("token.%1").isEmpty());

    // A sign-in under way ends with an unlink: its link fails, and nothing
    // listens for its redirect any more.
    outcomes.clear();
    ASSERT_TRUE(startLink(QStringLiteral("again")).isValid());
    connection->unlink(QStringLiteral("stop"));
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].error, 204);
    EXPECT_EQ(outcomes[0].refCon, QVariant(QStringLiteral("again")));
    EXPECT_TRUE(signInEnded());
}

TEST_F(OAuthConnection, NoTokenOrSecretReachesTheLog)
{
    LogCapture log;
    ASSERT_TRUE(signIn());
    server->expireTokens();
    connection->authorizedGet(server->apiUrl(), QUrlQuery(), 1);
    ASSERT_TRUE(waitForOutcomes(2));
    server->scriptTokenReplies({FakeHttpResponse::json(400, R"({"error":"bad","access_token":"access-leak"})")});
    connection->link(newStore(), true, 2);
    EXPECT_FALSE(log.lines().empty());
    for (const std::string& line : log.lines()) {
        for (const char* secret : {"access-", "refresh-", "test-client-secret", "code_verifier", "code-"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

// The redirect is taken on the loopback address at the test's port, on
// 127.0.0.1 for a redirect to 127.0.0.1 and on 127.0.0.1 and ::1 (where the
// machine has IPv6) for one to localhost, and on no other address; nothing
// listens once the sign-in is over.
TEST_F(OAuthConnection, OnlyTheLoopbackAddressListensDuringASignIn)
{
    QTcpServer probe;
    const bool ipv6 = probe.listen(QHostAddress::LocalHostIPv6, 0);
    probe.close();
    const struct
    {
        const char* policy;
        int listeners;
    } cases[] = {
        {"http://127.0.0.1:%1/", 1},
        {"http://localhost:%1", ipv6 ? 2 : 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        credentials.clear();
        outcomes.clear();
        connection = makeConnection(QStringLiteral("Bearer %1"));
        connection->policy = QString::fromLatin1(c.policy);
        server->setRedirectUri(port.redirect(QString::fromLatin1(c.policy).arg(8888)));
        const QUrl page = startLink(QStringLiteral("link"));
        ASSERT_TRUE(page.isValid());
        EXPECT_EQ(QUrlQuery(page).queryItemValue("redirect_uri", QUrl::FullyDecoded), server->redirectUri());
        const QList<ListeningSocket> listening = ownListeningSocketsOn(port.port());
        EXPECT_EQ(listening.size(), c.listeners);
        for (const ListeningSocket& socket : ownListeningSockets())
            EXPECT_TRUE(socket.address.isLoopback()) << socket.address.toString().toStdString();
        browser.visit(page);
        ASSERT_TRUE(waitForOutcomes(1));
        EXPECT_EQ(outcomes[0].error, 0) << server->lastTokenProblem().toStdString();
        EXPECT_TRUE(signInEnded());
    }
}

// The listener takes one request: once the browser came back, a second
// request finds nothing listening, and the outcome stays the one it was.
TEST_F(OAuthConnection, ASecondRequestFindsNothingListening)
{
    ASSERT_TRUE(signIn());
    const QUrl back = browser.visits()[0].chain.last();
    browser.visit(back);
    ASSERT_TRUE(browser.waitForVisits(2));
    EXPECT_EQ(browser.visits()[1].status, 0);
    EXPECT_EQ(browser.visits()[1].error, QNetworkReply::ConnectionRefusedError);
    QCoreApplication::processEvents();
    EXPECT_EQ(outcomes.size(), 1);
    EXPECT_EQ(http.requestsTo("/token").size(), 1);
}

// A sign-in that ends without an answer from the browser fails its link
// (204) once: Cancel in the box, no answer in time, Cancel after no browser
// opened, a port that another program holds, another sign-in under way. No
// token is asked for.
TEST_F(OAuthConnection, ASignInThatEndsWithoutAnAnswerFailsTheLink)
{
    QTcpServer busy; // another program on the port
    TestConnection other(*server, QStringLiteral("Bearer %1"));
    QVariantMap otherCredentials;
    const struct
    {
        const char* what;
        std::function<void()> before;
        std::function<void()> during;
        bool opens;
        bool message;
    } cases[] = {
        {"Cancel", [] {}, [] { QTest::mouseClick(shownSignInBox()->buttons()[0], Qt::LeftButton); }, true, false},
        {"no answer in time", [] { KTXBrowserSignIn_SetTimeoutForTesting(300); }, [] {}, true, false},
        // (A browser that refuses notes nothing.) The box offers the address
        // to copy, and waits for Cancel.
        {"no browser, then Cancel", [this] { browser.setMode(StandInBrowser::Mode::Refuse); },
         [] {
             ASSERT_TRUE(waitUntil([] { return shownSignInBox() && !shownSignInBox()->detailedText().isEmpty(); }));
             QTest::keyClick(shownSignInBox(), Qt::Key_Escape);
         },
         false, false},
        {"a busy port", [&] { ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, port.port())); }, [] {}, false, true},
        {"another sign-in under way",
         [&] {
             other.link(new AuthInMemorySettingsStore(&otherCredentials, "90517063"), true, QStringLiteral("other"));
         },
         [] {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        outcomes.clear();
        browser.setMode(StandInBrowser::Mode::Stay);
        c.before();
        const int opened = browser.opened().size();
        connection->link(newStore(), true, QStringLiteral("link"));
        EXPECT_EQ(browser.opened().size() - opened, c.opens ? 1 : 0);
        if (connection->browserSignIn()->isRunning())
            c.during();
        ASSERT_TRUE(waitForOutcomes(1));
        QCoreApplication::processEvents();
        ASSERT_EQ(outcomes.size(), 1);
        EXPECT_EQ(outcomes[0].error, 204);
        EXPECT_EQ(outcomes[0].refCon, QVariant(QStringLiteral("link")));
        EXPECT_FALSE(connection->browserSignIn()->isRunning());
        EXPECT_EQ(shownSignInProblem() != nullptr, c.message);
        closeSignInProblems();
        KTXBrowserSignIn_SetTimeoutForTesting(0);
        busy.close();
    }
    // The other sign-in ran on as it was.
    EXPECT_TRUE(other.browserSignIn()->isRunning());
    EXPECT_TRUE(http.requestsTo("/token").isEmpty());
}

// A link that needs a sign-in while sign-ins may not open (a start that
// nobody asked for) fails and reports signInNeeded right after; nothing
// opens and nothing listens.
TEST_F(OAuthConnection, ALinkThatMayNotSignInReportsSignInNeeded)
{
    connection->setSignInAllowed(false);
    connection->link(newStore(), true, QStringLiteral("link"));
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes[0].error, 204);
    EXPECT_EQ(outcomes[0].refCon, QVariant(QStringLiteral("link")));
    EXPECT_EQ(outcomes[1].error, -1);
    EXPECT_TRUE(browser.opened().isEmpty());
    EXPECT_TRUE(signInEnded());
}

TEST_F(OAuthConnection, CertificateChecksStayOn)
{
    FakeHttpServer tls;
    ASSERT_TRUE(tls.startTls());
    tls.route("GET", "/secure", FakeHttpResponse::json(200, "secure"));
    connection->plainGet(tls.url("/secure"), QUrlQuery(), 1);
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes[0].error, int(QNetworkReply::SslHandshakeFailedError));

    tls.trustForThisProcess();
    auto trusting = makeConnection(QString()); // a new network manager sees the trust
    trusting->plainGet(tls.url("/secure"), QUrlQuery(), 2);
    ASSERT_TRUE(waitForOutcomes(2));
    EXPECT_EQ(outcomes[1].error, 0);
    EXPECT_EQ(outcomes[1].data, "secure");
}

TEST(AuthInMemorySettingsStore, GroupKeyAndTexts)
{
    QVariantMap map;
    AuthInMemorySettingsStore store(&map, "90517063");
    store.setValue("token.id", "t1");
    EXPECT_EQ(map.value("token.id"), QVariant(QStringLiteral("t1")));
    int changes = 0;
    QObject::connect(&store, &AuthInMemorySettingsStore::groupKeyChanged, [&] { ++changes; });
    store.setGroupKey("acct");
    store.setGroupKey("acct");
    EXPECT_EQ(changes, 1);
    store.setValue("token.id", "t2");
    EXPECT_EQ(map.value("acct/token.id"), QVariant(QStringLiteral("t2")));
    EXPECT_EQ(map.value("token.id"), QVariant(QStringLiteral("t1")));
    EXPECT_EQ(store.value("token.id"), "t2");
    EXPECT_EQ(store.value("missing", "default"), "default");
    map.insert("acct/linked.id", true);
    EXPECT_EQ(store.value("linked.id"), "true");
}

} // namespace
