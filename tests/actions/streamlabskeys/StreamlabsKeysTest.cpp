// The Streamlabs keys on the simulated keypad, with their accounts linked at
// start from stored tokens by the real account manager, against a local
// Streamlabs REST server of the interface version 2.0 (requests checked for
// the account's token in "Authorization: Bearer") and the Socket.IO peer as
// the alert socket (server 2.0.3 under Node.js, websockets only, checking
// the socket token), on the suite's private X server:
// the nine requests with their flags, the success mark or the reported
// state, the one-second gap shared by an account's keys, the relink after
// 1235 without a window, other errors, the alert socket's reports, the
// socket subscriptions moving with the account, the line of requests behind
// a slow one (its deadline, the account removed meanwhile), the latest
// outcome shown, and a request whose connection closes unanswered.
#include "ServiceKeysFixture.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreator.h"
#include "actions/integrations/KA_Streamlabs.h"
#include "actions/integrations/KTXServiceActionSupport.h"
#include "profiles/KTXProfileActionSettings.h"
#include "services/AccountMgr.h"
#include "services/oauth/KTXOAuthRequestorTesting.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/streamlabs/KTXStreamlabs.h"
#include "services/tipeeestream/SocketIoPeer.h"
#include "support/FakeHttpServer.h"
#include "support/SlowNameServer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>

#include <cstring>
#include <memory>

using namespace servicekeystest;
using actionstest::key;

namespace {

const char kPrefix[] = "com.korvain.tessalypad.streamlabs.";
const QString kClientId = QStringLiteral("streamlabs-keys-client");
const QString kSocketToken = QStringLiteral("sock-tok-1");
const int kPageMs = 60000;

const Seed kAlice{AccountTypeStreamlabs, QStringLiteral("101"), QStringLiteral("Alice"), QStringLiteral("alice-tok"),
                  QString()};
const Seed kBob{AccountTypeStreamlabs, QStringLiteral("202"), QStringLiteral("Bob"), QStringLiteral("bob-tok"),
                QString()};

std::string streamlabs(const std::string& kind, const std::string& settings, int state = 0)
{
    return key(kPrefix + kind, kind, settings, state);
}

std::string account(const Seed& seed, const std::string& more = "")
{
    return R"({"accountId":")" + seed.id.toStdString() + "\"" + more + "}";
}

