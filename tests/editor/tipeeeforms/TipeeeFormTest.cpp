// The TipeeeStream scene-element form with real widgets on the property form
// tests' simulated keypad and private page store, its accounts stored as an
// earlier run left them (settings and an in-memory secret store) and linked
// from their stored tokens by the real account manager against a local REST
// server that also serves the scene and item lists: placeholders until the
// lists arrive, the stored choices kept, picks stored and saved, Refresh,
// reports of another account, items that arrive for another scene than the
// selected one, failed and empty lists, an account without client and an
// action no grid model holds. Pictures of the form go to the gallery.
#include "ActionFormsTestSupport.h"
#include "FormsTestSupport.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreator.h"
#include "actions/integrations/KA_TipeeeStream.h"
#include "actions/integrations/KTXServiceActionSupport.h"
#include "editor/forms/Form9.h"
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "gui/KTXComboBox.h"
#include "platform/SecretStore.h"
#include "services/AccountMgr.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/accounts/KTXAccounts.h"
#include "services/credentials/KTXCredentialStore.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/tipeeestream/KTXTipeeeStream.h"
#include "support/FakeHttpServer.h"
#include "support/MemorySecretStore.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>

using actionformstest::checkedEntry;
using actionformstest::menuEntries;
using actionformstest::pickFromPopup;
using actionformstest::savedSettings;

namespace {

// libcurl's global set-up, which the main window makes in the program.
class CurlEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
    void TearDown() override { curl_global_cleanup(); }
};
const auto* const kCurlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

const char kElement[] = "com.korvain.tessalypad.tipeeestream.sceneelement";
const QString kClientId = QStringLiteral("tipeee-forms-client");
const QString kScenesWait = QStringLiteral("Updating Scene List\u2026");
const QString kItemsWait = QStringLiteral("Updating Source List\u2026");

// A stored account: its identity, the access token it was linked with and
// the API key the service hands out for that token.
struct Seed
{
    QString id;
    QString name;
    QString token;
    QString apiKey;
};
const Seed kTess{QStringLiteral("4711"), QStringLiteral("tess"), QStringLiteral("tess-tok"),
                 QStringLiteral("tess-key")};
// Sorted before "tess": upper case comes first.
const Seed kUrs{QStringLiteral("5822"), QStringLiteral("Urs"), QStringLiteral("urs-tok"), QStringLiteral("urs-key")};

// Scenes 11 ("s1") and 12 ("s2") of tess; scene 31 ("u1") of Urs.
const QByteArray kTessScenes =
    R"({"data":{"scenes":[{"id":11,"token":"s1","name":"Intro"},{"id":12,"token":"s2","name":"Main"}]}})";
const QByteArray kFirstSceneItems = R"({"data":{"items":[)"
                                    R"({"id":1,"remote_allowed":true,"name":"Banner","type":"image","active":true,)"
                                    R"("remote_actions":[{"code":"trigger"}]},)"
                                    R"({"id":2,"remote_allowed":true,"name":"Logo","type":"image","active":true,)"
                                    R"("remote_actions":[{"code":"trigger"}]}]}})";
const QByteArray kSecondSceneItems = R"({"data":{"items":[)"
                                     R"({"id":21,"remote_allowed":true,"name":"Alert","type":"alert","active":true,)"
                                     R"("remote_actions":[{"code":"hide"}]},)"
                                     R"({"id":22,"remote_allowed":true,"name":"Alert","type":"alert","active":false,)"
                                     R"("remote_actions":[{"code":"trigger"}]},)"
                                     R"({"id":23,"remote_allowed":true,"name":"Goal","type":"goal","active":true,)"
                                     R"("remote_actions":[{"code":"trigger"}]}]}})";
const QByteArray kUrsScenes = R"({"data":{"scenes":[{"id":31,"token":"u1","name":"Urs scene"}]}})";
const QByteArray kUrsItems = R"({"data":{"items":[{"id":41,"remote_allowed":true,"name":"Cam","type":"video",)"
                             R"("active":true,"remote_actions":[{"code":"trigger"}]}]}})";

