#include "AccountFormsSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "services/AccountMgr.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/credentials/KTXCredentialStore.h"
#include "services/oauth/KTXServiceEndpoints.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/streamlabs/KTXStreamlabs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace accountformstest {

namespace {

const QString kClientId = QStringLiteral("account-forms-client");
const QString kSecret = QStringLiteral("account-forms-secret");
const QByteArray kSocketToken = "sock-tok-forms";

QString settingsFile()
{
    return QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
        .fileName();
}

AccountAbstract* recordOf(const Seed& seed)
{
    AccountAbstract* record = createAccountForSettingsKey(accountSettingsKey(AccountTypeStreamlabs));
    const QVariantMap credentials{
        {QStringLiteral("token.") + kClientId, seed.token},
        {QStringLiteral("refreshtoken.") + kClientId, seed.token + QStringLiteral("-refresh")},
        {QStringLiteral("expires.") + kClientId, QString()},
        {QStringLiteral("linked.") + kClientId, QStringLiteral("1")},
        {QStringLiteral("extratokens.") + kClientId, QString()},
    };
    record->loadFromMap(KTXAccountsSettingsMap{
        {QStringLiteral("displayName"), seed.name},
        {QStringLiteral("createTime"), qint64(1700000000000)},
        {QStringLiteral("userId"), seed.id},
        {QStringLiteral("token"), credentials},
    });
    return record;
}

FakeHttpResponse unauthorized()
{
    return FakeHttpResponse::json(401, R"({"message":"Unauthorized"})");
}

// The token of a Streamlabs request: the service takes it in
// "Authorization: Bearer" only.
QString streamlabsTokenOf(const FakeHttpRequest& request)
{
    const QByteArray authorization = request.header("authorization");
    return authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)) : QString();
}

} // namespace

std::string streamlabsKey(const std::string& kind, const std::string& settings, int state)
{
    return actionstest::key("com.korvain.tessalypad.streamlabs." + kind, kind, settings, state);
}

void AccountFormsTest::SetUp()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X server for QtWebEngine (the socket pages)";
    Settings_DiscardStoreForTesting();
    QFile::remove(settingsFile());
    SecretStore_SetForTesting(&secrets);
    KTXCredentialStore_ResetAvailabilityForTesting();

    ASSERT_TRUE(http.start());
    ASSERT_TRUE(signInPort.isValid());
    oauth = std::make_unique<FakeOAuthServer>(http, kClientId, kSecret,
                                              signInPort.redirect(QStringLiteral("http://127.0.0.1:8888")));
    oauth->alsoServe(QStringLiteral("/api/v2.0/authorize"), QStringLiteral("/api/v2.0/token"));
    KTXServiceEndpoint endpoint;
    endpoint.api = http.url(QStringLiteral("/"));
    endpoint.signIn = endpoint.api;
    endpoint.socket = QUrl(QStringLiteral("http://127.0.0.1:9")); // nobody listens
    endpoint.clientId = kClientId;
    endpoint.clientSecret = kSecret;
    KTXServiceEndpoints_SetForTesting(AccountTypeStreamlabs, endpoint);

    auto tokenOf = [](const FakeHttpRequest& request) { return streamlabsTokenOf(request); };
    http.route("GET", QStringLiteral("/api/v2.0/user"), [this, tokenOf](const FakeHttpRequest& request) {
        const QString token = tokenOf(request);
        if (!tokens.contains(token))
            return unauthorized();
        const Seed seed = tokens.value(token);
        const QJsonObject user{{"id", seed.id.toInt()}, {"display_name", seed.name}};
        return FakeHttpResponse::json(200,
                                      QJsonDocument(QJsonObject{{"streamlabs", user}}).toJson(QJsonDocument::Compact));
    });
    http.route("GET", QStringLiteral("/api/v2.0/socket/token"), [this, tokenOf](const FakeHttpRequest& request) {
        if (!tokens.contains(tokenOf(request)))
            return unauthorized();
        return FakeHttpResponse::json(200, R"({"socket_token":")" + kSocketToken + R"("})");
    });
    http.route("GET", QStringLiteral("/api/v2.0/alert_profiles/get"), [this, tokenOf](const FakeHttpRequest& request) {
        const QString token = tokenOf(request);
        if (!tokens.contains(token))
            return unauthorized();
        if (!profileReplies.contains(token))
            return FakeHttpResponse::json(500, R"({"message":"no profiles"})");
        return FakeHttpResponse::json(200, profileReplies.value(token));
    });
}

void AccountFormsTest::start(const QList<Seed>& seeds)
{
    KTXAccountList records;
    for (const Seed& seed : seeds) {
        tokens.insert(seed.token, seed);
        records << recordOf(seed);
    }
    if (!records.isEmpty())
        saveAccountsToSettings(accountSettingsKey(AccountTypeStreamlabs), records);
    qDeleteAll(records);

    mStarted = true;
    FormsTest::SetUp(); // the key grid view starts the account manager
    if (HasFatalFailure())
        return;
    accounts = AccountMgr::instance();
    mUpdates = QObject::connect(accounts, &AccountMgr::didUpdateAccounts, window.get(),
                                [this](AccountType, QString id, QString name, bool) {
                                    updates.append({id, name});
                                });
    // Every link is announced (the view made the manager just now, and the
    // links wait for the server): a form opened afterwards is not built anew.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const Seed& seed : seeds) {
                bool announced = false;
                for (const auto& update : updates)
                    announced = announced || update.first == seed.id;
                KTXStreamlabs* service = serviceOf(seed);
                if (!announced || !service || service->userId().isEmpty())
                    return false;
            }
            return true;
        },
        std::chrono::milliseconds(30000)));
    settle();
}

void AccountFormsTest::TearDown()
{
    QObject::disconnect(mUpdates);
    if (mStarted)
        FormsTest::TearDown();
    AccountMgr::DeleteInstance();
    accounts = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KTXServiceEndpoints_ResetForTesting();
    SecretStore_SetForTesting(nullptr);
    KTXCredentialStore_ResetAvailabilityForTesting();
    Settings_DiscardStoreForTesting();
}

void AccountFormsTest::serveProfiles(const Seed& seed, const QByteArray& profiles, int active)
{
    profileReplies.insert(seed.token,
                          R"({"active_profile":)" + QByteArray::number(active) + R"(,"profiles":)" + profiles + "}");
}

int AccountFormsTest::profileQueries(const Seed& seed) const
{
    int count = 0;
    for (const FakeHttpRequest& request : http.requestsTo(QStringLiteral("/api/v2.0/alert_profiles/get")))
        count += streamlabsTokenOf(request) == seed.token;
    return count;
}

KTXStreamlabs* AccountFormsTest::serviceOf(const Seed& seed) const
{
    AccountMgr* manager = accounts ? accounts : AccountMgr::instance();
    return qobject_cast<KTXStreamlabs*>(manager->FindServiceInstance(AccountTypeStreamlabs, seed.id));
}

nlohmann::json AccountFormsTest::saved(int column, int row) const
{
    return actionformstest::savedSettings(*store, "A", column, row);
}

void AccountFormsTest::settle(int ms)
{
    QElapsedTimer quiet;
    quiet.start();
    waitUntil([&] { return quiet.elapsed() > ms; }, ms + 1000);
}

} // namespace accountformstest
