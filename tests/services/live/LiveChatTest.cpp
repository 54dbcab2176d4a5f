// The YouTube live-chat service against a local HTTPS peer that speaks the
// service's current interface and refuses older shapes: linking from stored
// tokens, chat messages, ad breaks (cue points) and viewer counts with their
// requests, the live broadcast found however many others the channel has,
// what a look costs while nothing is live, the error bodies, the answers
// without a linked connection, token refreshes and the traces.
#include "LiveChatPeer.h"

#include "services/oauth/KTXOAuthConnection.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/youtube/KTXLiveChat.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Lists of active broadcasts, as the service answers broadcastStatus=active.
const char kTwo[] = R"({"items":[)"
                    R"({"id":"b1","snippet":{"channelId":"ch","liveChatId":"chat1"}},)"
                    R"({"id":"b2","snippet":{"channelId":"ch","liveChatId":"chat2"}}]})";
const char kFirstWithoutChat[] = R"({"items":[)"
                                 R"({"id":"b1","snippet":{"channelId":"ch"}},)"
                                 R"({"id":"b2","snippet":{"channelId":"ch","liveChatId":"chat2"}}]})";
const char kNothingLive[] = R"({"kind":"youtube#liveBroadcastListResponse","items":[]})";

FakeHttpResponse json(int status, const char* body)
{
    return FakeHttpResponse::json(status, QByteArray(body));
}

FakeHttpResponse dropped()
{
    FakeHttpResponse r = FakeHttpResponse::json(200, R"({"items":[{"id":"b1","snippet":{"liveChatId":"c"}}]})");
    r.dropMidBody = true;
    return r;
}

class LiveChat : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer = std::make_unique<LiveChatPeer>(true);
        ASSERT_TRUE(peer->started());
    }

    void TearDown() override
    {
        service.reset();
        peer.reset();
    }

    // A live instance linked from stored tokens, its results recorded.
    void linkStored()
    {
        makeService();
        service->linkAccount(QStringLiteral("last query"), KTXAccountsSettingsMap{{"userId", "tess@example.com"}},
                             storedCredentials(), false);
        ASSERT_TRUE(waitUntil([&] { return results.total() > 0; }));
        ASSERT_EQ(results.linked.size(), 1);
        results.clear();
        peer->http.clearRequests();
    }

    void makeService()
    {
        service = std::make_unique<KTXLiveChat>(false);
        service->mAccountUniqueId = QStringLiteral("tess@example.com");
        results.clear();
        results.record(service.get());
    }

    // Waits until the service gave n results and a moment longer, so that
    // a second result of the same call would show.
    void settle(int n)
    {
        ASSERT_TRUE(waitUntil([&] { return results.total() >= n; }));
        QElapsedTimer quiet;
        quiet.start();
        waitUntil([&] { return quiet.elapsed() > 150; }, 1000);
        EXPECT_EQ(results.total(), n);
    }

    std::unique_ptr<LiveChatPeer> peer;
    std::unique_ptr<KTXLiveChat> service;
    LiveChatResults results;
};

TEST_F(LiveChat, LinksFromStoredTokensWithoutAWindow)
{
    makeService();
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    service->linkAccount(QStringLiteral("last query"), KTXAccountsSettingsMap{{"userId", "tess@example.com"}},
                         storedCredentials(), false);
    settle(1);
    ASSERT_EQ(results.linked.size(), 1);
    EXPECT_EQ(visibleSignInWindow(), nullptr);
    EXPECT_EQ(service->accountType(), AccountTypeLiveChat);
    EXPECT_EQ(results.linked[0].query, QVariant("last query"));
    const KTXAccountsSettingsMap& s = results.linked[0].settings;
    EXPECT_EQ(s.value("displayName"), "Tess Ter (tess@example.com)");
    EXPECT_EQ(s.value("userId"), "tess@example.com");
    EXPECT_EQ(s.value("name"), "Tess Ter");
    EXPECT_EQ(s.value("token").toMap(), storedCredentials());
    EXPECT_GE(s.value("createTime").toLongLong(), before);
    EXPECT_LE(s.value("createTime").toLongLong(), QDateTime::currentMSecsSinceEpoch());
    EXPECT_FALSE(s.contains("diagnosis"));
    EXPECT_EQ(s.size(), 5);

    // User information, then the broadcast check, with the stored token.
    const auto requests = peer->http.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/oauth2/v3/userinfo");
    EXPECT_EQ(requests[1].path, "/youtube/v3/liveBroadcasts");
    QUrlQuery expected;
    expected.addQueryItem("part", "id,snippet");
    expected.addQueryItem("broadcastStatus", "active");
    for (const auto& request : requests) {
        // The token in the header, never in the address.
        EXPECT_EQ(request.header("authorization"), "Bearer " + kStoredAccess.toUtf8());
        if (request.path == "/oauth2/v3/userinfo") {
            EXPECT_TRUE(request.query.isEmpty());
        } else {
            EXPECT_EQ(request.query.toString(), expected.toString());
        }
    }
}

