// Twitch keys whose request meets an account that must be linked again: a
// clip refused with 401 whose token refresh is refused too signs in again
// in the desktop's browser (a stand-in that follows the sign-in page) and
// posts the clip again; an account linked before the keys asked for their current
// scopes signs in again once, at its first request; an account linked while
// its host did not resolve relinks from its stored tokens without a window;
// a service that refuses every token signs in once per press and shows the
// alert; a chat line while the chat is not connected yet, retried until the
// chat is up, or given up 2000 ms (on the set clock) after the first retry;
// and keys whose page went before their result, which still handle it.
#include "TwitchKeysFixture.h"

#include "ServiceKeysTestSupport.h"

#include "actions/KTXKeyRequestKeeper.h"
#include "actions/integrations/KA_Twitch.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "support/SignInPort.h"
#include "support/SlowNameServer.h"
#include "support/StandInBrowser.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHostInfo>
#include <QTimer>
#include <QVector>

using namespace twitchkeystest;

namespace {

std::string account(const std::string& more = std::string())
{
    return R"({"accountId":")" + kUserId.toStdString() + "\"" + (more.empty() ? "" : "," + more) + "}";
}

// The sign-in boxes shown ("Continue in your browser").
int signInWindows()
{
    return shownSignInBox() ? 1 : 0;
}

int linesOf(const LogCapture& log, const std::string& function, const std::string& message)
{
    int count = 0;
    for (const LogCapture::Line& line : log.LinesOf(function))
        count += line.message == message ? 1 : 0;
    return count;
}

// Counts the sign-in pages opened in the desktop's browser: a stand-in
// that follows them, with the sign-ins' redirect on a port of the test's
// own.
class WindowWatch
{
public:
    explicit WindowWatch(FakeOAuthServer& oauth)
    {
        oauth.setRedirectUri(mPort.redirect(QStringLiteral("http://localhost:8888")));
    }
    int seen() const { return mBrowser.opened().size(); }

private:
    SignInPort mPort;
    StandInBrowser mBrowser;
};

} // namespace

TEST_F(TwitchKeysTest, ARefusedClipSignsInAgainAndTheRepostedClipReachesTheKey)
{
    addPage("P", std::string("{") + R"("0,0":)" + twitchKey("createclip", "clip", account()) + "}");
    startAccounts();
    ASSERT_TRUE(show("P"));
    KTXServiceInstance* before = live();
    auto* key = dynamic_cast<KA_Twitch*>(actionAt(0, 0));
    ASSERT_NE(key, nullptr);

    // The stored token is refused from now on, and so is its refresh.
    peer->revoke(kStoredAccess);
    peer->oauth->refuseRefresh(true);
    WindowWatch windows(*peer->oauth);
    LogCapture log;
    ASSERT_TRUE(tap(0, 0));
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }, std::chrono::milliseconds(60000)))
        << "relinks: " << linesOf(log, "KA_Twitch::TwitchAnswerCleanUp", "Got Twitch error that requires relinking");
    EXPECT_EQ(windows.seen(), 1);
    EXPECT_EQ(linesOf(log, "KA_Twitch::TwitchAnswerCleanUp", "Got Twitch error that requires relinking"), 1);
    // The clip went out again with the new token, on the account's new instance.
    const QList<FakeHttpRequest> clips = clipRequests();
    ASSERT_GE(clips.size(), 2);
    EXPECT_TRUE(clips.last().header("authorization").startsWith("Bearer access-"));
    EXPECT_NE(live(), before);
    EXPECT_EQ(KA_Twitch::LastClips().value(kUserId), "https://clips.test/Clip1/edit");
    EXPECT_EQ(key->LastClip, "https://clips.test/Clip1/edit");
    ASSERT_TRUE(waitFor([&] { return signInWindows() == 0; }));
}

