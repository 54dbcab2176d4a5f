// The Twitch service against its local peer: linking from stored tokens with
// the token validated and the identity read, the validation's verdicts
// (missing scopes, a refused token), game and title, clips, chat modes and
// commercials, the answers without a connection, the viewer count over
// libcurl with its repeater, reposts after a relink and token refreshes.
#include "TwitchFixture.h"

#include "services/oauth/AuthInMemorySettingsStore.h"
#include "services/twitch/KTXTwitchConnection.h"
#include "services/twitch/KTXTwitchNetworking.h"
#include "support/SignInPort.h"
#include "support/SlowNameServer.h"
#include "support/StandInBrowser.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <curl/curl.h>

#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>

namespace {

FakeHttpResponse json(int status, const char* body)
{
    return FakeHttpResponse::json(status, QByteArray(body));
}

QHostInfo failedLookup(const QString& host)
{
    QHostInfo info;
    info.setHostName(host);
    info.setError(QHostInfo::HostNotFound);
    info.setErrorString(QStringLiteral("Host not found"));
    return info;
}

QJsonObject bodyOf(const FakeHttpRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The scopes of an account linked before the keys asked for the current
// ones (the names the service reports for such a token).
const QStringList kOldScopes{"user_read", "chat_login", "channel_editor", "clips:edit"};

class Twitch : public TwitchFixture
{
};

bool hasCommand(const QList<QByteArray>& lines, const QByteArray& verb)
{
    for (const QByteArray& line : lines) {
        if (line == verb || line.startsWith(verb + ' '))
            return true;
    }
    return false;
}

TEST_F(Twitch, LinksFromStoredTokensValidatesReadsTheIdentityAndJoinsTheChat)
{
    QtMessageCapture capture;
    LogCapture log;
    const QVariantMap repost{{"RepostTypeKey", 2}};
    makeService();
    EXPECT_EQ(service->accountType(), AccountTypeTwitch);
    EXPECT_EQ(service->networkingThread()->objectName(), "TwitchNetworking");
    EXPECT_TRUE(service->networkingThread()->isRunning());
    service->linkAccount(repost, KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
    settle(1);
    ASSERT_EQ(results.linkedQueries.size(), 1);
    EXPECT_EQ(results.linkedQueries[0], QVariant(repost));
    const KTXAccountsSettingsMap s = results.linkedSettings[0];
    EXPECT_EQ(s.value("displayName"), "Tess");
    EXPECT_EQ(s.value("id"), kUserId);
    EXPECT_EQ(s.value("name"), kLogin);
    EXPECT_EQ(s.value("email"), "tess@example.com");
    EXPECT_EQ(s.value("logo"), "https://img/tess.png");
    EXPECT_EQ(s.value("twitchAccountCreationDate"), "2016-01-02T03:04:05Z");
    EXPECT_EQ(s.value("isPartner"), true);
    EXPECT_EQ(s.value("isEmailVerified"), true);
    EXPECT_EQ(s.value("token").toMap(), storedCredentials());
    EXPECT_GT(s.value("createTime").toLongLong(), 0);
    EXPECT_EQ(s.size(), 10);
    EXPECT_FALSE(service->signInNeeded());

    // The token is validated on the identity host ("OAuth"), then the
    // identity read from the API ("Bearer" and the client id); neither
    // carries the token in its address.
    const auto validations = peer->id.requestsTo("/oauth2/validate");
    ASSERT_EQ(validations.size(), 1);
    EXPECT_EQ(validations[0].method, "GET");
    EXPECT_EQ(validations[0].header("authorization"), "OAuth " + kStoredAccess.toUtf8());
    EXPECT_TRUE(validations[0].query.isEmpty());
    const auto requests = peer->api.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/helix/users");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kStoredAccess.toUtf8());
    EXPECT_EQ(requests[0].header("client-id"), kClientId.toUtf8());
    EXPECT_TRUE(requests[0].query.isEmpty());
    // Validated again every hour.
    EXPECT_TRUE(service->validationTimer()->isActive());
    EXPECT_EQ(service->validationTimer()->interval(), 3600000);

    // The chat registers with the token as password and joins the channel
    // once the server has welcomed it.
    ASSERT_TRUE(waitUntil([&] { return irc->commands("JOIN").size() == 1; }));
    EXPECT_EQ(irc->commands("PASS"), QList<QByteArray>{"PASS :oauth:" + kStoredAccess.toUtf8()});
    EXPECT_EQ(irc->commands("NICK"), QList<QByteArray>{"NICK tess"});
    ASSERT_EQ(irc->commands("USER").size(), 1);
    EXPECT_TRUE(irc->commands("USER")[0].startsWith("USER tess ")) << irc->commands("USER")[0].toStdString();
    EXPECT_EQ(irc->commands("JOIN"), QList<QByteArray>{"JOIN #tess"});
    EXPECT_TRUE(waitUntil([&] { return logged(log, "IrcClient::onConnected", "Twitch just connected"); }));

    // The reply traces are in the log. Neither they nor Qt's debug output
    // carry the token or the user's e-mail address, which the identity's
    // trace shows shortened.
    for (const QString& line : capture.lines()) {
        EXPECT_FALSE(line.contains(kStoredAccess)) << line.toStdString();
        EXPECT_FALSE(line.contains("tess@")) << line.toStdString();
    }
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(kStoredAccess.toStdString()), std::string::npos) << line;
        EXPECT_EQ(line.find("tess@"), std::string::npos) << line;
    }
    EXPECT_TRUE(logged(log, "KTXTwitch::onRequestFinished", "Twitch RESP(REF: 1971, ERR: 0): ***"));
    int identityTraces = 0;
    for (const LogCapture::Line& line : log.LinesOf("KTXTwitch::onRequestFinished")) {
        if (line.message.rfind("Twitch RESP(REF: 1972, ERR: 0): {\"data\":[{", 0) == 0) {
            ++identityTraces;
            EXPECT_NE(line.message.find(R"("display_name":"Tess","email":"t***@example.com","id":")"),
                      std::string::npos)
                << line.message;
        }
    }
    EXPECT_EQ(identityTraces, 1);
}

TEST_F(Twitch, IdentityRepliesOfTheWrongKindsFailTheLinking)
{
    const char* user = R"("login":"tess","display_name":"Tess","id":"4711")";
    struct Case
    {
        const char* name;
        FakeHttpResponse reply;
    } cases[] = {
        {"no e-mail", json(200, QByteArray(R"({"data":[{)") + user + "}]}")},
        {"e-mail null", json(200, QByteArray(R"({"data":[{"email":null,)") + user + "}]}")},
        {"login a number ends the reading",
         json(200, R"({"data":[{"email":"t@e","login":5,"display_name":"Tess","id":"4711"}]})")},
        {"id a number", json(200, R"({"data":[{"email":"t@e","login":"tess","display_name":"Tess","id":4711}]})")},
        {"no user", json(200, R"({"data":[]})")},
        {"the user outside data", json(200, QByteArray(R"({"email":"t@e",)") + user + "}")},
        {"not json", json(200, "<html>")},
        {"refused", json(401, R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})")},
        {"server error", json(500, R"({"error":"Internal Server Error","status":500,"message":""})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer->script("GET /helix/users", {c.reply});
        makeService();
        service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
        settleOutcomes(1);
        EXPECT_EQ(results.failed, 1);
        EXPECT_TRUE(results.linkedQueries.isEmpty());
    }
    // A wrong kind after the four needed fields ends the reading there: the
    // account links with the later fields left empty.
    peer->script("GET /helix/users", {json(200, R"({"data":[{"email":"t@e","login":"tess","display_name":"Tess",)"
                                                R"("id":"4711","broadcaster_type":7,"created_at":"2016",)"
                                                R"("profile_image_url":"l"}]})")});
    makeService();
    service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
    settle(1);
    ASSERT_EQ(results.linkedSettings.size(), 1);
    EXPECT_EQ(results.linkedSettings[0].value("isPartner"), false);
    EXPECT_EQ(results.linkedSettings[0].value("twitchAccountCreationDate"), "");
    EXPECT_EQ(results.linkedSettings[0].value("logo"), "");
}

// A token short of the keys' scopes, or one the service refuses, makes
// every request answer 204 at once (the key then signs the account in
// again), until a validation finds a sufficient token.
TEST_F(Twitch, TheValidationAsksForASignInWhenTheTokenFallsShort)
{
    // An account linked with the old scopes: the identity carries no e-mail
    // address either, so its link fails; its requests answer 204 unsent.
    LogCapture log;
    peer->addToken(kStoredAccess, kOldScopes);
    makeService();
    service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"id", kUserId}, {"name", kLogin}},
                         storedCredentials(), false);
    settle(1);
    EXPECT_EQ(results.failed, 1);
    EXPECT_TRUE(service->signInNeeded());
    EXPECT_TRUE(logged(log, "KTXTwitch::onValidated",
                       "Twitch token lacks the scopes user:read:email channel:manage:broadcast "
                       "channel:edit:commercial moderator:manage:chat_settings chat:edit chat:read"));
    peer->api.clearRequests();
    results.clear();
    service->postChatMessage(QStringLiteral("hello"));
    service->setGameAndStatus(QStringLiteral("Chess"), QStringLiteral("Live"));
    service->createClip();
    service->setChatMode(ChatModeSlow, true, 30);
    service->startCommercial(30);
    settle(5);
    for (const TwitchResults::Result& r : results.all)
        EXPECT_EQ(r.number, 204) << r.signal.toStdString();
    EXPECT_EQ(results.all[0].last, "hello");
    EXPECT_TRUE(peer->api.requests().isEmpty());

