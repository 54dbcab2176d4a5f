// The Mixer service against a local REST server and a local chat websocket:
// linking from stored tokens, the request chains with their paths and
// bodies, chat messages and clearing over the socket with its frames, slow
// chat, viewer counts, reposts, the answers without a connection, and the
// failures of both the REST side and the socket.
#include "MixerPeer.h"

#include "services/mixer/KTXMixer.h"
#include "services/mixer/KTXMixerConnection.h"
#include "services/oauth/AuthInMemorySettingsStore.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "support/ReservedPort.h"
#include "support/SignInPort.h"
#include "support/StandInBrowser.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>
#include <gtest/gtest.h>

#include <memory>

namespace {

FakeHttpResponse json(int status, const char* body)
{
    return FakeHttpResponse::json(status, QByteArray(body));
}

QString replyFrame(double id, const QJsonValue& error = QJsonValue::Null)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"type", "reply"}, {"id", id}, {"error", error}}).toJson(QJsonDocument::Compact));
}

class Mixer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer = std::make_unique<MixerPeer>();
        ASSERT_TRUE(peer->started());
    }

    void TearDown() override
    {
        service.reset();
        second.reset();
        peer.reset();
    }

    void makeService()
    {
        service = std::make_unique<KTXMixer>(false);
        service->mAccountUniqueId = QStringLiteral("42");
        results.clear();
        results.record(service.get());
    }

    void linkStored(const QVariant& query = QStringLiteral("last query"))
    {
        makeService();
        service->linkAccount(query, KTXAccountsSettingsMap{{"userId", "42"}}, storedCredentials(), false);
        ASSERT_TRUE(waitUntil([&] { return results.total() > 0; }));
        ASSERT_EQ(results.linkedQueries.size(), 1);
        results.clear();
        peer->http.clearRequests();
    }

    // Waits for n results and a moment longer, so that a second result of
    // the same call would show.
    void settle(int n)
    {
        ASSERT_TRUE(waitUntil([&] { return results.total() >= n; }));
        QElapsedTimer quiet;
        quiet.start();
        waitUntil([&] { return quiet.elapsed() > 150; }, 1000);
        EXPECT_EQ(results.total(), n);
    }

    QStringList paths() const
    {
        QStringList list;
        for (const FakeHttpRequest& r : peer->http.requests())
            list << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
        return list;
    }

    // Posts a message and waits for its answer, so that the socket is open
    // and authenticated.
    void openChat()
    {
        service->postChatMessage(QStringLiteral("warm up"));
        settle(1);
        ASSERT_EQ(results.all[0].number, 0);
        results.clear();
        peer->http.clearRequests();
        peer->chat.frames.clear();
        peer->chat.parsed.clear();
    }

    std::unique_ptr<MixerPeer> peer;
    std::unique_ptr<KTXMixer> service;
    std::unique_ptr<KTXMixer> second;
    MixerResults results;
};

TEST_F(Mixer, LinksFromStoredTokensAndKeepsTheLastQueryWhole)
{
    QtMessageCapture capture;
    const QVariantMap repost{{"RepostTypeKey", 2}, {"SlowModeSecKey", 30}};
    makeService();
    EXPECT_EQ(service->accountType(), AccountTypeMixer);
    service->linkAccount(repost, KTXAccountsSettingsMap{{"userId", "42"}}, storedCredentials(), false);
    settle(1);
    ASSERT_EQ(results.linkedQueries.size(), 1);
    EXPECT_EQ(results.linkedQueries[0], QVariant(repost));
    const KTXAccountsSettingsMap s = results.linkedSettings[0];
    EXPECT_EQ(s.value("displayName"), "tess (tess@example.com)");
    EXPECT_EQ(s.value("userId"), "42");
    EXPECT_EQ(s.value("email"), "tess@example.com");
    EXPECT_EQ(s.value("name"), "tess");
    EXPECT_EQ(s.value("token").toMap(), storedCredentials());
    EXPECT_GT(s.value("createTime").toLongLong(), 0);
    EXPECT_EQ(s.size(), 6);
    EXPECT_EQ(service->userId(), 42);
    EXPECT_EQ(service->channelId(), 77);

    const auto requests = peer->http.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path, "/api/v1/users/current");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kStoredAccess.toUtf8());
    for (const QString& line : capture.lines())
        EXPECT_FALSE(line.contains(kStoredAccess)) << line.toStdString();
    EXPECT_TRUE(capture.lines().contains("### Mixer UserID: 42"));
}

