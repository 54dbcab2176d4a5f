// YouTube live-chat and Mixer keys on the simulated keypad, with one account
// of each linked at start from stored tokens against local peers: YouTube's
// REST routes, and Mixer's REST interface with its chat websocket.
#include "LinkedKeysFixture.h"
#include "MixerPeer.h"
#include "YouTubePeer.h"

#include "actions/KA_MultiActions.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/integrations/KA_LiveChat.h"
#include "actions/integrations/KA_Mixer.h"
#include "services/base/KTXServiceInstance.h"
#include "services/mixer/KTXMixer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <cstring>
#include <gtest/gtest.h>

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
const QString kCuepointsPath = QStringLiteral("/youtube/partner/v1/liveCuepoints");
const QString kPrefsPath = QStringLiteral("/api/v1/channels/77/preferences");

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
        storeAccounts(AccountTypeLiveChat, {KTXAccountsSettingsMap{
                                               {QStringLiteral("userId"), kYouTubeId},
                                               {QStringLiteral("name"), QStringLiteral("Tess Ter")},
                                               {QStringLiteral("displayName"), QStringLiteral("Tess Ter")},
                                               {QStringLiteral("token"), YouTubePeer::storedCredentials()},
                                           }});
        storeAccounts(AccountTypeMixer, {KTXAccountsSettingsMap{
                                            {QStringLiteral("userId"), kMixerId},
                                            {QStringLiteral("name"), QStringLiteral("tess")},
                                            {QStringLiteral("email"), QStringLiteral("tess@example.com")},
                                            {QStringLiteral("displayName"), QStringLiteral("tess")},
                                            {QStringLiteral("token"), storedCredentials()},
                                        }});
        ASSERT_TRUE(startAccounts(2));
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

    // The chat frames of a method ("msg", "clearMessages").
    QList<QJsonObject> framesOf(const QString& method) const
    {
        QList<QJsonObject> frames;
        for (const QJsonObject& frame : mixerPeer->chat.parsed)
            if (frame.value(QStringLiteral("method")).toString() == method)
                frames << frame;
        return frames;
    }

    std::unique_ptr<YouTubePeer> youTube;
    std::unique_ptr<MixerPeer> mixerPeer;
};

// --- YouTube -------------------------------------------------------------------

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

TEST_F(ChatKeys, AnAdBreakNamesTheOwnerAndLengthWithoutGapOrStamp)
{
    // The owner identifier: one fixed text of 22 letters and digits.
    ASSERT_EQ(std::strlen(kLiveChatAdOwnerId), 22u);
    for (const char* c = kLiveChatAdOwnerId; *c; ++c)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*c))) << *c;

    showKeys({{"0,0", key(kChatMessage, "", youtube(R"("msg":"first")"))},
              {"1,0", key(kAd, "", youtube())},
              {"2,0", key(kAd, "", youtube(R"("commercialLength":90)"))}});
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    const qint64 stamped = stampOf(AccountTypeLiveChat, kYouTubeId);

    // 1 s after the message: the ad (length 30 when the key has none) starts.
    clock += 1000;
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(1, 0); }));
    ASSERT_EQ(youTube->http.requestsTo(kCuepointsPath).size(), 1);
    const FakeHttpRequest cue = youTube->http.requestsTo(kCuepointsPath)[0];
    EXPECT_EQ(cue.query.queryItemValue(QStringLiteral("onBehalfOfContentOwner")),
              QString::fromLatin1(kLiveChatAdOwnerId));
    const QJsonObject settings = QJsonDocument::fromJson(cue.body).object().value("settings").toObject();
    EXPECT_EQ(settings.value("durationSecs").toInt(), 30);
    EXPECT_EQ(stampOf(AccountTypeLiveChat, kYouTubeId), stamped);

    clock += 1000;
    tap(2, 0);
    ASSERT_TRUE(waitFor([&] { return youTube->http.requestsTo(kCuepointsPath).size() == 2; }));
    EXPECT_EQ(QJsonDocument::fromJson(youTube->http.requestsTo(kCuepointsPath)[1].body)
                  .object()
                  .value("settings")
                  .toObject()
                  .value("durationSecs")
                  .toInt(),
              90);

    // An ad's error only alerts: no relink, no last error, no log line of
    // the chat's errors.
    LogCapture log;
    youTube->script(kCuepointsPath, {FakeHttpResponse::json(403, R"({"error":{"code":403}})")});
    ASSERT_TRUE(waitFor([&] { return !showsSuccess(1, 0) && idle(); }, 12000));
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(1, 0); }));
    EXPECT_TRUE(directory.relinks.isEmpty());
    EXPECT_TRUE(accounts->FindAccount(AccountTypeLiveChat, kYouTubeId)->lastError().isEmpty());
    EXPECT_FALSE(log.contains("Got YouTube error"));
}