    // The next validation of a token granted everything clears it.
    peer->addToken(kStoredAccess);
    service->validateToken();
    ASSERT_TRUE(waitUntil([&] { return !service->signInNeeded(); }));
    results.clear();
    service->createClip();
    settle(1);
    EXPECT_EQ(results.all[0].number, 0);

    // A fresh sign-in that granted too little links nothing: no identity
    // is read.
    peer->addToken(kStoredAccess, kOldScopes);
    peer->api.clearRequests();
    service = std::make_unique<KTXTwitch>(true);
    results.clear();
    results.record(service.get());
    service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
    settle(1);
    EXPECT_EQ(results.failed, 1);
    EXPECT_TRUE(peer->api.requests().isEmpty());
    EXPECT_FALSE(service->validationTimer()->isActive());

    // A token refused at the validation (its refresh refused too) fails the
    // link; a validation the identity host cannot give leaves the decision
    // to the identity.
    peer->revoke(kStoredAccess);
    makeService();
    service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
    settleOutcomes(1);
    EXPECT_EQ(results.failed, 1);
    EXPECT_TRUE(service->signInNeeded());
    peer->addToken(kStoredAccess);
    peer->script("GET /oauth2/validate", {json(503, R"({"status":503,"message":"Service Unavailable"})")});
    makeService();
    service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
    settle(1);
    EXPECT_EQ(results.linkedQueries.size(), 1);
    EXPECT_FALSE(service->signInNeeded());
}