class StreamlabsKeys : public ServiceKeysTest
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X server for QtWebEngine (the alert socket page)";
        ASSERT_TRUE(http.start());
        {
            ScopedEnv env("TP_SOCKETIO_TOKEN", kSocketToken.toUtf8().constData());
            ASSERT_TRUE(socket.start()) << socket.error().toStdString();
        }
        KTXServiceEndpoint endpoint;
        endpoint.api = http.url(QStringLiteral("/"));
        endpoint.signIn = endpoint.api;
        endpoint.socket = socket.url();
        endpoint.clientId = kClientId;
        endpoint.clientSecret = QStringLiteral("streamlabs-keys-secret");
        KTXServiceEndpoints_SetForTesting(AccountTypeStreamlabs, endpoint);

        for (const Seed& seed : {kAlice, kBob})
            tokens.insert(seed.token, seed);
        http.route("GET", QStringLiteral("/api/v2.0/user"), [this](const FakeHttpRequest& request) {
            const QString token = tokenOf(request);
            if (!tokens.contains(token))
                return FakeHttpResponse::json(401, R"({"message":"Unauthorized"})");
            const Seed seed = tokens.value(token);
            const QJsonObject user{{"id", seed.id.toInt()}, {"display_name", seed.name}};
            return FakeHttpResponse::json(
                200, QJsonDocument(QJsonObject{{"streamlabs", user}}).toJson(QJsonDocument::Compact));
        });
        http.route("GET", QStringLiteral("/api/v2.0/socket/token"),
                   [this](const FakeHttpRequest&) { return socketTokenReply; });
        for (const char* path : {"alerts", "alerts/skip", "alerts/mute_volume", "alerts/unmute_volume",
                                 "alerts/pause_queue", "alerts/unpause_queue", "alerts/show_video", "alerts/hide_video",
                                 "credits/roll", "jar/empty", "wheel/spin", "alert_profiles/activate"}) {
            http.route("POST", QStringLiteral("/api/v2.0/") + QString::fromLatin1(path),
                       [this](const FakeHttpRequest& request) {
                           if (!tokens.contains(tokenOf(request)))
                               return FakeHttpResponse::json(401, R"({"message":"Unauthorized"})");
                           return postReply;
                       });
        }
        ServiceKeysTest::SetUp();
    }

    // Stores and links the accounts and waits until every one is linked and
    // has its socket token, the last step of the link: until then the
    // account's connection is busy with it and refuses a key's request.
    void link(const QList<Seed>& seeds)
    {
        startAccounts(seeds);
        ASSERT_TRUE(waitForUpdates(seeds.size()));
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const Seed& seed : seeds) {
                    const KTXStreamlabs* instance = instanceOf(seed);
                    if (!instance || instance->socketToken().isEmpty())
                        return false;
                }
                return true;
            },
            kPageMs));
    }

    // Waits until the alert-socket pages of that many accounts connected.
    void waitForSockets(int count)
    {
        ASSERT_TRUE(waitUntil([&] { return socket.connections() >= count; }, kPageMs));
    }

    // The requests that reached a path ("alerts/skip").
    QList<FakeHttpRequest> sent(const QString& path) const
    {
        return http.requestsTo(QStringLiteral("/api/v2.0/") + path);
    }

    // The token of a request: in "Authorization: Bearer" only (empty when
    // it carries one anywhere else too).
    static QString tokenOf(const FakeHttpRequest& request)
    {
        const QByteArray authorization = request.header("authorization");
        if (!authorization.startsWith("Bearer ") || request.query.hasQueryItem(QStringLiteral("access_token")) ||
            request.body.contains("access_token"))
            return QString();
        return QString::fromUtf8(authorization.mid(7));
    }
    int userQueries() const { return sent(QStringLiteral("user")).size(); }
    // The paths of every request to the interface, in the order they came.
    QStringList paths() const
    {
        QStringList list;
        for (const FakeHttpRequest& request : http.requests())
            list << request.path.mid(int(std::strlen("/api/v2.0/")));
        return list;
    }

    KTXStreamlabs* instanceOf(const Seed& seed) const
    {
        return qobject_cast<KTXStreamlabs*>(accounts->FindServiceInstance(AccountTypeStreamlabs, seed.id));
    }

    bool showsNoMark(int column, int row) const { return !showsAlert(column, row) && !showsSuccess(column, row); }

    // Presses the key at 0,0 (an alert skip) while the service holds its
    // answers to the keys' requests until the flag given back is set (kept
    // past the test, should it end early); null when the skip never reached
    // the service.
    std::shared_ptr<bool> skipHeldByTheService()
    {
        const auto answered = std::make_shared<bool>(false);
        postReply.heldUntil = [answered] { return *answered; };
        tap(0, 0);
        if (!waitFor([&] { return sent(QStringLiteral("alerts/skip")).size() == 1; }))
            return nullptr;
        return answered;
    }

    FakeHttpServer http;
    SocketIoPeer socket;
    QHash<QString, Seed> tokens;
    FakeHttpResponse postReply = FakeHttpResponse::json(200, R"({"success":true})");
    FakeHttpResponse socketTokenReply =
        FakeHttpResponse::json(200, R"({"socket_token":")" + kSocketToken.toUtf8() + R"("})");
};