TEST_F(Mixer, LinkingFailsOnAUserWithoutIdOrARefusedToken)
{
    struct Case
    {
        const char* name;
        FakeHttpResponse reply;
    } cases[] = {
        {"no id", json(200, R"({"username":"tess","email":"tess@example.com"})")},
        {"not json", json(200, "<html>")},
        {"an array", json(200, "[1,2]")},
        {"no name and no e-mail", json(200, R"({"id":42})")},
        {"refused", json(401, R"({"error":"Unauthorized"})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer->script("GET /api/v1/users/current", {c.reply});
        makeService();
        service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap{{"userId", "42"}}, storedCredentials(), false);
        settle(1);
        EXPECT_EQ(results.failed, 1);
    }
}

TEST_F(Mixer, FirstMessageFetchesChatInfoThenAuthenticatesSecondGoesStraightToTheSocket)
{
    QtMessageCapture capture;
    linkStored();
    service->postChatMessage(QStringLiteral("hello chat"));
    settle(1);
    ASSERT_EQ(results.all.size(), 1);
    EXPECT_EQ(results.all[0].signal, "message");
    EXPECT_EQ(results.all[0].number, 0);
    EXPECT_EQ(results.all[0].text, "");
    EXPECT_EQ(results.all[0].last, "echo:hello chat"); // the text as the chat echoed it
    EXPECT_EQ(paths(), QStringList{"GET /api/v1/chats/77"});

    ASSERT_EQ(peer->chat.frames.size(), 2);
    const qint64 n = qint64(peer->chat.parsed[0].value("id").toDouble());
    EXPECT_EQ(
        peer->chat.frames[0],
        QStringLiteral(R"({"arguments":[77,42,"%1"],"id":%2,"method":"auth","type":"method"})").arg(kChatKey).arg(n));
    EXPECT_EQ(peer->chat.frames[1],
              QStringLiteral(R"({"arguments":["hello chat"],"id":%1,"method":"msg","type":"method"})").arg(n + 1));

    peer->http.clearRequests();
    service->postChatMessage(QStringLiteral("again"));
    settle(2);
    EXPECT_EQ(results.all[1].last, "echo:again");
    EXPECT_TRUE(peer->http.requests().isEmpty());
    ASSERT_EQ(peer->chat.frames.size(), 3);
    EXPECT_EQ(peer->chat.parsed[2].value("id").toDouble(), double(n + 2));
    EXPECT_EQ(peer->chat.connections, 1);

    // The chat key reaches neither the traces of the chat info nor the
    // authentication frame's trace.
    bool sawAuthTrace = false;
    for (const QString& line : capture.lines()) {
        EXPECT_FALSE(line.contains(kChatKey)) << line.toStdString();
        sawAuthTrace = sawAuthTrace || line.startsWith("Mixer: chat 'auth' message: ");
    }
    EXPECT_TRUE(sawAuthTrace);
    EXPECT_TRUE(capture.lines().contains("Mixer: chatInfo Auth: ***"));
}

TEST_F(Mixer, WithoutAChannelIdTheMessageChainStartsWithTheUser)
{
    peer->script("GET /api/v1/users/current", {json(200, R"({"id":42,"username":"tess","email":"e@x"})")});
    linkStored();
    EXPECT_EQ(service->channelId(), 0);
    service->postChatMessage(QStringLiteral("hi"));
    settle(1);
    EXPECT_EQ(results.all[0].number, 0);
    EXPECT_EQ(paths(), (QStringList{"GET /api/v1/users/current", "GET /api/v1/chats/77"}));
}

TEST_F(Mixer, ClearingSendsAnEmptyArgumentArray)
{
    linkStored();
    service->clearChat();
    settle(1);
    ASSERT_EQ(results.all.size(), 1);
    EXPECT_EQ(results.all[0].signal, "clear");
    EXPECT_EQ(results.all[0].number, 0);
    ASSERT_EQ(peer->chat.frames.size(), 2);
    const qint64 n = qint64(peer->chat.parsed[1].value("id").toDouble());
    EXPECT_EQ(peer->chat.frames[1],
              QStringLiteral(R"({"arguments":[],"id":%1,"method":"clearMessages","type":"method"})").arg(n));
}

TEST_F(Mixer, AUserWithoutAChannelFailsEveryChain)
{
    peer->setDefault("GET /api/v1/users/current", json(200, R"({"id":42,"username":"tess","email":"e@x"})"));
    linkStored();
    EXPECT_EQ(service->channelId(), 0);

    service->setSlowChat(3);
    settle(1);
    EXPECT_EQ(results.all[0].signal, "prefs");
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[0].text, "ERROR");
    EXPECT_EQ(service->channelId(), 0);
    results.clear();

    service->postChatMessage(QStringLiteral("no channel"));
    settle(1);
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[0].text, "ERROR");
    EXPECT_EQ(results.all[0].last, "no channel");
    results.clear();

    service->clearChat();
    settle(1);
    EXPECT_EQ(results.all[0].signal, "clear");
    EXPECT_EQ(results.all[0].number, -1);
    results.clear();

    QObject watcher;
    service->startRepeater("viewers", &watcher, 10000, QVariant());
    emit service->repeaterTimeout("viewers", {});
    settle(1);
    EXPECT_EQ(results.all[0].signal, "viewers");
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[0].text, "ERROR");
    EXPECT_EQ(service->repeater("viewers")->timer()->interval(), 120000);
    service->stopRepeater("viewers", &watcher);
}

