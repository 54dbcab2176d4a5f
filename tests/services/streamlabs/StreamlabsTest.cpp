// The Streamlabs client against the local REST server of the interface
// version 2.0: linking from stored tokens (identity, then the socket token,
// which opens the socket page), bad identity replies, every request with its
// path, bearer header and form body, message encoding, replies other than
// {"success": true}, requests without a connection, the placeholder token,
// the alert profiles with their cache, token refreshes and the masked
// traces.
#include "StreamlabsFixture.h"
#include "support/QtMessageCapture.h"
#include "support/SlowNameServer.h"

#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gmock/gmock.h>

#include <functional>

using namespace streamlabs_test;

namespace {

QVariantMap profile(const QString& name, const QString& description, int id, bool active)
{
    return QVariantMap{{"name", name}, {"description", description}, {"id", id}, {"active", active}};
}

using Streamlabs = StreamlabsFixture;

TEST_F(Streamlabs, LinksThroughIdentityAndSocketTokenOpensThePageAndMasksTheTraces)
{
    QtMessageCapture capture;
    LogCapture log;
    socketReply = json(R"({"socket_token":"sock-secret-5"})");
    makeService();
    EXPECT_EQ(service->accountType(), AccountTypeStreamlabs);
    // The socket token is on its way when the account manager hears of the
    // link: it arrives even though nothing runs the event loop before.
    bool tokenAskedFirst = false;
    QObject::connect(service.get(), &KTXServiceInstance::linkingSucceeded, [&] {
        tokenAskedFirst = waitUntil([&] { return !http.requestsTo("/api/v2.0/socket/token").isEmpty(); }, 5000);
    });
    link();
    ASSERT_EQ(linked.size(), 1);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(tokenAskedFirst);
    EXPECT_EQ(linked[0].first, QVariant("last query"));
    const KTXAccountsSettingsMap s = linked[0].second;
    EXPECT_EQ(s.value("displayName"), "Name");
    EXPECT_EQ(s.value("userId"), "123");
    EXPECT_GT(s.value("createTime").toLongLong(), 0);
    EXPECT_EQ(s.value("token").toMap(), storedCredentials());
    EXPECT_EQ(s.size(), 4);
    EXPECT_EQ(paths(), (QStringList{"/api/v2.0/user", "/api/v2.0/socket/token"}));
    for (const FakeHttpRequest& request : http.requests()) {
        EXPECT_EQ(request.header("Authorization"), bearer(kAccess));
        EXPECT_TRUE(request.query.isEmpty());
    }
    EXPECT_EQ(service->userId(), "123");

    // The page opens with the token on the client's connection.
    ASSERT_TRUE(waitUntil([&] { return service->socketToken() == "sock-secret-5"; }));
    ASSERT_NE(service->streamlabsConnection(), nullptr);
    EXPECT_EQ(service->streamlabsConnection()->socketToken(), "sock-secret-5");
    EXPECT_NE(service->streamlabsConnection()->socketView(), nullptr);
    EXPECT_EQ(socketViewCount(), 1);

    // The reply traces are in the log, without the secrets.
    for (const QString& line : capture.lines()) {
        EXPECT_FALSE(line.contains(kAccess)) << line.toStdString();
        EXPECT_FALSE(line.contains("sock-secret-5")) << line.toStdString();
    }
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(kAccess.toStdString()), std::string::npos) << line;
        EXPECT_EQ(line.find("sock-secret-5"), std::string::npos) << line;
    }
    std::vector<std::string> traces;
    for (const LogCapture::Line& line : log.LinesOf("KTXStreamlabs::onRequestFinished"))
        traces.push_back(line.message);
    EXPECT_THAT(traces, ::testing::Contains("Streamlabs RESP(REF: 1971, ERR: NoError): ***"));
    EXPECT_THAT(traces, ::testing::Contains(R"(Streamlabs RESP(REF: 1983, ERR: NoError): {"socket_token":"***"})"));
    EXPECT_TRUE(log.contains("Streamlabs UserID: 123"));

    // Deleting the client takes the page with it.
    service.reset();
    EXPECT_EQ(socketViewCount(), 0);
}