TEST_F(StreamlabsKeys, EveryKindSendsItsRequestAndShowsTheOutcome)
{
    link({kAlice});
    addPages({{"S", std::string("{") +                                                                     //
                        R"("0,0":)" + streamlabs("alert", account(kAlice, R"(,"msg":"Hi & =welcome+")")) + //
                        R"(,"1,0":)" + streamlabs("alert.pause", account(kAlice), 0) +                     //
                        R"(,"2,0":)" + streamlabs("alert.mute", account(kAlice), 1) +                      //
                        R"(,"3,0":)" + streamlabs("alert.mediasharing", account(kAlice), 0) +              //
                        R"(,"4,0":)" + streamlabs("alert.skip", account(kAlice)) +                         //
                        R"(,"0,1":)" + streamlabs("playcredits", account(kAlice)) +                        //
                        R"(,"1,1":)" + streamlabs("emptyjar", account(kAlice)) +                           //
                        R"(,"2,1":)" + streamlabs("spinwheel", account(kAlice)) +                          //
                        R"(,"3,1":)" + streamlabs("changeprofile", account(kAlice, R"(,"activeProfile":7)")) + "}"}});
    show("S");

    const struct
    {
        int column, row;
        const char* path;  // the request that goes out
        const char* field; // a form field it carries, "" for none
        const char* value; // and its value
        int stateAfter;    // the key's state afterwards; -1: one-state key, success mark
    } cases[] = {
        {0, 0, "alerts", "message", "Hi & =welcome+", -1},
        {1, 0, "alerts/pause_queue", "", "", 1},   // state 0 pauses
        {2, 0, "alerts/unmute_volume", "", "", 0}, // state 1 unmutes; "not muted" brings it back to 0
        {3, 0, "alerts/show_video", "", "", 1},
        {4, 0, "alerts/skip", "", "", -1},
        {0, 1, "credits/roll", "", "", -1},
        {1, 1, "jar/empty", "", "", -1},
        {2, 1, "wheel/spin", "", "", -1},
        {3, 1, "alert_profiles/activate", "id", "7", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        advance(1000);
        const int changes = stateChanges();
        tap(c.column, c.row);
        ASSERT_TRUE(waitFor([&] { return sent(QString::fromLatin1(c.path)).size() == 1; }));
        const FakeHttpRequest request = sent(QString::fromLatin1(c.path)).first();
        EXPECT_EQ(tokenOf(request), kAlice.token);
        if (*c.field) {
            EXPECT_EQ(request.formValue(QString::fromLatin1(c.field)), QString::fromUtf8(c.value));
        }
        if (c.stateAfter < 0) {
            EXPECT_TRUE(waitFor([&] { return showsSuccess(c.column, c.row); }));
        } else {
            ASSERT_TRUE(waitFor([&] { return stateChanges() == changes + 1; }));
            EXPECT_EQ(actionAt(c.column, c.row)->GetCurrentStateIndex(), c.stateAfter);
            EXPECT_EQ(savedState("S", std::to_string(c.column) + "," + std::to_string(c.row)), c.stateAfter);
            EXPECT_FALSE(showsSuccess(c.column, c.row));
        }
    }
    // The test alert also said what it is.
    EXPECT_EQ(sent(QStringLiteral("alerts")).first().formValue(QStringLiteral("type")), "host");
    // Every request left the same stamp: the last success.
    EXPECT_EQ(KTXServiceActionSupport::stampOf(instanceOf(kAlice)), clockMs);

    // The pause key in state 1 asks to resume, and goes back to 0.
    advance(1000);
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("alerts/unpause_queue")).size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return actionAt(1, 0)->GetCurrentStateIndex() == 0; }));
    // No press ever opened a window.
    EXPECT_EQ(openWindows(), 0);
}

// At a start the account's link asks for its identity and then its socket
// token, one request after the other: a key pressed meanwhile waits for them
// and goes out once they are answered, instead of failing at once.
TEST_F(StreamlabsKeys, AKeyPressedWhileTheLinkStillAsksGoesOutAfterIt)
{
    bool tokenAnswered = false;
    socketTokenReply.heldUntil = [&] { return tokenAnswered; };
    addPages({{"S", std::string("{") +                                            //
                        R"("0,0":)" + streamlabs("alert.skip", account(kAlice)) + //
                        R"(,"1,0":)" + streamlabs("alert.mute", account(kAlice)) + "}"}});
    startAccounts({kAlice});
    ASSERT_TRUE(waitForUpdates(1, kPageMs));
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("socket/token")).size() == 1; }, kPageMs));
    show("S");

    const auto pressed = [&] { return KTXServiceActionSupport::stampOf(instanceOf(kAlice)) == clockMs; };
    tap(0, 0);
    ASSERT_TRUE(waitFor(pressed, kPageMs));
    advance(1000);
    tap(1, 0);
    ASSERT_TRUE(waitFor(pressed, kPageMs));
    // Nothing fails while the token is asked for.
    settle(300);
    EXPECT_TRUE(showsNoMark(0, 0));
    EXPECT_TRUE(showsNoMark(1, 0));
    EXPECT_TRUE(sent(QStringLiteral("alerts/skip")).isEmpty());

    // The answer opens the socket page first, which a loaded machine takes
    // its time over.
    tokenAnswered = true;
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }, kPageMs));
    ASSERT_TRUE(waitFor([&] { return actionAt(1, 0)->GetCurrentStateIndex() == 1; }, kPageMs));
    // Each went out once, after the socket token, in the order pressed, and
    // the link ended as ever.
    EXPECT_EQ(paths(), (QStringList{"user", "socket/token", "alerts/skip", "alerts/mute_volume"}));
    EXPECT_TRUE(waitUntil([&] { return instanceOf(kAlice)->socketToken() == kSocketToken; }));
    EXPECT_EQ(userQueries(), 1);
}