TEST_F(Mixer, BadChatInfoEndsInErrorAndOpensNoSocket)
{
    const QString ws = peer->chat.url();
    const QByteArray cases[] = {
        QStringLiteral(R"({"endpoints":["%1"]})").arg(ws).toUtf8(),
        QByteArray(R"({"authkey":"k"})"),
        QByteArray(R"({"endpoints":[],"authkey":"k"})"),
        QByteArray(R"({"endpoints":[7,{"a":1},"https://127.0.0.1/","not a url"],"authkey":"k"})"),
        QByteArray(R"({"endpoints":"ws://127.0.0.1:1","authkey":"k"})"),
        QByteArray(R"({"endpoints":["ws://127.0.0.1:1"],"authkey":5})"),
        QByteArray("[]"),
        QByteArray("garbage"),
    };
    linkStored();
    for (const QByteArray& body : cases) {
        SCOPED_TRACE(body.constData());
        results.clear();
        peer->script("GET /api/v1/chats/77", {FakeHttpResponse::json(200, body)});
        service->postChatMessage(QStringLiteral("m"));
        settle(1);
        EXPECT_EQ(results.all[0].number, -1);
        EXPECT_EQ(results.all[0].text, "ERROR");
        EXPECT_EQ(results.all[0].last, "m");
        results.clear();
        peer->script("GET /api/v1/chats/77", {FakeHttpResponse::json(200, body)});
        service->clearChat();
        settle(1);
        EXPECT_EQ(results.all[0].signal, "clear");
        EXPECT_EQ(results.all[0].number, -1);
    }
    EXPECT_EQ(peer->chat.connections, 0);
    EXPECT_EQ(service->webSocket(), nullptr);
}

TEST_F(Mixer, NetworkErrorsOfTheChainsAreNotAuthorized)
{
    linkStored();
    peer->validTokens.clear();
    QObject watcher;
    service->startRepeater("viewers", &watcher, 10000, QVariant());
    // One at a time: each is refused by the peer, not by a busy requestor.
    // (The failed token refreshes report settingsUpdated besides.)
    const auto answered = [&](int n) { return waitUntil([&] { return results.all.size() >= n; }); };
    service->postChatMessage(QStringLiteral("m"));
    ASSERT_TRUE(answered(1));
    service->clearChat();
    ASSERT_TRUE(answered(2));
    service->setSlowChat(4);
    ASSERT_TRUE(answered(3));
    emit service->repeaterTimeout("viewers", {});
    ASSERT_TRUE(answered(4));
    settle(results.total());
    EXPECT_EQ(results.all.size(), 4);
    EXPECT_EQ(results.failed, 0);
    EXPECT_EQ(peer->http.requests().size(), 4 + 1); // and one refused token refresh
    QStringList seen;
    for (const auto& r : results.all) {
        seen << r.signal;
        if (r.signal == "viewers") {
            EXPECT_EQ(r.number, -1);
        } else {
            EXPECT_EQ(r.number, 1234) << r.signal.toStdString();
        }
        EXPECT_EQ(r.text, "NOT AUTHORIZED");
        if (r.signal == "message") {
            EXPECT_EQ(r.last, "m");
        }
    }
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"clear", "message", "prefs", "viewers"}));
    EXPECT_EQ(service->slowChatSeconds(), -1);
    EXPECT_EQ(service->repeater("viewers")->timer()->interval(), 120000);
    service->stopRepeater("viewers", &watcher);
}