// A request made while another is under way (here the link's socket token,
// which the service holds) waits for it: eight wait in line and go out in the
// order made once the token is answered; one more fails at once.
TEST_F(Streamlabs, RequestsMadeWhileOneIsUnderWayWaitInLineEightAtMost)
{
    bool tokenAnswered = false;
    ASSERT_TRUE(linkWithSocketTokenHeld(tokenAnswered));
    ASSERT_EQ(linked.size(), 1);

    for (int i = 0; i < 9; ++i)
        service->triggerAlert(QStringLiteral("alert %1").arg(i), i);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].signal, "alertTriggered");
    EXPECT_EQ(results[0].errNo, -1);
    EXPECT_EQ(results[0].last, QVariant(8));
    settle();
    EXPECT_EQ(results.size(), 1);
    EXPECT_TRUE(http.requestsTo("/api/v2.0/alerts").isEmpty());

    tokenAnswered = true;
    ASSERT_TRUE(waitForResultsOf(QStringLiteral("alertTriggered"), 9));
    const QList<Result> answered = resultsOf(QStringLiteral("alertTriggered")).mid(1);
    const QList<FakeHttpRequest> alerts = http.requestsTo("/api/v2.0/alerts");
    ASSERT_EQ(alerts.size(), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answered[i].errNo, 0);
        EXPECT_EQ(answered[i].last, QVariant(i));
        EXPECT_EQ(alerts[i].formValue(QStringLiteral("message")), QStringLiteral("alert %1").arg(i));
        EXPECT_EQ(alerts[i].header("Authorization"), bearer(kAccess));
    }
    EXPECT_EQ(paths().mid(0, 2), (QStringList{"/api/v2.0/user", "/api/v2.0/socket/token"}));
    // The link went on as ever: its page opens with the token.
    ASSERT_TRUE(waitUntil([&] { return service->streamlabsConnection()->socketView() != nullptr; }));
    EXPECT_EQ(service->socketToken(), "sock-tok-1");
    EXPECT_EQ(linked.size(), 1);
}