TEST_F(StreamlabsKeys, OneSecondGapSpansEveryKeyOfTheAccount)
{
    link({kAlice, kBob});
    addPages({{"S", std::string("{") +                                              //
                        R"("0,0":)" + streamlabs("alert.skip", account(kAlice)) +   //
                        R"(,"1,0":)" + streamlabs("playcredits", account(kAlice)) + //
                        R"(,"2,0":)" + streamlabs("playcredits", account(kBob)) + "}"}});
    show("S");
    LogCapture log;

    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    const qint64 stamped = KTXServiceActionSupport::stampOf(instanceOf(kAlice));
    EXPECT_EQ(stamped, clockMs);

    // 500 ms later another kind of the same account is refused, and the
    // stamp stays; the other account's key goes out.
    advance(500);
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(1, 0); }));
    tap(2, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(2, 0); }));
    ASSERT_EQ(sent(QStringLiteral("credits/roll")).size(), 1);
    EXPECT_EQ(tokenOf(sent(QStringLiteral("credits/roll")).first()), kBob.token);
    EXPECT_EQ(KTXServiceActionSupport::stampOf(instanceOf(kAlice)), stamped);
    const auto refusals = log.LinesOf("KA_Streamlabs::queryRollCredits");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].message.find("Can't nudge Streamlabs message in next 1secs!"), std::string::npos);

    // 999 ms after the stamp: still refused; at 1000 ms it goes.
    advance(499);
    tap(1, 0);
    settle(300);
    EXPECT_EQ(sent(QStringLiteral("credits/roll")).size(), 1);
    advance(1);
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("credits/roll")).size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return showsSuccess(1, 0); }));
}

TEST_F(StreamlabsKeys, UnreachableAtLinkRelinksFromStoredTokensWithoutAWindow)
{
    // The account's host could not be found when it was linked at start.
    KTXServiceEndpoints_SetHostLookupForTesting([](const QString& host) {
        QHostInfo info;
        info.setHostName(host);
        info.setError(QHostInfo::HostNotFound);
        info.setErrorString(QStringLiteral("not found (test)"));
        return info;
    });
    startAccounts({kAlice});
    ASSERT_TRUE(waitFor([&] { return instanceOf(kAlice) != nullptr; }));
    settle(300);
    EXPECT_EQ(userQueries(), 0);
    EXPECT_TRUE(updates.isEmpty());
    KTXServiceEndpoints_SetHostLookupForTesting({});

    addPages({{"S", std::string("{") + R"("0,0":)" + streamlabs("alert.skip", account(kAlice)) + "}"}});
    show("S");
    LogCapture log;
    tap(0, 0);
    // 1235: relinked from the stored tokens, no mark, nothing sent.
    ASSERT_TRUE(waitForUpdates(1));
    EXPECT_EQ(updates[0].type, AccountTypeStreamlabs);
    EXPECT_EQ(updates[0].id, kAlice.id);
    EXPECT_EQ(userQueries(), 1);
    EXPECT_TRUE(sent(QStringLiteral("alerts/skip")).isEmpty());
    const auto relinks = log.LinesOf("KA_Streamlabs::onAlertsSkipping");
    ASSERT_EQ(relinks.size(), 1u);
    EXPECT_NE(relinks[0].message.find("Got Streamlabs error that requires relinking (suppose network is reachable)"),
              std::string::npos);
    EXPECT_TRUE(showsNoMark(0, 0));
    EXPECT_EQ(openWindows(), 0);

    // Nothing is reposted; the next press goes out on the linked account.
    settle(300);
    EXPECT_TRUE(sent(QStringLiteral("alerts/skip")).isEmpty());
    advance(1000);
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("alerts/skip")).size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    EXPECT_EQ(openWindows(), 0);
}

// A name server that takes 2 s for every lookup holds neither the start nor
// a press. The start returns at once, and its link fails once the lookup
// found nothing; a press returns at once and shows the alert once its own
// lookup found nothing. Once the host is found again, a press returns at
// once and relinks the account from its stored tokens, and the next one
// goes out.
TEST_F(StreamlabsKeys, ASlowNameServerHoldsNeitherTheStartNorAPress)
{
    SlowNameServer names(2000);
    names.setFinds(false);
    KTXServiceEndpoints_SetHostLookupForTesting(names.lookup());
    LogCapture log;
    QElapsedTimer start;
    start.start();
    startAccounts({kAlice});
    EXPECT_LT(start.elapsed(), 500);
    ASSERT_TRUE(waitFor([&] { return log.contains("Streamlabs: cannot find the host"); }));
    addPages({{"S", std::string("{") + R"("0,0":)" + streamlabs("alert.skip", account(kAlice)) + "}"}});
    show("S");

    EXPECT_LT(actionstest::pressAndReleaseTime(kDevice, 0), 500);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    EXPECT_EQ(names.lookups(), 2);

    names.setFinds(true);
    advance(1000);
    EXPECT_LT(actionstest::pressAndReleaseTime(kDevice, 0), 500);
    ASSERT_TRUE(waitForUpdates(1));
    EXPECT_EQ(userQueries(), 1);
    advance(1000);
    EXPECT_LT(actionstest::pressAndReleaseTime(kDevice, 0), 500);
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("alerts/skip")).size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    EXPECT_EQ(openWindows(), 0);
}

