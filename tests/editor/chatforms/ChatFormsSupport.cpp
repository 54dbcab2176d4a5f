#include "ChatFormsSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "editor/forms/Form7.h"
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "platform/SecretStore.h"
#include "services/AccountMgr.h"
#include "services/credentials/KTXCredentialStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include <algorithm>

namespace chatformstest {

using accountmgrtest::Seed;

namespace {

const QList<Seed>& allSeeds()
{
    static const QList<Seed> seeds = {
        {AccountTypeTwitch, kTwitchTess, QStringLiteral("Tess"), QStringLiteral("twitch-token-tess")},
        {AccountTypeTwitch, kTwitchAnna, QStringLiteral("Anna"), QStringLiteral("twitch-token-anna")},
        {AccountTypeLiveChat, kYouTubeId, QStringLiteral("Yuki"), QStringLiteral("youtube-token")},
        {AccountTypeMixer, kMixerId, QStringLiteral("mix"), QStringLiteral("mixer-token")},
        {AccountTypeTwitter, kTwitterId, QStringLiteral("twit"), QStringLiteral("twitter-token")},
    };
    return seeds;
}

void removeSettingsFile()
{
    Settings_DiscardStoreForTesting();
    QFile::remove(
        QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
            .fileName());
}

} // namespace

QStringList twitchEntries()
{
    return {QStringLiteral("Anna"), QStringLiteral("Tess"), QStringLiteral("-"), QStringLiteral("Add Account")};
}

QStringList youTubeEntries()
{
    return {QStringLiteral("Yuki (yuki@example.com)"), QStringLiteral("-"), QStringLiteral("Add Account")};
}

QStringList mixerEntries()
{
    return {QStringLiteral("mix (mix@example.com)"), QStringLiteral("-"), QStringLiteral("Add Account")};
}

QStringList twitterEntries()
{
    return {QStringLiteral("twit"), QStringLiteral("-"), QStringLiteral("Add Account")};
}

std::string chatKey(const std::string& suffix, const std::string& settings, int state)
{
    return actionstest::key(kPrefix + suffix, "", settings, state);
}

void ChatFormsTest::SetUp()
{
    // The manager starts with the key grid (in the window the base builds):
    // the accounts and their peers must be there first.
    AccountMgr::DeleteInstance();
    removeSettingsFile();
    SecretStore_SetForTesting(&secrets);
    KTXCredentialStore_ResetAvailabilityForTesting();
    peers = std::make_unique<accountmgrtest::ServicePeers>();
    ASSERT_TRUE(peers->started());
    QList<Seed> stored;
    for (const Seed& seed : allSeeds()) {
        if (!seeds(seed.type))
            continue;
        stored << seed;
        peers->serve(seed);
    }
    accountmgrtest::storeAccounts(stored);
    accounts = AccountMgr::instance();
    QObject::connect(accounts, &AccountMgr::didUpdateAccounts, accounts,
                     [this](AccountType, QString, QString, bool) { ++linked; });
    FormsTest::SetUp();
    // Every account but a Mixer one links and is announced: Mixer has
    // closed, so its account stays as it was stored, unlinked.
    const int announced = int(
        std::count_if(stored.begin(), stored.end(), [](const Seed& seed) { return seed.type != AccountTypeMixer; }));
    ASSERT_TRUE(waitFor([&] { return linked >= announced; }, std::chrono::milliseconds(20000)));
    for (const Seed& seed : stored)
        ASSERT_NE(accounts->FindServiceInstance(seed.type, seed.id), nullptr) << seed.id.toStdString();
}

void ChatFormsTest::TearDown()
{
    // The form and the keys go while the manager still answers their
    // lookups; then the manager, before its peers.
    window.reset();
    if (model)
        model->SetDisplayedProfile("", true);
    AccountMgr::DeleteInstance();
    accounts = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FormsTest::TearDown();
    peers.reset();
    SecretStore_SetForTesting(nullptr);
    KTXCredentialStore_ResetAvailabilityForTesting();
    removeSettingsFile();
}

void ChatFormsTest::showKeys(const std::map<std::string, std::string>& keys)
{
    std::string page = "{";
    for (const auto& [position, record] : keys)
        page += (page.size() > 1 ? "," : "") + ("\"" + position + "\":") + record;
    page += "}";
    showPage(page);
}

Form7* ChatFormsTest::form7(int column, int row)
{
    return qobject_cast<Form7*>(open(column, row));
}

nlohmann::json ChatFormsTest::saved(int column, int row) const
{
    return actionformstest::savedSettings(*store, "A", column, row);
}

} // namespace chatformstest