TEST_F(LiveChat, LinkOutcomes)
{
    const struct
    {
        const char* name;
        FakeHttpResponse userInfo;
        FakeHttpResponse broadcasts;
        bool linked;
        const char* displayName;
        const char* diagnosis; // nullptr: none
    } cases[] = {
        {"name and address", json(200, R"({"name":"Tess","email":"t@x.org"})"), json(200, kTwo), true, "Tess (t@x.org)",
         nullptr},
        {"no name", json(200, R"({"email":"t@x.org"})"), json(200, kTwo), true, "t@x.org", nullptr},
        {"empty name", json(200, R"({"name":"","email":"t@x.org"})"), json(200, "{}"), true, "t@x.org", nullptr},
        {"no address", json(200, R"({"name":"Tess"})"), json(200, kTwo), false, nullptr, nullptr},
        {"address not a text", json(200, R"({"name":"Tess","email":7})"), json(200, kTwo), false, nullptr, nullptr},
        {"not JSON", json(200, "<html>"), json(200, kTwo), false, nullptr, nullptr},
        {"empty reply", json(200, ""), json(200, kTwo), false, nullptr, nullptr},
        {"user information fails", json(500, R"({"error":{"code":500}})"), json(200, kTwo), false, nullptr, nullptr},
        {"user information dropped", dropped(), json(200, kTwo), false, nullptr, nullptr},
        {"broadcast check refused", json(200, R"({"email":"t@x.org"})"),
         json(403, R"({"error":{"code":403,"message":"Live streaming is not enabled."}})"), true, "t@x.org",
         "Live streaming is not enabled."},
        {"broadcast check fails without JSON", json(200, R"({"email":"t@x.org"})"), json(500, "oops"), true, "t@x.org",
         "ERROR"},
        {"broadcast check dropped", json(200, R"({"email":"t@x.org"})"), dropped(), true, "t@x.org", "ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer->script("/oauth2/v3/userinfo", {c.userInfo});
        peer->script("/youtube/v3/liveBroadcasts", {c.broadcasts});
        makeService();
        service->linkAccount(5, KTXAccountsSettingsMap{{"userId", "t@x.org"}}, storedCredentials(), false);
        settle(1);
        EXPECT_EQ(results.failed, c.linked ? 0 : 1);
        ASSERT_EQ(results.linked.size(), c.linked ? 1 : 0);
        if (!c.linked)
            continue;
        const KTXAccountsSettingsMap& s = results.linked[0].settings;
        EXPECT_EQ(results.linked[0].query, QVariant(5));
        EXPECT_EQ(s.value("displayName").toString(), c.displayName);
        EXPECT_EQ(s.contains("diagnosis"), c.diagnosis != nullptr);
        if (c.diagnosis) {
            EXPECT_EQ(s.value("diagnosis").toString(), c.diagnosis);
        }
    }
}

TEST_F(LiveChat, LinkWithoutTheHostFails)
{
    KTXServiceEndpoints_SetHostLookupForTesting([](const QString&) {
        QHostInfo info;
        info.setError(QHostInfo::HostNotFound);
        info.setErrorString(QStringLiteral("Host not found"));
        return info;
    });
    makeService();
    service->linkAccount(1, KTXAccountsSettingsMap{{"userId", "t@x.org"}}, storedCredentials(), false);
    settle(1);
    EXPECT_EQ(results.failed, 1);
    EXPECT_EQ(service->connection(), nullptr);
    EXPECT_TRUE(peer->http.requests().isEmpty());
}

TEST_F(LiveChat, ChatMessagesGoToTheLiveBroadcastsChat)
{
    ASSERT_NO_FATAL_FAILURE(linkStored());
    const struct
    {
        const char* name;
        const char* broadcasts;
        const char* chatId; // nullptr: 203 "ERROR", nothing posted
    } cases[] = {
        {"the first live broadcast", kTwo, "chat1"},
        {"one without a live chat is passed over", kFirstWithoutChat, "chat2"},
        {"non-objects among the items", R"({"items":[7,"x",null,[],{"id":"b","snippet":{"liveChatId":"chatB"}}]})",
         "chatB"},
        {"an item without an id", R"({"items":[{"snippet":{"liveChatId":"chatX"}}]})", nullptr},
        {"a chat id that is not a text", R"({"items":[{"id":"b","snippet":{"liveChatId":5}}]})", nullptr},
        {"a snippet that is not an object", R"({"items":[{"id":"b","snippet":"chatX"}]})", nullptr},
        {"nothing live", kNothingLive, nullptr},
        {"items not an array", R"({"items":{"id":"b"}})", nullptr},
        {"no items", R"({"kind":"youtube#liveBroadcastListResponse"})", nullptr},
        {"not JSON", "items", nullptr},
        {"empty reply", "", nullptr},
    };
    const QString message = QStringLiteral("Hi \"all\" & <you> \u00e9");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer->script("/youtube/v3/liveBroadcasts", {json(200, c.broadcasts)});
        peer->http.clearRequests();
        results.clear();
        service->postChatMessage(message);
        settle(1);
        ASSERT_EQ(results.messages.size(), 1);
        const auto posted = peer->http.requestsTo("/youtube/v3/liveChat/messages");
        if (!c.chatId) {
            EXPECT_EQ(results.messages[0].number, 203);
            EXPECT_EQ(results.messages[0].text, "ERROR");
            EXPECT_EQ(results.messages[0].last, message);
            EXPECT_TRUE(posted.isEmpty());
            continue;
        }
        EXPECT_EQ(results.messages[0].number, 0);
        EXPECT_EQ(results.messages[0].text, "OK");
        EXPECT_EQ(results.messages[0].last, message);
        ASSERT_EQ(posted.size(), 1);
        EXPECT_EQ(posted[0].header("content-type"), "application/json");
        EXPECT_EQ(posted[0].query.queryItemValue("part"), "snippet");
        EXPECT_EQ(posted[0].body, QByteArray(R"({"snippet":{"liveChatId":")") + c.chatId +
                                      R"(","textMessageDetails":{"messageText":"Hi \"all\" & <you> )" +
                                      QByteArray("\xc3\xa9") + R"("},"type":"textMessageEvent"}})");
    }
}

