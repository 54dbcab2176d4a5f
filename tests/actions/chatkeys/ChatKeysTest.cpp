// YouTube live-chat and Mixer keys on the simulated keypad, with one stored
// account of each, linked at start by the account manager: the YouTube
// account against a local peer of the service's current interface, the
// Mixer account not at all (Mixer has closed; a local peer stands where its
// REST interface and chat socket were, and must hear nothing); and a
// YouTube key pressed while its account still links at start.
#include "LinkedKeysFixture.h"
#include "MixerPeer.h"
#include "YouTubePeer.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/integrations/KA_LiveChat.h"
#include "actions/integrations/KA_Mixer.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/base/KTXServiceInstance.h"
#include "services/mixer/KTXMixer.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "support/SlowNameServer.h"
#include "support/TestSupport.h"
#include "support/UrlRecorder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QUrlQuery>
#include <QWidget>

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>

using namespace linkedkeystest;
using actionstest::key;

namespace {

constexpr char kChatMessage[] = "com.korvain.tessalypad.livechat.message";
constexpr char kAd[] = "com.korvain.tessalypad.livechat.playad";
constexpr char kYouTubeViewers[] = "com.korvain.tessalypad.livechat.viewers";
constexpr char kMixerMessage[] = "com.korvain.tessalypad.mixer.message";
constexpr char kMixerClear[] = "com.korvain.tessalypad.mixer.clear";
constexpr char kSlowChat[] = "com.korvain.tessalypad.mixer.slowchat";
constexpr char kMixerViewers[] = "com.korvain.tessalypad.mixer.viewers";

const QString kYouTubeId = QStringLiteral("tess@example.com"); // the peer's e-mail address
const QString kMixerId = QStringLiteral("42");
const QString kMessagesPath = QStringLiteral("/youtube/v3/liveChat/messages");
const QString kCuepointsPath = QStringLiteral("/youtube/v3/liveBroadcasts/cuepoint");

std::string settingsOf(const std::string& account, const std::string& extra = "")
{
    return R"({"accountId":")" + account + "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

std::string youtube(const std::string& extra = "")
{
    return settingsOf(kYouTubeId.toStdString(), extra);
}

std::string mixer(const std::string& extra = "")
{
    return settingsOf(kMixerId.toStdString(), extra);
}

// The stored YouTube account, with the peer's tokens.
KTXAccountsSettingsMap youTubeAccount()
{
    return KTXAccountsSettingsMap{
        {QStringLiteral("userId"), kYouTubeId},
        {QStringLiteral("name"), QStringLiteral("Tess Ter")},
        {QStringLiteral("displayName"), QStringLiteral("Tess Ter")},
        {QStringLiteral("token"), YouTubePeer::storedCredentials()},
    };
}

class ChatKeys : public LinkedKeysTest
{
protected:
    void SetUp() override
    {
        LinkedKeysTest::SetUp();
        youTube = std::make_unique<YouTubePeer>();
        mixerPeer = std::make_unique<MixerPeer>();
        ASSERT_TRUE(youTube->started());
        ASSERT_TRUE(mixerPeer->started());
        storeAccounts(AccountTypeLiveChat, {youTubeAccount()});
        storeAccounts(AccountTypeMixer, {KTXAccountsSettingsMap{
                                            {QStringLiteral("userId"), kMixerId},
                                            {QStringLiteral("name"), QStringLiteral("tess")},
                                            {QStringLiteral("email"), QStringLiteral("tess@example.com")},
                                            {QStringLiteral("displayName"), QStringLiteral("tess")},
                                            {QStringLiteral("token"), storedMixerCredentials()},
                                        }});
        ASSERT_TRUE(startAccounts(1));
        ASSERT_NE(instanceOf(AccountTypeLiveChat, kYouTubeId), nullptr);
        ASSERT_NE(instanceOf(AccountTypeMixer, kMixerId), nullptr);
        youTube->http.clearRequests();
        mixerPeer->http.clearRequests();
    }

    void TearDown() override
    {
        LinkedKeysTest::TearDown();
        mixerPeer.reset();
        youTube.reset();
    }