TEST_F(Streamlabs, IdentityRepliesThatDoNotNameAnAccountFailTheLink)
{
    struct Case
    {
        FakeHttpResponse reply;
        const char* logged; // a line the log must hold ("" for none)
    };
    const Case cases[] = {
        {json(R"({"streamlabs":{"id":0}})"), "Could not get id for Streamlabs account {\"streamlabs\":{\"id\":0}}"},
        {json(R"({"other":{}})"), "Could not get user info for Streamlabs account {\"other\":{}}"},
        {json(R"({"streamlabs":[]})"), "Could not get user info for Streamlabs account"},
        {json(R"({"streamlabs":{"id":"123","display_name":"Name"}})"), "Could not get id for Streamlabs account"},
        {json(R"({"streamlabs":{"id":1.5,"display_name":"Name"}})"), "Could not get id for Streamlabs account"},
        {json(R"({"streamlabs":{"id":-4,"display_name":"Name"}})"), "Could not get id for Streamlabs account"},
        {json(R"({"streamlabs":{"id":123}})"), "has no display name"},
        {json(R"({"streamlabs":{"id":123,"display_name":42}})"), "the display name is not a text"},
        {json("not json"), "the identity reply is not a JSON object"},
        {json(R"({"message":"boom"})", 500), "Streamlabs reported an error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body.toStdString());
        LogCapture log;
        userReply = c.reply;
        linked.clear();
        failed = 0;
        http.clearRequests();
        makeService();
        link();
        EXPECT_EQ(failed, 1);
        EXPECT_TRUE(linked.isEmpty());
        EXPECT_TRUE(log.contains(c.logged));
        // No socket token is asked for and no page opens.
        EXPECT_TRUE(http.requestsTo("/api/v2.0/socket/token").isEmpty());
        EXPECT_EQ(socketViewCount(), 0);
    }
}

TEST_F(Streamlabs, EveryRequestReachesTheServiceWithItsFormBodyAndAnswersItsSignal)
{
    struct Case
    {
        const char* path;
        std::function<void(KTXStreamlabs*, QVariant)> call;
        const char* fields; // the form body
        const char* signal;
        QVariant flag;
    };
    const Case cases[] = {
        {"alerts",
         [](KTXStreamlabs* s, QVariant q) { s->triggerAlert("Hi", q); },
         "type=host&message=Hi",
         "alertTriggered",
         {}},
        {"alerts/skip", [](KTXStreamlabs* s, QVariant q) { s->skipAlerts(q); }, "", "alertsSkipping", {}},
        {"alerts/mute_volume", [](KTXStreamlabs* s, QVariant q) { s->muteAlerts(true, q); }, "", "alertsMuted", true},
        {"alerts/unmute_volume", [](KTXStreamlabs* s, QVariant q) { s->muteAlerts(false, q); }, "", "alertsMuted",
         false},
        {"alerts/pause_queue", [](KTXStreamlabs* s, QVariant q) { s->pauseAlerts(true, q); }, "", "alertsPaused", true},
        {"alerts/unpause_queue", [](KTXStreamlabs* s, QVariant q) { s->pauseAlerts(false, q); }, "", "alertsPaused",
         false},
        {"alerts/show_video", [](KTXStreamlabs* s, QVariant q) { s->showMediaSharingAlerts(true, q); }, "",
         "alertsMediaSharing", true},
        {"alerts/hide_video", [](KTXStreamlabs* s, QVariant q) { s->showMediaSharingAlerts(false, q); }, "",
         "alertsMediaSharing", false},
        {"credits/roll", [](KTXStreamlabs* s, QVariant q) { s->rollCredits(q); }, "", "creditRolling", {}},
        {"jar/empty", [](KTXStreamlabs* s, QVariant q) { s->emptyJar(q); }, "", "jarEmptied", {}},
        {"wheel/spin", [](KTXStreamlabs* s, QVariant q) { s->spinWheel(q); }, "", "spinWheel", {}},
        {"alert_profiles/activate",
         [](KTXStreamlabs* s, QVariant q) { s->activateAlertProfile(-17, q); },
         "id=-17",
         "alertProfileActivated",
         {}},
    };
    makeService();
    link();
    ASSERT_EQ(linked.size(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        http.clearRequests();
        results.clear();
        const QVariant last(QStringLiteral("q-") + QString::fromLatin1(c.path));
        c.call(service.get(), last);
        ASSERT_TRUE(waitForResults(1));
        const auto requests = http.requestsTo(QStringLiteral("/api/v2.0/") + QString::fromLatin1(c.path));
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
        // The token in the header alone, the body as the request's fields.
        EXPECT_EQ(requests[0].header("Authorization"), bearer(kAccess));
        EXPECT_EQ(requests[0].body, c.fields);
        EXPECT_TRUE(requests[0].query.isEmpty());
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0].signal, c.signal);
        EXPECT_EQ(results[0].errNo, 0);
        EXPECT_EQ(results[0].flag, c.flag);
        EXPECT_EQ(results[0].last, last);
    }
    // The actions' own form: an empty last query comes back as it went.
    results.clear();
    service->skipAlerts(QVariant());
    ASSERT_TRUE(waitForResults(1));
    EXPECT_FALSE(results[0].last.isValid());
}

TEST_F(Streamlabs, AlertMessagesArePercentEncodedFromUtf8)
{
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("two words"), "two%20words"},
        {QStringLiteral("a&b=c+d"), "a%26b%3Dc%2Bd"},
        {QStringLiteral("gr\u00fc\u00df dich"), "gr%C3%BC%C3%9F%20dich"},
        {QStringLiteral("-._~09AZaz"), "-._~09AZaz"},
        {QStringLiteral("\U0001F600/?#%"), "%F0%9F%98%80%2F%3F%23%25"},
        {QString(), ""},
    };
    makeService();
    link();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        http.clearRequests();
        results.clear();
        service->triggerAlert(c.first, QVariant());
        ASSERT_TRUE(waitForResults(1));
        const auto requests = http.requestsTo("/api/v2.0/alerts");
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].body, "type=host&message=" + c.second);
        EXPECT_EQ(requests[0].formValue("message"), c.first);
        EXPECT_EQ(results[0].errNo, 0);
    }
}