TEST_F(Mixer, WithoutAConnectionTheAnswersDependOnTheHost)
{
    makeService();
    service->postChatMessage(QStringLiteral("m"));
    service->clearChat();
    service->setSlowChat(2);
    settle(3);
    for (const auto& r : results.all) {
        EXPECT_EQ(r.number, 1235);
        EXPECT_EQ(r.text, "NOT AUTHORIZED, WAS UNREACHABLE");
    }
    EXPECT_EQ(results.all[0].last, "m");
    results.clear();

    KTXServiceEndpoints_SetHostLookupForTesting([](const QString& name) {
        QHostInfo info;
        info.setHostName(name);
        info.setError(QHostInfo::HostNotFound);
        return info;
    });
    service->postChatMessage(QStringLiteral("m"));
    service->clearChat();
    service->setSlowChat(2);
    settle(3);
    for (const auto& r : results.all) {
        EXPECT_EQ(r.number, -1);
        EXPECT_EQ(r.text, "ERROR");
    }
    results.clear();
    QObject watcher;
    service->startRepeater("viewers", &watcher, 10000, QVariant());
    emit service->repeaterTimeout("viewers", {});
    settle(1);
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[0].text, "NOT AUTHORIZED, WAS UNREACHABLE");
    EXPECT_EQ(service->repeater("viewers")->timer()->interval(), 120000);
    service->stopRepeater("viewers", &watcher);
}

