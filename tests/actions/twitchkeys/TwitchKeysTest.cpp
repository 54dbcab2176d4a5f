// The Twitch keys on a simulated keypad against the local Twitch peers: the
// chat line, the chat-mode toggles and the commercial as requests of the
// service's REST interface with the state the service answers, the stream
// title through the game lookup, clips and the last clip opened in the
// browser, the viewer count, and the request of each stored setting.
#include "TwitchKeysFixture.h"

#include "ServiceKeysTestSupport.h"

#include "actions/KTXActionCreator.h"
#include "actions/integrations/KA_Twitch.h"
#include "foundation/Settings.h"
#include "profiles/KTXProfileActionSettings.h"
#include "services/twitch/KTXTwitch.h"
#include "support/UrlRecorder.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>

using namespace twitchkeystest;

namespace {

std::string account(const std::string& more = std::string())
{
    return R"({"accountId":")" + kUserId.toStdString() + "\"" + (more.empty() ? "" : "," + more) + "}";
}

QJsonObject bodyOf(const FakeHttpRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

TEST_F(TwitchKeysTest, ChatLineTogglesCommercialAndTitle)
{
    addPage("P", std::string("{") + R"("0,0":)" + twitchKey("chatmessage", "chat", account(R"("msg":"hello chat")")) +
                     R"(,"1,0":)" + twitchKey("subchat", "sub", account()) + R"(,"2,0":)" +
                     twitchKey("slowchat", "slow", account(R"("slowSec":30)")) + R"(,"3,0":)" +
                     twitchKey("followerschat", "followers", account(R"("followersMin":"10m")")) + R"(,"4,0":)" +
                     twitchKey("emotechat", "emote", account()) + R"(,"0,1":)" +
                     twitchKey("playad", "ad", account(R"("commercialLength":30)")) + R"(,"1,1":)" +
                     twitchKey("streamtitle", "title",
                               account(R"("ChannelGameTitle":"Chess","ChannelStatus":"Live \"now\"")")) +
                     "}");
    startAccounts();
    ASSERT_TRUE(show("P"));

    ASSERT_TRUE(tap(0, 0));
    ASSERT_TRUE(waitForChatLines(1));
    EXPECT_EQ(chatLines().last(), "hello chat");
    EXPECT_TRUE(waitForSuccess(0, 0));

    // Each toggle twice: on, then off; the state follows the service's answer.
    const struct
    {
        int column;
        const char* on;
        const char* off;
    } toggles[] = {
        {1, R"({"subscriber_mode":true})", R"({"subscriber_mode":false})"},
        {2, R"({"slow_mode":true,"slow_mode_wait_time":30})", R"({"slow_mode":false})"},
        {3, R"({"follower_mode":true,"follower_mode_duration":10})", R"({"follower_mode":false})"},
        {4, R"({"emote_mode":true})", R"({"emote_mode":false})"},
    };
    for (const auto& toggle : toggles) {
        SCOPED_TRACE(toggle.on);
        KTXAction* key = actionAt(toggle.column, 0);
        ASSERT_NE(key, nullptr);
        for (int round = 0; round < 2; ++round) {
            const int requests = peer->api.requestsTo("/helix/chat/settings").size();
            ASSERT_TRUE(tap(toggle.column, 0));
            ASSERT_TRUE(waitFor([&] { return peer->api.requestsTo("/helix/chat/settings").size() == requests + 1; }));
            const FakeHttpRequest request = peer->api.requestsTo("/helix/chat/settings").last();
            EXPECT_EQ(request.method, "PATCH");
            EXPECT_EQ(request.query.toString(), "broadcaster_id=4711&moderator_id=4711");
            EXPECT_EQ(bodyOf(request), object(round == 0 ? toggle.on : toggle.off));
            EXPECT_TRUE(waitFor([&] { return key->GetCurrentStateIndex() == (round == 0 ? 1 : 0); }));
            EXPECT_TRUE(waitFor([&] { return idle(kDevice); }));
            EXPECT_FALSE(showsSuccess(toggle.column, 0)); // a state, no mark
        }
    }
    // Chat modes are no chat lines.
    EXPECT_EQ(chatLines(), QStringList{"hello chat"});

    ASSERT_TRUE(tap(0, 1));
    EXPECT_TRUE(waitForSuccess(0, 1));
    ASSERT_EQ(peer->api.requestsTo("/helix/channels/commercial").size(), 1);
    EXPECT_EQ(bodyOf(peer->api.requestsTo("/helix/channels/commercial")[0]),
              (QJsonObject{{"broadcaster_id", kUserId}, {"length", 30}}));

    ASSERT_TRUE(tap(1, 1));
    EXPECT_TRUE(waitForSuccess(1, 1));
    ASSERT_EQ(peer->api.requestsTo("/helix/games").size(), 1);
    EXPECT_EQ(peer->api.requestsTo("/helix/games")[0].query.queryItemValue("name", QUrl::FullyDecoded), "Chess");
    ASSERT_EQ(peer->api.requestsTo("/helix/channels").size(), 1);
    EXPECT_EQ(peer->api.requestsTo("/helix/channels")[0].body, R"({"game_id":"743","title":"Live \"now\""})");
    EXPECT_EQ(peer->channel.title, "Live \"now\"");
}

// Keys as profiles of earlier versions stored them: each state and setting
// asks the service for the mode it stands for, within the service's bounds.
TEST_F(TwitchKeysTest, TheRequestOfEachStateAndSetting)
{
    struct Case
    {
        const char* suffix;
        const char* settings;
        int state;
        const char* body;
        int stateAfter; // -1: no toggle
    };
    const Case cases[] = {
        {"slowchat", R"("slowSec":30)", 0, R"({"slow_mode":true,"slow_mode_wait_time":30})", 1},
        {"slowchat", R"("slowSec":0)", 0, R"({"slow_mode":false})", 0},
        {"slowchat", R"("slowSec":-1)", 0, R"({"slow_mode":false})", 0},
        {"slowchat", R"("slowSec":30)", 1, R"({"slow_mode":false})", 0},
        {"slowchat", R"("slowSec":1)", 0, R"({"slow_mode":true,"slow_mode_wait_time":3})", 1},
        {"slowchat", R"("slowSec":"30")", 0, R"({"slow_mode":true,"slow_mode_wait_time":3})", 1}, // read as 1
        {"followerschat", R"("followersMin":"10m")", 0, R"({"follower_mode":true,"follower_mode_duration":10})", 1},
        {"followerschat", R"("followersMin":"")", 0, R"({"follower_mode":false})", 0},
        {"followerschat", R"("followersMin":"10m")", 1, R"({"follower_mode":false})", 0},
        {"followerschat", R"("followersMin":7)", 0, R"({"follower_mode":true,"follower_mode_duration":10})", 1},
        {"followerschat", R"("followersMin":"3mo")", 0, R"({"follower_mode":true,"follower_mode_duration":129600})", 1},
        {"followerschat", R"("followersMin":"1h30m")", 0, R"({"follower_mode":true,"follower_mode_duration":90})", 1},
        {"playad", R"("commercialLength":60)", 0, R"({"broadcaster_id":"4711","length":60})", -1},
        // Without a stored length: the service's shortest commercial.
        {"playad", R"("other":1)", 0, R"({"broadcaster_id":"4711","length":30})", -1},
        {"emotechat", R"("other":1)", 1, R"({"emote_mode":false})", 0},
    };
    static_assert(sizeof(cases) / sizeof(cases[0]) <= 15, "one page");
    std::string page = "{";
    int index = 0;
    for (const Case& c : cases) {
        page += (index ? "," : "") + ("\"" + std::to_string(index % 5) + "," + std::to_string(index / 5) + "\":") +
                twitchKey(c.suffix, "k", account(c.settings), c.state);
        ++index;
    }
    page += "}";
    addPage("P", page);
    peer->channel.commercialCooldownMs = 0;
    startAccounts();
    ASSERT_TRUE(show("P"));
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        SCOPED_TRACE(c.state);
        const int column = index % 5;
        const int row = index / 5;
        KTXAction* key = actionAt(column, row);
        ++index;
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(key->GetCurrentStateIndex(), c.state);
        const QString path = c.stateAfter < 0 ? "/helix/channels/commercial" : "/helix/chat/settings";
        const int before = peer->api.requestsTo(path).size();
        ASSERT_TRUE(key->ProcessKeyDown());
        ASSERT_TRUE(waitFor([&] { return peer->api.requestsTo(path).size() == before + 1; }));
        EXPECT_EQ(bodyOf(peer->api.requestsTo(path).last()), object(c.body));
        if (c.stateAfter >= 0) {
            EXPECT_TRUE(waitFor([&] { return key->GetCurrentStateIndex() == c.stateAfter; }));
            // Settled: nothing turns it afterwards.
            servicekeystest::ServiceKeypadTest::settle(100);
            EXPECT_EQ(key->GetCurrentStateIndex(), c.stateAfter);
        } else {
            EXPECT_TRUE(waitForSuccess(column, row));
        }
    }
    EXPECT_TRUE(chatLines().isEmpty());
}