TEST_F(Streamlabs, RepliesOtherThanSuccessTrueAnswerMinusOneNeverTheNetworkError)
{
    FakeHttpResponse dropped = json(R"({"success":true,"padding":"................"})");
    dropped.dropMidBody = true;
    const std::pair<const char*, FakeHttpResponse> cases[] = {
        {"success true", json(R"({"success":true})")},
        {"success false", json(R"({"success":false})")},
        {"empty object", json("{}")},
        {"success as text", json(R"({"success":"true"})")},
        {"success as number", json(R"({"success":1})")},
        {"array", json("[true]")},
        {"not JSON", json("<html>oops</html>")},
        {"HTTP 500 with success", json(R"({"success":true})", 500)},
        {"HTTP 404", json(R"({"error":"nope"})", 404)},
        {"dropped mid-body", dropped},
    };
    makeService();
    link();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        postReply = c.second;
        results.clear();
        service->activateAlertProfile(9, QStringLiteral("profile"));
        service->muteAlerts(false, QStringLiteral("mute")); // waits for the first, then meets the same reply
        ASSERT_TRUE(waitForResults(2));
        settle(50);
        ASSERT_EQ(results.size(), 2);
        const int errNo = c.first == std::string("success true") ? 0 : -1;
        EXPECT_EQ(results[0].signal, "alertProfileActivated");
        EXPECT_EQ(results[0].errNo, errNo);
        EXPECT_EQ(results[0].last, QVariant("profile"));
        EXPECT_EQ(results[1].signal, "alertsMuted");
        EXPECT_EQ(results[1].errNo, errNo);
        EXPECT_EQ(results[1].flag, false);
        EXPECT_EQ(results[1].last, QVariant("mute"));
    }
}

TEST_F(Streamlabs, WithoutAConnectionRequestsAnswerInOrderAndSendNothing)
{
    for (const bool resolves : {true, false}) {
        SCOPED_TRACE(resolves ? "host found" : "host not found");
        KTXServiceEndpoints_SetHostLookupForTesting([resolves](const QString& name) {
            QHostInfo info;
            info.setHostName(name);
            if (resolves)
                info.setAddresses({QHostAddress(QHostAddress::LocalHost)});
            else
                info.setError(QHostInfo::HostNotFound);
            return info;
        });
        const int expected = resolves ? 1235 : -1;
        makeService();
        results.clear();
        service->skipAlerts(QStringLiteral("s"));
        service->pauseAlerts(true, QStringLiteral("p"));
        service->triggerAlert(QStringLiteral("m"), QStringLiteral("t"));
        service->queryAlertProfiles(QStringLiteral("l"));
        // Once the host lookup has answered, in the order asked.
        ASSERT_TRUE(waitForResults(5));
        settle(50);
        ASSERT_EQ(results.size(), 5);
        EXPECT_EQ(results[0].signal, "alertsSkipping");
        EXPECT_EQ(results[0].last, QVariant("s"));
        EXPECT_EQ(results[1].signal, "alertsPaused");
        EXPECT_EQ(results[1].flag, true);
        EXPECT_EQ(results[2].signal, "alertTriggered");
        EXPECT_EQ(results[3].signal, "alertProfileList");
        EXPECT_EQ(results[3].flag.toList(), QVariantList());
        EXPECT_EQ(results[3].last, QVariant("l"));
        EXPECT_EQ(results[4].signal, "alertProfileList(account)");
        EXPECT_EQ(results[4].last, QVariant("acc-1"));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(results[i].errNo, expected) << i;
        EXPECT_TRUE(http.requests().isEmpty());
        EXPECT_EQ(service->streamlabsConnection(), nullptr);

        // Linking when the host cannot be found fails and makes no connection.
        if (!resolves) {
            service->linkAccount(QVariant(), KTXAccountsSettingsMap{{"a", 1}}, storedCredentials(), false);
            ASSERT_TRUE(waitUntil([&] { return failed > 0; }));
            settle(50);
            EXPECT_EQ(failed, 1);
            EXPECT_EQ(service->streamlabsConnection(), nullptr);
        }
    }
}