    std::unique_ptr<YouTubePeer> youTube;
    std::unique_ptr<MixerPeer> mixerPeer;
};

// --- YouTube -------------------------------------------------------------------

// A name server that takes 2 s for every lookup holds neither the start nor
// a press. The start returns at once, and its link fails once the lookup
// found nothing; a press returns at once and shows the alert once its own
// lookup found nothing. Once the host is found again, a press returns at
// once, relinks the account from its stored tokens and the message goes
// out.
TEST_F(ChatKeys, ASlowNameServerHoldsNeitherTheStartNorAPress)
{
    AccountMgr::DeleteInstance();
    accounts = nullptr;
    SlowNameServer names(2000);
    names.setFinds(false);
    KTXServiceEndpoints_SetHostLookupForTesting(names.lookup());
    LogCapture log;
    QElapsedTimer start;
    start.start();
    accounts = AccountMgr::instance();
    EXPECT_LT(start.elapsed(), 500);
    ASSERT_TRUE(waitFor([&] { return log.contains("YouTube: cannot find the host"); }));
    showKeys({{"0,0", key(kChatMessage, "", youtube(R"("msg":"Hello chat")"))}});

    EXPECT_LT(actionstest::pressAndReleaseTime(kDevice, 0), 500);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    EXPECT_EQ(names.lookups(), 2);
    EXPECT_TRUE(directory.relinks.isEmpty());

    names.setFinds(true);
    clock += 5000;
    EXPECT_LT(actionstest::pressAndReleaseTime(kDevice, 0), 500);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }, 30000));
    EXPECT_EQ(youTube->http.requestsTo(kMessagesPath).size(), 1);
    ASSERT_EQ(directory.relinks.size(), 1);
    EXPECT_FALSE(directory.relinks[0].fresh);
}

TEST_F(ChatKeys, AYouTubeMessageReachesTheChatAndErrorsBecomeTheAccountsLastError)
{
    LogCapture log;
    showKeys({{"0,0", key(kChatMessage, "", youtube(R"("msg":"Hello chat")"))}});
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    ASSERT_EQ(youTube->http.requestsTo(kMessagesPath).size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(youTube->http.requestsTo(kMessagesPath)[0].body).object();
    EXPECT_EQ(body.value("snippet").toObject().value("liveChatId").toString(), QStringLiteral("chat1"));
    EXPECT_EQ(body.value("snippet").toObject().value("textMessageDetails").toObject().value("messageText").toString(),
              QStringLiteral("Hello chat"));
    EXPECT_EQ(stampOf(AccountTypeLiveChat, kYouTubeId), clock);

    // Within 5 s of the account's last request: refused, nothing sent.
    clock += 4999;
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    EXPECT_TRUE(log.contains("Can't post liveChat message in next 5secs!"));
    EXPECT_EQ(youTube->http.requestsTo(kMessagesPath).size(), 1);

    // An error reply: the alert, and the account remembers the error.
    clock += 1;
    youTube->script(kMessagesPath, {FakeHttpResponse::json(403, R"({"error":{"code":403,"message":"chat off"}})")});
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return youTube->http.requestsTo(kMessagesPath).size() == 2; }));
    AccountAbstract* account = accounts->FindAccount(AccountTypeLiveChat, kYouTubeId);
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(waitFor([&] { return !account->lastError().isEmpty(); }));
    EXPECT_TRUE(log.contains("Got YouTube error"));
    EXPECT_TRUE(directory.relinks.isEmpty());

    // The next success clears it.
    clock += 5000;
    ASSERT_TRUE(waitFor([&] { return !showsAlert(0, 0) && idle(); }, 12000));
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return youTube->http.requestsTo(kMessagesPath).size() == 3; }));
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    EXPECT_TRUE(account->lastError().isEmpty());
}