// 204 (not linked) asks for a fresh sign-in, 1235 for a link from the
// stored tokens, after which the service posts the message again.
TEST_F(ChatKeys, YouTubeAuthorisationErrorsRelinkWithTheMessage)
{
    LogCapture log;
    directory.forwardFreshLinks = false;
    showKeys({{"0,0", key(kChatMessage, "", youtube(R"("msg":"relinked")"))}});
    KTXAction* action = model->GetActionAtPosition({0, 0});
    auto* chat = dynamic_cast<QObject*>(action);
    ASSERT_NE(chat, nullptr);
    struct Row
    {
        int errNo;
        bool fresh;
        const char* line;
    };
    const Row rows[] = {{204, true, "Got YouTube error that requires relinking"},
                        {1235, false, "Got YouTube error that requires relinking (suppose network is reachable)"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.errNo);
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
        EXPECT_FALSE(showsAlert(0, 0));
    }
    EXPECT_TRUE(accounts->FindAccount(AccountTypeLiveChat, kYouTubeId)->lastError().isEmpty());
}

TEST_F(ChatKeys, ViewerCountsBecomeTheKeypadTitle)
{
    showKeys({{"0,0", key(kYouTubeViewers, "Yt", youtube())}, {"1,0", key(kMixerViewers, "Mx", mixer())}});
    struct Row
    {
        int column;
        AccountType type;
        QString id;
    };
    for (const Row& row : {Row{0, AccountTypeLiveChat, kYouTubeId}, Row{1, AccountTypeMixer, kMixerId}}) {
        SCOPED_TRACE(row.column);
        KTXAction* action = model->GetActionAtPosition({row.column, 0});
        std::string title;
        EXPECT_FALSE(action->customTitle(title, true)); // before the first count
        KTXServiceInstance* instance = instanceOf(row.type, row.id);
        ASSERT_NE(instance->repeater(QStringLiteral("viewers")), nullptr);
        const int before = imagesOf(row.column, 0);
        instance->repeater(QStringLiteral("viewers"))->timeout();
        ASSERT_TRUE(waitFor([&] { return action->customTitle(title, true); }));
        EXPECT_EQ(title, "3");
        EXPECT_FALSE(action->customTitle(title, false)); // the editor keeps the stored title
        ASSERT_TRUE(waitFor([&] { return imagesOf(row.column, 0) > before; }));
    }
    // The page going away stops the polling.
    model->SetDisplayedProfile("", true);
    EXPECT_EQ(instanceOf(AccountTypeLiveChat, kYouTubeId)->repeater(QStringLiteral("viewers")), nullptr);
    EXPECT_EQ(instanceOf(AccountTypeMixer, kMixerId)->repeater(QStringLiteral("viewers")), nullptr);
}

// --- Mixer -----------------------------------------------------------------------