// The channel as the service keeps it: every operation asks only for what is
// live now, so a live broadcast behind more than a page of others is found;
// with nothing live each look is the one list request.
TEST_F(LiveChat, TheLiveBroadcastIsFoundHoweverManyOthersTheChannelHas)
{
    ASSERT_NO_FATAL_FAILURE(linkStored());
    peer->broadcasts.clear();
    for (int i = 1; i <= 6; ++i)
        peer->broadcasts << YouTubeApiPeer::Broadcast{QStringLiteral("old%1").arg(i), QStringLiteral("complete"),
                                                      QStringLiteral("oldchat%1").arg(i), QString()};
    peer->broadcasts << YouTubeApiPeer::Broadcast{QStringLiteral("up1"), QStringLiteral("ready"),
                                                  QStringLiteral("upchat"), QString()};
    peer->broadcasts << YouTubeApiPeer::Broadcast{QStringLiteral("now"), QStringLiteral("live"),
                                                  QStringLiteral("nowchat"), QStringLiteral("12")};
    QObject action;
    service->startRepeater("viewers", &action, 0, 1);

    service->postChatMessage(QStringLiteral("live?"));
    settle(1);
    service->startAds(60);
    settle(2);
    service->repeater("viewers")->timeout();
    settle(3);
    ASSERT_EQ(results.messages.size(), 1);
    EXPECT_EQ(results.messages[0].number, 0);
    ASSERT_EQ(peer->http.requestsTo("/youtube/v3/liveChat/messages").size(), 1);
    EXPECT_TRUE(peer->http.requestsTo("/youtube/v3/liveChat/messages")[0].body.contains(R"("liveChatId":"nowchat")"));
    ASSERT_EQ(results.ads.size(), 1);
    EXPECT_EQ(results.ads[0].number, 0);
    EXPECT_EQ(results.ads[0].text, "");
    ASSERT_EQ(peer->cuepoints.size(), 1);
    EXPECT_EQ(peer->cuepoints[0].broadcastId, "now");
    EXPECT_EQ(peer->cuepoints[0].durationSecs, 60);
    ASSERT_EQ(results.viewers.size(), 1);
    EXPECT_EQ(results.viewers[0].number, 12);
    EXPECT_EQ(service->repeater("viewers")->timer()->interval(), 60000);
    for (const FakeHttpRequest& list : peer->http.requestsTo("/youtube/v3/liveBroadcasts")) {
        EXPECT_EQ(list.query.queryItemValue("broadcastStatus"), "active");
        EXPECT_FALSE(list.query.hasQueryItem("mine"));
    }

    // The broadcast ended: a look at the viewers is one request (one unit of
    // the day's quota), and the message and the ad break find nothing.
    peer->broadcasts.last().lifeCycleStatus = QStringLiteral("complete");
    peer->http.clearRequests();
    results.clear();
    service->repeater("viewers")->timeout();
    settle(1);
    ASSERT_EQ(results.viewers.size(), 1);
    EXPECT_EQ(results.viewers[0].number, -1);
    EXPECT_EQ(results.viewers[0].text, "ERROR");
    EXPECT_EQ(service->repeater("viewers")->timer()->interval(), 120000);
    EXPECT_EQ(peer->http.requests().size(), 1);
    EXPECT_EQ(peer->http.requestsTo("/youtube/v3/liveBroadcasts").size(), 1);

    results.clear();
    service->postChatMessage(QStringLiteral("anyone?"));
    settle(1);
    service->startAds(30);
    settle(2);
    ASSERT_EQ(results.messages.size(), 1);
    EXPECT_EQ(results.messages[0].number, 203);
    ASSERT_EQ(results.ads.size(), 1);
    EXPECT_EQ(results.ads[0].number, -1);
    EXPECT_EQ(results.ads[0].text, "ERROR");
    EXPECT_EQ(peer->cuepoints.size(), 1);

    // Nothing went anywhere else: every request was one of the service's
    // current ones.
    for (const FakeHttpRequest& request : peer->http.requests()) {
        EXPECT_TRUE(request.path == "/youtube/v3/liveBroadcasts" || request.path == "/youtube/v3/liveChat/messages" ||
                    request.path == "/youtube/v3/liveBroadcasts/cuepoint" || request.path == "/youtube/v3/videos")
            << request.path.toStdString();
    }
}

