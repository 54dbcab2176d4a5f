/*
 * Sets up and tears down the world the Twitch key tests run in. SetUp clears the settings, puts an
 * in-memory secret store in place, starts the IRC and Twitch peers and saves one account record.
 * Nothing is linked until a test calls startAccounts, which creates the account manager and waits
 * for the live instance that the other helpers rely on. TearDown takes things apart in dependency
 * order, keys and manager before the peers they talk to.
 */
#include "TwitchKeysFixture.h"

#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/credentials/KTXCredentialStore.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/twitch/KTXTwitchTesting.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

namespace twitchkeystest {

std::string twitchKey(const std::string& suffix, const std::string& title, const std::string& settings, int state)
{
    return actionstest::key("com.korvain.tessalypad.twitch." + suffix, title, settings, state);
}

void TwitchKeysTest::SetUp()
{
    ServiceKeypadTest::SetUp();
    // A made clip is looked for at once, not a second later.
    KTXTwitch_SetClipCheckForTesting(0, 20);
    Settings_DiscardStoreForTesting();
    // Removes the settings file on disk too, so no account saved by another test is read back.
    QFile::remove(
        QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
            .fileName());
    SecretStore_SetForTesting(&secrets);
    KTXCredentialStore_ResetAvailabilityForTesting();

    irc = std::make_unique<IrcPeer>();
    ASSERT_TRUE(irc->started());
    // Needs the IRC peer's URL, so that peer must be started first.
    peer = std::make_unique<TwitchPeer>(irc->url());
    ASSERT_TRUE(peer->started());

    // The account an earlier run stored.
    std::unique_ptr<AccountAbstract> record(createAccountForSettingsKey(accountSettingsKey(AccountTypeTwitch)));
    ASSERT_TRUE(record);
    record->loadFromMap(KTXAccountsSettingsMap{{"id", kUserId},
                                               {"name", kLogin},
                                               {"displayName", QStringLiteral("Tess")},
                                               {"email", QStringLiteral("tess@example.com")},
                                               {"createTime", qint64(1700000000000)},
                                               {"token", storedCredentials()}});
    // The list only borrows the record, which is freed when SetUp returns.
    saveAccountsToSettings(accountSettingsKey(AccountTypeTwitch), KTXAccountList{record.get()});
}

void TwitchKeysTest::TearDown()
{
    // A test that stopped at a failed assertion may still be holding a write.
    secrets.release();
    // The keys go first: their destructors look their account up.
    if (model)
        model->SetDisplayedProfile("", true);
    AccountMgr::DeleteInstance();
    manager = nullptr;
    // No event loop runs here, so objects passed to deleteLater are destroyed now, while the peers
    // still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    peer.reset();
    irc.reset();
    KTXServiceEndpoints_ResetForTesting();
    KTXTwitch_SetClipCheckForTesting(0, 0);
    SecretStore_SetForTesting(nullptr);
    KTXCredentialStore_ResetAvailabilityForTesting();
    Settings_DiscardStoreForTesting();
    ServiceKeypadTest::TearDown();
}

// A failed ASSERT here leaves only this helper, and the calling test carries on.
void TwitchKeysTest::startAccounts(bool waitForChat)
{
    manager = AccountMgr::instance();
    ASSERT_TRUE(waitFor([&] { return live() != nullptr; }));
    if (waitForChat) {
        ASSERT_TRUE(waitFor([&] { return irc->commands("JOIN").size() >= 1; }));
    }
}

KTXServiceInstance* TwitchKeysTest::live() const
{
    // Null before startAccounts and until the account is linked, which is what startAccounts polls
    // for.
    return manager ? manager->FindServiceInstance(AccountTypeTwitch, kUserId) : nullptr;
}

bool TwitchKeysTest::waitForChatLines(int count)
{
    // Compares the total received so far, so a later wait must count earlier lines too.
    return waitFor([&] { return chatLines().size() >= count; });
}

QList<FakeHttpRequest> TwitchKeysTest::clipRequests() const
{
    QList<FakeHttpRequest> posts;
    for (const FakeHttpRequest& request : peer->api.requestsTo(QStringLiteral("/helix/clips"))) {
        if (request.method == "POST")
            posts << request;
    }
    return posts;
}

} // namespace twitchkeystest