TEST_F(Mixer, ViewerCountsReArmTheRepeater)
{
    linkStored();
    QObject watcher;
    service->startRepeater("viewers", &watcher, 10000, QVariant());
    struct Case
    {
        const char* body;
        int count;
        int interval;
    } cases[] = {
        {R"({"viewersCurrent":3})", 3, 60000},
        {R"({"viewersCurrent":1})", 1, 60000},
        {R"({"viewersCurrent":0})", 0, 120000},
        {R"({"id":77})", 0, 120000},
        {"not json", 0, 120000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        results.clear();
        peer->script("GET /api/v1/channels/77", {json(200, c.body)});
        emit service->repeaterTimeout("viewers", {});
        settle(1);
        EXPECT_EQ(results.all[0].number, c.count);
        EXPECT_EQ(results.all[0].text, "");
        EXPECT_EQ(service->repeater("viewers")->timer()->interval(), c.interval);
    }
    results.clear();
    emit service->repeaterTimeout("other", {});
    settle(0);
    service->stopRepeater("viewers", &watcher);
}

TEST_F(Mixer, SlowChatReadsThePreferencesOnceThenWritesTheWholeObject)
{
    linkStored();
    EXPECT_EQ(service->slowChatSeconds(), -1);
    service->setSlowChat(5);
    settle(1);
    EXPECT_EQ(results.all[0].signal, "prefs");
    EXPECT_EQ(results.all[0].number, 0);
    EXPECT_EQ(results.all[0].text, "");
    EXPECT_EQ(paths(), (QStringList{"GET /api/v1/channels/77/preferences", "POST /api/v1/channels/77/preferences"}));
    const FakeHttpRequest write = peer->http.requests()[1];
    EXPECT_EQ(write.header("content-type"), "application/json");
    // Objects and arrays are left out; null, bool, text and numbers stay,
    // in alphabetical order, compact.
    EXPECT_EQ(write.body, R"({"channel:links:allowed":true,"channel:slowchat":5000,"channel:tweet:body":"Live now",)"
                          R"("hypezone:enabled":null})");
    EXPECT_EQ(service->slowChatSeconds(), 5);

    // Known preferences: a single write.
    results.clear();
    peer->http.clearRequests();
    peer->script("POST /api/v1/channels/77/preferences", {json(200, R"({"channel:slowchat":1999})")});
    service->setSlowChat(2);
    settle(1);
    EXPECT_EQ(paths(), QStringList{"POST /api/v1/channels/77/preferences"});
    EXPECT_EQ(peer->http.requests()[0].body, R"({"channel:links:allowed":true,"channel:slowchat":2000})");
    EXPECT_EQ(service->slowChatSeconds(), 1);

    struct Case
    {
        const char* body;
        int number;
        int seconds;
    } cases[] = {
        {R"({"channel:slowchat":0})", 0, 0},
        {R"({"channel:links:allowed":false})", 0, -1},
        {"[1,2]", -1, -1},
        {R"("text")", -1, -1},
        {"{}", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Each failure clears the preferences, so read them back first.
        results.clear();
        peer->script("POST /api/v1/channels/77/preferences", {json(200, c.body)});
        service->setSlowChat(1);
        settle(1);
        EXPECT_EQ(results.all[0].number, c.number);
        EXPECT_EQ(results.all[0].text, c.number == 0 ? "" : "ERROR");
        EXPECT_EQ(service->slowChatSeconds(), c.seconds);
    }
}

TEST_F(Mixer, PreferenceBodyKeepsOnlyWhatTheChannelTakes)
{
    const QVariantMap prefs{{"z", QVariant()},          {"b", true},
                            {"t", QStringLiteral("x")}, {"n", 5000u},
                            {"l", QVariantList{1, 2}},  {"m", QVariantMap{{"a", 1}}},
                            {"u", qulonglong(1) << 40}};
    EXPECT_EQ(KTXMixer::preferencesBody(prefs), R"({"b":true,"n":5000,"t":"x","u":1099511627776,"z":null})");
    const QVariantMap read = KTXMixer::preferencesOf(R"({"a":null,"b":false,"c":12.7,"d":"s","e":{"x":1},"f":[1]})");
    EXPECT_EQ(read.size(), 4);
    EXPECT_FALSE(read.value("a").isValid());
    EXPECT_EQ(read.value("b"), QVariant(false));
    EXPECT_EQ(read.value("c"), QVariant(qulonglong(12)));
    EXPECT_EQ(read.value("d"), QVariant("s"));
}

TEST_F(Mixer, RepostRunsTheKindItCarries)
{
    linkStored();
    openChat();
    service->RepostLastMessage(QVariantMap{{"RepostTypeKey", 1}, {"ChatMessageKey", "again"}});
    settle(1);
    EXPECT_EQ(results.all[0].signal, "message");
    EXPECT_EQ(results.all[0].last, "echo:again");
    results.clear();
    service->RepostLastMessage(QVariantMap{{"RepostTypeKey", 2}, {"SlowModeSecKey", 30}});
    settle(1);
    EXPECT_EQ(results.all[0].signal, "prefs");
    EXPECT_TRUE(peer->http.requests().last().body.contains(R"("channel:slowchat":30000)"));
    results.clear();
    service->RepostLastMessage(QVariantMap{{"RepostTypeKey", 3}});
    settle(1);
    EXPECT_EQ(results.all[0].signal, "clear");
    results.clear();
    EXPECT_TRUE(QMetaType::type("MixerRepostType") != QMetaType::UnknownType);
    service->RepostLastMessage(QVariantMap{{"ChatMessageKey", "x"}});
    service->RepostLastMessage(QVariantMap{{"RepostTypeKey", 9}});
    settle(0);
    service->RepostLastMessage(QStringLiteral("plain text"));
    settle(1);
    EXPECT_EQ(results.all[0].last, "echo:plain text");
}

TEST_F(Mixer, SettingsUpdatesStoreTheTokensFor0And204And302)
{
    linkStored();
    for (int error : {0, 204, 302, 1}) {
        results.clear();
        service->onSettingsUpdated(QNetworkReply::NetworkError(error));
        EXPECT_EQ(results.updated.size(), error == 1 ? 0 : 1) << error;
    }
}

// --- The chat socket -------------------------------------------------------

TEST_F(Mixer, FailedRepliesReportAndTheNextRecordStillGoesOut)
{
    linkStored();
    openChat();
    struct Case
    {
        const char* name;
        std::function<QString(double id)> answer;
    } cases[] = {
        {"error object",
         [](double id) {
             return replyFrame(id, QJsonObject{{"code", 4}});
         }},
        {"error text", [](double id) { return replyFrame(id, QStringLiteral("denied")); }},
        {"wrong id", [](double id) { return replyFrame(id + 1000); }},
        {"id not a number", [](double) { return QStringLiteral(R"({"type":"reply","id":"7","error":null})"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        bool first = true;
        peer->chat.setScript([&](const QJsonObject& frame) {
            if (first) {
                first = false;
                return QStringList{c.answer(frame.value("id").toDouble())};
            }
            return ChatPeer::defaultAnswer(frame);
        });
        // Both queued before any reply: the failed first must not hold the
        // second back.
        service->postChatMessage(QStringLiteral("one"));
        service->clearChat();
        settle(2);
        EXPECT_EQ(results.all[0].signal, "message");
        EXPECT_EQ(results.all[0].number, -1);
        EXPECT_EQ(results.all[0].text, "WS MSG ERROR");
        EXPECT_EQ(results.all[0].last, "");
        EXPECT_EQ(results.all[1].signal, "clear");
        EXPECT_EQ(results.all[1].number, 0);

        results.clear();
        first = true;
        service->clearChat();
        service->postChatMessage(QStringLiteral("two"));
        settle(2);
        EXPECT_EQ(results.all[0].signal, "clear");
        EXPECT_EQ(results.all[0].number, -1);
        EXPECT_EQ(results.all[0].text, "WS CLEAR ERROR");
        EXPECT_EQ(results.all[1].number, 0);
        EXPECT_EQ(results.all[1].last, "echo:two");
    }
    EXPECT_EQ(service->queuedWSMessages(), 0);
}

TEST_F(Mixer, FramesThatAreNotRepliesLeaveTheQueueAlone)
{
    linkStored();
    openChat();
    QList<double> held;
    peer->chat.setScript([&](const QJsonObject& frame) {
        held << frame.value("id").toDouble();
        return QStringList();
    });
    service->postChatMessage(QStringLiteral("waits"));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));

    peer->chat.sendToAll(QStringLiteral(R"({"type":"event","event":"ChatMessage","data":{}})"));
    peer->chat.sendToAll(QStringLiteral("[1,2,3]"));
    peer->chat.sendToAll(QStringLiteral(R"([{"type":"reply","id":1}])"));
    settle(0);
    EXPECT_EQ(service->queuedWSMessages(), 1);

    peer->chat.sendToAll(QStringLiteral("not json {"));
    settle(1);
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[0].text, "WS MSG PARSE ERROR");
    EXPECT_EQ(service->queuedWSMessages(), 1);

    results.clear();
    peer->chat.sendToAll(replyFrame(held[0]));
    settle(1);
    EXPECT_EQ(results.all[0].number, 0);
    EXPECT_EQ(service->queuedWSMessages(), 0);
}

TEST_F(Mixer, ARequestHandedOverWhileTheHeadWaitsWaitsBehindIt)
{
    linkStored();
    openChat();
    QList<double> held;
    peer->chat.setScript([&](const QJsonObject& frame) {
        held << frame.value("id").toDouble();
        return QStringList();
    });
    service->postChatMessage(QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    service->postChatMessage(QStringLiteral("second"));
    service->clearChat();
    settle(0);
    EXPECT_EQ(peer->chat.frames.size(), 1); // the head was not sent again

    peer->chat.sendToAll(replyFrame(held[0]));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }));
    EXPECT_EQ(peer->chat.parsed[1].value("arguments").toArray().first().toString(), "second");
    EXPECT_EQ(held[1], held[0] + 1);
    peer->chat.sendToAll(replyFrame(held[1]));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 3; }));
    EXPECT_EQ(peer->chat.parsed[2].value("method").toString(), "clearMessages");
    peer->chat.sendToAll(replyFrame(held[2]));
    settle(3);
    EXPECT_EQ(results.all[0].signal, "message");
    EXPECT_EQ(results.all[1].signal, "message");
    EXPECT_EQ(results.all[2].signal, "clear");
    for (const auto& r : results.all)
        EXPECT_EQ(r.number, 0);
}