TEST_F(LiveChat, ChatMessageErrors)
{
    ASSERT_NO_FATAL_FAILURE(linkStored());
    const int http500 = int(QNetworkReply::InternalServerError);
    const struct
    {
        const char* name;
        FakeHttpResponse broadcasts;
        FakeHttpResponse posted;
        int number; // -2: any failure but 0
        const char* text;
    } cases[] = {
        {"code 401 in the body stands for not linked",
         json(400, R"({"error":{"code":401,"message":"Login Required"}})"), json(200, "{}"), 204, "Login Required"},
        {"code 403 without a message", json(403, R"({"error":{"code":403}})"), json(200, "{}"), 403, "ERROR"},
        {"a message without a code", json(400, R"({"error":{"message":"Bad"}})"), json(200, "{}"),
         int(QNetworkReply::ProtocolInvalidOperationError), "Bad"},
        {"an error that is not an object", json(400, R"({"error":"invalid_request"})"), json(200, "{}"),
         int(QNetworkReply::ProtocolInvalidOperationError), "ERROR"},
        {"a code that is not a number", json(403, R"({"error":{"code":"401","message":"M"}})"), json(200, "{}"),
         int(QNetworkReply::ContentAccessDenied), "M"},
        {"not JSON", json(403, "Forbidden"), json(200, "{}"), int(QNetworkReply::ContentAccessDenied), "ERROR"},
        {"HTTP 500 is no sign-in matter", json(500, R"({"error":{"message":"Backend Error"}})"), json(200, "{}"),
         http500, "Backend Error"},
        {"HTTP 500 without a body", json(500, ""), json(200, "{}"), http500, "ERROR"},
        {"broadcast list dropped", dropped(), json(200, "{}"), -2, "ERROR"},
        {"chat message refused", json(200, kTwo),
         json(403, R"({"error":{"code":403,"message":"The live chat is no longer live."}})"), 403,
         "The live chat is no longer live."},
        {"chat message fails", json(200, kTwo), json(500, "x"), http500, "ERROR"},
        {"chat message dropped", json(200, kTwo), dropped(), -2, "ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer->script("/youtube/v3/liveBroadcasts", {c.broadcasts});
        peer->script("/youtube/v3/liveChat/messages", {c.posted});
        results.clear();
        service->postChatMessage(QStringLiteral("hello"));
        settle(1);
        ASSERT_EQ(results.messages.size(), 1);
        if (c.number == -2) {
            EXPECT_NE(results.messages[0].number, 0);
        } else
            EXPECT_EQ(results.messages[0].number, c.number);
        EXPECT_EQ(results.messages[0].text, c.text);
        EXPECT_EQ(results.messages[0].last, "hello");
    }

    // A reposted message after a relink goes out again.
    results.clear();
    peer->http.clearRequests();
    service->RepostLastMessage(QStringLiteral("again"));
    settle(1);
    ASSERT_EQ(results.messages.size(), 1);
    EXPECT_EQ(results.messages[0].number, 0);
    EXPECT_EQ(results.messages[0].last, "again");
    ASSERT_EQ(peer->http.requestsTo("/youtube/v3/liveChat/messages").size(), 1);
    EXPECT_TRUE(peer->http.requestsTo("/youtube/v3/liveChat/messages")[0].body.contains("\"messageText\":\"again\""));
}

TEST_F(LiveChat, AdBreaksAreCuePointsOfTheLiveBroadcast)
{
    ASSERT_NO_FATAL_FAILURE(linkStored());
    const struct
    {
        const char* name;
        FakeHttpResponse broadcasts;
        FakeHttpResponse cuepoint;
        int duration;
        int number;
        const char* text;
        const char* broadcastId; // nullptr: no cue point sent
    } cases[] = {
        {"the first live broadcast", json(200, kTwo), json(200, R"({"id":"cue1","cueType":"cueTypeAd"})"), 30, 0, "",
         "b1"},
        {"one without a live chat still takes an ad", json(200, kFirstWithoutChat), json(200, "{}"), 90, 0, "", "b1"},
        {"an id with query characters stays one item", json(200, R"({"items":[{"id":"b1&id=evil#x"}]})"),
         json(200, "{}"), 30, 0, "", "b1&id=evil#x"},
        {"nothing live", json(200, kNothingLive), json(200, "{}"), 30, -1, "ERROR", nullptr},
        {"broadcast list refused", json(403, R"({"error":{"code":403,"message":"Forbidden"}})"), json(200, "{}"), 30,
         -1, "Forbidden", nullptr},
        {"cue point refused", json(200, kTwo),
         json(403, R"({"error":{"code":403,"message":"The broadcast is not streaming"}})"), 30, -1,
         "The broadcast is not streaming", "b1"},
        {"cue point dropped", json(200, kTwo), dropped(), 30, -1, "ERROR", "b1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer->script("/youtube/v3/liveBroadcasts", {c.broadcasts});
        peer->script("/youtube/v3/liveBroadcasts/cuepoint", {c.cuepoint});
        peer->http.clearRequests();
        results.clear();
        service->startAds(c.duration);
        settle(1);
        ASSERT_EQ(results.ads.size(), 1);
        EXPECT_EQ(results.ads[0].number, c.number);
        EXPECT_EQ(results.ads[0].text, c.text);
        const auto posted = peer->http.requestsTo("/youtube/v3/liveBroadcasts/cuepoint");
        ASSERT_EQ(posted.size(), c.broadcastId ? 1 : 0);
        if (!c.broadcastId)
            continue;
        EXPECT_EQ(posted[0].header("content-type"), "application/json");
        EXPECT_EQ(posted[0].body,
                  QByteArray(R"({"cueType":"cueTypeAd","durationSecs":)") + QByteArray::number(c.duration) + "}");
        const auto items = posted[0].query.queryItems(QUrl::FullyDecoded);
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0], qMakePair(QStringLiteral("id"), QString::fromUtf8(c.broadcastId)));
    }
}

TEST_F(LiveChat, ViewerCounts)
{
    ASSERT_NO_FATAL_FAILURE(linkStored());
    QObject action;
    service->startRepeater("viewers", &action, 10000, 1);
    ASSERT_NE(service->repeater("viewers"), nullptr);
    EXPECT_EQ(service->repeater("viewers")->timer()->interval(), 10000);

    const auto details = [](const char* viewers) {
        return FakeHttpResponse::json(200, QByteArray(R"({"items":[{"id":"b1","liveStreamingDetails":{)") + viewers +
                                               "}}]}");
    };
    const struct
    {
        const char* name;
        FakeHttpResponse broadcasts;
        FakeHttpResponse videos;
        int count;
        const char* text;
        const char* videoId; // nullptr: no video request
        int nextMs;
    } cases[] = {
        {"five viewers", json(200, kTwo), details(R"("concurrentViewers":"5")"), 5, "", "b1", 60000},
        {"one viewer", json(200, kTwo), details(R"("concurrentViewers":"1")"), 1, "", "b1", 60000},
        {"none", json(200, kTwo), details(R"("concurrentViewers":"0")"), 0, "", "b1", 120000},
        {"no count", json(200, kTwo), details(""), 0, "", "b1", 120000},
        {"not a number", json(200, kTwo), details(R"("concurrentViewers":"many")"), -1, "", "b1", 120000},
        {"a number, not a text", json(200, kTwo), details(R"("concurrentViewers":12)"), -1, "", "b1", 120000},
        {"no details", json(200, kTwo), json(200, R"({"items":[{"id":"b1"}]})"), -1, "", "b1", 120000},
        {"details not JSON", json(200, kTwo), json(200, "]["), -1, "", "b1", 120000},
        {"video request fails", json(200, kTwo), json(500, R"({"error":{"code":500,"message":"Backend"}})"), -1,
         "Backend", "b1", 120000},
        {"nothing live: no video request", json(200, kNothingLive), details(R"("concurrentViewers":"2")"), -1, "ERROR",
         nullptr, 120000},
        {"broadcast list fails", json(500, ""), json(200, "{}"), -1, "ERROR", nullptr, 120000},
        {"broadcast list dropped", dropped(), json(200, "{}"), -1, "ERROR", nullptr, 120000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer->script("/youtube/v3/liveBroadcasts", {c.broadcasts});
        peer->script("/youtube/v3/videos", {c.videos});
        peer->http.clearRequests();
        results.clear();
        service->repeater("viewers")->timeout();
        settle(1);
        ASSERT_EQ(results.viewers.size(), 1);
        EXPECT_EQ(results.viewers[0].number, c.count);
        EXPECT_EQ(results.viewers[0].text, c.text);
        const auto videos = peer->http.requestsTo("/youtube/v3/videos");
        ASSERT_EQ(videos.size(), c.videoId ? 1 : 0);
        EXPECT_EQ(peer->http.requests().size(), c.videoId ? 2 : 1);
        if (c.videoId) {
            EXPECT_EQ(videos[0].query.queryItemValue("part"), "snippet,liveStreamingDetails");
            EXPECT_EQ(videos[0].query.queryItemValue("id"), c.videoId);
        }
        const QTimer* timer = service->repeater("viewers")->timer();
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), c.nextMs);
    }

    // Other repeaters are not the service's business.
    results.clear();
    service->startRepeater("other", &action, 0, 1);
    service->repeater("other")->timeout();
    settle(0);
}