TEST_F(Twitch, ChannelBodies)
{
    struct Case
    {
        const char* gameId;
        const char* title;
        const char* body;
    } cases[] = {
        {"", "Live", R"({"title":"Live"})"},
        {"743", "Live", R"({"game_id":"743","title":"Live"})"},
        {"743", "", R"({"game_id":"743"})"},
        {"", "", R"({})"},
        {"", R"(Say "hi" 100% %1 \o/)", R"({"title":"Say \"hi\" 100% %1 \\o/"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(KTXTwitch::channelBody(QString::fromUtf8(c.gameId), QString::fromUtf8(c.title)), QByteArray(c.body));
    }
    EXPECT_EQ(QJsonDocument::fromJson(KTXTwitch::channelBody(QString(), QStringLiteral("Grüße\n\t\x01")))
                  .object()
                  .value("title")
                  .toString(),
              QStringLiteral("Grüße\n\t\x01"));
}

TEST_F(Twitch, SetsGameAndTitleThroughTheGameLookupAndTheChannelPatch)
{
    linkStored(false);
    LogCapture log;
    struct Case
    {
        const char* name;
        const char* game;
        const char* title;
        int number;
        const char* lookup;    // the game name asked for, null: no lookup
        const char* patchBody; // null: no change sent
    } cases[] = {
        {"game and title", "chess", R"(Live "now" 100%)", 0, "chess",
         R"({"game_id":"743","title":"Live \"now\" 100%"})"},
        {"a name with & and a blank", "Schach & Co", "", 0, "Schach & Co", R"({"game_id":"8001"})"},
        {"title only", "", "Only a title", 0, nullptr, R"({"title":"Only a title"})"},
        {"an unknown game", "No Such Game", "Live", 1, "No Such Game", nullptr},
        {"nothing to set", "", "", 1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        peer->api.clearRequests();
        service->setGameAndStatus(QString::fromUtf8(c.game), QString::fromUtf8(c.title));
        settle(1);
        EXPECT_EQ(results.all[0].signal, "game");
        EXPECT_EQ(results.all[0].number, c.number);
        const auto lookups = peer->api.requestsTo("/helix/games");
        ASSERT_EQ(lookups.size(), c.lookup ? 1 : 0);
        if (c.lookup) {
            EXPECT_EQ(lookups[0].query.queryItemValue("name", QUrl::FullyDecoded), QString::fromUtf8(c.lookup));
            EXPECT_EQ(lookups[0].header("client-id"), kClientId.toUtf8());
        }
        const auto patches = peer->api.requestsTo("/helix/channels");
        ASSERT_EQ(patches.size(), c.patchBody ? 1 : 0);
        if (c.patchBody) {
            EXPECT_EQ(patches[0].method, "PATCH");
            EXPECT_EQ(patches[0].query.toString(), "broadcaster_id=4711");
            EXPECT_EQ(patches[0].body, QByteArray(c.patchBody));
            EXPECT_EQ(patches[0].header("authorization"), "Bearer " + kStoredAccess.toUtf8());
            EXPECT_EQ(patches[0].header("client-id"), kClientId.toUtf8());
            EXPECT_EQ(patches[0].header("content-type"), "application/json");
        }
    }
    EXPECT_EQ(peer->channel.gameId, "8001");
    EXPECT_EQ(peer->channel.title, "Only a title");
    EXPECT_TRUE(logged(log, "KTXTwitch::onRequestFinished",
                       "Twitch knows no game named \"No Such Game\"; the channel is left as it is"));
    EXPECT_TRUE(logged(log, "KTXTwitch::setGameAndStatus", "Twitch: neither a game nor a title to set; nothing sent"));

    // What the service refuses is a failure; a refused token (its refresh
    // refused too) asks for a sign-in.
    struct Refusal
    {
        const char* name;
        FakeHttpResponse reply;
        int number;
    } refusals[] = {
        {"server error", json(500, R"({"error":"Internal Server Error","status":500,"message":""})"), 1},
        {"bad request", json(400, R"({"error":"Bad Request","status":400,"message":"bad title"})"), 1},
        {"not json", json(503, "<html>busy</html>"), 1},
        {"refused token", json(401, R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})"), 204},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        results.clear();
        peer->script("PATCH /helix/channels", {r.reply});
        service->setGameAndStatus(QString(), QStringLiteral("Live"));
        settleOutcomes(1);
        EXPECT_EQ(results.all[0].number, r.number);
    }
}

// A clip is made once the service lists it (Get Clips by the id of the
// 202's answer) within the confirmation time; the 202 alone only starts it.
TEST_F(Twitch, ClipRepliesAndErrors)
{
    KTXTwitch_SetClipCheckForTesting(1000, 20);
    linkStored(false);
    peer->clips.insert(QStringLiteral("c"), 0);
    peer->clips.insert(QStringLiteral("d"), 0);
    peer->clips.insert(QStringLiteral("failed"), -1);
    struct Case
    {
        const char* name;
        FakeHttpResponse reply;
        int number;
        const char* clip;
        const char* lookedFor; // the id Get Clips was asked for ("" none)
    } cases[] = {
        {"first non-empty edit_url",
         json(202, R"({"data":[{"id":"a","edit_url":""},{"id":"b"},{"id":"c","edit_url":"https://c/edit"}]})"), 0,
         "https://c/edit", "c"},
        {"an id without edit_url", json(202, R"({"data":[{"id":"d"}]})"), 0, "", "d"},
        {"never listed", json(202, R"({"data":[{"id":"failed","edit_url":"https://f/edit"}]})"), 1, "", "failed"},
        {"unknown to Get Clips", json(202, R"({"data":[{"id":"z","edit_url":"https://z/edit"}]})"), 1, "", "z"},
        {"data not an array", json(202, R"({"data":{"id":"c","edit_url":"https://x"}})"), 1, "", ""},
        {"empty data", json(202, R"({"data":[]})"), 1, "", ""},
        {"not json", json(202, "clip made"), 1, "", ""},
        {"offline", json(404, R"({"error":"Not Found","status":404,"message":"Clipping is not possible"})"), 1, "", ""},
        {"rate limited", json(429, R"({"error":"Too Many Requests","status":429,"message":""})"), 1, "", ""},
        {"error without status", json(400, "bad"), 1, "", ""},
        // Last: the failed refresh after a 401 forgets the token.
        {"refused token", json(401, R"({"error":"Unauthorized","status":401})"), 204, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        peer->api.clearRequests();
        // A 401 is repeated only after a refresh, which the peer refuses for
        // the stored token: one answer each.
        peer->script("POST /helix/clips", {c.reply});
        service->createClip();
        settleOutcomes(1);
        ASSERT_EQ(results.all.size(), 1);
        EXPECT_EQ(results.all[0].signal, "clip");
        EXPECT_EQ(results.all[0].number, c.number);
        EXPECT_EQ(results.all[0].text, c.clip);
        QStringList lookedFor;
        for (const FakeHttpRequest& r : peer->api.requestsTo("/helix/clips")) {
            if (r.method == "GET")
                lookedFor << r.query.toString();
        }
        lookedFor.removeDuplicates();
        EXPECT_EQ(lookedFor, *c.lookedFor ? QStringList{QStringLiteral("id=") + c.lookedFor} : QStringList());
    }

    // The peer's own clip, listed at the third look: the result waits for it.
    KTXTwitch_SetClipCheckForTesting(0, 20);
    peer->api.clearRequests();
    results.clear();
    linkStored(false);
    peer->clipLookupsBeforeListed = 2;
    service->createClip();
    settle(1);
    EXPECT_EQ(results.all[0].number, 0);
    EXPECT_EQ(results.all[0].text, "https://clips.test/Clip1/edit");
    const auto requests = peer->api.requestsTo("/helix/clips");
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].query.toString(), "broadcaster_id=4711");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kStoredAccess.toUtf8());
    EXPECT_EQ(requests[0].header("client-id"), kClientId.toUtf8());
    EXPECT_TRUE(requests[0].body.isEmpty());
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].query.toString(), "id=Clip1");
        EXPECT_EQ(requests[i].header("authorization"), "Bearer " + kStoredAccess.toUtf8());
        EXPECT_EQ(requests[i].header("client-id"), kClientId.toUtf8());
    }
}

// The confirmation keeps to its time whatever the service answers meanwhile,
// and a token refused while it looks asks for a sign-in.
TEST_F(Twitch, AClipConfirmationOutlastsFailedLooksWithinItsTime)
{
    linkStored(false);
    // Two looks that fail, then the listing.
    peer->script("GET /helix/clips", {json(503, R"({"error":"Service Unavailable","status":503,"message":""})"),
                                      json(429, R"({"error":"Too Many Requests","status":429,"message":""})")});
    service->createClip();
    settle(1);
    EXPECT_EQ(results.all[0].number, 0);
    EXPECT_EQ(results.all[0].text, "https://clips.test/Clip1/edit");

    // Not listed within the (shortened) time: a failure, and no look after it.
    KTXTwitch_SetClipCheckForTesting(300, 20);
    results.clear();
    peer->clipLookupsBeforeListed = -1;
    QElapsedTimer clock;
    clock.start();
    service->createClip();
    settle(1, 300);
    EXPECT_EQ(results.all[0].number, 1);
    EXPECT_GE(clock.elapsed(), 300);
    const int looks = peer->api.requestsTo("/helix/clips").size();
    settle(1, 200);
    EXPECT_EQ(peer->api.requestsTo("/helix/clips").size(), looks);

    // The token refused while looking (and its refresh too): 204.
    KTXTwitch_SetClipCheckForTesting(0, 20);
    results.clear();
    peer->clipLookupsBeforeListed = 0;
    peer->script("GET /helix/clips", {json(401, R"({"error":"Unauthorized","status":401,"message":""})")});
    peer->oauth->refuseRefresh(true);
    service->createClip();
    settleOutcomes(1);
    EXPECT_EQ(results.all[0].number, 204);
    EXPECT_EQ(results.all[0].text, "");
}

TEST_F(Twitch, ChatModesSendTheirSettingsAndAnswerTheStateTheServiceReports)
{
    linkStored(false);
    struct Case
    {
        const char* name;
        int mode;
        bool on;
        int value;
        const char* body;
    } cases[] = {
        {"subscribers on", ChatModeSubscribers, true, 0, R"({"subscriber_mode":true})"},
        {"subscribers off", ChatModeSubscribers, false, 0, R"({"subscriber_mode":false})"},
        {"slow 30", ChatModeSlow, true, 30, R"({"slow_mode":true,"slow_mode_wait_time":30})"},
        {"slow 1 goes as the shortest the service takes", ChatModeSlow, true, 1,
         R"({"slow_mode":true,"slow_mode_wait_time":3})"},
        {"slow 600 goes as the longest", ChatModeSlow, true, 600, R"({"slow_mode":true,"slow_mode_wait_time":120})"},
        {"slow off", ChatModeSlow, false, 30, R"({"slow_mode":false})"},
        {"followers 10 minutes", ChatModeFollowers, true, 10, R"({"follower_mode":true,"follower_mode_duration":10})"},
        {"followers 3 months", ChatModeFollowers, true, 129600,
         R"({"follower_mode":true,"follower_mode_duration":129600})"},
        {"followers off", ChatModeFollowers, false, 10, R"({"follower_mode":false})"},
        {"emote on", ChatModeEmote, true, 0, R"({"emote_mode":true})"},
        {"emote off", ChatModeEmote, false, 0, R"({"emote_mode":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        peer->api.clearRequests();
        service->setChatMode(c.mode, c.on, c.value);
        settle(1);
        ASSERT_EQ(results.all.size(), 1);
        EXPECT_EQ(results.all[0].signal, "mode");
        EXPECT_EQ(results.all[0].number, 0);
        EXPECT_EQ(results.all[0].text, QString::number(c.mode));
        EXPECT_EQ(results.all[0].on, c.on);
        const auto requests = peer->api.requestsTo("/helix/chat/settings");
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].method, "PATCH");
        EXPECT_EQ(requests[0].query.toString(), "broadcaster_id=4711&moderator_id=4711");
        EXPECT_EQ(requests[0].body, QByteArray(c.body));
        EXPECT_EQ(requests[0].header("content-type"), "application/json");
        EXPECT_EQ(requests[0].header("client-id"), kClientId.toUtf8());
    }
    EXPECT_FALSE(peer->channel.followerMode);

    // The answer decides the state, not the request; refusals fail.
    struct Answer
    {
        const char* name;
        FakeHttpResponse reply;
        int number;
        bool on;
    } answers[] = {
        {"asked on, the service says off", json(200, R"({"data":[{"broadcaster_id":"4711","slow_mode":false}]})"), 0,
         false},
        {"the mode missing", json(200, R"({"data":[{"broadcaster_id":"4711"}]})"), 1, true},
        {"not json", json(200, "ok"), 1, true},
        {"no moderator", json(403, R"({"error":"Forbidden","status":403,"message":"not a moderator"})"), 1, true},
        {"out of range", json(400, R"({"error":"Bad Request","status":400,"message":"wait"})"), 1, true},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        results.clear();
        peer->script("PATCH /helix/chat/settings", {a.reply});
        service->setChatMode(ChatModeSlow, true, 30);
        settle(1);
        EXPECT_EQ(results.all[0].number, a.number);
        EXPECT_EQ(results.all[0].on, a.on);
    }

    // A token without the scope is refused (after a refresh, refused too):
    // the account must sign in again.
    peer->addToken(kStoredAccess, QStringList{"chat:edit", "chat:read", "user:read:email"});
    results.clear();
    service->setChatMode(ChatModeEmote, true, 0);
    settleOutcomes(1);
    EXPECT_EQ(results.all[0].number, 204);
}

TEST_F(Twitch, CommercialsStartAndTheServicesRefusalsFail)
{
    linkStored(false);
    service->startCommercial(60);
    settle(1);
    EXPECT_EQ(results.all[0].signal, "commercial");
    EXPECT_EQ(results.all[0].number, 0);
    const auto requests = peer->api.requestsTo("/helix/channels/commercial");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_TRUE(requests[0].query.isEmpty());
    EXPECT_EQ(bodyOf(requests[0]), (QJsonObject{{"broadcaster_id", kUserId}, {"length", 60}}));
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("client-id"), kClientId.toUtf8());

    // Within the cool-down: 429; offline: 400; the bucket spent: 429.
    results.clear();
    service->startCommercial(30);
    settle(1);
    EXPECT_EQ(results.all[0].number, 1);
    peer->channel.commercialCooldownMs = 0;
    peer->channel.live = false;
    results.clear();
    service->startCommercial(30);
    settle(1);
    EXPECT_EQ(results.all[0].number, 1);
    peer->channel.live = true;
    peer->setRateLimitRemaining(0);
    results.clear();
    service->startCommercial(30);
    settle(1);
    EXPECT_EQ(results.all[0].number, 1);
}

TEST_F(Twitch, RequestsOfOneKindWaitForNoOtherKind)
{
    linkStored(false);
    FakeHttpResponse slow = FakeHttpResponse();
    slow.status = 204;
    slow.delayMs = 300;
    peer->script("PATCH /helix/channels", {slow});
    service->setGameAndStatus(QString(), QStringLiteral("Live"));
    service->setGameAndStatus(QString(), QStringLiteral("Again"));
    // Their own requestors are free.
    service->createClip();
    service->setChatMode(ChatModeEmote, true, 0);
    service->startCommercial(30);
    settle(5, 400);
    ASSERT_EQ(results.all.size(), 5);
    EXPECT_EQ(results.all[0].signal, "game"); // refused at once: one channel change at a time
    EXPECT_EQ(results.all[0].number, 1);
    EXPECT_EQ(results.all.last().signal, "game");
    EXPECT_EQ(results.all.last().number, 0);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(results.all[i].number, 0) << results.all[i].signal.toStdString();
    EXPECT_EQ(peer->api.requestsTo("/helix/channels").size(), 1);
}

TEST_F(Twitch, WithoutAConnectionRequestsAnswer1235OrThreeAndSendNothing)
{
    for (const bool resolves : {true, false}) {
        SCOPED_TRACE(resolves ? "host resolves" : "host unknown");
        if (!resolves)
            KTXServiceEndpoints_SetHostLookupForTesting(&failedLookup);
        makeService();
        service->postChatMessage(QStringLiteral("hello"));
        service->setGameAndStatus(QStringLiteral("Chess"), QStringLiteral("Live"));
        service->createClip();
        service->setChatMode(ChatModeSlow, true, 30);
        service->startCommercial(30);
        settle(5);
        const int number = resolves ? 1235 : 3;
        ASSERT_EQ(results.all.size(), 5);
        EXPECT_EQ(results.all[0].signal, "chat");
        EXPECT_EQ(results.all[0].last, "hello");
        if (resolves) {
            EXPECT_EQ(results.all[0].text, "NOT AUTHORIZED, WAS UNREACHABLE");
        } else {
            EXPECT_EQ(results.all[0].text, "Can't find the host: 127.0.0.1, err str: Host not found");
        }
        for (const TwitchResults::Result& r : results.all)
            EXPECT_EQ(r.number, number) << r.signal.toStdString();
        EXPECT_EQ(results.all[2].text, "");
    }
    EXPECT_TRUE(peer->api.requests().isEmpty());
    EXPECT_TRUE(peer->id.requests().isEmpty());
    EXPECT_EQ(irc->connections(), 0);

    // Linking fails at once when the API host does not resolve.
    makeService();
    service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
    settle(1);
    EXPECT_EQ(results.failed, 1);
}

TEST_F(Twitch, ViewerRepliesOverLibcurlAndTheRepeatersInterval)
{
    linkStored(false);
    QObject action;
    service->startRepeater(QStringLiteral("viewers"), &action, 10000, QStringLiteral("key 3"));
    const QTimer* timer = service->repeater(QStringLiteral("viewers"))->timer();
    EXPECT_EQ(timer->interval(), 10000);
    struct Case
    {
        const char* name;
        FakeHttpResponse reply;
        int viewers;
        int rearmMs;
    } cases[] = {
        {"live", json(200, R"({"data":[{"user_id":"4711","type":"live","viewer_count":5}],"pagination":{}})"), 5,
         60000},
        {"one", json(200, R"({"data":[{"viewer_count":1}]})"), 1, 60000},
        {"no viewers", json(200, R"({"data":[{"viewer_count":0}]})"), 0, 120000},
        {"offline", json(200, R"({"data":[],"pagination":{}})"), -1, 120000},
        {"no data", json(200, R"({})"), -1, 120000},
        {"viewer_count missing", json(200, R"({"data":[{}]})"), -1, 120000},
        {"viewer_count a text", json(200, R"({"data":[{"viewer_count":"5"}]})"), -1, 120000},
        {"not json", json(200, "<html>"), -1, 120000},
        {"rate limited", json(429, R"({"error":"Too Many Requests","status":429,"message":""})"), -1, 120000},
        {"server error", json(500, R"({"data":[{"viewer_count":5}]})"), -1, 120000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        peer->api.clearRequests();
        peer->script("GET /helix/streams", {c.reply});
        emit service->repeaterTimeout(QStringLiteral("viewers"),
                                      service->repeater(QStringLiteral("viewers"))->refCons());
        settle(1);
        ASSERT_EQ(results.all.size(), 1);
        EXPECT_EQ(results.all[0].signal, "viewers");
        EXPECT_EQ(results.all[0].number, c.viewers);
        EXPECT_EQ(results.all[0].text, "");
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), c.rearmMs);
    }
    // libcurl sends the user's token and the client id, the user in the query.
    const auto requests = peer->api.requestsTo("/helix/streams");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kStoredAccess.toUtf8());
    EXPECT_EQ(requests[0].header("client-id"), kClientId.toUtf8());
    EXPECT_EQ(requests[0].query.toString(), "user_id=4711");

    // The peer's own answers: live, then offline.
    for (const bool live : {true, false}) {
        results.clear();
        peer->channel.live = live;
        service->queryViewers();
        settle(1);
        EXPECT_EQ(results.all[0].number, live ? 5 : -1);
    }

    // Other repeater names are not the viewer count.
    results.clear();
    emit service->repeaterTimeout(QStringLiteral("other"), KTXRepeaterRefCons());
    settle(0);
}