// A service that refuses the key's request whatever token it carries: the
// press signs in once, its commercial goes out again with the new token and
// meets the refusal again, and the key shows the alert instead of opening
// sign-in after sign-in.
TEST_F(TwitchKeysTest, AServiceThatRefusesEveryTokenGetsOneSignInPerPressAndTheAlert)
{
    addPage("P", std::string("{") + R"("0,0":)" + twitchKey("playad", "ad", account()) + "}");
    startAccounts();
    ASSERT_TRUE(show("P"));
    peer->script(QStringLiteral("POST /helix/channels/commercial"),
                 QList<FakeHttpResponse>()
                     << QVector<FakeHttpResponse>(
                            40, twitchError(401, "Unauthorized", QStringLiteral("Invalid OAuth token")))
                            .toList());
    WindowWatch windows(*peer->oauth);
    LogCapture log;
    ASSERT_TRUE(tap(0, 0));
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0) || windows.seen() > 1; }, std::chrono::milliseconds(60000)));
    EXPECT_EQ(windows.seen(), 1);
    EXPECT_TRUE(showsAlert(0, 0));
    EXPECT_EQ(linesOf(log, "KA_Twitch::onCommercialFinished", "Got Twitch error that requires relinking"), 1);
    EXPECT_EQ(linesOf(log, "KA_Twitch::onCommercialFinished",
                      "The request was refused again after its account was linked anew; not linked again"),
              1);
    const QList<FakeHttpRequest> ads = peer->api.requestsTo(QStringLiteral("/helix/channels/commercial"));
    ASSERT_FALSE(ads.isEmpty());
    EXPECT_TRUE(ads.last().header("authorization").startsWith("Bearer access-"));
    ASSERT_TRUE(waitFor([&] { return signInWindows() == 0; }));
}

TEST_F(TwitchKeysTest, AnAccountLinkedWithTheOldScopesSignsInAgainOnce)
{
    peer->addToken(kStoredAccess, {"user_read", "chat_login", "channel_editor", "clips:edit"});
    addPage("P", std::string("{") + R"("0,0":)" + twitchKey("slowchat", "slow", account(R"("slowSec":30)")) + "}");
    LogCapture log;
    startAccounts(false);
    ASSERT_TRUE(waitFor([&] { return log.contains("Twitch token lacks the scopes"); }));
    ASSERT_TRUE(show("P"));
    KTXAction* key = actionAt(0, 0);
    ASSERT_NE(key, nullptr);
    WindowWatch windows(*peer->oauth);
    // Nothing reaches the API with the old token; the sign-in grants the
    // scopes and the change goes out with the new token.
    ASSERT_TRUE(tap(0, 0));
    ASSERT_TRUE(waitFor([&] { return key->GetCurrentStateIndex() == 1; }, std::chrono::milliseconds(60000)));
    EXPECT_EQ(windows.seen(), 1);
    EXPECT_EQ(linesOf(log, "KA_Twitch::onChatModeFinished", "Got Twitch error that requires relinking"), 1);
    const QList<FakeHttpRequest> changes = peer->api.requestsTo("/helix/chat/settings");
    ASSERT_EQ(changes.size(), 1);
    EXPECT_TRUE(changes[0].header("authorization").startsWith("Bearer access-"));
    EXPECT_TRUE(peer->channel.slowMode);
    ASSERT_TRUE(waitFor([&] { return signInWindows() == 0; }));
    // Once: the next press goes straight out.
    ASSERT_TRUE(tap(0, 0));
    ASSERT_TRUE(waitFor([&] { return key->GetCurrentStateIndex() == 0; }));
    EXPECT_EQ(windows.seen(), 1);
    EXPECT_EQ(peer->api.requestsTo("/helix/chat/settings").size(), 2);
}

