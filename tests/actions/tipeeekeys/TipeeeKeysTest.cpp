// The TipeeeStream scene-element keys on the simulated keypad, with their
// accounts linked at start from stored tokens (and API keys) by the real
// account manager, against the Socket.IO peer under Node.js as the scene
// socket (its address named by the service's API, "/v2.0/site/socket"), on
// the suite's private X server: the press that sends the scene
// event and the announcement that sets the key (and the alert of a press
// while the socket is down), each key's own one-second
// gap on the service keys' clock, no connection for the user, an action on
// no shown page, adoption and reconnection on account updates (once per key,
// however often the account is announced), and the settings table.
#include "ServiceKeysFixture.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreator.h"
#include "actions/integrations/KA_TipeeeStream.h"
#include "profiles/KTXProfileActionSettings.h"
#include "services/AccountMgr.h"
#include "services/TipeeeStreamSync.h"
#include "services/accounts/KTXAccounts.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/tipeeestream/SocketIoPeer.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

using namespace servicekeystest;
using actionstest::key;

namespace {

const char kElement[] = "com.korvain.tessalypad.tipeeestream.sceneelement";
const int kPageMs = 60000;

const Seed kTess{AccountTypeTipeeeStream, QStringLiteral("t-1"), QStringLiteral("tess"), QStringLiteral("tess-tok"),
                 QStringLiteral("tess-api-key")};
const Seed kUrs{AccountTypeTipeeeStream, QStringLiteral("u-2"), QStringLiteral("urs"), QStringLiteral("urs-tok"),
                QStringLiteral("urs-api-key")};

std::string settingsOf(const Seed& seed, long long scene, long long element)
{
    return R"({"accountId":")" + seed.id.toStdString() + R"(","sceneId":)" + std::to_string(scene) + R"(,"sourceId":)" +
           std::to_string(element) + "}";
}

std::string element(const std::string& settings, int state = 0)
{
    return key(kElement, "element", settings, state);
}

QJsonObject announcement(int scene, const QJsonValue& item, bool shown)
{
    return QJsonObject{{"scene", QJsonObject{{"id", scene}}},
                       {"items-toggled", QJsonArray{QJsonObject{{"itemId", item}, {"isShown", shown}}}}};
}

class TipeeeKeys : public ServiceKeysTest
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X server for QtWebEngine (the scene socket page)";
        ASSERT_TRUE(peer.start()) << peer.error().toStdString();
        // The stored API keys need no request of the API but the socket's
        // address, which names the peer; the fixed address leads nowhere.
        ASSERT_TRUE(api.start());
        const QJsonObject datas{{"port", QString::number(peer.url().port())}, {"host", "http://127.0.0.1"}};
        api.route("GET", QStringLiteral("/v2.0/site/socket"),
                  FakeHttpResponse::json(
                      200, QJsonDocument(QJsonObject{{"code", 200}, {"datas", datas}}).toJson(QJsonDocument::Compact)));
        KTXServiceEndpoint endpoint;
        endpoint.api = api.url(QStringLiteral("/"));
        endpoint.signIn = endpoint.api;
        endpoint.socket = QUrl(QStringLiteral("http://127.0.0.1:9"));
        endpoint.clientId = QStringLiteral("tipeee-keys-client");
        endpoint.clientSecret = QStringLiteral("tipeee-keys-secret");
        KTXServiceEndpoints_SetForTesting(AccountTypeTipeeeStream, endpoint);
        ServiceKeysTest::SetUp();
    }

    void link(const QList<Seed>& seeds)
    {
        startAccounts(seeds);
        ASSERT_TRUE(waitForUpdates(seeds.size()));
    }

    // The rooms joined so far, by API key.
    QStringList joined()
    {
        QStringList rooms;
        for (const QJsonArray& args : peer.events(QStringLiteral("join-room")))
            rooms << args.at(0).toObject().value("room").toString();
        return rooms;
    }
    bool waitForJoins(int count)
    {
        return waitUntil([&] { return joined().size() >= count; }, kPageMs);
    }

    // The triggers the peer received: the element id and the API key.
    QList<QPair<int, QString>> triggers()
    {
        QList<QPair<int, QString>> list;
        for (const QJsonArray& args : peer.events(QStringLiteral("scene-remote-event"))) {
            const QJsonObject event = args.at(0).toObject();
            list.append(
                {event.value("event").toObject().value("target_id").toInt(-1), event.value("appKey").toString()});
        }
        return list;
    }

    bool announce(const QJsonObject& data) { return peer.emitToAll(QStringLiteral("scene-updated"), QJsonArray{data}); }

    KA_TipeeeStream* keyAt(int column, int row) const { return dynamic_cast<KA_TipeeeStream*>(actionAt(column, row)); }

    SocketIoPeer peer;
    FakeHttpServer api;
};