TEST_F(Mixer, AFailedAuthenticationAnswersEveryQueuedRequestAndStartsOver)
{
    linkStored();
    bool refuse = true;
    peer->chat.setScript([&](const QJsonObject& frame) {
        if (refuse && frame.value("method").toString() == "auth")
            return QStringList{replyFrame(frame.value("id").toDouble(), QJsonObject{{"message", "bad key"}})};
        return ChatPeer::defaultAnswer(frame);
    });
    // Alone: the chat info is fetched, the authentication fails.
    service->postChatMessage(QStringLiteral("alone"));
    settle(1);
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[0].text, "WS AUTH ERROR");
    EXPECT_EQ(results.all[0].last, "alone");
    ASSERT_TRUE(waitUntil([&] { return peer->chat.open() == 0; }));
    results.clear();

    // Three waiting behind the authentication on the next socket.
    service->postChatMessage(QStringLiteral("a"));
    service->postChatMessage(QStringLiteral("b"));
    service->clearChat();
    settle(3);
    EXPECT_EQ(results.all[0].signal, "message");
    EXPECT_EQ(results.all[0].last, "a");
    EXPECT_EQ(results.all[1].last, "b");
    EXPECT_EQ(results.all[2].signal, "clear");
    for (const auto& r : results.all) {
        EXPECT_EQ(r.number, -1);
        EXPECT_EQ(r.text, "WS AUTH ERROR");
    }
    EXPECT_EQ(service->webSocket(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return peer->chat.open() == 0; }));

    refuse = false;
    results.clear();
    service->postChatMessage(QStringLiteral("c"));
    settle(1);
    EXPECT_EQ(results.all[0].number, 0);
    EXPECT_EQ(peer->chat.connections, 3);
    EXPECT_EQ(peer->chat.parsed[peer->chat.parsed.size() - 2].value("method").toString(), "auth");
}