TEST_F(TwitchKeysTest, AnAccountLinkedWhileItsHostWasNotFoundRelinksWithoutAWindow)
{
    KTXServiceEndpoints_SetHostLookupForTesting([](const QString&) {
        QHostInfo info;
        info.setError(QHostInfo::HostNotFound);
        info.setErrorString(QStringLiteral("Host not found"));
        return info;
    });
    addPage("P", std::string("{") + R"("0,0":)" + twitchKey("createclip", "clip", account()) + "}");
    LogCapture log;
    startAccounts(false);
    ASSERT_TRUE(waitFor([&] { return log.contains("cannot find the host"); }));
    KTXServiceInstance* instance = live();
    // The host resolves again.
    KTXServiceEndpoints_SetHostLookupForTesting(nullptr);
    ASSERT_TRUE(show("P"));
    WindowWatch windows(*peer->oauth);
    const int identities = peer->api.requestsTo("/helix/users").size();
    ASSERT_TRUE(tap(0, 0));
    EXPECT_TRUE(waitForSuccess(0, 0));
    EXPECT_EQ(linesOf(log, "KA_Twitch::TwitchAnswerCleanUp",
                      "Got Twitch error that requires relinking (suppose network is reachable)"),
              1);
    EXPECT_EQ(peer->api.requestsTo("/helix/users").size(), identities + 1); // linked from the stored token
    EXPECT_EQ(clipRequests().size(), 1);                                    // only the reposted clip
    EXPECT_EQ(live(), instance);
    EXPECT_EQ(windows.seen(), 0);
}

// A name server that takes 2 s for every lookup holds neither the start nor
// a press. The start returns at once, and its link fails once the lookup
// found nothing; a press returns at once and shows the alert once its own
// lookup found nothing. Once the host is found again, a press returns at
// once, relinks the account from its stored token and the clip is made.
TEST_F(TwitchKeysTest, ASlowNameServerHoldsNeitherTheStartNorAPress)
{
    SlowNameServer names(2000);
    names.setFinds(false);
    KTXServiceEndpoints_SetHostLookupForTesting(names.lookup());
    addPage("P", std::string("{") + R"("0,0":)" + twitchKey("createclip", "clip", account()) + "}");
    LogCapture log;
    QElapsedTimer start;
    start.start();
    manager = AccountMgr::instance();
    EXPECT_LT(start.elapsed(), 500);
    startAccounts(false);
    ASSERT_TRUE(waitFor([&] { return log.contains("Twitch: cannot find the host"); }));
    ASSERT_TRUE(show("P"));
    WindowWatch windows(*peer->oauth);

    EXPECT_LT(actionstest::pressAndReleaseTime(kDevice, 0), 500);
    ASSERT_TRUE(waitForAlert(0, 0));
    EXPECT_EQ(names.lookups(), 2);

    names.setFinds(true);
    EXPECT_LT(actionstest::pressAndReleaseTime(kDevice, 0), 500);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }, std::chrono::milliseconds(30000)));
    EXPECT_EQ(clipRequests().size(), 1);
    EXPECT_EQ(windows.seen(), 0);
}

TEST_F(TwitchKeysTest, ChatLineWaitsForTheChatAndGoesOutOnce)
{
    irc->setHoldWelcome(true);
    servicekeystest::ManualClock clock;
    addPage("P",
            std::string("{") + R"("0,0":)" + twitchKey("chatmessage", "chat", account(R"("msg":"hello chat")")) + "}");
    startAccounts(false);
    ASSERT_TRUE(waitFor([&] { return irc->connections() >= 1; }));
    ASSERT_TRUE(show("P"));
    LogCapture log;
    ASSERT_TRUE(tap(0, 0));
    const auto retries = [&] {
        return linesOf(log, "KA_Twitch::onChatMsgPosted", "Got Twitch error NO IRC YET - Retry");
    };
    ASSERT_TRUE(waitFor([&] { return retries() >= 3; }));
    clock.advance(1500); // within 2000 ms of the first retry: still retried
    const int before = retries();
    ASSERT_TRUE(waitFor([&] { return retries() > before; }));
    irc->releaseWelcome();
    EXPECT_TRUE(waitForSuccess(0, 0));
    settle(600);
    EXPECT_EQ(chatLines(), QStringList{"hello chat"});
    EXPECT_EQ(linesOf(log, "KA_Twitch::onChatMsgPosted", "Got Twitch error NO IRC YET - Timeout"), 0);
}