TEST_F(TipeeeKeys, PressSendsTheSceneEventAndTheAnnouncementSetsTheKey)
{
    link({kTess});
    addPages({{"T", std::string("{") + R"("0,0":)" + element(settingsOf(kTess, 5, 12)) + "}"}});
    show("T");
    ASSERT_TRUE(waitForJoins(1));
    EXPECT_EQ(joined(), QStringList{kTess.apiKey});

    // State 0 (shown): the press asks to hide; the relay reports the request
    // at once and the key follows.
    int changes = stateChanges();
    tap(0, 0);
    ASSERT_TRUE(waitUntil([&] { return triggers().size() == 1; }, kPageMs));
    EXPECT_EQ(triggers()[0], qMakePair(12, kTess.apiKey));
    ASSERT_TRUE(waitFor([&] { return stateChanges() == changes + 1; }));
    EXPECT_EQ(keyAt(0, 0)->GetCurrentStateIndex(), 1);
    EXPECT_EQ(savedState("T", "0,0"), 1);
    EXPECT_FALSE(showsAlert(0, 0));

    // The service announces the element shown: state 0, saved and sent.
    changes = stateChanges();
    const int uploads = uploadsTo(0, 0);
    ASSERT_TRUE(announce(announcement(5, 12, true)));
    ASSERT_TRUE(waitFor([&] { return stateChanges() == changes + 1; }));
    EXPECT_EQ(keyAt(0, 0)->GetCurrentStateIndex(), 0);
    EXPECT_EQ(savedState("T", "0,0"), 0);
    ASSERT_TRUE(waitFor([&] { return uploadsTo(0, 0) == uploads + 1; }));

    // Announcements of another scene with the same element id, of another
    // element, with ids of the wrong types or none: nothing changes.
    for (const QJsonObject& other :
         {announcement(6, 12, false), announcement(5, 13, false), announcement(5, QStringLiteral("x"), false),
          QJsonObject{{"items-toggled", QJsonArray{QJsonObject{{"itemId", 12}, {"isShown", false}}}}},
          QJsonObject{{"scene", QJsonObject{{"id", 5}}}, {"items-toggled", QJsonObject{{"itemId", 12}}}}})
        ASSERT_TRUE(announce(other));
    // A last one that counts shows the others were handled.
    ASSERT_TRUE(announce(announcement(5, QStringLiteral("12"), false)));
    ASSERT_TRUE(waitFor([&] { return stateChanges() == changes + 2; }));
    settle(200);
    EXPECT_EQ(stateChanges(), changes + 2);
    EXPECT_EQ(keyAt(0, 0)->GetCurrentStateIndex(), 1);

    // State 1 (hidden): the next press, a second later, asks to show.
    advance(1000);
    tap(0, 0);
    ASSERT_TRUE(waitUntil([&] { return triggers().size() == 2; }, kPageMs));
    ASSERT_TRUE(waitFor([&] { return keyAt(0, 0)->GetCurrentStateIndex() == 0; }));

    // The socket server goes away: a press goes to the page, which cannot
    // send it; the key shows the alert and keeps its state.
    ASSERT_TRUE(peer.command(QJsonObject{{"cmd", "close"}}));
    ASSERT_TRUE(waitUntil([&] { return !socketPageConnected(); }, kPageMs));
    changes = stateChanges();
    advance(1000);
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    EXPECT_EQ(keyAt(0, 0)->GetCurrentStateIndex(), 0);
    EXPECT_EQ(stateChanges(), changes);
    EXPECT_EQ(triggers().size(), 2);
    EXPECT_EQ(joined().size(), 1);
}