TEST_F(Twitch, ARefusedViewerCountRefreshesTheTokenAndAsksAgain)
{
    linkStored(false);
    const QString fresh = QStringLiteral("twitch-fresh-token");
    peer->addToken(fresh);
    peer->revoke(kStoredAccess);
    peer->oauth->scriptTokenReplies(
        {json(200, R"({"access_token":"twitch-fresh-token","refresh_token":"r2","expires_in":3600,)"
                   R"("scope":["chat:read"],"token_type":"bearer"})")});
    service->queryViewers();
    // -1 for the refused count, the stored fresh token, then the count.
    ASSERT_TRUE(waitUntil([&] { return results.all.size() == 2; }));
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[1].number, 5);
    ASSERT_EQ(results.updated.size(), 1);
    EXPECT_EQ(results.updated[0].value("token").toMap().value("token." + kClientId), fresh);
    const auto requests = peer->api.requestsTo("/helix/streams");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].header("authorization"), "Bearer " + fresh.toUtf8());

    // A refused refresh: the count stays unknown and the account must sign in again.
    peer->revoke(fresh);
    peer->oauth->refuseRefresh(true);
    results.clear();
    service->queryViewers();
    ASSERT_TRUE(waitUntil([&] { return service->signInNeeded(); }));
    EXPECT_EQ(results.all.size(), 1);
    EXPECT_EQ(results.all[0].number, -1);
}

