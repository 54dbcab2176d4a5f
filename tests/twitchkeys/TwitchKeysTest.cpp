// The Twitch keys on a simulated keypad against the local Twitch peers: the
// chat line, the chat-mode toggles and the commercial as chat lines, the
// stream title, clips and the last clip opened in the browser, the viewer
// count, and the chat text of each setting.
#include "TwitchKeysFixture.h"

#include "ServiceKeysTestSupport.h"

#include "actions/KTXActionCreator.h"
#include "actions/integrations/KA_Twitch.h"
#include "foundation/Settings.h"
#include "profiles/KTXProfileActionSettings.h"
#include "support/UrlRecorder.h"

#include <QDesktopServices>

using namespace twitchkeystest;

namespace {

std::string account(const std::string& more = std::string())
{
    return R"({"accountId":")" + kUserId.toStdString() + "\"" + (more.empty() ? "" : "," + more) + "}";
}

} // namespace

TEST_F(TwitchKeysTest, ChatLinesTogglesCommercialAndTitle)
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

    // Each toggle twice: on, then off; the state follows the line that went out.
    struct Toggle
    {
        int column;
        const char* on;
        const char* off;
    };
    const Toggle toggles[] = {
        {1, ".subscribers", ".subscribersoff"},
        {2, ".slow 30", ".slowoff"},
        {3, ".followers 10m", ".followersoff"},
        {4, ".emoteonly", ".emoteonlyoff"},
    };
    for (const Toggle& toggle : toggles) {
        SCOPED_TRACE(toggle.on);
        KTXAction* key = actionAt(toggle.column, 0);
        ASSERT_NE(key, nullptr);
        for (int round = 0; round < 2; ++round) {
            const int lines = chatLines().size();
            ASSERT_TRUE(tap(toggle.column, 0));
            ASSERT_TRUE(waitForChatLines(lines + 1));
            EXPECT_EQ(chatLines().last(), round == 0 ? toggle.on : toggle.off);
            EXPECT_TRUE(waitFor([&] { return key->GetCurrentStateIndex() == (round == 0 ? 1 : 0); }));
            EXPECT_TRUE(waitFor([&] { return idle(kDevice); }));
            EXPECT_FALSE(showsSuccess(toggle.column, 0)); // a state, no mark
        }
    }

    const int lines = chatLines().size();
    ASSERT_TRUE(tap(0, 1));
    ASSERT_TRUE(waitForChatLines(lines + 1));
    EXPECT_EQ(chatLines().last(), ".commercial 30");
    EXPECT_TRUE(waitForSuccess(0, 1));

    ASSERT_TRUE(tap(1, 1));
    ASSERT_TRUE(waitFor([&] { return rest->http.requestsTo("/kraken/channels/4711").size() == 1; }));
    EXPECT_EQ(rest->http.requestsTo("/kraken/channels/4711")[0].body,
              R"({"channel":{"status": "Live \"now\"" , "game": "Chess"}})");
    EXPECT_TRUE(waitForSuccess(1, 1));
}

TEST_F(TwitchKeysTest, ChatTextOfEachStateAndSetting)
{
    struct Case
    {
        const char* suffix;
        const char* settings;
        int state;
        const char* line;
    };
    const Case cases[] = {
        {"slowchat", R"("slowSec":30)", 0, ".slow 30"},
        {"slowchat", R"("slowSec":0)", 0, ".slowoff"},
        {"slowchat", R"("slowSec":-1)", 0, ".slowoff"},
        {"slowchat", R"("slowSec":30)", 1, ".slowoff"},
        {"slowchat", R"("slowSec":0)", 1, ".slowoff"},
        {"slowchat", R"("slowSec":-1)", 1, ".slowoff"},
        {"slowchat", R"("slowSec":"30")", 0, ".slow 1"}, // not an integer: the default 1
        {"followerschat", R"("followersMin":"10m")", 0, ".followers 10m"},
        {"followerschat", R"("followersMin":"")", 0, ".followersoff"},
        {"followerschat", R"("followersMin":"10m")", 1, ".followersoff"},
        {"followerschat", R"("followersMin":"")", 1, ".followersoff"},
        {"followerschat", R"("followersMin":7)", 0, ".followers 10m"},
        {"playad", R"("commercialLength":60)", 0, ".commercial 60"},
        {"playad", R"("other":1)", 0, ".commercial 1"},
        {"emotechat", R"("other":1)", 1, ".emoteonlyoff"},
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
    startAccounts();
    ASSERT_TRUE(show("P"));
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        SCOPED_TRACE(c.state);
        KTXAction* key = actionAt(index % 5, index / 5);
        ++index;
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(key->GetCurrentStateIndex(), c.state);
        const int lines = chatLines().size();
        ASSERT_TRUE(key->ProcessKeyDown());
        ASSERT_TRUE(waitForChatLines(lines + 1));
        EXPECT_EQ(chatLines().last(), c.line);
        if (QString::fromLatin1(c.line) == ".followersoff" && c.state == 0) {
            // Off from state 0: the key stays at 0 after the success.
            servicekeystest::ServiceKeypadTest::settle(200);
            EXPECT_EQ(key->GetCurrentStateIndex(), 0);
        }
    }
}

TEST(TwitchKeySettingsTest, MissingNumbersReadOneNewKeysKeepTheirDefaults)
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
    EXPECT_EQ(twitch->commercialLength, 1);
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

TEST_F(TwitchKeysTest, ClipLandsInTheSharedMapAndOpenLastClipOpensItOnAnotherPage)
{
    addPage("A", std::string("{") + R"("0,0":)" + twitchKey("createclip", "clip", account()) + "}");
    addPage("B", std::string("{") + R"("0,0":)" + twitchKey("openlastclip", "open", account()) + R"(,"1,0":)" +
                     twitchKey("openlastclip", "none", R"({"accountId":"other"})") + "}");
    startAccounts();
    ASSERT_TRUE(show("A"));
    ASSERT_TRUE(tap(0, 0));
    EXPECT_TRUE(waitForSuccess(0, 0));
    ASSERT_EQ(rest->http.requestsTo("/helix/clips").size(), 1);
    EXPECT_EQ(rest->http.requestsTo("/helix/clips")[0].query.toString(), "broadcaster_id=4711");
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
        if (!c.opens && *c.address)
            EXPECT_FALSE(log.LinesOf("KA_Twitch::OpenLastClip").empty());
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
    const int requests = rest->http.requests().size();
    ASSERT_TRUE(smudge(*pad, kDevice, 0));
    const int images = pad->imageCount();
    ASSERT_TRUE(key->ProcessKeyDown());
    EXPECT_TRUE(waitFor([&] { return pad->imageCount() > images; }));
    EXPECT_EQ(rest->http.requests().size(), requests);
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
    rest->script("POST /helix/clips", {FakeHttpResponse::json(202, R"({"data":[{"id":"Clip2"}]})")});
    ASSERT_TRUE(waitFor([&] { return !showsSuccess(0, 0) && idle(kDevice); }, std::chrono::milliseconds(6000)));
    ASSERT_TRUE(tap(0, 0));
    ASSERT_TRUE(waitFor([&] { return rest->http.requestsTo("/helix/clips").size() == 2; }));
    settle(300);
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