// Twenty announcements back to back, for two keys, each one flipping its
// key: every one reaches its key, in order (the page keeps one web channel),
// so both keys end in the state the last of theirs announced.
TEST_F(TipeeeKeys, AnnouncementsInABurstAllReachTheKeys)
{
    link({kTess});
    addPages({{"T", std::string("{") + R"("0,0":)" + element(settingsOf(kTess, 5, 12)) + R"(,"1,0":)" +
                        element(settingsOf(kTess, 5, 13)) + "}"}});
    show("T");
    ASSERT_TRUE(waitForJoins(1));
    // The page is ready for announcements once one reached a key.
    int changes = stateChanges();
    ASSERT_TRUE(announce(announcement(5, 12, false)));
    ASSERT_TRUE(waitFor([&] { return stateChanges() == changes + 1; }));
    ASSERT_TRUE(announce(announcement(5, 12, true)));
    ASSERT_TRUE(waitFor([&] { return stateChanges() == changes + 2; }));

    changes = stateChanges();
    QList<QJsonArray> burst;
    for (int i = 0; i < 20; ++i) {
        // Element 12 and 13 by turns, each shown and hidden by turns from
        // shown (state 0): hidden first.
        const int round = i / 2;
        burst << QJsonArray{announcement(5, i % 2 == 0 ? 12 : 13, round % 2 == 1)};
    }
    ASSERT_TRUE(peer.emitBurst(QStringLiteral("scene-updated"), burst));
    ASSERT_TRUE(waitFor([&] { return stateChanges() == changes + 20; }));
    settle(200);
    EXPECT_EQ(stateChanges(), changes + 20);
    // The tenth announcement of each showed its element again.
    EXPECT_EQ(keyAt(0, 0)->GetCurrentStateIndex(), 0);
    EXPECT_EQ(keyAt(1, 0)->GetCurrentStateIndex(), 0);
    EXPECT_EQ(savedState("T", "0,0"), 0);
    EXPECT_EQ(savedState("T", "1,0"), 0);
}

TEST_F(TipeeeKeys, EachKeyHasItsOwnOneSecondGap)
{
    link({kTess});
    addPages({{"T", std::string("{") +                                    //
                        R"("0,0":)" + element(settingsOf(kTess, 5, 12)) + //
                        R"(,"1,0":)" + element(settingsOf(kTess, 5, 13)) + "}"}});
    show("T");
    ASSERT_TRUE(waitForJoins(1));
    LogCapture log;

    tap(0, 0);
    ASSERT_TRUE(waitUntil([&] { return triggers().size() == 1; }, kPageMs));
    // 600 ms later: the same key is refused (alert, logged); the other key of
    // the same account goes out.
    advance(600);
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    tap(1, 0);
    ASSERT_TRUE(waitUntil([&] { return triggers().size() == 2; }, kPageMs));
    EXPECT_EQ(triggers()[1].first, 13);
    const auto refusals = log.LinesOf("KA_TipeeeStream::ProcessKeyDown");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].message.find("Can't nudge Tipeeestream in next 1000 msecs!"), std::string::npos);

    // The refused press did not move the key's own mark: 1000 ms after the
    // accepted one it goes again.
    advance(400);
    tap(0, 0);
    ASSERT_TRUE(waitUntil([&] { return triggers().size() == 3; }, kPageMs));
    EXPECT_EQ(triggers()[2].first, 12);
}