// The key shows what the service says, and the alert for what it refuses.
TEST_F(TwitchKeysTest, TogglesShowTheAnsweredStateAndRefusalsShowTheAlert)
{
    addPage("P", std::string("{") + R"("0,0":)" + twitchKey("slowchat", "slow", account(R"("slowSec":30)")) +
                     R"(,"1,0":)" + twitchKey("followerschat", "followers", account(R"("followersMin":"2 weeks")")) +
                     R"(,"2,0":)" + twitchKey("playad", "ad", account(R"("commercialLength":30)")) + "}");
    startAccounts();
    ASSERT_TRUE(show("P"));
    KTXAction* slow = actionAt(0, 0);
    ASSERT_NE(slow, nullptr);

    // Asked on, the service answers off: the key stays off, without a mark.
    peer->script("PATCH /helix/chat/settings",
                 {FakeHttpResponse::json(200, R"({"data":[{"broadcaster_id":"4711","slow_mode":false}]})")});
    ASSERT_TRUE(tap(0, 0));
    ASSERT_TRUE(waitFor([&] { return peer->api.requestsTo("/helix/chat/settings").size() == 1; }));
    EXPECT_FALSE(anyMarkWithin(0, 0, 300));
    EXPECT_EQ(slow->GetCurrentStateIndex(), 0);
    // Refused: the alert, the state kept.
    peer->script("PATCH /helix/chat/settings",
                 {FakeHttpResponse::json(403, R"({"error":"Forbidden","status":403,"message":"not a moderator"})")});
    ASSERT_TRUE(tap(0, 0));
    EXPECT_TRUE(waitForAlert(0, 0));
    EXPECT_EQ(slow->GetCurrentStateIndex(), 0);

    // A follow time the service does not take: logged, the alert, nothing sent.
    LogCapture log;
    const int requests = peer->api.requests().size();
    ASSERT_TRUE(tap(1, 0));
    EXPECT_TRUE(waitForAlert(1, 0));
    EXPECT_TRUE(log.contains("The follow time \"2 weeks\" is no duration Twitch takes (0m to 3mo); nothing sent"));
    EXPECT_EQ(peer->api.requests().size(), requests);

    // A commercial: run once, then refused in its cool-down and while offline.
    ASSERT_TRUE(tap(2, 0));
    EXPECT_TRUE(waitForSuccess(2, 0));
    ASSERT_TRUE(waitFor([&] { return !showsSuccess(2, 0) && idle(kDevice); }, std::chrono::milliseconds(6000)));
    ASSERT_TRUE(tap(2, 0));
    EXPECT_TRUE(waitForAlert(2, 0));
    peer->channel.commercialCooldownMs = 0;
    peer->channel.live = false;
    ASSERT_TRUE(waitFor([&] { return !showsAlert(2, 0) && idle(kDevice); }, std::chrono::milliseconds(6000)));
    ASSERT_TRUE(tap(2, 0));
    EXPECT_TRUE(waitForAlert(2, 0));
    EXPECT_EQ(peer->api.requestsTo("/helix/channels/commercial").size(), 3);
}