std::string settingsOf(const QString& account, long long scene, long long element)
{
    return R"({"accountId":")" + account.toStdString() + R"(","sceneId":)" + std::to_string(scene) + R"(,"sourceId":)" +
           std::to_string(element) + "}";
}

QString settingsFile()
{
    return QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
        .fileName();
}

// The ids the list's entries carry (-1 for an entry without one).
QList<int> idsOf(const KTXComboBox* list)
{
    QList<int> ids;
    for (int i = 0; i < list->count(); ++i) {
        const QVariant data = list->itemData(i);
        ids << (data.isValid() ? int(data.toUInt()) : -1);
    }
    return ids;
}

class TipeeeForm : public formstest::FormsTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(http.start());
        KTXServiceEndpoint endpoint;
        endpoint.api = http.url(QStringLiteral("/"));
        endpoint.signIn = endpoint.api;
        endpoint.clientId = kClientId;
        endpoint.clientSecret = QStringLiteral("tipeee-forms-secret");
        KTXServiceEndpoints_SetForTesting(AccountTypeTipeeeStream, endpoint);
        for (const Seed& seed : {kTess, kUrs}) {
            identities.insert(seed.token, seed);
            keys.insert(seed.apiKey, seed.token);
        }
        http.route("GET", QStringLiteral("/v1.0/me"), [this](const FakeHttpRequest& request) {
            const Seed seed = identities.value(request.query.queryItemValue(QStringLiteral("access_token")));
            if (seed.id.isEmpty())
                return FakeHttpResponse::json(401, R"({"message":"Unauthorized"})");
            return FakeHttpResponse::json(
                200, QStringLiteral(R"({"id":%1,"username":"%2","pseudo":"%2"})").arg(seed.id, seed.name).toUtf8());
        });
        http.route("GET", QStringLiteral("/v1.0/me/api"), [this](const FakeHttpRequest& request) {
            const Seed seed = identities.value(request.query.queryItemValue(QStringLiteral("access_token")));
            if (seed.id.isEmpty())
                return FakeHttpResponse::json(401, R"({"message":"Unauthorized"})");
            return FakeHttpResponse::json(200, QStringLiteral(R"({"apiKey":"%1"})").arg(seed.apiKey).toUtf8());
        });
        serveScenes(kTess, FakeHttpResponse::json(200, kTessScenes));
        serveScenes(kUrs, FakeHttpResponse::json(200, kUrsScenes));
        serveItems("s1", FakeHttpResponse::json(200, kFirstSceneItems));
        serveItems("s2", FakeHttpResponse::json(200, kSecondSceneItems));
        serveItems("u1", FakeHttpResponse::json(200, kUrsItems));

        Settings_DiscardStoreForTesting();
        QFile::remove(settingsFile());
        SecretStore_SetForTesting(&secrets);
        KTXCredentialStore_ResetAvailabilityForTesting();
        // The keys' own scene connections (hidden web pages) stay out: they
        // find no account directory. The form uses the account manager.
        KTXServiceActionSupport::SetDirectoryForTesting([] { return static_cast<KTXServiceDirectory*>(nullptr); });
    }

    void TearDown() override
    {
        if (mStarted)
            FormsTest::TearDown();
        AccountMgr::DeleteInstance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KTXServiceActionSupport::SetDirectoryForTesting({});
        KTXServiceEndpoints_ResetForTesting();
        SecretStore_SetForTesting(nullptr);
        KTXCredentialStore_ResetAvailabilityForTesting();
        Settings_DiscardStoreForTesting();
    }

    // Stores the accounts as linked before (tokens only), starts the keypad,
    // the key grid and with it the account manager, which links them from
    // their tokens (identity, then API key), and shows page "A" with the
    // actions.
    void start(const QList<Seed>& seeds, const std::string& actions)
    {
        KTXAccountList records;
        for (const Seed& seed : seeds) {
            AccountAbstract* record = createAccountForSettingsKey(accountSettingsKey(AccountTypeTipeeeStream));
            const QVariantMap credentials{
                {QStringLiteral("token.") + kClientId, seed.token},
                {QStringLiteral("refreshtoken.") + kClientId, seed.token + QStringLiteral("-refresh")},
                {QStringLiteral("expires.") + kClientId, QString()},
                {QStringLiteral("linked.") + kClientId, QStringLiteral("1")},
                {QStringLiteral("extratokens.") + kClientId, QString()},
            };
            record->loadFromMap(KTXAccountsSettingsMap{{QStringLiteral("displayName"), seed.name},
                                                       {QStringLiteral("createTime"), qint64(1700000000000)},
                                                       {QStringLiteral("id"), seed.id},
                                                       {QStringLiteral("name"), seed.name},
                                                       {QStringLiteral("pseudo"), seed.name},
                                                       {QStringLiteral("token"), credentials}});
            records << record;
        }
        if (!records.isEmpty())
            saveAccountsToSettings(accountSettingsKey(AccountTypeTipeeeStream), records);
        qDeleteAll(records);

        mStarted = true;
        FormsTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        accounts = AccountMgr::instance();
        int updates = 0;
        const QMetaObject::Connection counting =
            QObject::connect(accounts, &AccountMgr::didUpdateAccounts, window.get(), [&updates] { ++updates; });
        ASSERT_TRUE(waitUntil([&] {
            if (updates < seeds.size())
                return false;
            for (const Seed& seed : seeds) {
                if (GetAccountApiKey(accounts->FindAccount(AccountTypeTipeeeStream, seed.id)) != seed.apiKey)
                    return false;
            }
            return true;
        }));
        QObject::disconnect(counting);
        showPage(actions);
        http.clearRequests();
    }

    // The scene list of the account's API key, and the items of a scene
    // token, with the key checked.
    void serveScenes(const Seed& seed, const FakeHttpResponse& reply)
    {
        serveWithKey(QStringLiteral("/v1.0/scenes/remote"), seed.apiKey, reply);
    }
    void serveItems(const QString& token, const FakeHttpResponse& reply)
    {
        serveWithKey(QStringLiteral("/v1.0/scenes/") + token, QString(), reply);
    }
    // Several accounts share a path: the reply goes by the key (for items,
    // any known key).
    void serveWithKey(const QString& path, const QString& key, const FakeHttpResponse& reply)
    {
        replies[path + QLatin1Char('|') + key] = reply;
        http.route("GET", path, [this, path](const FakeHttpRequest& request) {
            const QString given = request.query.queryItemValue(QStringLiteral("apiKey"), QUrl::FullyDecoded);
            if (!keys.contains(given))
                return FakeHttpResponse::json(403, R"({"message":"bad key"})");
            const auto own = replies.find(path + QLatin1Char('|') + given);
            if (own != replies.end())
                return own.value();
            return replies.value(path + QLatin1Char('|'), FakeHttpResponse::json(404, "{}"));
        });
    }

    int requestsTo(const QString& path) const { return http.requestsTo(path).size(); }

    Form9* openForm9(int column, int row)
    {
        auto* form = qobject_cast<Form9*>(open(column, row));
        EXPECT_NE(form, nullptr);
        return form;
    }
    KTXTipeeeStream* serviceOf(const Seed& seed) const
    {
        return qobject_cast<KTXTipeeeStream*>(accounts->FindServiceInstance(AccountTypeTipeeeStream, seed.id));
    }
    KA_TipeeeStream* keyAt(int column, int row) const { return dynamic_cast<KA_TipeeeStream*>(actionAt(column, row)); }
    nlohmann::json saved(int column, int row) const { return savedSettings(*store, "A", column, row); }

    // Waits until neither list shows a placeholder and no list request runs.
    bool settled(Form9* form, const Seed& seed)
    {
        return waitUntil([&] {
            const KTXTipeeeStream* service = serviceOf(seed);
            return service && service->queryState == 0 && form->ui().cb_scene->currentText() != kScenesWait &&
                   form->ui().cb_source->currentText() != kItemsWait;
        });
    }

    FakeHttpServer http;
    MemorySecretStore secrets;
    AccountMgr* accounts = nullptr;
    QHash<QString, Seed> identities;          // by access token
    QHash<QString, QString> keys;             // API key to access token
    QHash<QString, FakeHttpResponse> replies; // "path|key"