TEST_F(ChatKeys, MixerMessageAndClearGoOverTheChatSocketTwoSecondsApart)
{
    LogCapture log;
    showKeys({{"0,0", key(kMixerMessage, "", mixer(R"("msg":"Hi Mixer")"))}, {"1,0", key(kMixerClear, "", mixer())}});
    auto* message = dynamic_cast<KA_Mixer*>(model->GetActionAtPosition({0, 0}));
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    ASSERT_EQ(framesOf(QStringLiteral("msg")).size(), 1);
    EXPECT_EQ(framesOf(QStringLiteral("msg"))[0].value("arguments").toArray().first().toString(),
              QStringLiteral("Hi Mixer"));
    EXPECT_TRUE(message->repostMap().isEmpty()); // a message's result empties it

    // The 2 s gap spans message and clear of one account.
    clock += 1000;
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(1, 0); }));
    EXPECT_TRUE(log.contains("Can't post Mixer message in next 2secs!"));
    EXPECT_TRUE(framesOf(QStringLiteral("clearMessages")).isEmpty());

    clock += 1000;
    ASSERT_TRUE(waitFor([&] { return !showsAlert(1, 0) && idle(); }, 12000));
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(1, 0); }));
    EXPECT_EQ(framesOf(QStringLiteral("clearMessages")).size(), 1);
}

// Slow chat: the state-0 press writes slowSec as milliseconds into the
// channel preferences; the key's state then follows what the service
// reports (-1, unknown, toggles it).
TEST_F(ChatKeys, SlowChatWritesThePreferenceAndTakesTheReportedState)
{
    showKeys({{"0,0", key(kSlowChat, "", mixer(R"("slowSec":120)"))}});
    KTXAction* action = model->GetActionAtPosition({0, 0});
    struct Row
    {
        const char* reply; // the preferences after the write
        unsigned sentMs;   // what the press wrote
        int stateAfter;
    };
    const Row rows[] = {
        {R"({"channel:slowchat":120000,"channel:links:allowed":true})", 120000, 1},
        {R"({"channel:slowchat":0,"channel:links:allowed":true})", 0, 0}, // state 1 always switches off
        {R"({"channel:links:allowed":true})", 120000, 1},                 // unknown: toggled from 0
        {R"({"channel:links:allowed":true})", 0, 0},                      // unknown: toggled from 1
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        clock += 5000;
        mixerPeer->script(QStringLiteral("POST ") + kPrefsPath, {FakeHttpResponse::json(200, row.reply)});
        const int writes = mixerPeer->http.requestsTo(kPrefsPath).size();
        tap(0, 0);
        ASSERT_TRUE(waitFor([&] {
            return mixerPeer->http.requestsTo(kPrefsPath).size() > writes &&
                   action->GetCurrentStateIndex() == row.stateAfter;
        }));
        const FakeHttpRequest write = mixerPeer->http.requestsTo(kPrefsPath).last();
        EXPECT_EQ(write.method, QByteArray("POST"));
        EXPECT_EQ(QJsonDocument::fromJson(write.body).object().value("channel:slowchat").toDouble(),
                  double(row.sentMs));
        settle(100);
        EXPECT_EQ(action->GetCurrentStateIndex(), row.stateAfter);
    }
}

