// The end of the Twitch service (removing the account, the instances made
// anew after a sign-in, quitting) does not wait on the network: a viewer
// count under way on a service that took the request and never answers, or
// on a name server that never answers, is abandoned at once, and a chat
// retry pause is cut short.
#include "TwitchFixture.h"

#include "services/oauth/KTXServiceEndpoints.h"
#include "support/SilentNameServer.h"
#include "support/TestChild.h"

namespace {

// The end takes a few milliseconds; the bound leaves room for a loaded
// machine and stays far below the waits it rules out (9 s and more).
constexpr qint64 kEndMs = 2000;

class TwitchEnd : public TwitchFixture
{
};

TEST_F(TwitchEnd, AViewerCountOnAServiceThatNeverAnswersIsAbandoned)
{
    linkStored();
    LogCapture log;
    FakeHttpResponse silent = FakeHttpResponse::json(200, R"({"data":[{"viewer_count":5}]})");
    silent.heldUntil = [] { return false; };
    peer->script("GET /helix/streams", {silent});
    service->queryViewers();
    ASSERT_TRUE(waitUntil([&] { return !peer->api.requestsTo(QStringLiteral("/helix/streams")).isEmpty(); }));
    QElapsedTimer clock;
    clock.start();
    service.reset();
    EXPECT_LT(clock.elapsed(), kEndMs);
    EXPECT_TRUE(logged(log, "KTXTwitchNetworking::doQueryViewers", "The viewer count is dropped: its client ends"));
    EXPECT_FALSE(logged(log, "KTXTwitchNetworking::doQueryViewers", "The viewer request failed"));
    // Its connection is closed, not left to the service.
    ASSERT_TRUE(waitUntil([&] { return peer->api.openConnections() == 0; }));
}

TEST_F(TwitchEnd, AChatRetryPauseIsCutShort)
{
    irc->setHoldWelcome(true);
    linkStored(false);
    ASSERT_TRUE(waitUntil([&] { return irc->commands("USER").size() == 1; }));
    // A pause long enough to tell from the end's own time.
    KTXTwitchNetworking_SetRetryPauseForTesting(20000);
    const TwitchResults::Result r = post(QStringLiteral("early"));
    ASSERT_EQ(r.number, 2);
    ASSERT_EQ(r.text, "WAIT, WE'RE CONNECTING");
    QElapsedTimer clock;
    clock.start();
    service.reset();
    EXPECT_LT(clock.elapsed(), kEndMs);
}

// Run in the child below, whose host lookups all go to a name server that
// never answers (the resolver gives up after 10 s there).
TEST(TwitchSilentNameServer, DISABLED_AViewerCountWaitingOnTheNameServerIsAbandoned)
{
    KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTwitch);
    endpoint.api = QUrl(QStringLiteral("https://api.twitch.stand-in.test/"));
    KTXServiceEndpoints_SetForTesting(AccountTypeTwitch, endpoint);
    LogCapture log;
    auto service = std::make_unique<KTXTwitch>(false);
    emit service->signalQueryViewers(kUserId, kStoredAccess, false);
    // The lookup under way has asked the name server.
    ASSERT_TRUE(waitUntil([] { return silentNameServerAsked("api.twitch.stand-in.test"); }));
    QElapsedTimer clock;
    clock.start();
    service.reset();
    EXPECT_LT(clock.elapsed(), kEndMs);
    EXPECT_TRUE(logged(log, "KTXTwitchNetworking::doQueryViewers", "The viewer count is dropped: its client ends"));
}

} // namespace

TP_TEST_CHILD(TwitchSilentNameServer)
{
    return runTestsBehindSilentNameServer("TwitchSilentNameServer.*", argc, argv);
}

namespace {

TEST(TwitchSilentNameServers, HoldNoEndOfTheService)
{
    expectTestsPassBehindSilentNameServer("TwitchSilentNameServer");
}

} // namespace