TEST_F(LiveChat, AnswersWithoutALinkedConnection)
{
    // Shared with the lookup, which runs on a lookup thread.
    const auto resolvesNow = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool>& resolves = *resolvesNow;
    KTXServiceEndpoints_SetHostLookupForTesting([resolvesNow](const QString&) {
        QHostInfo info;
        if (*resolvesNow) {
            info.setAddresses({QHostAddress(QHostAddress::LocalHost)});
        } else {
            info.setError(QHostInfo::HostNotFound);
            info.setErrorString(QStringLiteral("Host not found"));
        }
        return info;
    });
    const QString unreachable = QStringLiteral("NOT AUTHORIZED, WAS UNREACHABLE");
    const QString notFound = QStringLiteral("Can't find the host: 127.0.0.1, err str: Host not found");
    const struct
    {
        const char* name;
        bool linkedOnce; // a connection exists, then unlinked
        bool resolvesNow;
        int message;
        QString messageText;
        int ads;
        QString adsText;
        QString viewersText;
    } cases[] = {
        {"never reached, host unknown", false, false, 3, notFound, -1, notFound, unreachable},
        {"never reached, host known", false, true, 1235, unreachable, 1235, unreachable, unreachable},
        {"connection not linked", true, true, 204, "Not linked", 204, "Not linked", "NOT AUTHORIZED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resolves = c.linkedOnce;
        makeService();
        service->linkAccount(1, KTXAccountsSettingsMap{{"userId", "t@x.org"}}, storedCredentials(), false);
        ASSERT_TRUE(waitUntil([&] { return results.total() == 1; }));
        if (c.linkedOnce) {
            ASSERT_EQ(results.linked.size(), 1);
            service->connection()->unlink(QVariant());
        } else {
            ASSERT_EQ(results.failed, 1);
        }
        resolves = c.resolvesNow;
        results.clear();
        peer->http.clearRequests();
        QObject action;
        service->startRepeater("viewers", &action, 0, 1);

        service->postChatMessage(QStringLiteral("hello"));
        service->startAds(30);
        service->repeater("viewers")->timeout();
        settle(3);
        ASSERT_EQ(results.messages.size(), 1);
        EXPECT_EQ(results.messages[0].number, c.message);
        EXPECT_EQ(results.messages[0].text, c.messageText);
        EXPECT_EQ(results.messages[0].last, "hello");
        ASSERT_EQ(results.ads.size(), 1);
        EXPECT_EQ(results.ads[0].number, c.ads);
        EXPECT_EQ(results.ads[0].text, c.adsText);
        ASSERT_EQ(results.viewers.size(), 1);
        EXPECT_EQ(results.viewers[0].number, -1);
        EXPECT_EQ(results.viewers[0].text, c.viewersText);
        EXPECT_TRUE(service->repeater("viewers")->timer()->isActive());
        EXPECT_EQ(service->repeater("viewers")->timer()->interval(), 120000);
        EXPECT_TRUE(peer->http.requests().isEmpty());
    }
}

TEST_F(LiveChat, TokenRefreshes)
{
    ASSERT_NO_FATAL_FAILURE(linkStored());
    // The results the service stores the credentials after.
    for (const int error : {0, 204, 302, 5, 99, 401}) {
        SCOPED_TRACE(error);
        results.clear();
        service->onSettingsUpdated(QNetworkReply::NetworkError(error));
        const bool stored = error == 0 || error == 204 || error == 302;
        ASSERT_EQ(results.updated.size(), stored ? 1 : 0);
        if (stored) {
            EXPECT_EQ(results.updated[0].value("userId"), "tess@example.com");
            EXPECT_EQ(results.updated[0].value("token").toMap(), storedCredentials());
        }
    }

    // A real refresh: the stored token expired, the request is answered
    // after a refresh and the new token reaches the account manager.
    peer->validTokens.remove(kStoredAccess);
    peer->validTokens << "fresh-access";
    peer->oauth->scriptTokenReplies({FakeHttpResponse::json(
        200, R"({"access_token":"fresh-access","refresh_token":"fresh-refresh","expires_in":3600})")});
    results.clear();
    service->postChatMessage(QStringLiteral("after refresh"));
    ASSERT_TRUE(waitUntil([&] { return !results.messages.isEmpty(); }));
    EXPECT_EQ(results.messages[0].number, 0);
    ASSERT_EQ(results.updated.size(), 1);
    const QVariantMap token = results.updated[0].value("token").toMap();
    EXPECT_EQ(token.value("token." + kClientId), "fresh-access");
    EXPECT_EQ(token.value("refreshtoken." + kClientId), "fresh-refresh");
    const auto refreshes = peer->http.requestsTo("/token");
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_EQ(refreshes[0].formValue("refresh_token"), kStoredRefresh);
}

TEST_F(LiveChat, TracesCarryNoTokenNorAddress)
{
    QtMessageCapture messages;
    LogCapture log;
    // A user-information reply that repeats the tokens, and an error body
    // that does.
    peer->script("/oauth2/v3/userinfo",
                 {FakeHttpResponse::json(200, QString::fromUtf8(R"({"email":"t@x.org","access_token":"%1",)"
                                                                R"("nested":{"refresh_token" : "%2"}})")
                                                  .arg(kStoredAccess, kStoredRefresh)
                                                  .toUtf8())});
    peer->script(
        "/youtube/v3/liveChat/messages",
        {FakeHttpResponse::json(400, QString::fromUtf8(R"({"error":{"code":400,"message":"Bad"},"refresh_token":"%1"})")
                                         .arg(kStoredRefresh)
                                         .toUtf8())});
    ASSERT_NO_FATAL_FAILURE(linkStored());
    service->postChatMessage(QStringLiteral("traced"));
    settle(1);
    EXPECT_EQ(results.messages[0].text, "Bad");

    // The traces are in the log; Qt's debug output has nothing of them.
    const auto traces = [&log](const char* function) {
        QStringList found;
        for (const LogCapture::Line& line : log.LinesOf(std::string("KTXLiveChat::") + function))
            found << QString::fromStdString(line.message);
        return found;
    };
    for (const QString& line : messages.lines()) {
        EXPECT_FALSE(line.contains(kStoredAccess)) << line.toStdString();
        EXPECT_FALSE(line.contains(kStoredRefresh)) << line.toStdString();
    }
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(kStoredAccess.toStdString()), std::string::npos) << line;
        EXPECT_EQ(line.find(kStoredRefresh.toStdString()), std::string::npos) << line;
    }
    const QString api = peer->http.url("/").toString();
    const QStringList replies = traces("onRequestFinished");
    EXPECT_TRUE(replies.contains("LiveChat RESP(REF: 1971, ERR: NoError): ***"));
    // The user's e-mail address shortened.
    EXPECT_TRUE(
        replies.contains(R"(LiveChat RESP(REF: 1972, ERR: NoError): {"email":"t***@x.org","access_token":"***",)"
                         R"("nested":{"refresh_token" : "***"}})"))
        << replies.join('\n').toStdString();
    const QStringList requests = traces("insertChatMessage");
    EXPECT_TRUE(requests.contains("LiveChat REQ(MSG): " + api + "youtube/v3/liveChat/messages | part=snippet"));
    EXPECT_TRUE(requests.contains(
        R"(LiveChat REQ: {"snippet":{"liveChatId":"chat1","textMessageDetails":{"messageText":"traced"},"type":"textMessageEvent"}})"));
    EXPECT_TRUE(replies.contains(
        R"(LiveChat RESP(REF: 1975, ERR: ProtocolInvalidOperationError): {"error":{"code":400,"message":"Bad"},"refresh_token":"***"})"));
    EXPECT_EQ(
        replies.filter(QRegularExpression(QStringLiteral("^YouTube reported an error"))),
        QStringList{R"(YouTube reported an error 302: {"error":{"code":400,"message":"Bad"},"refresh_token":"***"})"});

    // The ad break's cue point.
    service->startAds(45);
    settle(2);
    ASSERT_EQ(results.ads.size(), 1);
    EXPECT_EQ(results.ads[0].number, 0);
    const QStringList adRequests = traces("insertAdCuepoint");
    EXPECT_TRUE(adRequests.contains("LiveChat REQ(ADS): " + api + "youtube/v3/liveBroadcasts/cuepoint | id=b1"));
    EXPECT_TRUE(adRequests.contains(R"(LiveChat REQ: {"cueType":"cueTypeAd","durationSecs":45})"));
    EXPECT_TRUE(messages.lines().filter(QStringLiteral("LiveChat")).isEmpty());

    // Form items as well.
    EXPECT_EQ(KTXMaskTokens("a=1&access_token=abc&refresh_token=def"), "a=1&access_token=***&refresh_token=***");
}

TEST(MaskEmailAddresses, KeepsTheFirstCharacterAndTheDomain)
{
    const struct
    {
        const char* text;
        const char* masked;
    } cases[] = {
        {R"({"email":"tess@example.com"})", R"({"email":"t***@example.com"})"},
        {R"x({"name":"Tess (t@x.org)","b":"first.last+tag@mail.example.co.uk"})x",
         R"x({"name":"Tess (t***@x.org)","b":"f***@mail.example.co.uk"})x"},
        {"jörg.müller@beispiel.de, o'neil@example.com", "j***@beispiel.de, o***@example.com"},
        // No address: left as it is.
        {R"({"login":"@tess","at":"a @ b","mail":"@","empty":""})",
         R"({"login":"@tess","at":"a @ b","mail":"@","empty":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KTXMaskEmailAddresses(QByteArray(c.text)), QByteArray(c.masked));
    }
}

} // namespace
