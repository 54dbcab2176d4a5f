/*
 * Turns Seed values into stored accounts, starts the account manager on them and ties the
 * manager's signals to the simulated keypad's keys. The order matters: SetUp clears the settings
 * and installs the in-memory secret store and the test clock, startAccounts then writes the
 * records and creates the manager, and TearDown undoes all of it. The two signal handlers fill the
 * counters that tests wait on, while uploads and saved states are read back from the keypad's
 * records and the page's manifest.
 */
#include "ServiceKeysFixture.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/integrations/KTXServiceActionSupport.h"
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "services/AccountMgr.h"
#include "services/TipeeeStreamSync.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/credentials/KTXCredentialStore.h"
#include "services/oauth/KTXServiceEndpoints.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/tipeeestream/TipeeeStreamSyncTesting.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QWidget>

#include <nlohmann/json.hpp>

namespace servicekeystest {

namespace {

QString settingsFile()
{
    // The QSettings object is built only to ask where its file lies.
    return QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
        .fileName();
}

// The credentials map as the service keeps it, under the client id of the
// service's endpoint.
QVariantMap credentialsOf(const Seed& seed)
{
    // The client id is read at this moment, so a test that replaces the endpoint must do so before
    // startAccounts. With the client id "streamlabs-keys-client" and the token "alice-tok", the
    // entries include "token.streamlabs-keys-client" = "alice-tok" and
    // "refreshtoken.streamlabs-keys-client" = "alice-tok-refresh".
    const QString client = KTXServiceEndpoints::of(seed.type).clientId;
    QVariantMap credentials{
        {QStringLiteral("token.") + client, seed.token},
        {QStringLiteral("refreshtoken.") + client, seed.token + QStringLiteral("-refresh")},
        {QStringLiteral("expires.") + client, QString()},
        {QStringLiteral("linked.") + client, QStringLiteral("1")},
        {QStringLiteral("extratokens.") + client, QString()},
    };
    // Unlike the other entries, this one carries no client id, and it is left out entirely for a
    // seed without a key.
    if (!seed.apiKey.isEmpty())
        credentials.insert(QStringLiteral("apiKey"), seed.apiKey);
    return credentials;
}

// The caller owns the record; startAccounts deletes it once it is saved.
AccountAbstract* recordOf(const Seed& seed)
{
    AccountAbstract* record = createAccountForSettingsKey(accountSettingsKey(seed.type));
    KTXAccountsSettingsMap settings{
        {QStringLiteral("displayName"), seed.name},
        {QStringLiteral("createTime"), qint64(1700000000000)},
        {QStringLiteral("token"), credentialsOf(seed)},
    };
    // The services keep the identity under different names: "id" here, "userId" in the other
    // branch.
    if (seed.type == AccountTypeTipeeeStream) {
        settings.insert(QStringLiteral("id"), seed.id);
        settings.insert(QStringLiteral("name"), seed.name);
        settings.insert(QStringLiteral("pseudo"), seed.name);
    } else {
        settings.insert(QStringLiteral("userId"), seed.id);
    }
    record->loadFromMap(settings);
    return record;
}

} // namespace

void ServiceKeysTest::SetUp()
{
    Settings_DiscardStoreForTesting();
    QFile::remove(settingsFile());
    SecretStore_SetForTesting(&secrets);
    KTXCredentialStore_ResetAvailabilityForTesting();
    // The clock reads clockMs at each call, so advance() takes effect at once.
    KTXServiceActionSupport::SetClockForTesting([this] { return clockMs; });
    // Set before the call, because TearDown also runs after a failed SetUp and must then take down
    // a keypad that was only partly set up.
    mPadSetUp = true;
    PadTest::SetUp();
    // A fatal assertion in the base returns only from the base's SetUp, so without this check the
    // code below could use a manager that was never set.
    if (HasFatalFailure())
        return;
    // What the key grid view does in the program: a key whose state changed
    // is drawn and sent again.
    mLinks.push_back(QObject::connect(manager, &KTXMultiDevicesModelManager::ModelUpdateUIForActionSignal, manager,
                                      [this](const KTXAction* action) {
                                          ++mStateChanges;
                                          if (KTXActionsGridViewModel* shown = manager->FindModelForAction(action))
                                              shown->RefreshKeyAtIndex(shown->GetKeyIndexOfAction(action));
                                      }));
}

void ServiceKeysTest::TearDown()
{
    // The handlers capture this fixture, so they are cut before the keypad and the accounts come
    // down and might still signal.
    for (const QMetaObject::Connection& link : mLinks)
        QObject::disconnect(link);
    mLinks.clear();
    if (mPadSetUp)
        PadTest::TearDown();
    AccountMgr::DeleteInstance();
    accounts = nullptr;
    // No event loop runs here, so objects waiting in deleteLater are deleted by hand while the
    // test's secret store is still installed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TipeeeStreamSync_DeleteForTesting();
    KTXServiceEndpoints_ResetForTesting();
    KTXServiceActionSupport::SetClockForTesting({});
    // The store is a member of the fixture and dies with it, so the global pointer must not
    // outlive this call.
    SecretStore_SetForTesting(nullptr);
    KTXCredentialStore_ResetAvailabilityForTesting();
    Settings_DiscardStoreForTesting();
}

void ServiceKeysTest::startAccounts(const QList<Seed>& seeds)
{
    // Each type has its own settings array, written in one go; a type without seeds is not
    // written.
    for (AccountType type : {AccountTypeStreamlabs, AccountTypeTipeeeStream}) {
        KTXAccountList records;
        for (const Seed& seed : seeds) {
            if (seed.type == type)
                records << recordOf(seed);
        }
        if (!records.isEmpty())
            saveAccountsToSettings(accountSettingsKey(type), records);
        qDeleteAll(records);
    }
    // The manager is created only now, after the records are stored, since it links what it finds
    // at its start.
    accounts = AccountMgr::instance();
    mLinks.push_back(QObject::connect(accounts, &AccountMgr::didUpdateAccounts, manager,
                                      [this](AccountType type, QString id, QString, bool) {
                                          updates.append({type, id});
                                          // The key grid view: the shown page's keys prepare again.
                                          if (model)
                                              model->NotifyAccountsChanged({-1, -1});
                                      }));
}

bool ServiceKeysTest::waitForUpdates(int count, int timeoutMs)
{
    // The count runs from startAccounts on, not from this call: with one account already linked, a
    // test waits for 2 to see the next update.
    return waitFor([&] { return updates.size() >= count; }, timeoutMs);
}

int ServiceKeysTest::uploadsTo(int column, int row) const
{
    const int slot = simkeypad::imageSlotAt(simkeypad::Model::Keys15, column, row);
    int count = 0;
    for (const simkeypad::ImageRecord& image : pad->records().images)
        count += image.slot == slot ? 1 : 0;
    return count;
}

int ServiceKeysTest::savedState(const std::string& page, const std::string& key) const
{
    // Parsing without exceptions turns a missing or half-written manifest into a non-object, which
    // gives -1 like an absent key or state, so the call can be polled.
    const nlohmann::json manifest =
        nlohmann::json::parse(readFile(store->folderOf(page) + "/manifest.json"), nullptr, false);
    if (!manifest.is_object() || !manifest["Actions"].contains(key))
        return -1;
    return manifest["Actions"][key].value("State", -1);
}

int ServiceKeysTest::openWindows()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += widget->isWindow() && widget->isVisible() ? 1 : 0;
    return count;
}

} // namespace servicekeystest