private:
    bool mStarted = false;
};

TEST_F(TipeeeForm, PlaceholdersUntilTheListsArriveThenTheStoredSceneAndElement)
{
    // The stored scene is the second: the first scene's items, which the
    // client asks for after every scene list, arrive while it is selected.
    start({kTess},
          std::string("{") + R"("0,0":)" + actionstest::key(kElement, "el", settingsOf(kTess.id, 12, 23)) + "}");
    Form9* form = openForm9(0, 0);
    ASSERT_NE(form, nullptr);
    const Form9Ui& ui = form->ui();
    EXPECT_EQ(form->accountType(), 6);
    EXPECT_EQ(form->mRefreshButton, ui.common.pb_refresh);
    EXPECT_EQ(ui.common.lb_text1->text(), "Account:");
    EXPECT_EQ(ui.lb_text2->text(), "Scene:");
    EXPECT_EQ(ui.lb_text3->text(), "Element:");
    EXPECT_EQ(menuEntries(ui.cb_account), (QStringList{"tess", "-", "Add Account"}));
    EXPECT_EQ(ui.cb_account->currentText(), "tess");
    // Nothing has arrived yet: both rows wait, the scene list is asked for.
    EXPECT_EQ(menuEntries(ui.cb_scene), QStringList{kScenesWait});
    EXPECT_EQ(ui.cb_scene->currentText(), kScenesWait);
    EXPECT_EQ(menuEntries(ui.cb_source), QStringList{kItemsWait});
    EXPECT_EQ(ui.cb_source->currentText(), kItemsWait);
    KTXTipeeeStream* service = serviceOf(kTess);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->queryState, 1);
    formstest::saveToGallery(form->grab().toImage(), QStringLiteral("form9_placeholders.png"));

    // A pick of the placeholder chooses nothing.
    ASSERT_TRUE(pickFromPopup(ui.cb_scene, 0));
    EXPECT_EQ(keyAt(0, 0)->sceneId(), 12u);

    // Every item report, as the form shows it right after, and whether the
    // form then asked for the items of its scene again.
    struct Seen
    {
        QList<int> ids;
        uint32_t sourceId;
        int queryState;
        QString askedFor;
    };
    QList<Seen> seen;
    QObject::connect(service, &KTXTipeeeStream::sourceInfoListUpdated, form, [&] {
        seen.append(
            {idsOf(ui.cb_source), keyAt(0, 0)->sourceId(), service->queryState, service->sourceListSceneToken()});
    });
    ASSERT_TRUE(waitUntil([&] { return ui.cb_source->currentText() == "Goal"; }));
    ASSERT_TRUE(settled(form, kTess));

    EXPECT_EQ(menuEntries(ui.cb_scene), (QStringList{"Intro", "Main"}));
    EXPECT_EQ(ui.cb_scene->currentText(), "Main");
    EXPECT_EQ(menuEntries(ui.cb_source), (QStringList{"Alert (disabled)", "Alert (inactive)", "Goal"}));
    EXPECT_EQ(checkedEntry(ui.cb_source), 2);
    EXPECT_EQ(keyAt(0, 0)->sceneId(), 12u);
    EXPECT_EQ(keyAt(0, 0)->sourceId(), 23u);
    EXPECT_EQ(saved(0, 0), nlohmann::json::parse(settingsOf(kTess.id, 12, 23)));
    // The first scene's items did arrive (the client asks for them after
    // every scene list): that report showed none of them and asked for
    // "Main"'s items again; no report ever showed or stored a first-scene
    // element.
    EXPECT_GE(requestsTo("/v1.0/scenes/s1"), 1);
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen.first().ids, QList<int>{-1});
    EXPECT_EQ(seen.first().queryState, 2);
    EXPECT_EQ(seen.first().askedFor, "s2");
    EXPECT_EQ(seen.last().ids, (QList<int>{21, 22, 23}));
    for (const Seen& report : seen) {
        EXPECT_FALSE(report.ids.contains(1) || report.ids.contains(2));
        EXPECT_EQ(report.sourceId, 23u);
    }
    formstest::saveToGallery(form->grab().toImage(), QStringLiteral("form9_filled.png"));
}