TEST_F(TwitchKeysTest, ChatStillNotConnected2000msAfterTheFirstRetryShowsTheAlert)
{
    irc->setHoldWelcome(true);
    servicekeystest::ManualClock clock;
    addPage("P",
            std::string("{") + R"("0,0":)" + twitchKey("chatmessage", "chat", account(R"("msg":"hello chat")")) + "}");
    startAccounts(false);
    ASSERT_TRUE(waitFor([&] { return irc->connections() >= 1; }));
    ASSERT_TRUE(show("P"));
    LogCapture log;
    ASSERT_TRUE(tap(0, 0));
    const auto retries = [&] {
        return linesOf(log, "KA_Twitch::onChatMsgPosted", "Got Twitch error NO IRC YET - Retry");
    };
    ASSERT_TRUE(waitFor([&] { return retries() >= 1; }));
    clock.advance(2001);
    EXPECT_TRUE(waitForAlert(0, 0));
    EXPECT_EQ(linesOf(log, "KA_Twitch::onChatMsgPosted", "Got Twitch error NO IRC YET - Timeout"), 1);
    // Given up: no further retry, and the line never goes out.
    const int after = retries();
    settle(700);
    EXPECT_EQ(retries(), after);
    irc->releaseWelcome();
    settle(500);
    EXPECT_TRUE(chatLines().isEmpty());
}

TEST_F(TwitchKeysTest, KeysWhosePageWentBeforeTheirResultStillRetryAndKeepTheClip)
{
    irc->setHoldWelcome(true);
    servicekeystest::ManualClock clock;
    addPage("P", std::string("{") + R"("0,0":)" + twitchKey("chatmessage", "chat", account(R"("msg":"hello chat")")) +
                     R"(,"1,0":)" + twitchKey("createclip", "clip", account()) + "}");
    addPage("Q", "{}");
    startAccounts(false);
    ASSERT_TRUE(waitFor([&] { return irc->connections() >= 1; }));
    ASSERT_TRUE(show("P"));
    LogCapture log;
    // Both keys are pressed and the page goes before any result came.
    model->onKeyPressed(0);
    model->onKeyPressed(1);
    model->SetDisplayedProfile("Q", false);
    EXPECT_EQ(KTXKeyRequestKeeper::GetInstance()->KeptCount(), 2);

    // The clip's address is kept for "open last clip".
    const QString clip = QStringLiteral("https://clips.test/Clip1/edit");
    EXPECT_TRUE(waitFor([&] { return KA_Twitch::LastClips().value(kUserId) == clip; }));
    // The chat line goes out once the chat is up.
    ASSERT_TRUE(waitFor(
        [&] { return linesOf(log, "KA_Twitch::onChatMsgPosted", "Got Twitch error NO IRC YET - Retry") >= 1; }));
    irc->releaseWelcome();
    EXPECT_TRUE(waitForChatLines(1));
    EXPECT_EQ(chatLines(), QStringList{"hello chat"});
    // Both are let go once they wait for nothing more.
    EXPECT_TRUE(waitFor([&] { return KTXKeyRequestKeeper::GetInstance()->KeptCount() == 0; }));
}

TEST_F(TwitchKeysTest, ARelinkOfAnAccountRemovedMeanwhileLogsAndAlerts)
{
    addPage("P", std::string("{") + R"("0,0":)" + twitchKey("createclip", "clip", account()) + "}");
    startAccounts();
    ASSERT_TRUE(show("P"));
    auto* key = dynamic_cast<KA_Twitch*>(actionAt(0, 0));
    ASSERT_NE(key, nullptr);
    peer->revoke(kStoredAccess);
    peer->oauth->refuseRefresh(true);
    WindowWatch windows(*peer->oauth);
    LogCapture log;
    key->CreateClip();
    // Removed while the request runs (the live instance stays until the
    // type's instances are made again).
    manager->RemoveAccount(manager->FindAccount(AccountTypeTwitch, kUserId));
    ASSERT_TRUE(
        waitFor([&] { return log.contains("Could not find Twitch account"); }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(linesOf(log, "KA_Twitch::RelinkAfterAuthenticationError", "Could not find Twitch account"), 1);
    EXPECT_TRUE(waitForAlert(0, 0));
    EXPECT_EQ(windows.seen(), 0);
}