TEST_F(StreamlabsKeys, OtherErrorsOnlyShowTheAlert)
{
    link({kAlice});
    addPages({{"S", std::string("{") + R"("0,0":)" + streamlabs("alert.mute", account(kAlice)) + "}"}});
    show("S");
    const int linked = userQueries();

    // A reply that is not {"success": true}, and a refused token whose
    // refresh fails: -1 each time.
    for (const FakeHttpResponse& reply :
         {FakeHttpResponse::json(200, R"({"success":false})"), FakeHttpResponse::json(200, "not json"),
          FakeHttpResponse::json(401, R"({"message":"Unauthorized"})")}) {
        SCOPED_TRACE(reply.body.toStdString());
        postReply = reply;
        advance(1000);
        const int before = sent(QStringLiteral("alerts/mute_volume")).size();
        tap(0, 0);
        ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("alerts/mute_volume")).size() == before + 1; }));
        ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
        EXPECT_EQ(actionAt(0, 0)->GetCurrentStateIndex(), 0);
        ASSERT_TRUE(waitFor([&] { return !showsAlert(0, 0); }, 8000)); // the mark lasts 5 s
    }
    EXPECT_EQ(userQueries(), linked);
    EXPECT_TRUE(updates.size() == 1);
    EXPECT_EQ(openWindows(), 0);
}

// A request the service never answers ends after the request time-out
// (shortened here): the key shows the alert, and the next press sends the
// next request instead of being refused behind the stalled one.
TEST_F(StreamlabsKeys, AStalledRequestShowsTheAlertAndTheNextOneGoesOut)
{
    KTXServiceEndpoints_SetRequestTimeoutForTesting(400);
    link({kAlice});
    addPages({{"S", std::string("{") + R"("0,0":)" + streamlabs("alert.skip", account(kAlice)) + "}"}});
    show("S");

    postReply.delayMs = 10 * 60 * 1000; // held far beyond the test
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("alerts/skip")).size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));

    postReply.delayMs = 0;
    advance(1000);
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("alerts/skip")).size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    EXPECT_EQ(openWindows(), 0);
}

// Requests of the account's keys wait behind one the service holds when
// the account is removed: the waiting ones fail at once, their keys show the
// alert, and none goes out with the removed account's token; the one under
// way ends as the service answers it.
TEST_F(StreamlabsKeys, RequestsWaitingWhenTheAccountIsRemovedFailUnsent)
{
    link({kAlice});
    addPages({{"S", std::string("{") +                                              //
                        R"("0,0":)" + streamlabs("alert.skip", account(kAlice)) +   //
                        R"(,"1,0":)" + streamlabs("playcredits", account(kAlice)) + //
                        R"(,"2,0":)" + streamlabs("emptyjar", account(kAlice)) +    //
                        R"(,"3,0":)" + streamlabs("spinwheel", account(kAlice)) + "}"}});
    show("S");
    const std::shared_ptr<bool> answered = skipHeldByTheService();
    ASSERT_NE(answered, nullptr);
    const auto pressed = [&] { return KTXServiceActionSupport::stampOf(instanceOf(kAlice)) == clockMs; };
    for (int column : {1, 2, 3}) {
        advance(1000);
        tap(column, 0);
        ASSERT_TRUE(waitFor(pressed));
    }
    settle(200);
    for (int column : {1, 2, 3})
        EXPECT_TRUE(showsNoMark(column, 0)) << column;

    accounts->RemoveAccount(accounts->FindAccount(AccountTypeStreamlabs, kAlice.id));
    for (int column : {1, 2, 3})
        EXPECT_TRUE(waitFor([&] { return showsAlert(column, 0); })) << column;
    *answered = true;
    EXPECT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    settle(300);
    for (const char* path : {"credits/roll", "jar/empty", "wheel/spin"})
        EXPECT_TRUE(sent(QString::fromLatin1(path)).isEmpty()) << path;
}