// The refresh succeeds, but the service refuses the new token as well: one
// refresh for the query, then the account must sign in again, and the next
// count waits for the repeater's interval instead of refreshing on and on.
TEST_F(Twitch, AViewerCountRefusedAfterItsRefreshAsksForASignInAndStops)
{
    linkStored(false);
    QObject action;
    service->startRepeater(QStringLiteral("viewers"), &action, 10000, kUserId);
    peer->revoke(kStoredAccess);
    // Every refresh brings a token the API does not take.
    const FakeHttpResponse refused =
        json(200, R"({"access_token":"refused-too","refresh_token":"r2","expires_in":3600,"token_type":"bearer"})");
    peer->oauth->scriptTokenReplies(QList<FakeHttpResponse>() << refused << refused << refused << refused << refused);
    service->queryViewers();
    ASSERT_TRUE(waitUntil([&] { return service->signInNeeded(); }));
    settleOutcomes(2, 500);
    EXPECT_EQ(peer->api.requestsTo("/helix/streams").size(), 2);
    EXPECT_EQ(peer->id.requestsTo("/oauth2/token").size(), 1);
    EXPECT_EQ(results.updated.size(), 1);
    for (const TwitchResults::Result& r : results.all)
        EXPECT_EQ(r.number, -1) << r.signal.toStdString();
    const QTimer* timer = service->repeater(QStringLiteral("viewers"))->timer();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 120000);

    // The next count (the repeater's) refreshes once more and stops again.
    results.clear();
    service->queryViewers();
    settleOutcomes(2, 500);
    EXPECT_EQ(peer->api.requestsTo("/helix/streams").size(), 4);
    EXPECT_EQ(peer->id.requestsTo("/oauth2/token").size(), 2);
    EXPECT_TRUE(service->signInNeeded());
}