// 1234 (the peer refuses the token, its refresh too): the key asks for a
// fresh sign-in with its last request; a message keeps its connection for
// the repost, clear and slow chat do not (their reposted result shows
// nothing on the key).
TEST_F(ChatKeys, RefusedAuthorisationSignsInAgainWithTheRequestsRepostMap)
{
    LogCapture log;
    directory.forwardFreshLinks = false;
    showKeys({{"0,0", key(kMixerMessage, "", mixer(R"("msg":"again")"))},
              {"1,0", key(kMixerClear, "", mixer())},
              {"2,0", key(kSlowChat, "", mixer(R"("slowSec":45)"))}});
    mixerPeer->validTokens.clear();
    struct Row
    {
        int column;
        QVariant lastQuery;
        bool keeps;
    };
    const Row rows[] = {
        {0, QStringLiteral("again"), true},
        {1, QVariantMap{{QStringLiteral("RepostTypeKey"), 3}}, false},
        {2, QVariantMap{{QStringLiteral("RepostTypeKey"), 2}, {QStringLiteral("SlowModeSecKey"), 45}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.column);
        clock += 5000;
        auto* action = dynamic_cast<KA_Mixer*>(model->GetActionAtPosition({row.column, 0}));
        const int before = directory.relinks.size();
        tap(row.column, 0);
        ASSERT_TRUE(waitFor([&] { return directory.relinks.size() > before; }, 20000));
        const Relink relink = directory.relinks.last();
        EXPECT_TRUE(relink.fresh);
        EXPECT_EQ(relink.type, AccountTypeMixer);
        EXPECT_EQ(relink.uniqueId, kMixerId);
        EXPECT_EQ(relink.lastQuery, row.lastQuery);
        if (row.column > 0) {
            EXPECT_EQ(action->repostMap(), row.lastQuery.toMap());
        }
        settle(200);
        EXPECT_FALSE(showsAlert(row.column, 0));
        EXPECT_FALSE(showsSuccess(row.column, 0));

        // The reposted request's result, as the service reports it after the
        // sign-in: only a key that kept its connection hears it.
        KTXServiceInstance* instance = instanceOf(AccountTypeMixer, kMixerId);
        const unsigned stateBefore = action->GetCurrentStateIndex();
        if (row.column == 0)
            QMetaObject::invokeMethod(instance, "messagePosted", Q_ARG(int, 0), Q_ARG(QString, QString()),
                                      Q_ARG(QString, QStringLiteral("again")));
        else if (row.column == 1)
            QMetaObject::invokeMethod(instance, "chatCleared", Q_ARG(int, 0), Q_ARG(QString, QString()));
        else
            QMetaObject::invokeMethod(instance, "channelPrefsUpdated", Q_ARG(int, 0), Q_ARG(QString, QString()));
        if (row.keeps) {
            EXPECT_TRUE(waitFor([&] { return showsSuccess(row.column, 0); }));
        } else {
            settle(300);
            EXPECT_FALSE(showsSuccess(row.column, 0));
            EXPECT_EQ(unsigned(action->GetCurrentStateIndex()), stateBefore);
        }
    }
    EXPECT_TRUE(log.contains("Got Mixer error that requires relinking"));
}

// Bad input on the chat keys: the rules' results, no crash.
TEST_F(ChatKeys, BadInputEndsInTheRulesResults)
{
    LogCapture log;
    showKeys({{"0,0", key(kChatMessage, "", youtube(R"("msg":"")"))},
              {"1,0", key(kMixerMessage, "", R"({"accountId":42,"msg":7,"slowSec":"x"})")},
              {"2,0", key(kSlowChat, "", mixer(R"("slowSec":"fast")"))},
              {"3,0", key(kMixerMessage, "", mixer(R"("msg":"dropped")"))}});
    for (int column : {0, 1}) {
        tap(column, 0);
        ASSERT_TRUE(waitFor([&] { return showsAlert(column, 0); }));
    }
    auto* wrong = dynamic_cast<KA_Mixer*>(model->GetActionAtPosition({1, 0}));
    EXPECT_EQ(wrong->accountId, kMixerId); // no text: adopted the only account
    EXPECT_TRUE(wrong->msg.isEmpty());
    EXPECT_EQ(wrong->slowSec, 120);
    EXPECT_EQ(dynamic_cast<KA_Mixer*>(model->GetActionAtPosition({2, 0}))->slowSec, 120);

    // The chat peer drops the connection instead of answering.
    mixerPeer->chat.setScript([](const QJsonObject& frame) -> QStringList {
        if (frame.value(QStringLiteral("method")).toString() == QLatin1String("msg"))
            return {QStringLiteral("close")};
        return ChatPeer::defaultAnswer(frame);
    });
    tap(3, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(3, 0); }, 15000));
    EXPECT_TRUE(directory.relinks.isEmpty());
}

} // namespace