TEST_F(TipeeeKeys, NoConnectionForTheUserFailsThePress)
{
    link({kTess});
    addPages({{"T", std::string("{") + R"("0,0":)" + element(settingsOf(kTess, 5, 12)) + "}"}});
    show("T");
    ASSERT_TRUE(waitForJoins(1));
    ASSERT_TRUE(TipeeeStreamSync::instance()->RemoveConnection(kTess.name));
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    settle(200);
    EXPECT_TRUE(triggers().isEmpty());
    EXPECT_EQ(keyAt(0, 0)->GetCurrentStateIndex(), 0);

    // An update of the account connects it again; the key works once more.
    accounts->DoRelinkAccount(AccountTypeTipeeeStream, QVariant(), kTess.id,
                              accounts->FindAccount(AccountTypeTipeeeStream, kTess.id));
    ASSERT_TRUE(waitForUpdates(2));
    ASSERT_TRUE(waitForJoins(2));
    advance(1000);
    tap(0, 0);
    ASSERT_TRUE(waitUntil([&] { return triggers().size() == 1; }, kPageMs));
}

TEST_F(TipeeeKeys, RepeatedAccountUpdatesLeaveOneSubscription)
{
    link({kTess});
    addPages({{"T", std::string("{") + R"("0,0":)" + element(settingsOf(kTess, 5, 12)) + "}"}});
    show("T");
    ASSERT_TRUE(waitForJoins(1));

    // Three updates of the key's account, each joining its connection again.
    // Each relink is waited for: a relink asked for while another one waits
    // replaces it, so back-to-back relinks may report only once.
    for (int i = 0; i < 3; ++i) {
        accounts->DoRelinkAccount(AccountTypeTipeeeStream, QVariant(), kTess.id,
                                  accounts->FindAccount(AccountTypeTipeeeStream, kTess.id));
        ASSERT_TRUE(waitForUpdates(2 + i));
    }
    settle(200);

    // One announcement: one save, one upload.
    const int changes = stateChanges();
    const int uploads = uploadsTo(0, 0);
    ASSERT_TRUE(announce(announcement(5, 12, false)));
    ASSERT_TRUE(waitFor([&] { return stateChanges() > changes; }));
    settle(300);
    EXPECT_EQ(stateChanges(), changes + 1);
    EXPECT_EQ(uploadsTo(0, 0), uploads + 1);
    EXPECT_EQ(keyAt(0, 0)->GetCurrentStateIndex(), 1);
    // The connection stayed the one it was (same key, not forced).
    EXPECT_EQ(joined().size(), 1);
}

TEST_F(TipeeeKeys, AdoptingTheOnlyAccountOpensItsSceneConnection)
{
    link({kTess});
    addPages({{"T", std::string("{") + R"("0,0":)" + element(R"({"sceneId":5,"sourceId":12})") + "}"}});
    EXPECT_TRUE(joined().isEmpty());
    show("T");
    EXPECT_EQ(keyAt(0, 0)->accountId(), kTess.id);
    ASSERT_TRUE(waitForJoins(1));
    EXPECT_EQ(joined(), QStringList{kTess.apiKey});
    ASSERT_TRUE(announce(announcement(5, 12, false)));
    ASSERT_TRUE(waitFor([&] { return keyAt(0, 0)->GetCurrentStateIndex() == 1; }));
}

TEST_F(TipeeeKeys, WithTwoAccountsNoneIsAdopted)
{
    link({kTess, kUrs});
    addPages({{"T", std::string("{") + R"("0,0":)" + element(R"({"sceneId":5,"sourceId":12})") + "}"}});
    show("T");
    EXPECT_TRUE(keyAt(0, 0)->accountId().isEmpty());
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    settle(300);
    EXPECT_TRUE(joined().isEmpty());
}

TEST_F(TipeeeKeys, AnActionOnNoShownPageChangesItsRecordOnly)
{
    link({kTess});
    std::unique_ptr<KTXAction> action(KTXActionCreator::CreateActionWithDefaultSettings(kElement, "off page"));
    action->setSettings(nlohmann::json::parse(settingsOf(kTess, 5, 12)));
    ASSERT_TRUE(waitForJoins(1));
    const int images = pad->imageCount();

    ASSERT_TRUE(announce(announcement(5, 12, false)));
    ASSERT_TRUE(waitFor([&] { return action->GetCurrentStateIndex() == 1; }));
    EXPECT_EQ(action->GetSettingsRecord()->State, 1u);
    EXPECT_EQ(action->GetSettingsRecord()->Settings, action->getSettings());
    settle(200);
    EXPECT_EQ(stateChanges(), 0);
    EXPECT_EQ(pad->imageCount(), images);
}