TEST_F(Mixer, ACloseDrainsTheQueueAndTheNextRequestStartsOver)
{
    linkStored();
    // Closed while the authentication waits: neither it nor the request
    // behind it (never sent) answers.
    peer->chat.setScript([](const QJsonObject&) { return QStringList{"close"}; });
    service->postChatMessage(QStringLiteral("lost"));
    ASSERT_TRUE(waitUntil([&] { return service->webSocket() == nullptr; }));
    settle(0);
    EXPECT_EQ(service->queuedWSMessages(), 0);

    // Closed while a message waits: that one fails with "ERROR".
    peer->chat.setScript([](const QJsonObject& frame) {
        if (frame.value("method").toString() == "auth")
            return ChatPeer::defaultAnswer(frame);
        return QStringList{"close"};
    });
    service->postChatMessage(QStringLiteral("sent"));
    settle(1);
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[0].text, "ERROR");
    EXPECT_EQ(results.all[0].last, "sent");
    EXPECT_EQ(service->webSocket(), nullptr);

    results.clear();
    peer->chat.setScript(&ChatPeer::defaultAnswer);
    service->postChatMessage(QStringLiteral("fine"));
    settle(1);
    EXPECT_EQ(results.all[0].number, 0);
    EXPECT_EQ(peer->chat.connections, 3);
}

// The account was removed while its instance lives on: the open chat
// socket closes.
TEST_F(Mixer, RemovingTheAccountClosesTheChatSocket)
{
    linkStored();
    openChat();
    ASSERT_NE(service->webSocket(), nullptr);
    ASSERT_EQ(peer->chat.open(), 1);
    service->accountRemoved();
    EXPECT_TRUE(service->isAccountRemoved());
    ASSERT_TRUE(waitUntil([&] { return service->webSocket() == nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return peer->chat.open() == 0; }));
}