TEST_F(TipeeeForm, AFirstSceneItemListThatArrivesAfterAnotherScenePickIsNotShown)
{
    // A new key: it takes the first scene; its items come slowly, and the
    // user picks the second scene meanwhile.
    FakeHttpResponse slow = FakeHttpResponse::json(200, kFirstSceneItems);
    slow.delayMs = 500;
    serveItems("s1", slow);
    start({kTess}, std::string("{") + R"("0,0":)" + actionstest::key(kElement, "el", settingsOf(kTess.id, 0, 0)) + "}");
    Form9* form = openForm9(0, 0);
    ASSERT_NE(form, nullptr);
    const Form9Ui& ui = form->ui();
    KTXTipeeeStream* service = serviceOf(kTess);
    ASSERT_NE(service, nullptr);
    QList<QList<int>> shownAtReports;
    QList<uint32_t> storedAtReports;
    QObject::connect(service, &KTXTipeeeStream::sourceInfoListUpdated, form, [&] {
        shownAtReports.append(idsOf(ui.cb_source));
        storedAtReports.append(keyAt(0, 0)->sourceId());
    });
    ASSERT_TRUE(waitUntil([&] { return ui.cb_scene->count() == 2; }));
    EXPECT_EQ(ui.cb_scene->currentText(), "Intro");
    EXPECT_EQ(saved(0, 0)["sceneId"], 11);
    EXPECT_EQ(service->queryState, 2);
    EXPECT_TRUE(shownAtReports.isEmpty());

    ASSERT_TRUE(pickFromPopup(ui.cb_scene, 1));
    EXPECT_EQ(ui.cb_scene->currentText(), "Main");
    EXPECT_EQ(saved(0, 0)["sceneId"], 12);
    EXPECT_EQ(ui.cb_source->currentText(), kItemsWait);

    ASSERT_TRUE(waitUntil([&] { return ui.cb_source->currentText() == "Alert (disabled)"; }));
    ASSERT_TRUE(settled(form, kTess));
    // The first scene's list arrived while "Main" was selected: nothing of
    // it was shown or stored.
    ASSERT_GE(shownAtReports.size(), 2);
    EXPECT_EQ(shownAtReports.first(), QList<int>{-1});
    EXPECT_EQ(storedAtReports.first(), 0u);
    EXPECT_EQ(shownAtReports.last(), (QList<int>{21, 22, 23}));
    EXPECT_EQ(keyAt(0, 0)->sourceId(), 21u);
    EXPECT_EQ(saved(0, 0), nlohmann::json::parse(settingsOf(kTess.id, 12, 21)));
}