TEST_F(TipeeeKeys, SettingsTable)
{
    link({kTess});
    const struct
    {
        std::string settings;
        const char* written; // what getSettings writes back
        bool configured;
    } cases[] = {
        {settingsOf(kTess, 5, 12), R"({"accountId":"t-1","sceneId":5,"sourceId":12})", true},
        {settingsOf(kTess, 0, 12), R"({"accountId":"t-1","sceneId":0,"sourceId":12})", false},
        {settingsOf(kTess, 5, 0), R"({"accountId":"t-1","sceneId":5,"sourceId":0})", false},
        {settingsOf(kTess, -5, 12), R"({"accountId":"t-1","sceneId":0,"sourceId":12})", false},
        {settingsOf(kTess, 5, -1), R"({"accountId":"t-1","sceneId":5,"sourceId":0})", false},
        {settingsOf(kTess, 4294967295LL, 4294967296LL), R"({"accountId":"t-1","sceneId":4294967295,"sourceId":0})",
         false},
        {R"({"accountId":"t-1","sceneId":"5","sourceId":12.0})", R"({"accountId":"t-1","sceneId":0,"sourceId":0})",
         false},
        {R"({"accountId":"t-1","sceneId":true,"sourceId":[12]})", R"({"accountId":"t-1","sceneId":0,"sourceId":0})",
         false},
        {R"({"accountId":7,"sceneId":5,"sourceId":12})", R"({"accountId":"","sceneId":5,"sourceId":12})", false},
        // The account is looked up only at the press.
        {R"({"accountId":"nobody","sceneId":5,"sourceId":12})", R"({"accountId":"nobody","sceneId":5,"sourceId":12})",
         true},
        {"[]", R"({"accountId":"","sceneId":0,"sourceId":0})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        std::unique_ptr<KTXAction> action(KTXActionCreator::CreateActionWithDefaultSettings(kElement, "key"));
        action->setSettings(nlohmann::json::parse(c.settings));
        EXPECT_EQ(action->getSettings(), nlohmann::json::parse(c.written));
        EXPECT_EQ(action->isConfigured(), c.configured);
        // The ids are written as unsigned numbers.
        EXPECT_TRUE(action->getSettings()["sceneId"].is_number_unsigned());
    }
    EXPECT_EQ(GetAccountApiKey(accounts->FindAccount(AccountTypeTipeeeStream, kTess.id)), kTess.apiKey);
    EXPECT_EQ(GetAccountApiKey(nullptr), QString());

    // On the keypad: unconfigured keys and an account that does not exist
    // fail the press; nothing is sent.
    addPages({{"T", std::string("{") +                                                                  //
                        R"("0,0":)" + element(settingsOf(kTess, 0, 12)) +                               //
                        R"(,"1,0":)" + element(settingsOf(kTess, 5, 0)) +                               //
                        R"(,"2,0":)" + element(R"({"accountId":"nobody","sceneId":5,"sourceId":12})") + //
                        R"(,"3,0":)" + element(settingsOf(kTess, 5, 12)) + "}"}});
    show("T");
    ASSERT_TRUE(waitForJoins(1));
    for (int column = 0; column < 3; ++column) {
        SCOPED_TRACE(column);
        tap(column, 0);
        ASSERT_TRUE(waitFor([&] { return showsAlert(column, 0); }));
    }
    settle(200);
    EXPECT_TRUE(triggers().isEmpty());

    // An announcement whose element id cannot be read comes as element 0:
    // the key without element does not take it for its own.
    ASSERT_TRUE(announce(announcement(5, QStringLiteral("abc"), false)));
    ASSERT_TRUE(announce(announcement(5, 12, false)));
    ASSERT_TRUE(waitFor([&] { return keyAt(3, 0)->GetCurrentStateIndex() == 1; }));
    settle(200);
    EXPECT_EQ(keyAt(1, 0)->GetCurrentStateIndex(), 0);
}

} // namespace
