// The fixture of the Twitch tests: the service's peer (identity and API
// hosts) and an IRC peer on loopback, and a service linked from stored
// tokens whose chat has joined its channel.
#pragma once

#include "TwitchPeer.h"

#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/twitch/KTXTwitch.h"
#include "services/twitch/KTXTwitchNetworkingTesting.h"
#include "services/twitch/KTXTwitchTesting.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <memory>

// Whether a line under the function starts its message with the text.
inline bool logged(const LogCapture& log, const std::string& function, const std::string& message)
{
    for (const LogCapture::Line& line : log.LinesOf(function)) {
        if (line.message.compare(0, message.size(), message) == 0)
            return true;
    }
    return false;
}

class TwitchFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A made clip is looked for at once, not a second later.
        KTXTwitch_SetClipCheckForTesting(0, 20);
        startPeers(false);
    }

    void startPeers(bool tls)
    {
        service.reset();
        peer.reset();
        irc = std::make_unique<IrcPeer>(tls);
        ASSERT_TRUE(irc->started());
        peer = std::make_unique<TwitchPeer>(irc->url());
        ASSERT_TRUE(peer->started());
    }

    void TearDown() override
    {
        service.reset();
        peer.reset();
        irc.reset();
        KTXTwitchNetworking_SetViewerTimeoutForTesting(0);
        KTXTwitchNetworking_SetChatPaceForTesting(0, 0);
        KTXTwitchNetworking_SetRetryPauseForTesting(0);
        KTXTwitch_SetClipCheckForTesting(0, 0);
    }

    void makeService()
    {
        service = std::make_unique<KTXTwitch>(false);
        service->mAccountUniqueId = kUserId;
        results.clear();
        results.record(service.get());
    }

    // Links from stored tokens; with joinChat, waits until the chat has
    // joined the channel (the JOIN goes out only after the welcome).
    void linkStored(bool joinChat = true, const QVariant& last = QStringLiteral("last query"))
    {
        makeService();
        service->linkAccount(last, KTXAccountsSettingsMap{{"id", kUserId}}, storedCredentials(), false);
        ASSERT_TRUE(waitUntil([&] { return results.total() > 0; }));
        ASSERT_EQ(results.linkedQueries.size(), 1);
        if (joinChat) {
            ASSERT_TRUE(waitUntil([&] { return irc->commands("JOIN").size() >= 1; }));
        }
        results.clear();
        peer->api.clearRequests();
        peer->id.clearRequests();
    }

    // Waits for n results and a moment longer, so that a further result of
    // the same call would show.
    void settle(int n, int quietMs = 150)
    {
        ASSERT_TRUE(waitUntil([&] { return results.total() >= n; }));
        QElapsedTimer quiet;
        quiet.start();
        waitUntil([&] { return quiet.elapsed() > quietMs; }, quietMs + 1000);
        EXPECT_EQ(results.total(), n);
    }

    // The same for the results besides the token updates: a request whose
    // token and refresh are refused reports the refresh too.
    void settleOutcomes(int n, int quietMs = 150)
    {
        ASSERT_TRUE(waitUntil([&] { return results.outcomes() >= n; }));
        QElapsedTimer quiet;
        quiet.start();
        waitUntil([&] { return quiet.elapsed() > quietMs; }, quietMs + 1000);
        EXPECT_EQ(results.outcomes(), n);
    }

    // Posts a line and waits for its answer.
    TwitchResults::Result post(const QString& line)
    {
        const int before = results.all.size();
        service->postChatMessage(line);
        if (!waitUntil([&] { return results.all.size() > before; }))
            return {"none", -100, QString(), QString()};
        return results.all.last();
    }

    std::unique_ptr<IrcPeer> irc;
    std::unique_ptr<TwitchPeer> peer;
    std::unique_ptr<KTXTwitch> service;
    TwitchResults results;
};