TEST_F(TipeeeForm, PicksAreStoredAndSavedAndRefreshKeepsThem)
{
    start({kTess},
          std::string("{") + R"("0,0":)" + actionstest::key(kElement, "el", settingsOf(kTess.id, 12, 23)) + "}");
    Form9* form = openForm9(0, 0);
    ASSERT_NE(form, nullptr);
    const Form9Ui& ui = form->ui();
    ASSERT_TRUE(waitUntil([&] { return ui.cb_source->currentText() == "Goal"; }));
    ASSERT_TRUE(settled(form, kTess));
    int redraws = 0;
    QObject::connect(form, &DetailViewForm::FormUpdateContentSignal, form, [&] { ++redraws; });

    // Both decorated elements can be chosen; a pick asks for nothing.
    for (const auto& [position, id] : {std::make_pair(0, 21u), std::make_pair(1, 22u)}) {
        http.clearRequests();
        ASSERT_TRUE(pickFromPopup(ui.cb_source, position));
        EXPECT_EQ(keyAt(0, 0)->sourceId(), id);
        EXPECT_EQ(saved(0, 0)["sourceId"], id);
        QTest::qWait(50);
        EXPECT_TRUE(http.requests().isEmpty());
    }

    // Another scene: stored at once, its items asked for; the stored
    // element is not among them, so its first one is taken and saved.
    ASSERT_TRUE(pickFromPopup(ui.cb_scene, 0));
    EXPECT_EQ(saved(0, 0)["sceneId"], 11);
    EXPECT_EQ(ui.cb_source->currentText(), kItemsWait);
    ASSERT_TRUE(waitUntil([&] { return ui.cb_source->currentText() == "Banner"; }));
    EXPECT_EQ(menuEntries(ui.cb_source), (QStringList{"Banner", "Logo"}));
    EXPECT_EQ(saved(0, 0), nlohmann::json::parse(settingsOf(kTess.id, 11, 1)));
    ASSERT_TRUE(pickFromPopup(ui.cb_source, 1));
    EXPECT_EQ(saved(0, 0)["sourceId"], 2);

    // Refresh: the same form asks for the scene list again and keeps the
    // choices that still exist.
    ASSERT_TRUE(settled(form, kTess));
    http.clearRequests();
    QPointer<Form9> same = form;
    QTest::mouseClick(ui.common.pb_refresh, Qt::LeftButton);
    EXPECT_EQ(ui.cb_scene->currentText(), kScenesWait);
    EXPECT_EQ(ui.cb_source->currentText(), kItemsWait);
    ASSERT_TRUE(waitUntil([&] { return ui.cb_source->currentText() == "Logo"; }));
    ASSERT_TRUE(settled(form, kTess));
    EXPECT_EQ(openForm(), same.data());
    EXPECT_EQ(requestsTo("/v1.0/scenes/remote"), 1);
    EXPECT_EQ(ui.cb_scene->currentText(), "Intro");
    EXPECT_EQ(saved(0, 0), nlohmann::json::parse(settingsOf(kTess.id, 11, 2)));
    // The key's picture does not depend on these choices.
    EXPECT_EQ(redraws, 0);
}