// Behind a request the service holds, a key's request waits at most its
// deadline from the press (here shortened): then the key shows the alert, and
// the request never goes out, also once the line moves again.
TEST_F(StreamlabsKeys, AKeyWaitingPastItsDeadlineShowsTheAlertAndSendsNothing)
{
    struct Deadline
    {
        Deadline() { KTXOAuthRequestor_SetWaitingDeadlineForTesting(500); }
        ~Deadline() { KTXOAuthRequestor_SetWaitingDeadlineForTesting(0); }
    } deadline;
    link({kAlice});
    addPages({{"S", std::string("{") +                                            //
                        R"("0,0":)" + streamlabs("alert.skip", account(kAlice)) + //
                        R"(,"1,0":)" + streamlabs("playcredits", account(kAlice)) + "}"}});
    show("S");
    const std::shared_ptr<bool> answered = skipHeldByTheService();
    ASSERT_NE(answered, nullptr);
    LogCapture log;
    advance(1000);
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(1, 0); }));
    EXPECT_TRUE(log.contains("ends unsent: it waited in line past its deadline"));
    EXPECT_TRUE(showsNoMark(0, 0));
    *answered = true;
    EXPECT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    settle(300);
    EXPECT_TRUE(sent(QStringLiteral("credits/roll")).isEmpty());
}

// A key pressed again while its first request is under way: both results
// reach it, and the mark it shows last is that of its later request.
TEST_F(StreamlabsKeys, AKeyPressedTwiceShowsTheOutcomeOfItsLatestRequest)
{
    link({kAlice});
    addPages({{"S", std::string("{") + R"("0,0":)" + streamlabs("alert.skip", account(kAlice)) + "}"}});
    show("S");
    const std::shared_ptr<bool> answered = skipHeldByTheService();
    ASSERT_NE(answered, nullptr);
    advance(1000);
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return KTXServiceActionSupport::stampOf(instanceOf(kAlice)) == clockMs; }));
    // The first succeeds, the second is not confirmed.
    postReply = FakeHttpResponse::json(200, R"({"success":false})");
    *answered = true;
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("alerts/skip")).size() == 2; }));
    EXPECT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
}

// The service goes away while it works on a key's request (the connection
// closes before any answer): the request is not sent again, and the key
// shows the alert, since whether the service acted is unknown.
TEST_F(StreamlabsKeys, ARequestWhoseConnectionClosesUnansweredGoesOutOnceAndAlerts)
{
    link({kAlice});
    addPages({{"S", std::string("{") + R"("0,0":)" + streamlabs("alert.skip", account(kAlice)) + "}"}});
    show("S");
    postReply.closeWithoutAnswer = true;
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    EXPECT_EQ(sent(QStringLiteral("alerts/skip")).size(), 1);
}

TEST_F(StreamlabsKeys, ResultNumbersOutsideTheListAlertWithoutRelinking)
{
    link({kAlice});
    addPages({{"S", std::string("{") + R"("0,0":)" + streamlabs("spinwheel", account(kAlice)) + "}"}});
    show("S");
    KTXStreamlabs* instance = instanceOf(kAlice);
    ASSERT_NE(instance, nullptr);
    const int linked = userQueries();
    // A stand-in answers first; the service's own success comes 300 ms
    // later, when the key no longer listens.
    postReply.delayMs = 300;
    QSignalSpy answers(instance, QOverload<int, QVariant>::of(&KTXStreamlabs::spinWheel));
    int presses = 0;
    for (int errNo : {-1, 1, 3, 204, 1234, 99999}) {
        SCOPED_TRACE(errNo);
        advance(1000);
        tap(0, 0);
        ++presses;
        ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("wheel/spin")).size() == presses; }));
        ASSERT_TRUE(waitFor([&] { return !showsAlert(0, 0); })); // the press drew the key again
        const int before = answers.count();
        emit instance->spinWheel(errNo, QVariant());
        ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
        ASSERT_TRUE(waitFor([&] { return answers.count() == before + 2; }));
        settle(200);
        EXPECT_FALSE(showsSuccess(0, 0));
        EXPECT_TRUE(showsAlert(0, 0));
    }
    EXPECT_EQ(userQueries(), linked);
    EXPECT_EQ(openWindows(), 0);
}