TEST(TwitchKeySettingsTest, AMissingWaitReadsOneAMissingAdLengthThirtyNewKeysKeepTheirDefaults)
{
    actionstest::ensureCatalogue();
    auto make = [](const nlohmann::json& settings) {
        auto record = KTXProfileActionSettings::Create("com.korvain.tessalypad.twitch.slowchat", "k", 2);
        record->Settings = settings;
        return std::unique_ptr<KTXAction>(
            KTXActionCreator::CreateNewAction("com.korvain.tessalypad.twitch.slowchat", record.release()));
    };
    auto fresh = make(nlohmann::json());
    auto* twitch = dynamic_cast<KA_Twitch*>(fresh.get());
    ASSERT_NE(twitch, nullptr);
    EXPECT_EQ(twitch->slowSec, 120);
    EXPECT_EQ(twitch->commercialLength, 30);
    EXPECT_EQ(twitch->followersMin, "10m");
    auto stored = make(nlohmann::json::object());
    twitch = dynamic_cast<KA_Twitch*>(stored.get());
    EXPECT_EQ(twitch->slowSec, 1);
    EXPECT_EQ(twitch->commercialLength, 30);
    EXPECT_EQ(twitch->followersMin, "10m");
    EXPECT_FALSE(twitch->isConfigured());
    EXPECT_FALSE(twitch->canRunInRoutine());
    EXPECT_FALSE(twitch->advancesStateOnKeyUp());
    // Written and read back whole.
    twitch->setSettings({{"accountId", "a"},
                         {"msg", "m"},
                         {"slowSec", 9},
                         {"followersMin", "1h"},
                         {"commercialLength", 90},
                         {"ChannelGameTitle", "g"},
                         {"ChannelStatus", "s"},
                         {"LastClip", "https://c"}});
    auto copy = std::unique_ptr<KTXAction>(twitch->Clone());
    EXPECT_EQ(copy->getSettings(), twitch->getSettings());
    EXPECT_EQ(twitch->getSettings().value("slowSec", 0), 9);
}