// A request asked while the link still waits for its host lookup returns
// at once, and goes out on the connection the link makes once the lookup
// has answered.
TEST_F(Streamlabs, ARequestAskedWhileTheLinkLooksItsHostUpGoesOutAfterTheLink)
{
    SlowNameServer names(60000);
    KTXServiceEndpoints_SetHostLookupForTesting(names.lookup());
    makeService();
    service->linkAccount(QStringLiteral("last query"), KTXAccountsSettingsMap{{"displayName", "old"}},
                         storedCredentials(), false);
    QElapsedTimer asking;
    asking.start();
    service->skipAlerts(QStringLiteral("s"));
    EXPECT_LT(asking.elapsed(), 500);
    ASSERT_TRUE(waitUntil([&] { return names.lookups() == 1; }));
    settle(50);
    EXPECT_TRUE(results.isEmpty());
    EXPECT_TRUE(linked.isEmpty());
    EXPECT_EQ(service->streamlabsConnection(), nullptr);

    names.release();
    ASSERT_TRUE(waitForResults(1));
    settle(50);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].signal, "alertsSkipping");
    EXPECT_EQ(results[0].errNo, 0);
    EXPECT_EQ(results[0].last, QVariant("s"));
    EXPECT_EQ(linked.size(), 1);
    const auto skips = http.requestsTo(QStringLiteral("/api/v2.0/alerts/skip"));
    ASSERT_EQ(skips.size(), 1);
    EXPECT_EQ(skips[0].header("Authorization"), bearer(kAccess));
    EXPECT_EQ(names.lookups(), 1); // the request took the link's answer
}

TEST_F(Streamlabs, OnceTheTokensAreGoneRequestsCarryThePlaceholder)
{
    makeService();
    link();
    ASSERT_EQ(linked.size(), 1);
    // The service no longer takes the token and refuses the refresh: the
    // connection lets its tokens go.
    validTokens = {QStringLiteral("6284")};
    service->spinWheel(QStringLiteral("w1"));
    ASSERT_TRUE(waitForResultsOf("spinWheel", 1));
    EXPECT_EQ(resultsOf("spinWheel")[0].errNo, -1); // the 401, after the refused refresh
    EXPECT_EQ(service->streamlabsConnection()->token(), QString());

    http.clearRequests();
    results.clear();
    service->spinWheel(QStringLiteral("w2"));
    ASSERT_TRUE(waitForResultsOf("spinWheel", 1));
    const auto requests = http.requestsTo("/api/v2.0/wheel/spin");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer 6284");
    EXPECT_TRUE(requests[0].body.isEmpty());
    EXPECT_EQ(resultsOf("spinWheel")[0].errNo, 0);
    EXPECT_EQ(resultsOf("spinWheel")[0].last, QVariant("w2"));

    // A GET carries it the same way.
    results.clear();
    http.clearRequests();
    service->queryAlertProfiles(QVariant());
    ASSERT_TRUE(waitForResultsOf("alertProfileList", 1));
    EXPECT_EQ(resultsOf("alertProfileList")[0].errNo, 0);
    const auto gets = http.requestsTo("/api/v2.0/alert_profiles/get");
    ASSERT_EQ(gets.size(), 1);
    EXPECT_EQ(gets[0].header("Authorization"), "Bearer 6284");
    EXPECT_TRUE(gets[0].query.isEmpty());
}

// The service refuses the stored token; the refresh brings a new one, and
// the request sent once more carries it, not the refused one: the first
// press after an expiry succeeds. The body stays as it was.
TEST_F(Streamlabs, ARetryAfterARefreshCarriesTheNewToken)
{
    makeService();
    link();
    ASSERT_EQ(linked.size(), 1);
    const QString fresh = QStringLiteral("sl-new&token=2 \u00e9");
    validTokens = {fresh};
    oauth->scriptTokenReplies({json(
        QJsonDocument(QJsonObject{{"access_token", fresh}, {"refresh_token", "sl-refresh-78"}, {"expires_in", 3600}})
            .toJson(QJsonDocument::Compact))});
    service->triggerAlert(QStringLiteral("Hi & bye"), QStringLiteral("q"));
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(results[0].signal, "alertTriggered");
    EXPECT_EQ(results[0].errNo, 0);
    const auto requests = http.requestsTo(QStringLiteral("/api/v2.0/alerts"));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].header("Authorization"), bearer(kAccess));
    EXPECT_EQ(requests[1].header("Authorization"), bearer(fresh));
    for (const FakeHttpRequest& request : requests)
        EXPECT_EQ(request.body, "type=host&message=Hi%20%26%20bye");
    EXPECT_EQ(http.requestsTo(QStringLiteral("/api/v2.0/token")).size(), 1);
    EXPECT_EQ(updatedSettings.size(), 1);
}