TEST_F(StreamlabsKeys, WhatAKeyNeedsToBeConfigured)
{
    link({kAlice});
    const struct
    {
        const char* kind;
        std::string settings;
        bool configured;
    } cases[] = {
        {"alert", account(kAlice, R"(,"msg":"x")"), true},
        {"alert", account(kAlice, R"(,"msg":"")"), false},
        {"alert", account(kAlice), false},
        {"alert", account(kAlice, R"(,"msg":5)"), false}, // not a string: ""
        {"alert.skip", account(kAlice), true},
        {"alert.skip", R"({"accountId":""})", false},
        {"alert.skip", R"({"accountId":"999"})", false}, // no such account
        {"alert.skip", R"({"accountId":101})", false},   // not a string
        {"changeprofile", account(kAlice), true},        // no profile chosen: sends -1
        {"changeprofile", account(kAlice, R"(,"activeProfile":"7")"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.settings);
        std::unique_ptr<KTXAction> action(
            KTXActionCreator::CreateActionWithDefaultSettings(std::string(kPrefix) + c.kind, "key"));
        ASSERT_NE(action, nullptr);
        action->setSettings(nlohmann::json::parse(c.settings));
        EXPECT_EQ(action->isConfigured(), c.configured);
    }

    // Settings of the wrong types read their defaults and are written back
    // with their own types.
    std::unique_ptr<KTXAction> action(
        KTXActionCreator::CreateActionWithDefaultSettings(std::string(kPrefix) + "changeprofile", "key"));
    action->setSettings(nlohmann::json::parse(R"({"accountId":["x"],"activeProfile":1.5,"msg":null})"));
    EXPECT_EQ(action->getSettings(), nlohmann::json::parse(R"({"accountId":"","activeProfile":-1,"msg":""})"));

    // On the keypad: the alert, nothing sent.
    addPages({{"S", std::string("{") + R"("0,0":)" + streamlabs("alert", account(kAlice, R"(,"msg":"")")) +
                        R"(,"1,0":)" + streamlabs("changeprofile", account(kAlice)) + "}"}});
    show("S");
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("alert_profiles/activate")).size() == 1; }));
    EXPECT_EQ(sent(QStringLiteral("alert_profiles/activate")).first().formValue(QStringLiteral("id")), "-1");
    EXPECT_TRUE(sent(QStringLiteral("alerts")).isEmpty());
}

TEST_F(StreamlabsKeys, AlertSocketReportsSetTheMuteAndPauseKeysWithoutAPress)
{
    link({kAlice});
    waitForSockets(1);
    addPages({{"S", std::string("{") +                                              //
                        R"("0,0":)" + streamlabs("alert.mute", account(kAlice)) +   //
                        R"(,"1,0":)" + streamlabs("alert.pause", account(kAlice)) + //
                        R"(,"2,0":)" + streamlabs("alert.mediasharing", account(kAlice)) + "}"}});
    show("S");

    const auto push = [&](const char* type) {
        return socket.emitToAll(QStringLiteral("event"), QJsonArray{QJsonObject{{"type", type}}});
    };
    const struct
    {
        const char* type;
        int mute, pause;
    } steps[] = {
        {"muteVolume", 1, 0},
        {"pauseQueue", 1, 1},
        {"unmuteVolume", 0, 1},
        {"unpauseQueue", 0, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.type);
        const int changes = stateChanges();
        ASSERT_TRUE(push(step.type));
        ASSERT_TRUE(waitFor([&] { return stateChanges() == changes + 1; }, 20000));
        EXPECT_EQ(actionAt(0, 0)->GetCurrentStateIndex(), step.mute);
        EXPECT_EQ(actionAt(1, 0)->GetCurrentStateIndex(), step.pause);
        EXPECT_EQ(savedState("S", "0,0"), step.mute);
        EXPECT_EQ(savedState("S", "1,0"), step.pause);
        EXPECT_TRUE(showsNoMark(0, 0));
    }
    // The media-sharing key does not listen; nothing was sent.
    EXPECT_EQ(actionAt(2, 0)->GetCurrentStateIndex(), 0);
    EXPECT_TRUE(sent(QStringLiteral("alerts/mute_volume")).isEmpty());

    // The socket server goes away: the keys stay as they are and still work.
    ASSERT_TRUE(socket.command(QJsonObject{{"cmd", "close"}}));
    settle(300);
    advance(1000);
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return actionAt(0, 0)->GetCurrentStateIndex() == 1; }));
}

