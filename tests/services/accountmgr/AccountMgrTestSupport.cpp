/*
 * Runs the account manager inside a test against settings, secrets and service peers that belong
 * to the test. SetUp empties the settings and installs the in-memory store before the peers start;
 * startWith then seeds accounts, creates the manager and attaches the recorder, whose list the
 * wait functions poll. TearDown takes this apart with the manager going before the peers and the
 * store it works with. The id readers look at one array either through the process's settings or
 * through a copy of the file.
 */
#include "AccountMgrTestSupport.h"

#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/credentials/KTXCredentialStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace accountmgrtest {

namespace {

// Before main: the settings must not see the user's own folder.
struct PrivateConfig
{
    QTemporaryDir folder;
    PrivateConfig() { qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8()); }
};
// Lives until the process exits, so the folder outlasts the tests that write into it.
const PrivateConfig gPrivateConfig;

QString settingsFile()
{
    return QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
        .fileName();
}

} // namespace

UpdateRecorder::UpdateRecorder(AccountMgr* manager)
{
    QObject::connect(
        manager, &AccountMgr::didUpdateAccounts, QCoreApplication::instance(),
        [this](AccountType type, QString id, QString name, bool stored) {
            // The direct connection runs this in the emitting thread, so the last field tells
            // whether the signal came from the application's thread.
            updates.append(
                {type, id, name, stored, QThread::currentThread() == QCoreApplication::instance()->thread()});
        },
        Qt::DirectConnection);
}

QString targetOf(const Seed& seed)
{
    // Built only to learn the host that belongs to the seed's account type.
    std::unique_ptr<AccountAbstract> record(recordOf(seed));
    return KTXCredentialStore::makeCredentialTarget(record->host(), seed.id.toStdString());
}

namespace {

QStringList idsIn(QSettings& settings, AccountType type)
{
    const char* idKey = type == AccountTypeTwitch || type == AccountTypeTipeeeStream ? "id" : "userId";
    QStringList ids;
    const int size = settings.beginReadArray(QString::fromStdString(accountSettingsKey(type)));
    for (int index = 0; index < size; ++index) {
        settings.setArrayIndex(index);
        ids << settings.value(QLatin1String(idKey)).toString();
    }
    settings.endArray();
    return ids;
}

} // namespace

QStringList storedIds(AccountType type)
{
    QSettings settings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication));
    return idsIn(settings, type);
}

QStringList idsOnDisk(AccountType type)
{
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("copy.conf"));
    // Without a settings file the copy fails, and the result is the same empty list as for no
    // accounts.
    if (!folder.isValid() || !QFile::copy(settingsFile(), copy))
        return QStringList();
    QSettings settings(copy, QSettings::IniFormat);
    return idsIn(settings, type);
}

void AccountMgrTest::SetUp()
{
    Settings_DiscardStoreForTesting();
    QFile::remove(settingsFile());
    SecretStore_SetForTesting(&store);
    KTXCredentialStore_ResetAvailabilityForTesting();
    peers = std::make_unique<ServicePeers>();
    ASSERT_TRUE(peers->started());
}

void AccountMgrTest::TearDown()
{
    // Writes a test still holds back must go on before the manager that issued them is deleted.
    store.release();
    recorder.reset();
    AccountMgr::DeleteInstance();
    manager = nullptr;
    // No event loop need run between tests, so objects left to deleteLater are deleted here, while
    // the peers still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    peers.reset();
    SecretStore_SetForTesting(nullptr);
    KTXCredentialStore_ResetAvailabilityForTesting();
    Settings_DiscardStoreForTesting();
}

AccountMgr* AccountMgrTest::startWith(const QList<Seed>& seeds, bool storeThem)
{
    if (storeThem)
        storeAccounts(seeds);
    for (const Seed& seed : seeds)
        peers->serve(seed);
    // Forgets the writes made by the seeding, so that a test sees only later ones.
    store.clearWrites();
    manager = AccountMgr::instance();
    recorder = std::make_unique<UpdateRecorder>(manager);
    return manager;
}

bool AccountMgrTest::waitForUpdates(int count, int timeoutMs)
{
    return waitUntil([&] { return recorder && recorder->updates.size() >= count; }, timeoutMs);
}

bool AccountMgrTest::waitForSaves(int timeoutMs)
{
    return waitUntil([&] { return manager && !manager->SavesUnderWay(); }, timeoutMs);
}

} // namespace accountmgrtest