TEST_F(ChatKeys, AnAdBreakIsACuePointOfItsLengthWithoutGapOrStamp)
{
    showKeys({{"0,0", key(kChatMessage, "", youtube(R"("msg":"first")"))},
              {"1,0", key(kAd, "", youtube())},
              {"2,0", key(kAd, "", youtube(R"("commercialLength":90)"))}});
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    const qint64 stamped = stampOf(AccountTypeLiveChat, kYouTubeId);

    // 1 s after the message: the ad (30 s when the key has no length) starts
    // on the live broadcast.
    clock += 1000;
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(1, 0); }));
    ASSERT_EQ(youTube->cuepoints.size(), 1);
    EXPECT_EQ(youTube->cuepoints[0].broadcastId, QStringLiteral("b1"));
    EXPECT_EQ(youTube->cuepoints[0].durationSecs, 30);
    const FakeHttpRequest cue = youTube->http.requestsTo(kCuepointsPath).at(0);
    EXPECT_EQ(cue.query.toString(), QStringLiteral("id=b1"));
    EXPECT_EQ(cue.body, QByteArray(R"({"cueType":"cueTypeAd","durationSecs":30})"));
    EXPECT_EQ(stampOf(AccountTypeLiveChat, kYouTubeId), stamped);

    clock += 1000;
    tap(2, 0);
    ASSERT_TRUE(waitFor([&] { return youTube->cuepoints.size() == 2; }));
    EXPECT_EQ(youTube->cuepoints[1].durationSecs, 90);

    // An ad's error only alerts: no relink, no last error, no log line of
    // the chat's errors.
    LogCapture log;
    youTube->script(kCuepointsPath,
                    {youTubeError(403, QStringLiteral("The broadcast is not streaming"), QStringLiteral("x"))});
    ASSERT_TRUE(waitFor([&] { return !showsSuccess(1, 0) && idle(); }, 12000));
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(1, 0); }));
    EXPECT_TRUE(directory.relinks.isEmpty());
    EXPECT_TRUE(accounts->FindAccount(AccountTypeLiveChat, kYouTubeId)->lastError().isEmpty());
    EXPECT_FALSE(log.contains("Got YouTube error"));
}

// The YouTube account linked at start while its link still asks for the
// user (held by the test) and then checks the broadcasts.
class ChatKeysAtStart : public LinkedKeysTest
{
protected:
    void SetUp() override
    {
        LinkedKeysTest::SetUp();
        youTube = std::make_unique<YouTubePeer>();
        ASSERT_TRUE(youTube->started());
        storeAccounts(AccountTypeLiveChat, {youTubeAccount()});
    }

    void TearDown() override
    {
        LinkedKeysTest::TearDown();
        youTube.reset();
    }

    std::unique_ptr<YouTubePeer> youTube;
};

// A key pressed while the account's link at start is still under way waits
// for it and then goes out, instead of failing at once.
TEST_F(ChatKeysAtStart, AYouTubeMessagePressedWhileTheAccountLinksGoesOutAfterTheLink)
{
    // Held until the test lets it go (past the test, should it end early).
    const auto answered = std::make_shared<bool>(false);
    FakeHttpResponse user = FakeHttpResponse::json(200, R"({"sub":"1","name":"Tess Ter","email":"tess@example.com"})");
    user.heldUntil = [answered] { return *answered; };
    youTube->script(QStringLiteral("/oauth2/v3/userinfo"), {user});
    accounts = AccountMgr::instance();
    ASSERT_TRUE(waitFor([&] { return youTube->http.requestsTo(QStringLiteral("/oauth2/v3/userinfo")).size() == 1; }));

    LogCapture log;
    showKeys({{"0,0", key(kChatMessage, "", youtube(R"("msg":"Early hello")"))}});
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return stampOf(AccountTypeLiveChat, kYouTubeId) == clock; }));
    EXPECT_FALSE(showsAlert(0, 0));
    EXPECT_TRUE(youTube->http.requestsTo(kMessagesPath).isEmpty());

    *answered = true;
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    const QList<FakeHttpRequest> messages = youTube->http.requestsTo(kMessagesPath);
    ASSERT_EQ(messages.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(messages[0].body).object();
    EXPECT_EQ(body.value("snippet").toObject().value("textMessageDetails").toObject().value("messageText").toString(),
              QStringLiteral("Early hello"));
    EXPECT_FALSE(log.contains("Got YouTube error"));
}