TEST(TwitchKeySettingsTest, FollowTimesInMinutes)
{
    struct Case
    {
        const char* text;
        int minutes; // -1: no follow time the service takes
    } cases[] = {
        {"0m", 0},     {"10m", 10},    {"30m", 30},          {"1h", 60},     {"1d", 1440},
        {"1w", 10080}, {"1mo", 43200}, {"3mo", 129600},      {"1h30m", 90},  {" 2 H 5m ", 125},
        {"4mo", -1},   {"3mo1m", -1},  {"10", -1},           {"m", -1},      {"2 weeks", -1},
        {"-5m", -1},   {"", -1},       {"99999999999m", -1}, {"1h 30x", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int minutes = -7;
        const bool ok = KA_Twitch::followersMinutes(QString::fromUtf8(c.text), &minutes);
        EXPECT_EQ(ok, c.minutes >= 0);
        if (ok) {
            EXPECT_EQ(minutes, c.minutes);
        }
    }
}

TEST_F(TwitchKeysTest, ClipLandsInTheSharedMapAndOpenLastClipOpensItOnAnotherPage)
{
    addPage("A", std::string("{") + R"("0,0":)" + twitchKey("createclip", "clip", account()) + "}");
    addPage("B", std::string("{") + R"("0,0":)" + twitchKey("openlastclip", "open", account()) + R"(,"1,0":)" +
                     twitchKey("openlastclip", "none", R"({"accountId":"other"})") + "}");
    startAccounts();
    ASSERT_TRUE(show("A"));
    ASSERT_TRUE(tap(0, 0));
    EXPECT_TRUE(waitForSuccess(0, 0));
    ASSERT_EQ(clipRequests().size(), 1);
    EXPECT_EQ(clipRequests()[0].query.toString(), "broadcaster_id=4711");
    // The key showed success once the service listed the clip.
    EXPECT_EQ(peer->api.requestsTo("/helix/clips").last().query.toString(), "id=Clip1");
    const QString clip = QStringLiteral("https://clips.test/Clip1/edit");
    EXPECT_EQ(KA_Twitch::LastClips().value(kUserId), clip);
    EXPECT_EQ(Settings::GetActionGlobalData("KA_Twitch").value(kUserId), clip);
    EXPECT_EQ(dynamic_cast<KA_Twitch*>(actionAt(0, 0))->LastClip, clip);

    UrlRecorder opened;
    ASSERT_TRUE(show("B"));
    ASSERT_TRUE(tap(0, 0));
    ASSERT_TRUE(waitFor([&] { return opened.urls().size() == 1; }));
    EXPECT_EQ(opened.urls()[0], QUrl(clip));
    EXPECT_FALSE(anyMarkWithin(0, 0, 300));
    // An account without clip: the alert, nothing opened.
    ASSERT_TRUE(tap(1, 0));
    EXPECT_TRUE(waitForAlert(1, 0));
    EXPECT_EQ(opened.urls().size(), 1);
}

TEST_F(TwitchKeysTest, OpenLastClipOpensOnlyWebAddresses)
{
    struct Case
    {
        const char* address;
        bool opens;
    };
    const Case cases[] = {
        {"https://clips.test/a/edit", true},
        {"HTTP://clips.test/b", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://clips.test/c", false},
        {"/home/user/clip.mp4", false},
        {"https://", false},
        {"", false},
    };
    addPage("B", std::string("{") + R"("0,0":)" + twitchKey("openlastclip", "open", account()) + "}");
    startAccounts();
    UrlRecorder opened({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                        QStringLiteral("javascript"), QStringLiteral("ftp")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // The map comes from the settings whenever a Twitch key reads its settings.
        Settings::SetActionGlobalData("KA_Twitch", {{kUserId, QString::fromLatin1(c.address)}});
        ASSERT_TRUE(show("B"));
        auto* key = dynamic_cast<KA_Twitch*>(actionAt(0, 0));
        ASSERT_NE(key, nullptr);
        const int before = opened.urls().size();
        LogCapture log;
        EXPECT_EQ(key->OpenLastClip(), c.opens);
        EXPECT_EQ(opened.urls().size(), before + (c.opens ? 1 : 0));
        if (!c.opens && *c.address) {
            EXPECT_FALSE(log.LinesOf("KA_Twitch::OpenLastClip").empty());
        }
    }
}

TEST_F(TwitchKeysTest, ViewersKeyShowsThePeersCountOnTheKeypad)
{
    addPage("P", std::string("{") + R"("0,0":)" + twitchKey("viewers", "Viewers", account()) + "}");
    startAccounts();
    ASSERT_TRUE(show("P"));
    auto* key = dynamic_cast<KA_Twitch*>(actionAt(0, 0));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->viewerCount(), -1);
    KTXServiceRepeater* repeater = live()->repeater(QStringLiteral("viewers"));
    ASSERT_NE(repeater, nullptr);
    EXPECT_EQ(repeater->refCons().value(key), QVariant(kUserId));
    EXPECT_EQ(repeater->timer()->interval(), 10000);
    const QImage before = pad->panelImage(0, 0);
    repeater->timeout(); // fired by the test, not waited for
    ASSERT_TRUE(waitFor([&] { return key->viewerCount() == 5; }));
    ASSERT_TRUE(waitFor([&] { return idle(kDevice) && pad->panelImage(0, 0) != before; }));
    std::string title;
    EXPECT_TRUE(key->customTitle(title, true));
    EXPECT_EQ(title, "5");
    EXPECT_FALSE(key->customTitle(title, false)); // the editor keeps "Viewers"
    // A press only sends the key again.
    const int requests = peer->api.requests().size();
    ASSERT_TRUE(smudge(*pad, kDevice, 0));
    const int images = pad->imageCount();
    ASSERT_TRUE(key->ProcessKeyDown());
    EXPECT_TRUE(waitFor([&] { return pad->imageCount() > images; }));
    EXPECT_EQ(peer->api.requests().size(), requests);
}

TEST_F(TwitchKeysTest, AClipWithoutAddressKeepsTheLastClipAndOtherAccountsKeepTheirOwn)
{
    Settings::SetActionGlobalData("KA_Twitch", {{QStringLiteral("other"), QStringLiteral("https://clips.test/other")}});
    addPage("A", std::string("{") + R"("0,0":)" + twitchKey("createclip", "clip", account()) + R"(,"1,0":)" +
                     twitchKey("openlastclip", "open", account()) + R"(,"2,0":)" +
                     twitchKey("openlastclip", "other", R"({"accountId":"other"})") + "}");
    startAccounts();
    ASSERT_TRUE(show("A"));
    ASSERT_TRUE(tap(0, 0));
    ASSERT_TRUE(waitForSuccess(0, 0));
    // A clip the service makes and lists, but answered without its address.
    peer->script("POST /helix/clips", {FakeHttpResponse::json(202, R"({"data":[{"id":"Clip2"}]})")});
    peer->clips.insert(QStringLiteral("Clip2"), 0);
    ASSERT_TRUE(waitFor([&] { return !showsSuccess(0, 0) && idle(kDevice); }, std::chrono::milliseconds(6000)));
    ASSERT_TRUE(tap(0, 0));
    ASSERT_TRUE(waitForSuccess(0, 0));
    int posts = 0;
    for (const FakeHttpRequest& request : peer->api.requestsTo("/helix/clips"))
        posts += request.method == "POST";
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(dynamic_cast<KA_Twitch*>(actionAt(0, 0))->LastClip, "");
    const QMap<QString, QString> stored = Settings::GetActionGlobalData("KA_Twitch");
    EXPECT_EQ(stored.value(kUserId), "https://clips.test/Clip1/edit");
    EXPECT_EQ(stored.value("other"), "https://clips.test/other");

    UrlRecorder opened;
    ASSERT_TRUE(dynamic_cast<KA_Twitch*>(actionAt(1, 0))->OpenLastClip());
    ASSERT_TRUE(dynamic_cast<KA_Twitch*>(actionAt(2, 0))->OpenLastClip());
    EXPECT_EQ(opened.urls(), (QList<QUrl>{QUrl("https://clips.test/Clip1/edit"), QUrl("https://clips.test/other")}));
}

TEST_F(TwitchKeysTest, AChatStepOfARoutineNeverRetriesRelinksOrMarks)
{
    irc->setHoldWelcome(true);
    startAccounts(false);
    ASSERT_TRUE(waitFor([&] { return irc->connections() >= 1; }));
    auto record = KTXProfileActionSettings::Create("com.korvain.tessalypad.twitch.chatmessage", "step", 1);
    record->Settings = nlohmann::json::parse(account(R"("msg":"from a routine")"));
    std::unique_ptr<KTXAction> step(
        KTXActionCreator::CreateNewAction("com.korvain.tessalypad.twitch.chatmessage", record.release()));
    step->isRoutineStep = true;
    LogCapture log;
    ASSERT_TRUE(step->ProcessKeyDown());
    settle(800); // several of the service's 250 ms pauses
    EXPECT_TRUE(log.LinesOf("KA_Twitch::onChatMsgPosted").empty());
    irc->releaseWelcome();
    settle(500);
    EXPECT_TRUE(chatLines().isEmpty());
}