// The account was removed while its instance lives on: the alert-socket
// page closes, and a socket token that arrives afterwards opens none again.
TEST_F(Streamlabs, RemovingTheAccountClosesTheSocketPageForGood)
{
    makeService();
    link();
    ASSERT_EQ(linked.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return socketViewCount() == 1; }));
    service->accountRemoved();
    EXPECT_EQ(socketViewCount(), 0);

    LogCapture log;
    service->linkAccount(QStringLiteral("again"), KTXAccountsSettingsMap{{"displayName", "old"}}, storedCredentials(),
                         false);
    ASSERT_TRUE(waitUntil([&] { return log.contains("the account was removed; its socket page stays closed"); }));
    EXPECT_EQ(http.requestsTo(QStringLiteral("/api/v2.0/socket/token")).size(), 2);
    EXPECT_EQ(socketViewCount(), 0);
    EXPECT_EQ(service->streamlabsConnection()->socketView(), nullptr);
}

// Removed while requests wait behind one the service holds (the link's
// socket token): they fail at once and never go out with the removed
// account's token, nor does a request made afterwards.
TEST_F(Streamlabs, RemovingTheAccountFailsTheRequestsInLineUnsent)
{
    bool tokenAnswered = false;
    ASSERT_TRUE(linkWithSocketTokenHeld(tokenAnswered));
    service->triggerAlert(QStringLiteral("first"), 0);
    service->rollCredits(1);
    service->spinWheel(2);
    EXPECT_TRUE(results.isEmpty());

    service->accountRemoved();
    ASSERT_EQ(results.size(), 3);
    const QStringList names{"alertTriggered", "creditRolling", "spinWheel"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].signal, names[i]);
        EXPECT_EQ(results[i].errNo, -1);
        EXPECT_EQ(results[i].last, QVariant(i));
    }
    service->emptyJar(3);
    ASSERT_EQ(results.size(), 4);
    EXPECT_EQ(results[3].errNo, -1);

    tokenAnswered = true;
    ASSERT_TRUE(waitUntil([&] { return service->socketToken() == QLatin1String("sock-tok-1"); }));
    settle();
    EXPECT_EQ(results.size(), 4);
    EXPECT_EQ(paths(), (QStringList{"/api/v2.0/user", "/api/v2.0/socket/token"}));
}

TEST_F(Streamlabs, AlertProfilesAreReadIntoTheCacheAndAnsweredTwice)
{
    makeService();
    link();
    service->queryAlertProfiles(QStringLiteral("form"));
    ASSERT_TRUE(waitForResults(2));
    const QVariantList expected{profile("A", "", 7, true), profile("B", "d", 9, false)};
    EXPECT_EQ(results[0].signal, "alertProfileList");
    EXPECT_EQ(results[0].errNo, 0);
    EXPECT_EQ(results[0].flag.toList(), expected);
    EXPECT_EQ(results[0].last, QVariant("form"));
    EXPECT_EQ(results[1].signal, "alertProfileList(account)");
    EXPECT_EQ(results[1].flag.toList(), expected);
    EXPECT_EQ(results[1].last, QVariant("acc-1"));
    EXPECT_EQ(service->alertProfiles(), expected);
    const auto gets = http.requestsTo("/api/v2.0/alert_profiles/get");
    ASSERT_EQ(gets.size(), 1);
    EXPECT_EQ(gets[0].header("Authorization"), bearer(kAccess));
    EXPECT_TRUE(gets[0].query.isEmpty());

    // The form's unforced request is answered from the cache, with the
    // account id it passed; activating a profile leaves the cache alone.
    results.clear();
    service->activateAlertProfile(9, QVariant());
    ASSERT_TRUE(waitForResults(1));
    results.clear();
    http.clearRequests();
    service->requestAlertProfileList(QStringLiteral("form-account"), false);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].signal, "alertProfileList(account)");
    EXPECT_EQ(results[0].last, QVariant("form-account"));
    EXPECT_EQ(results[0].flag.toList(), expected);
    settle(50);
    EXPECT_TRUE(http.requests().isEmpty());

    // Forced: asked again, answered with the client's own account id.
    results.clear();
    profilesReply = json(R"({"active_profile":9,"profiles":[{"id":7,"name":"A"},{"id":9,"name":"B"}]})");
    service->requestAlertProfileList(QStringLiteral("form-account"), true);
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(results[0].last, QVariant(QString()));
    EXPECT_EQ(results[1].last, QVariant("acc-1"));
    EXPECT_EQ(results[1].flag.toList(), (QVariantList{profile("A", "", 7, false), profile("B", "", 9, true)}));

    // An empty cache asks even without force.
    results.clear();
    profilesReply = json(R"({"active_profile":3})");
    service->requestAlertProfileList(QStringLiteral("x"), true);
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(results[0].errNo, 0);
    EXPECT_TRUE(results[0].flag.toList().isEmpty());
    results.clear();
    http.clearRequests();
    service->requestAlertProfileList(QStringLiteral("x"), false);
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(http.requestsTo("/api/v2.0/alert_profiles/get").size(), 1);
    EXPECT_EQ(results[1].last, QVariant("acc-1"));
}