TEST_F(StreamlabsKeys, SocketSubscriptionsMoveWithTheAccount)
{
    link({kAlice, kBob});
    addPages({{"S", std::string("{") +                                            //
                        R"("0,0":)" + streamlabs("alert.mute", account(kAlice)) + //
                        R"(,"1,0":)" + streamlabs("alert.pause", account(kAlice)) + "}"}});
    show("S");
    KTXStreamlabs* alice = instanceOf(kAlice);
    KTXStreamlabs* bob = instanceOf(kBob);
    ASSERT_TRUE(alice && bob);
    auto* mute = dynamic_cast<KA_Streamlabs*>(actionAt(0, 0));
    auto* pause = dynamic_cast<KA_Streamlabs*>(actionAt(1, 0));
    ASSERT_TRUE(mute && pause);

    const auto muteState = [&] { return mute->GetCurrentStateIndex(); };
    emit bob->socketAlertsMuted(true);
    settle(100);
    EXPECT_EQ(muteState(), 0);
    emit alice->socketAlertsMuted(true);
    EXPECT_EQ(muteState(), 1);

    // SetAccountId: Bob's reports count from now on, Alice's no longer.
    mute->SetAccountId(kBob.id);
    emit alice->socketAlertsMuted(false);
    EXPECT_EQ(muteState(), 1);
    emit bob->socketAlertsMuted(false);
    EXPECT_EQ(muteState(), 0);
    // Setting the same account again keeps one subscription.
    mute->SetAccountId(kBob.id);
    const int changes = stateChanges();
    emit bob->socketAlertsMuted(true);
    EXPECT_EQ(stateChanges(), changes + 1);

    // setSettings moves the pause key's subscription the same way; the
    // mute key ignores pause reports and the pause key mute reports.
    pause->setSettings(nlohmann::json::parse(account(kBob)));
    emit alice->socketAlertsPaused(true);
    EXPECT_EQ(pause->GetCurrentStateIndex(), 0);
    emit bob->socketAlertsPaused(true);
    EXPECT_EQ(pause->GetCurrentStateIndex(), 1);
    EXPECT_EQ(muteState(), 1);
    emit bob->socketAlertsMuted(false);
    EXPECT_EQ(pause->GetCurrentStateIndex(), 1);
}

TEST_F(StreamlabsKeys, ANewLiveInstanceOfTheAccountStillReachesTheKeys)
{
    // A fresh sign-in of an account replaces the live instances of its type;
    // the account update that follows makes the shown keys subscribe anew.
    link({kAlice});
    addPages({{"S", std::string("{") + R"("0,0":)" + streamlabs("alert.mute", account(kAlice)) + "}"}});
    show("S");
    QPointer<KTXStreamlabs> old = instanceOf(kAlice);
    ASSERT_FALSE(old.isNull());
    accounts->RecreateServiceInstancesForType(AccountTypeStreamlabs);
    ASSERT_TRUE(waitForUpdates(2));
    KTXStreamlabs* renewed = instanceOf(kAlice);
    ASSERT_NE(renewed, nullptr);
    ASSERT_NE(renewed, old.data());
    emit renewed->socketAlertsMuted(true);
    EXPECT_EQ(actionAt(0, 0)->GetCurrentStateIndex(), 1);
    // Once: one report, one change.
    const int changes = stateChanges();
    emit renewed->socketAlertsMuted(false);
    EXPECT_EQ(stateChanges(), changes + 1);
}

TEST_F(StreamlabsKeys, AKeyWithoutAccountAdoptsTheOnlyOne)
{
    link({kAlice});
    addPages({{"S", std::string("{") + R"("0,0":)" + streamlabs("alert.mute", "{}") + "}"}});
    show("S");
    auto* mute = dynamic_cast<KA_Streamlabs*>(actionAt(0, 0));
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(mute->accountId(), kAlice.id);
    // And listens to its socket.
    emit instanceOf(kAlice)->socketAlertsMuted(true);
    EXPECT_EQ(mute->GetCurrentStateIndex(), 1);
}

TEST_F(StreamlabsKeys, WithTwoAccountsAKeyStaysWithoutAccount)
{
    link({kAlice, kBob});
    addPages({{"S", std::string("{") + R"("0,0":)" + streamlabs("alert.skip", "{}") + "}"}});
    show("S");
    auto* skip = dynamic_cast<KA_Streamlabs*>(actionAt(0, 0));
    ASSERT_NE(skip, nullptr);
    EXPECT_TRUE(skip->accountId().isEmpty());
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    EXPECT_TRUE(sent(QStringLiteral("alerts/skip")).isEmpty());
}

} // namespace