TEST_F(Twitch, AnAccountWithoutIdAnswersMinusOneWithoutARequest)
{
    makeService(); // never linked: its settings hold no id
    QObject action;
    service->startRepeater(QStringLiteral("viewers"), &action, 10000, QVariant());
    service->queryViewers();
    settle(1);
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[0].text, "ERROR");
    EXPECT_EQ(service->repeater(QStringLiteral("viewers"))->timer()->interval(), 120000);
    EXPECT_TRUE(peer->api.requests().isEmpty());
}

TEST_F(Twitch, AStalledViewerRequestGivesUpAndTheWorkerStaysResponsive)
{
    linkStored();
    LogCapture log;
    KTXTwitchNetworking_SetViewerTimeoutForTesting(300);
    FakeHttpResponse stalled = json(200, R"({"data":[{"viewer_count":5}]})");
    stalled.delayMs = 5000;
    peer->script("GET /helix/streams", {stalled});
    service->queryViewers();
    service->postChatMessage(QStringLiteral("after the stall"));
    settle(2);
    ASSERT_EQ(results.all.size(), 2);
    EXPECT_EQ(results.all[0].signal, "viewers");
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[1].signal, "chat");
    EXPECT_EQ(results.all[1].number, 0);
    EXPECT_TRUE(logged(log, "KTXTwitchNetworking::doQueryViewers", "The viewer request failed: "));
}

TEST_F(Twitch, ViewerRequestsEncodeTheIdAndCheckCertificates)
{
    // One query value whatever the id holds.
    EXPECT_TRUE(KTXTwitchNetworking::viewersUrl(QStringLiteral("a&b=c#d e"))
                    .endsWith("/helix/streams?user_id=a%26b%3Dc%23d%20e"));
    QThread thread;
    KTXTwitchNetworking worker;
    worker.moveToThread(&thread);
    thread.start();
    QList<int> counts;
    QObject::connect(
        &worker, &KTXTwitchNetworking::viewersQueried, &worker, [&](int n, QString) { counts << n; },
        Qt::DirectConnection);
    QMetaObject::invokeMethod(&worker, "doQueryViewers", Q_ARG(QString, QStringLiteral("4711&user_id=1")),
                              Q_ARG(QString, kStoredAccess));
    ASSERT_TRUE(waitUntil([&] { return counts.size() == 1; }));
    EXPECT_EQ(counts[0], -1);
    const auto requests = peer->api.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].query.allQueryItemValues("user_id", QUrl::FullyDecoded),
              QStringList{"4711&user_id=1"}); // one value as sent

    // HTTPS to a server whose certificate nobody trusts: no answer read.
    FakeHttpServer tls;
    ASSERT_TRUE(tls.startTls());
    tls.route("GET", "/helix/streams", json(200, R"({"data":[{"viewer_count":5}]})"));
    KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTwitch);
    endpoint.api = tls.url(QStringLiteral("/"));
    KTXServiceEndpoints_SetForTesting(AccountTypeTwitch, endpoint);
    LogCapture log;
    QMetaObject::invokeMethod(&worker, "doQueryViewers", Q_ARG(QString, kUserId), Q_ARG(QString, kStoredAccess));
    ASSERT_TRUE(waitUntil([&] { return counts.size() == 2; }));
    EXPECT_EQ(counts[1], -1);
    EXPECT_TRUE(tls.requests().isEmpty());
    EXPECT_TRUE(
        logged(log, "KTXTwitchNetworking::doQueryViewers",
               std::string("The viewer request failed: ") + curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)));
    thread.quit();
    thread.wait();
    worker.moveToThread(QThread::currentThread());
}

TEST_F(Twitch, ViewerRequestsGoOverHttpOnly)
{
    // A file that would answer if libcurl read local files.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("helix")));
    writeFile(dir.filePath(QStringLiteral("helix/streams")).toStdString(), R"({"data":[{"viewer_count":5}]})");
    KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTwitch);
    endpoint.api = QUrl::fromLocalFile(dir.path());
    KTXServiceEndpoints_SetForTesting(AccountTypeTwitch, endpoint);
    QThread thread;
    KTXTwitchNetworking worker;
    worker.moveToThread(&thread);
    thread.start();
    QList<int> counts;
    QObject::connect(
        &worker, &KTXTwitchNetworking::viewersQueried, &worker, [&](int n, QString) { counts << n; },
        Qt::DirectConnection);
    QMetaObject::invokeMethod(&worker, "doQueryViewers", Q_ARG(QString, kUserId), Q_ARG(QString, kStoredAccess));
    ASSERT_TRUE(waitUntil([&] { return counts.size() == 1; }));
    EXPECT_EQ(counts[0], -1);
    thread.quit();
    thread.wait();
    worker.moveToThread(QThread::currentThread());
}