// 204 (not linked) asks for a fresh sign-in, 1235 for a link from the
// stored tokens, after which the service posts the message again.
TEST_F(ChatKeys, YouTubeAuthorisationErrorsRelinkWithTheMessage)
{
    LogCapture log;
    directory.forwardFreshLinks = false;
    // A key each: a key's request relinks once.
    showKeys({{"0,0", key(kChatMessage, "", youtube(R"("msg":"relinked")"))},
              {"1,0", key(kChatMessage, "", youtube(R"("msg":"relinked")"))}});
    struct Row
    {
        int column;
        int errNo;
        bool fresh;
        const char* line;
    };
    const Row rows[] = {{0, 204, true, "Got YouTube error that requires relinking"},
                        {1, 1235, false, "Got YouTube error that requires relinking (suppose network is reachable)"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.errNo);
        auto* chat = dynamic_cast<QObject*>(model->GetActionAtPosition({row.column, 0}));
        ASSERT_NE(chat, nullptr);
        const int posted = youTube->http.requestsTo(kMessagesPath).size();
        ASSERT_TRUE(QMetaObject::invokeMethod(chat, "onLiveChatMessagePosted", Q_ARG(int, row.errNo),
                                              Q_ARG(QString, QStringLiteral("x")),
                                              Q_ARG(QString, QStringLiteral("relinked"))));
        ASSERT_FALSE(directory.relinks.isEmpty());
        EXPECT_EQ(directory.relinks.last().fresh, row.fresh);
        EXPECT_EQ(directory.relinks.last().lastQuery, QVariant(QStringLiteral("relinked")));
        EXPECT_TRUE(log.contains(row.line));
        if (!row.fresh) {
            // The live instance links again from its stored tokens and sends it.
            ASSERT_TRUE(waitFor([&] { return youTube->http.requestsTo(kMessagesPath).size() > posted; }));
            const QJsonObject body =
                QJsonDocument::fromJson(youTube->http.requestsTo(kMessagesPath).last().body).object();
            EXPECT_EQ(
                body.value("snippet").toObject().value("textMessageDetails").toObject().value("messageText").toString(),
                QStringLiteral("relinked"));
        }
        EXPECT_FALSE(showsAlert(row.column, 0));
    }
    EXPECT_TRUE(accounts->FindAccount(AccountTypeLiveChat, kYouTubeId)->lastError().isEmpty());
}

TEST_F(ChatKeys, TheViewerCountBecomesTheKeypadTitle)
{
    showKeys({{"0,0", key(kYouTubeViewers, "Yt", youtube())}});
    KTXAction* action = model->GetActionAtPosition({0, 0});
    std::string title;
    EXPECT_FALSE(action->customTitle(title, true)); // before the first count
    KTXServiceInstance* instance = instanceOf(AccountTypeLiveChat, kYouTubeId);
    ASSERT_NE(instance->repeater(QStringLiteral("viewers")), nullptr);
    const int before = imagesOf(0, 0);
    instance->repeater(QStringLiteral("viewers"))->timeout();
    ASSERT_TRUE(waitFor([&] { return action->customTitle(title, true); }));
    EXPECT_EQ(title, "3");
    EXPECT_FALSE(action->customTitle(title, false)); // the editor keeps the stored title
    ASSERT_TRUE(waitFor([&] { return imagesOf(0, 0) > before; }));

    // The page going away stops the polling.
    model->SetDisplayedProfile("", true);
    EXPECT_EQ(instanceOf(AccountTypeLiveChat, kYouTubeId)->repeater(QStringLiteral("viewers")), nullptr);
}

// --- Mixer -----------------------------------------------------------------------

const char kClosed[] = "Mixer closed on 22 July 2020: the key sends nothing";

int visibleWindows()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += widget->isVisible() ? 1 : 0;
    return count;
}