TEST_F(TipeeeForm, TwoAccountsTheFirstByNameIsAdoptedAndTheOtherOnesReportsChangeNothing)
{
    start({kTess, kUrs}, std::string("{") +                                          //
                             R"("0,0":)" + actionstest::key(kElement, "new", "{}") + //
                             R"(,"1,0":)" + actionstest::key(kElement, "tess's", settingsOf(kTess.id, 12, 23)) + "}");
    // No account yet: "Urs" comes first by name (upper case first), is
    // taken, saved, and its lists are asked for with its key.
    Form9* form = openForm9(0, 0);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(menuEntries(form->ui().cb_account), (QStringList{"Urs", "tess", "-", "Add Account"}));
    EXPECT_EQ(form->ui().cb_account->currentText(), "Urs");
    EXPECT_EQ(keyAt(0, 0)->accountId(), kUrs.id);
    EXPECT_EQ(saved(0, 0)["accountId"], kUrs.id.toStdString());
    ASSERT_TRUE(waitUntil([&] { return form->ui().cb_source->currentText() == "Cam"; }));
    EXPECT_EQ(saved(0, 0), nlohmann::json::parse(settingsOf(kUrs.id, 31, 41)));

    // Picking the other account stores it and asks for its lists; the
    // scene and element it had follow from them.
    ASSERT_TRUE(pickFromPopup(form->ui().cb_account, 1));
    EXPECT_EQ(keyAt(0, 0)->accountId(), kTess.id);
    EXPECT_EQ(saved(0, 0)["accountId"], kTess.id.toStdString());
    EXPECT_EQ(form->ui().cb_scene->currentText(), kScenesWait);
    ASSERT_TRUE(waitUntil([&] { return form->ui().cb_source->currentText() == "Banner"; }));
    ASSERT_TRUE(settled(form, kTess));
    EXPECT_EQ(saved(0, 0), nlohmann::json::parse(settingsOf(kTess.id, 11, 1)));

    // tess's key: Urs's client reports new lists; the form stays as it is.
    form = openForm9(1, 0);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(waitUntil([&] { return form->ui().cb_source->currentText() == "Goal"; }));
    ASSERT_TRUE(settled(form, kTess));
    const std::string before = actionformstest::manifestBytes(*store, "A");
    http.clearRequests();
    KTXTipeeeStream* urs = serviceOf(kUrs);
    ASSERT_NE(urs, nullptr);
    int ursReports = 0;
    QObject::connect(urs, &KTXTipeeeStream::sourceInfoListUpdated, form, [&] { ++ursReports; });
    urs->requestSceneList(kUrs.apiKey);
    ASSERT_TRUE(waitUntil([&] { return ursReports == 1 && urs->queryState == 0; }));
    EXPECT_EQ(menuEntries(form->ui().cb_scene), (QStringList{"Intro", "Main"}));
    EXPECT_EQ(form->ui().cb_scene->currentText(), "Main");
    EXPECT_EQ(menuEntries(form->ui().cb_source), (QStringList{"Alert (disabled)", "Alert (inactive)", "Goal"}));
    EXPECT_EQ(form->ui().cb_source->currentText(), "Goal");
    EXPECT_EQ(requestsTo("/v1.0/scenes/remote"), 1); // Urs's own request only
    EXPECT_EQ(requestsTo("/v1.0/scenes/s1") + requestsTo("/v1.0/scenes/s2"), 0);
    EXPECT_EQ(actionformstest::manifestBytes(*store, "A"), before);
}