TEST_F(Twitch, SignInOnTheIdentityHostWithTheKeysScopes)
{
    // The sign-in runs in a stand-in browser, on a port of the test's own.
    SignInPort port;
    StandInBrowser stand(StandInBrowser::Mode::Stay);
    peer->oauth->setRedirectUri(port.redirect(QStringLiteral("http://localhost:8888")));
    QVariantMap credentials;
    KTXTwitchConnection connection;
    EXPECT_EQ(connection.redirectUri(), "http://localhost:8888");
    const QList<QUrl>& browser = stand.opened();
    QList<QVariantList> finished;
    QObject::connect(&connection, &KTXOAuthConnection::requestFinished,
                     [&](QNetworkReply::NetworkError e, QByteArray data, QVariantMap, QVariant refCon) {
                         finished << QVariantList{int(e), data, refCon};
                     });
    connection.link(new AuthInMemorySettingsStore(&credentials, QStringLiteral("90517063")), true,
                    QVariantMap{{"type", 1971}});
    ASSERT_TRUE(waitUntil([&] { return browser.size() == 1; }));
    const QUrlQuery asked(browser[0]);
    EXPECT_EQ(browser[0].port(), peer->id.serverPort());
    EXPECT_EQ(browser[0].path(), "/oauth2/authorize");
    EXPECT_EQ(asked.queryItemValue("scope", QUrl::FullyDecoded),
              "user:read:email channel:manage:broadcast clips:edit channel:edit:commercial "
              "moderator:manage:chat_settings chat:edit chat:read");
    EXPECT_EQ(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded), port.redirect("http://localhost:8888"));
    EXPECT_EQ(asked.queryItemValue("client_id"), kClientId);
    QString problem;
    const QUrl redirect = peer->oauth->redirectFor(browser[0], &problem);
    ASSERT_FALSE(redirect.isEmpty()) << problem.toStdString();
    stand.visit(redirect);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; })) << peer->oauth->lastTokenProblem().toStdString();
    EXPECT_EQ(finished[0][0], 0);
    EXPECT_EQ(finished[0][2].toMap().value("type"), 1971);
    const QString token = connection.token();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(credentials.value("token." + kClientId), token);
    EXPECT_EQ(peer->id.requestsTo("/oauth2/token").size(), 1);
    EXPECT_EQ(peer->oauth->scopesOf(token), TwitchPeer::allScopes());

    // The own and the kinds' requestors sign "Bearer <token>", the
    // validation's "OAuth <token>".
    ASSERT_NE(connection.bearerRequestor(), nullptr);
    ASSERT_NE(connection.chatSettingsRequestor(), nullptr);
    ASSERT_NE(connection.commercialRequestor(), nullptr);
    const QVariantMap headers{{"Client-Id", kClientId.toUtf8()}};
    connection.authorizedGet(peer->api.url(QStringLiteral("/helix/users")), QUrlQuery(), headers,
                             QVariantMap{{"type", 1972}});
    connection.bearerPost(peer->api.url(QStringLiteral("/helix/clips")),
                          QUrlQuery(QStringLiteral("broadcaster_id=4711")), QByteArray(), headers,
                          QVariantMap{{"type", 1974}});
    connection.authorizedGet(connection.validationRequestor(), peer->id.url(QStringLiteral("/oauth2/validate")),
                             QUrlQuery(), QVariantMap(), QVariantMap{{"type", 1975}});
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 4; }));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(finished[i][0], 0) << finished[i][1].toByteArray().toStdString();
    EXPECT_EQ(peer->api.requestsTo("/helix/users")[0].header("authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(peer->api.requestsTo("/helix/clips")[0].header("authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(peer->id.requestsTo("/oauth2/validate")[0].header("authorization"), "OAuth " + token.toUtf8());

    // The authorised PATCH.
    connection.authorizedPatch(
        connection.chatSettingsRequestor(), peer->api.url(QStringLiteral("/helix/chat/settings")),
        QUrlQuery(QStringLiteral("broadcaster_id=4711&moderator_id=4711")), R"({"emote_mode":true})",
        QVariantMap{{"Client-Id", kClientId.toUtf8()}, {"Content-Type", "application/json"}},
        QVariantMap{{"type", 1977}});
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 5; }));
    EXPECT_EQ(finished[4][0], 0) << finished[4][1].toByteArray().toStdString();
    EXPECT_TRUE(peer->channel.emoteMode);
}