// Every Mixer kind answers a press with the alert and one log line, sends
// nothing to where Mixer was, opens no sign-in, asks for no relink and keeps
// its settings and state. A key without account is not set up: the grid
// refuses its press before it reaches the key, as for any such key.
TEST_F(ChatKeys, EveryMixerKindFailsAtOnceWithoutReachingMixer)
{
    const struct
    {
        const char* name;
        const char* kind;
        std::string settings;
        nlohmann::json stored; // what the key writes back
        const char* line;
    } cases[] = {
        {"chat message",
         kMixerMessage,
         mixer(R"("msg":"Hi Mixer","slowSec":120)"),
         {{"accountId", "42"}, {"msg", "Hi Mixer"}, {"slowSec", 120}},
         kClosed},
        {"clear chat", kMixerClear, mixer(), {{"accountId", "42"}, {"msg", ""}, {"slowSec", 120}}, kClosed},
        {"slow chat",
         kSlowChat,
         mixer(R"("slowSec":45)"),
         {{"accountId", "42"}, {"msg", ""}, {"slowSec", 45}},
         kClosed},
        {"viewers", kMixerViewers, mixer(), {{"accountId", "42"}, {"msg", ""}, {"slowSec", 120}}, kClosed},
        {"without account",
         kMixerMessage,
         R"({"msg":"no one"})",
         {{"accountId", ""}, {"msg", "no one"}, {"slowSec", 120}},
         "mixer.message is not configured"},
    };
    std::map<std::string, std::string> keys;
    for (size_t i = 0; i < std::size(cases); ++i)
        keys[std::to_string(i) + ",0"] = key(cases[i].kind, "Mx", cases[i].settings);
    showKeys(keys);
    KTXServiceInstance* instance = instanceOf(AccountTypeMixer, kMixerId);
    ASSERT_NE(instance, nullptr);

    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const int column = int(i);
        auto* action = dynamic_cast<KA_Mixer*>(model->GetActionAtPosition({column, 0}));
        ASSERT_NE(action, nullptr);
        LogCapture log;
        UrlRecorder opened;
        const int windows = visibleWindows();
        const unsigned state = action->GetCurrentStateIndex();
        tap(column, 0);
        ASSERT_TRUE(waitFor([&] { return showsAlert(column, 0); }));
        EXPECT_EQ(log.LinesOf("KA_Mixer::ProcessKeyDown").size(), c.line == kClosed ? 1u : 0u);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(mixerPeer->reachedAfterRoundTrip(), 0);
        EXPECT_TRUE(opened.urls().isEmpty());
        EXPECT_EQ(visibleWindows(), windows);
        EXPECT_TRUE(directory.relinks.isEmpty());
        EXPECT_EQ(stampOf(AccountTypeMixer, kMixerId), -1);
        EXPECT_EQ(unsigned(action->GetCurrentStateIndex()), state);
        EXPECT_EQ(action->getSettings(), c.stored);
        // No count replaces the title, and nothing polls for one.
        std::string title;
        EXPECT_FALSE(action->customTitle(title, true));
        EXPECT_EQ(instance->repeater(QStringLiteral("viewers")), nullptr);
    }
}

// The stored Mixer account stays listed with its instance, which never
// linked; neither its settings array nor its credential changed.
TEST_F(ChatKeys, AStoredMixerAccountStaysAsItWasStored)
{
    const AccountAbstract* account = accounts->FindAccount(AccountTypeMixer, kMixerId);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->displayName(), QStringLiteral("tess"));
    EXPECT_EQ(account->credentials(), storedMixerCredentials());
    EXPECT_NE(instanceOf(AccountTypeMixer, kMixerId), nullptr);
    EXPECT_EQ(mixerPeer->reachedAfterRoundTrip(), 0);

    // What the settings file holds is what an earlier version wrote.
    QSettings settings(QSettings::UserScope, QStringLiteral("Korvain Systems GmbH"), QStringLiteral("TessalyPad"));
    const int count = settings.beginReadArray(QString::fromStdString(accountSettingsKey(AccountTypeMixer)));
    ASSERT_EQ(count, 1);
    settings.setArrayIndex(0);
    EXPECT_EQ(settings.value("userId").toString(), kMixerId);
    EXPECT_EQ(settings.value("name").toString(), QStringLiteral("tess"));
    EXPECT_EQ(settings.value("email").toString(), QStringLiteral("tess@example.com"));
    EXPECT_EQ(settings.value("displayName").toString(), QStringLiteral("tess"));
    settings.endArray();

    // A key without account does not take the only Mixer account up.
    showKeys({{"0,0", key(kMixerClear, "", "{}")}});
    EXPECT_TRUE(dynamic_cast<KA_Mixer*>(model->GetActionAtPosition({0, 0}))->accountId.isEmpty());
}

// Bad input on the chat keys: the rules' results, no crash.
TEST_F(ChatKeys, BadInputEndsInTheRulesResults)
{
    showKeys({{"0,0", key(kChatMessage, "", youtube(R"("msg":"")"))},
              {"1,0", key(kMixerMessage, "", R"({"accountId":42,"msg":7,"slowSec":"x"})")},
              {"2,0", key(kSlowChat, "", mixer(R"("slowSec":"fast")"))}});
    for (int column : {0, 1, 2}) {
        tap(column, 0);
        ASSERT_TRUE(waitFor([&] { return showsAlert(column, 0); }));
    }
    auto* wrong = dynamic_cast<KA_Mixer*>(model->GetActionAtPosition({1, 0}));
    EXPECT_TRUE(wrong->accountId.isEmpty());
    EXPECT_TRUE(wrong->msg.isEmpty());
    EXPECT_EQ(wrong->slowSec, 120);
    EXPECT_EQ(dynamic_cast<KA_Mixer*>(model->GetActionAtPosition({2, 0}))->slowSec, 120);
    EXPECT_TRUE(directory.relinks.isEmpty());
}

} // namespace