TEST_F(Mixer, ASocketThatNeverConnectsAnswersEachRequest)
{
    // A port where nobody listens while the test runs.
    const ReservedPort closed;
    ASSERT_TRUE(closed.isValid());
    const quint16 port = closed.port();
    peer->setChatInfo(QStringLiteral(R"({"endpoints":["ws://127.0.0.1:%1"],"authkey":"k"})").arg(port).toUtf8());
    linkStored();
    service->postChatMessage(QStringLiteral("nowhere"));
    settle(1);
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(results.all[0].text, "ERROR");
    EXPECT_EQ(results.all[0].last, "nowhere");
    EXPECT_EQ(service->queuedWSMessages(), 0);

    // With the chat info cached, requests made while the socket connects
    // are answered as well.
    results.clear();
    service->postChatMessage(QStringLiteral("one"));
    service->clearChat();
    settle(2);
    EXPECT_EQ(results.all[0].last, "one");
    EXPECT_EQ(results.all[1].signal, "clear");
    for (const auto& r : results.all)
        EXPECT_EQ(r.number, -1);
}

TEST_F(Mixer, AnOversizedFrameEndsTheConnection)
{
    linkStored();
    openChat();
    peer->chat.setScript([](const QJsonObject&) { return QStringList{QString(2 * 1024 * 1024, QLatin1Char('x'))}; });
    service->postChatMessage(QStringLiteral("big"));
    settle(1);
    EXPECT_EQ(results.all[0].number, -1);
    EXPECT_EQ(service->queuedWSMessages(), 0);
}

TEST_F(Mixer, TwoAccountsShareTheFrameCounter)
{
    linkStored();
    second = std::make_unique<KTXMixer>(false);
    MixerResults secondResults;
    secondResults.record(second.get());
    second->linkAccount(QVariant(), KTXAccountsSettingsMap{{"userId", "42"}}, storedCredentials(), false);
    ASSERT_TRUE(waitUntil([&] { return secondResults.total() > 0; }));
    secondResults.clear();

    for (int i = 0; i < 3; ++i) {
        service->postChatMessage(QStringLiteral("a%1").arg(i));
        second->postChatMessage(QStringLiteral("b%1").arg(i));
        ASSERT_TRUE(waitUntil([&] { return results.total() == i + 1 && secondResults.total() == i + 1; }));
    }
    for (const auto& r : results.all + secondResults.all)
        EXPECT_EQ(r.number, 0);
    EXPECT_EQ(peer->chat.connections, 2);
    QList<double> ids;
    for (const QJsonObject& frame : peer->chat.parsed)
        ids << frame.value("id").toDouble();
    ASSERT_EQ(ids.size(), 8); // two authentications and six messages
    QList<double> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

} // namespace

namespace {

TEST_F(Mixer, SignInAsksForTheChatScopesWithAForcedPromptAndALocalhostRedirect)
{
    SignInPort port; // the sign-in runs in a stand-in browser, on a port of the test's own
    StandInBrowser browser(StandInBrowser::Mode::Stay);
    KTXMixerConnection connection;
    EXPECT_EQ(connection.redirectUri(), "http://localhost:8888/");
    QVariantMap credentials;
    auto* store = new AuthInMemorySettingsStore(&credentials, QStringLiteral("k"), &connection);
    connection.link(store, true, QVariantMap{{"type", 1971}});
    ASSERT_EQ(browser.opened().size(), 1);
    const QUrl url = browser.opened()[0];
    EXPECT_EQ(url.path(), "/oauth/authorize");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("approval_prompt"), "force");
    EXPECT_EQ(query.queryItemValue("client_id"), kClientId);
    EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), port.redirect("http://localhost:8888/"));
    EXPECT_EQ(query.queryItemValue("scope", QUrl::FullyDecoded),
              "user:details:self channel:details:self channel:update:self chat:chat chat:connect "
              "chat:clear_messages chat:bypass_slowchat");
}

} // namespace