TEST_F(Twitch, RepostsAfterARelink)
{
    linkStored(false);
    struct Case
    {
        const char* name;
        QVariant last;
        const char* signal;
    } cases[] = {
        {"game and title", QVariantMap{{"RepostTypeKey", 1}, {"GameNameKey", "Chess"}, {"StatusKey", "Live"}}, "game"},
        {"game and title as the enumeration",
         QVariantMap{{"RepostTypeKey", QVariant::fromValue(RepostGameAndStatus)}, {"StatusKey", "Live"}}, "game"},
        {"clip", QVariantMap{{"RepostTypeKey", 2}}, "clip"},
        {"clip as a text", QVariantMap{{"RepostTypeKey", "2"}}, "clip"},
        {"chat mode",
         QVariantMap{{"RepostTypeKey", 3}, {"ChatModeKey", 1}, {"ChatModeOnKey", true}, {"ChatModeValueKey", 60}},
         "mode"},
        {"commercial", QVariantMap{{"RepostTypeKey", 4}, {"CommercialLengthKey", 90}}, "commercial"},
        {"unknown kind", QVariantMap{{"RepostTypeKey", 7}}, nullptr},
        {"no kind", QVariantMap{{"GameNameKey", "Chess"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        results.clear();
        peer->api.clearRequests();
        service->RepostLastMessage(c.last);
        if (c.signal) {
            settle(1);
            ASSERT_EQ(results.all.size(), 1);
            EXPECT_EQ(results.all[0].signal, c.signal);
            EXPECT_EQ(results.all[0].number, 0);
            if (results.all[0].signal == "commercial") {
                EXPECT_EQ(bodyOf(peer->api.requestsTo("/helix/channels/commercial").value(0)).value("length"), 90);
            }
        } else {
            settle(0);
            EXPECT_TRUE(peer->api.requests().isEmpty());
            EXPECT_TRUE(
                logged(log, "KTXTwitch::RepostLastMessage", "Twitch RepostLastMessage received invalid last message"));
        }
    }
    EXPECT_NE(QMetaType::type("RepostType"), 0); // registered on first use
    EXPECT_TRUE(peer->channel.slowMode);
    EXPECT_EQ(peer->channel.slowWait, 60);
}

TEST_F(Twitch, TokenRefreshesStoreTheTokenAndReconnectTheChat)
{
    linkStored();
    for (const int error : {0, 204, 302}) {
        SCOPED_TRACE(error);
        results.clear();
        const int connectionsBefore = irc->connections();
        service->onSettingsUpdated(QNetworkReply::NetworkError(error));
        settle(1);
        ASSERT_EQ(results.updated.size(), 1);
        EXPECT_EQ(results.updated[0].value("token").toMap(), storedCredentials());
        EXPECT_EQ(results.updated[0].value("name"), kLogin);
        ASSERT_EQ(results.reconnects.size(), 1);
        EXPECT_EQ(results.reconnects[0], qMakePair(kLogin, kStoredAccess));
        // The connected chat quits and registers again.
        ASSERT_TRUE(waitUntil([&] { return irc->connections() == connectionsBefore + 1; }));
        ASSERT_TRUE(waitUntil([&] { return irc->lines(connectionsBefore).contains("JOIN #tess"); }));
        EXPECT_TRUE(hasCommand(irc->lines(connectionsBefore - 1), "QUIT"));
    }
    results.clear();
    const int connections = irc->connections();
    service->onSettingsUpdated(QNetworkReply::NetworkError(3));
    settle(0, 300);
    EXPECT_TRUE(results.reconnects.isEmpty());
    EXPECT_EQ(irc->connections(), connections);
}

// A relink waits for its host's lookup with the account's settings in
// place: a token refreshed meanwhile is handed on with the account's
// identity, the chat joins the stored channel again with the new token, and
// the link, once the host is found, goes on from the refreshed tokens (the
// service no longer takes the refresh token they replaced).
TEST_F(Twitch, ATokenRefreshedWhileARelinkLooksItsHostUpKeepsTheAccountsIdentity)
{
    makeService();
    service->setSignInAllowed(false);
    service->linkAccount(QVariant(), KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
    ASSERT_TRUE(waitUntil([&] { return results.linkedSettings.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return irc->commands("JOIN").size() == 1; }));
    KTXAccountsSettingsMap stored = results.linkedSettings[0];
    const QVariantMap storedToken = stored.take(QStringLiteral("token")).toMap();
    ASSERT_EQ(stored.value("name"), kLogin);

    SlowNameServer names(600000);
    KTXServiceEndpoints_SetHostLookupForTesting(names.lookup());
    results.clear();
    service->linkAccount(QVariant(), stored, storedToken, false);
    ASSERT_TRUE(waitUntil([&] { return names.lookups() == 1; }));

    const QString fresh = QStringLiteral("twitch-fresh-token");
    peer->addToken(fresh);
    peer->revoke(kStoredAccess);
    peer->oauth->scriptTokenReplies(
        {json(200, R"({"access_token":"twitch-fresh-token","refresh_token":"twitch-refresh-2",)"
                   R"("expires_in":3600,"token_type":"bearer"})")});
    service->setGameAndStatus(QStringLiteral("Chess"), QStringLiteral("Live"));
    ASSERT_TRUE(waitUntil([&] { return !results.updated.isEmpty(); }));
    const KTXAccountsSettingsMap handedOn = results.updated[0];
    EXPECT_EQ(handedOn.value("id"), kUserId);
    EXPECT_EQ(handedOn.value("name"), kLogin);
    EXPECT_EQ(handedOn.value("displayName"), "Tess");
    EXPECT_EQ(handedOn.value("token").toMap().value("token." + kClientId), fresh);
    ASSERT_EQ(results.reconnects.size(), 1);
    EXPECT_EQ(results.reconnects[0], qMakePair(kLogin, fresh));
    ASSERT_TRUE(waitUntil([&] { return !results.all.isEmpty(); }));
    EXPECT_EQ(results.all[0].signal, "game");
    EXPECT_EQ(results.all[0].number, 0);
    EXPECT_EQ(results.linkedQueries.size(), 0);

    // The refresh token the fresh one replaced is refused from now on.
    peer->oauth->refuseRefresh(true);
    const int connections = irc->connections();
    names.stopHolding();
    ASSERT_TRUE(waitUntil([&] { return results.linkedQueries.size() + results.failed > 0; }));
    ASSERT_EQ(results.linkedSettings.size(), 1);
    EXPECT_EQ(results.linkedSettings[0].value("name"), kLogin);
    EXPECT_EQ(results.linkedSettings[0].value("token").toMap().value("token." + kClientId), fresh);
    EXPECT_FALSE(service->signInNeeded());
    // The chat is in the stored channel with the new token.
    ASSERT_TRUE(waitUntil([&] { return irc->connections() > connections; }));
    ASSERT_TRUE(waitUntil([&] { return irc->lines(irc->connections() - 1).contains("JOIN #tess"); }));
    EXPECT_TRUE(irc->lines(irc->connections() - 1).contains("PASS :oauth:" + fresh.toUtf8()));
    for (const QByteArray& join : irc->commands("JOIN"))
        EXPECT_EQ(join, "JOIN #tess");
}

// A token whose stored expiry has passed is refreshed before it is used: the
// validation, the identity request and the chat's login carry the new one,
// although the service would still take the old one for a REST request (the
// chat does not).
TEST_F(Twitch, AnExpiredTokenIsRefreshedBeforeTheIdentityAndTheChatLogin)
{
    const QString fresh = QStringLiteral("twitch-fresh-token");
    peer->addToken(kStoredAccess);
    peer->addToken(fresh);
    peer->oauth->scriptTokenReplies(
        {json(200, R"({"access_token":"twitch-fresh-token","refresh_token":"twitch-refresh-2",)"
                   R"("expires_in":3600,"token_type":"bearer"})")});
    QVariantMap credentials = storedCredentials();
    credentials.insert(QStringLiteral("expires.") + kClientId,
                       QString::number(QDateTime::currentSecsSinceEpoch() - 60));
    makeService();
    service->linkAccount(QVariant(), KTXAccountsSettingsMap{{"id", kUserId}, {"name", kLogin}}, credentials, false);
    ASSERT_TRUE(waitUntil([&] { return results.linkedQueries.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return irc->commands("JOIN").size() >= 1; }));

    const auto tokenRequests = peer->id.requestsTo("/oauth2/token");
    ASSERT_EQ(tokenRequests.size(), 1);
    EXPECT_EQ(tokenRequests[0].formValue(QStringLiteral("grant_type")), "refresh_token");
    for (const FakeHttpRequest& request : peer->id.requestsTo("/oauth2/validate"))
        EXPECT_EQ(request.header("authorization"), "OAuth " + fresh.toUtf8());
    const auto users = peer->api.requestsTo("/helix/users");
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users[0].header("authorization"), "Bearer " + fresh.toUtf8());
    ASSERT_FALSE(irc->commands("PASS").isEmpty());
    for (const QByteArray& pass : irc->commands("PASS"))
        EXPECT_EQ(pass, "PASS :oauth:" + fresh.toUtf8());
    // The refreshed token is stored with the account.
    ASSERT_FALSE(results.updated.isEmpty());
    EXPECT_EQ(results.updated.last().value("token").toMap().value("token." + kClientId), fresh);
}

} // namespace