TEST_F(Streamlabs, AlertProfileRepliesOfTheWrongKindAnswerMinusOneWithEmptyLists)
{
    const std::pair<const char*, FakeHttpResponse> cases[] = {
        {"not JSON", json("nope")},
        {"array", json("[]")},
        {"active profile as text", json(R"({"active_profile":"7","profiles":[]})")},
        {"profiles as object", json(R"({"profiles":{"id":7}})")},
        {"profile not an object", json(R"({"profiles":[{"id":7,"name":"A"},3]})")},
        {"id as text", json(R"({"profiles":[{"id":"7","name":"A"}]})")},
        {"name as number", json(R"({"profiles":[{"id":7,"name":5}]})")},
        {"transport error", json(R"({"profiles":[]})", 503)},
    };
    makeService();
    link();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        profilesReply = c.second;
        results.clear();
        service->queryAlertProfiles(QStringLiteral("form"));
        ASSERT_TRUE(waitForResults(2));
        EXPECT_EQ(results[0].signal, "alertProfileList");
        EXPECT_EQ(results[0].errNo, -1);
        EXPECT_TRUE(results[0].flag.toList().isEmpty());
        EXPECT_EQ(results[0].last, QVariant("form"));
        EXPECT_EQ(results[1].signal, "alertProfileList(account)");
        EXPECT_TRUE(results[1].flag.toList().isEmpty());
        EXPECT_EQ(results[1].last, QVariant("acc-1"));
    }
    // Null texts read as empty, as absent ones do.
    profilesReply = json(R"({"active_profile":7,"profiles":[{"id":7,"name":null,"description":null}]})");
    results.clear();
    service->queryAlertProfiles(QVariant());
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(results[0].errNo, 0);
    EXPECT_EQ(results[0].flag.toList(), QVariantList{profile("", "", 7, true)});
}

TEST_F(Streamlabs, TokenRefreshesStoreTheCredentialsOnlyForTheirThreeResults)
{
    makeService();
    link();
    ASSERT_EQ(linked.size(), 1);
    LogCapture log;
    for (const int error : {0, 204, 302, 3, 99}) {
        updatedSettings.clear();
        service->onSettingsUpdated(QNetworkReply::NetworkError(error));
        const bool stored = error == 0 || error == 204 || error == 302;
        ASSERT_EQ(updatedSettings.size(), stored ? 1 : 0) << error;
        if (stored) {
            EXPECT_EQ(updatedSettings[0].value("token").toMap(), storedCredentials());
            EXPECT_EQ(updatedSettings[0].value("userId"), "123");
        }
        EXPECT_TRUE(log.contains("Streamlabs settings updated " + std::to_string(error)));
    }
}

TEST_F(Streamlabs, ASocketTokenReplyWithoutATokenStillOpensThePage)
{
    const std::pair<const char*, FakeHttpResponse> cases[] = {
        {"no member", json("{}")},
        {"number", json(R"({"socket_token":5})")},
        {"not JSON", json("socket")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        socketReply = c.second;
        linked.clear();
        makeService();
        link();
        ASSERT_EQ(linked.size(), 1);
        ASSERT_TRUE(waitUntil([&] { return service->streamlabsConnection()->socketView() != nullptr; }));
        EXPECT_EQ(service->streamlabsConnection()->socketToken(), QString());
    }
    // A transport error on the token query fails the link after it succeeded.
    socketReply = json("{}", 500);
    linked.clear();
    failed = 0;
    makeService();
    link();
    ASSERT_TRUE(waitUntil([&] { return failed == 1; }));
    EXPECT_EQ(linked.size(), 1);
    EXPECT_EQ(service->streamlabsConnection()->socketView(), nullptr);
}

} // namespace