TEST_F(TipeeeForm, FailedAndEmptyListsLeaveTheRowsEmptyAndTheStoredIds)
{
    start({kTess},
          std::string("{") + R"("0,0":)" + actionstest::key(kElement, "el", settingsOf(kTess.id, 12, 23)) + "}");
    FakeHttpResponse dropped = FakeHttpResponse::json(200, kTessScenes);
    dropped.dropMidBody = true;
    const struct
    {
        const char* name;
        const char* path;
        FakeHttpResponse reply;
        bool scenesShown;
    } cases[] = {
        {"scene list refused", "/v1.0/scenes/remote", FakeHttpResponse::json(500, "{}"), false},
        {"scene list not JSON", "/v1.0/scenes/remote", FakeHttpResponse::json(200, "<html>"), false},
        {"scene list cut off", "/v1.0/scenes/remote", dropped, false},
        {"no remote scene", "/v1.0/scenes/remote", FakeHttpResponse::json(200, R"({"data":{"scenes":[]}})"), false},
        {"item list refused", "/v1.0/scenes/s2", FakeHttpResponse::json(500, "{}"), true},
        {"no remote item", "/v1.0/scenes/s2", FakeHttpResponse::json(200, R"({"data":{"items":[]}})"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveScenes(kTess, FakeHttpResponse::json(200, kTessScenes));
        serveItems("s2", FakeHttpResponse::json(200, kSecondSceneItems));
        if (QString::fromLatin1(c.path).endsWith("remote"))
            serveScenes(kTess, c.reply);
        else
            serveItems(QStringLiteral("s2"), c.reply);
        const std::string before = actionformstest::manifestBytes(*store, "A");
        Form9* form = openForm9(0, 0);
        ASSERT_NE(form, nullptr);
        const Form9Ui& ui = form->ui();
        ASSERT_TRUE(waitUntil([&] {
            const KTXTipeeeStream* service = serviceOf(kTess);
            return service->queryState == 0 && ui.cb_source->count() == 0 &&
                   (c.scenesShown ? ui.cb_scene->count() == 2 : ui.cb_scene->count() == 0);
        }));
        QTest::qWait(50);
        ASSERT_TRUE(settled(form, kTess));
        EXPECT_EQ(ui.cb_source->count(), 0);
        EXPECT_EQ(ui.cb_source->currentText(), QString());
        if (!c.scenesShown) {
            EXPECT_EQ(ui.cb_scene->currentText(), QString());
        }
        EXPECT_EQ(keyAt(0, 0)->sceneId(), 12u);
        EXPECT_EQ(keyAt(0, 0)->sourceId(), 23u);
        EXPECT_EQ(saved(0, 0), nlohmann::json::parse(settingsOf(kTess.id, 12, 23)));
        if (c.scenesShown) {
            formstest::saveToGallery(form->grab().toImage(), QStringLiteral("form9_no_elements.png"));
        } else {
            EXPECT_EQ(actionformstest::manifestBytes(*store, "A"), before);
        }
    }
}

TEST_F(TipeeeForm, WithoutAccountOrClientNothingIsAskedAndAFormWithoutGridModelStaysBare)
{
    start({}, std::string("{") +                                          //
                  R"("0,0":)" + actionstest::key(kElement, "new", "{}") + //
                  R"(,"1,0":)" + actionstest::key(kElement, "orphan", settingsOf("606", 5, 6)) + "}");
    // No linked account.
    Form9* form = openForm9(0, 0);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(menuEntries(form->ui().cb_account), (QStringList{"No Accounts", "-", "Add Account"}));
    EXPECT_EQ(form->ui().cb_account->currentText(), "No Accounts");
    EXPECT_EQ(form->ui().cb_scene->count(), 0);
    EXPECT_EQ(form->ui().cb_source->count(), 0);
    EXPECT_EQ(keyAt(0, 0)->accountId(), QString());
    // Refresh finds no client either; picking "No Accounts" changes nothing.
    QTest::mouseClick(form->ui().common.pb_refresh, Qt::LeftButton);
    ASSERT_TRUE(pickFromPopup(form->ui().cb_account, 0));
    EXPECT_EQ(keyAt(0, 0)->accountId(), QString());
    EXPECT_EQ(form->ui().cb_scene->count(), 0);

    // An account the manager lists without a live client.
    auto record = std::make_unique<KTXTipeeeStreamAccount>();
    record->id = QStringLiteral("606");
    record->name = QStringLiteral("ghost");
    record->setDisplayName(QStringLiteral("ghost"));
    accounts->AddAccountForTesting(std::move(record));
    LogCapture log;
    form = openForm9(1, 0);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->ui().cb_account->currentText(), "ghost");
    EXPECT_EQ(form->ui().cb_scene->count(), 0);
    EXPECT_EQ(form->ui().cb_source->count(), 0);
    ASSERT_FALSE(log.LinesOf("Form9::syncContent").empty());
    EXPECT_NE(log.LinesOf("Form9::syncContent")[0].message.find("Can't find KTXTipeeeStream instance"),
              std::string::npos);
    EXPECT_EQ(saved(1, 0), nlohmann::json::parse(settingsOf("606", 5, 6)));

    // An action no grid model holds: the bare layout, nothing connected.
    std::unique_ptr<KTXAction> loose(KTXActionCreator::CreateActionWithDefaultSettings(kElement, ""));
    ASSERT_NE(loose, nullptr);
    Form9 bare(page(), KTXKeyPosition{4, 2}, loose.get());
    EXPECT_EQ(bare.ui().cb_account->count(), 0);
    EXPECT_EQ(bare.ui().cb_scene->count(), 0);
    EXPECT_EQ(bare.mRefreshButton, nullptr);
    EXPECT_EQ(bare.mIconLabel, nullptr);
    QTest::qWait(50);
    EXPECT_TRUE(http.requests().isEmpty());
}

} // namespace
