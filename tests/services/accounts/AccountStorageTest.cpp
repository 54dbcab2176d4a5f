#include "AccountsTestSupport.h"

#include "foundation/Settings.h"
#include "services/KTXServiceClientIds.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/accounts/KTXAccounts.h"
#include "support/TestChild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cstdio>
#include <thread>

namespace {

const std::string kTwitch = "settings_account_twitch";

struct OwnedList
{
    KTXAccountList list;
    ~OwnedList() { qDeleteAll(list); }
    QStringList names() const
    {
        QStringList result;
        for (const AccountAbstract* account : list)
            result << account->displayName();
        return result;
    }
};

// Writes an array of Twitch elements (display name, id) into a store.
void writeTwitchArray(QSettings& settings, const QList<QPair<QString, QString>>& accounts,
                      const QVariantMap& extraKeys = {})
{
    settings.beginWriteArray(QString::fromStdString(kTwitch));
    for (int i = 0; i < accounts.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("displayName"), accounts[i].first);
        settings.setValue(QStringLiteral("id"), accounts[i].second);
        settings.setValue(QStringLiteral("name"), accounts[i].first.toLower());
        settings.setValue(QStringLiteral("email"), accounts[i].second + QStringLiteral("@example.org"));
        for (auto it = extraKeys.begin(); it != extraKeys.end(); ++it)
            settings.setValue(it.key(), it.value());
    }
    settings.endArray();
    settings.sync();
}

TEST_F(AccountsTest, LoadSortsByDisplayNameCaseSensitively)
{
    writeTwitchArray(*settings(), {{"b", "1"}, {"a", "2"}, {"B", "3"}, {"A", "4"}});
    OwnedList accounts;
    loadAccountsFromSettings(kTwitch, g_settings, accounts.list);
    EXPECT_EQ(accounts.names(), QStringList({"A", "B", "a", "b"}));
    EXPECT_EQ(accounts.list[0]->uniqueId(), QStringLiteral("4"));
    // Without credentials the accounts load all the same, invalid.
    EXPECT_FALSE(accounts.list[0]->isValid());
}

TEST_F(AccountsTest, SaveRewritesTheWholeArray)
{
    // Three elements of an older version, with credentials in the clear.
    QVariantMap clear;
    clear.insert(QStringLiteral("token.x"), QStringLiteral("clear-text-secret"));
    QVariantMap extra;
    extra.insert(QStringLiteral("settings"), clear);
    extra.insert(QStringLiteral("apiToken"), QStringLiteral("clear-api-token"));
    writeTwitchArray(*settings(), {{"one", "1"}, {"two", "2"}, {"three", "3"}}, extra);

    OwnedList accounts;
    loadAccountsFromSettings(kTwitch, g_settings, accounts.list);
    ASSERT_EQ(accounts.list.size(), 3);
    EXPECT_EQ(accounts.list[0]->credentials(), clear);
    KTXAccountList one{accounts.list[0]};
    saveAccountsToSettings(kTwitch, one);

    EXPECT_EQ(g_settings->beginReadArray(QString::fromStdString(kTwitch)), 1);
    g_settings->endArray();
    OwnedList again;
    loadAccountsFromSettings(kTwitch, g_settings, again.list);
    ASSERT_EQ(again.list.size(), 1);
    EXPECT_EQ(again.list[0]->displayName(), QStringLiteral("one"));
    EXPECT_EQ(again.list[0]->credentials(), clear); // now from the credential store
    Settings_DiscardStoreForTesting();
    const std::string file = readFile(settingsFilePath().toStdString());
    EXPECT_EQ(file.find("clear-text-secret"), std::string::npos) << file;
    EXPECT_EQ(file.find("clear-api-token"), std::string::npos) << file;
    EXPECT_EQ(file.find("three"), std::string::npos) << file;
}

TEST_F(AccountsTest, BrokenArraysGiveWhatIsThere)
{
    {
        auto s = settings();
        writeTwitchArray(*s, {{"only", "1"}});
        s->setValue(QStringLiteral("settings_account_twitch/size"), 100000000);
        s->setValue(QStringLiteral("settings_account_other/size"), 2);
        s->setValue(QStringLiteral("settings_account_other/1/displayName"), QStringLiteral("x"));
        s->setValue(QStringLiteral("settings_account_mixer/size"), QStringLiteral("many"));
        s->setValue(QStringLiteral("settings_account_mixer/1/displayName"), QStringLiteral("x"));
    }
    LogCapture log;
    OwnedList twitch, other, mixer;
    loadAccountsFromSettings(kTwitch, g_settings, twitch.list);
    EXPECT_EQ(twitch.names(), QStringList({"only"}));
    loadAccountsFromSettings("settings_account_other", g_settings, other.list);
    EXPECT_TRUE(other.list.isEmpty());
    loadAccountsFromSettings("settings_account_mixer", g_settings, mixer.list);
    EXPECT_TRUE(mixer.list.isEmpty());
    EXPECT_TRUE(log.contains("claims 100000000 accounts but holds 1"));
    EXPECT_TRUE(log.contains("settings_account_other is no account array"));
}

// An older version's Twitch account: element in the old store, the access
// token itself as the credential.
void addLegacyTwitch(MemorySecretStore& store, QSettings& legacy, const QList<QPair<QString, QString>>& accounts)
{
    writeTwitchArray(legacy, accounts);
    for (const auto& account : accounts)
        store.secrets.insert(QStringLiteral("www.twitch.tv/") + account.second, "token-of-" + account.second.toUtf8());
}

TEST_F(AccountsTest, OlderTwitchAccountsAreImportedOnce)
{
    addLegacyTwitch(store, *legacySettings(), {{"zed", "1"}, {"amy", "2"}});
    OwnedList accounts;
    loadAccountsWithMigration(kTwitch, accounts.list);
    ASSERT_EQ(accounts.names(), QStringList({"amy", "zed"}));
    const QString client = QString::fromUtf8(KTXServiceClientIds::Twitch());
    EXPECT_EQ(accounts.list[0]->credentials().value(QStringLiteral("token.%1").arg(client)).toString(),
              QStringLiteral("token-of-2"));
    EXPECT_TRUE(accounts.list[0]->isValid());
    EXPECT_TRUE(didImportOldAccounts(kTwitch));
    EXPECT_FALSE(didImportAllOldAccounts());

    // The current store holds them, their credentials encrypted.
    OwnedList current;
    loadAccountsFromSettings(kTwitch, g_settings, current.list);
    EXPECT_EQ(current.names(), QStringList({"amy", "zed"}));
    EXPECT_EQ(store.secrets.value(QStringLiteral("www.twitch.tv/2")).size(), 32);
    EXPECT_FALSE(cipherOf(QStringLiteral("www.twitch.tv/2")).isEmpty());
    EXPECT_EQ(current.list[0]->credentials(), accounts.list[0]->credentials());

    // A later load does not import again.
    legacySettings()->setValue(QStringLiteral("settings_account_twitch/3/displayName"), QStringLiteral("new"));
    OwnedList later;
    loadAccountsWithMigration(kTwitch, later.list);
    EXPECT_EQ(later.names(), QStringList({"amy", "zed"}));
}

TEST_F(AccountsTest, ServiceWithAccountsImportsNothingButSetsTheFlag)
{
    writeTwitchArray(*settings(), {{"current", "9"}});
    addLegacyTwitch(store, *legacySettings(), {{"old", "1"}});
    OwnedList accounts;
    loadAccountsWithMigration(kTwitch, accounts.list);
    EXPECT_EQ(accounts.names(), QStringList({"current"}));
    EXPECT_TRUE(didImportOldAccounts(kTwitch));
    // An empty old store sets the other flags too.
    for (const char* key : {"settings_account_twitter", "settings_account_tipeeestream"}) {
        OwnedList none;
        loadAccountsWithMigration(key, none.list);
        EXPECT_TRUE(none.list.isEmpty());
        EXPECT_TRUE(didImportOldAccounts(key));
    }
    EXPECT_TRUE(didImportAllOldAccounts());
}

TEST_F(AccountsTest, OldStoreGoesOnTheLoadAfterTheLastFlag)
{
    addLegacyTwitch(store, *legacySettings(), {{"old", "1"}});
    const QString legacyFile = legacySettingsFilePath();
    const char* keys[] = {"settings_account_twitter", "settings_account_twitch", "settings_account_tipeeestream"};
    for (const char* key : keys) {
        OwnedList list;
        loadAccountsWithMigration(key, list.list);
    }
    EXPECT_TRUE(didImportAllOldAccounts());
    EXPECT_TRUE(QFileInfo::exists(legacyFile));

    OwnedList list;
    loadAccountsWithMigration("settings_account_twitter", list.list);
    EXPECT_FALSE(QFileInfo::exists(legacyFile));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(legacyFile).absolutePath()));
    // And again, harmlessly.
    loadAccountsWithMigration("settings_account_twitch", list.list);
    EXPECT_EQ(list.names(), QStringList({"old"}));
    qDeleteAll(list.list);
    list.list.clear();
}

TEST_F(AccountsTest, OldStoreKeepsWhatItWasNotImportedFrom)
{
    {
        auto legacy = legacySettings();
        addLegacyTwitch(store, *legacy, {{"old", "1"}});
        legacy->setValue(QStringLiteral("inst"), QStringLiteral("kept"));
        legacy->setValue(QStringLiteral("settings_account_twitter/size"), 0);
    }
    setDidImportOldAccounts("settings_account_twitter", true);
    setDidImportOldAccounts(kTwitch, true);
    setDidImportOldAccounts("settings_account_tipeeestream", true);
    OwnedList list;
    loadAccountsWithMigration(kTwitch, list.list);
    EXPECT_TRUE(QFileInfo::exists(legacySettingsFilePath()));
    auto legacy = legacySettings();
    EXPECT_EQ(legacy->allKeys(), QStringList({"inst"}));
    EXPECT_EQ(legacy->value(QStringLiteral("inst")).toString(), QStringLiteral("kept"));
}

TEST_F(AccountsTest, MixerNeverTouchesTheOldStore)
{
    addLegacyTwitch(store, *legacySettings(), {{"old", "1"}});
    {
        auto legacy = legacySettings();
        legacy->setValue(QStringLiteral("settings_account_mixer/size"), 1);
        legacy->setValue(QStringLiteral("settings_account_mixer/1/displayName"), QStringLiteral("old mixer"));
    }
    for (int i = 0; i < 2; ++i) {
        OwnedList list;
        loadAccountsWithMigration("settings_account_mixer", list.list);
        EXPECT_TRUE(list.list.isEmpty());
    }
    EXPECT_FALSE(didImportOldAccounts("settings_account_mixer"));
    EXPECT_FALSE(didImportOldAccounts(kTwitch));
    EXPECT_FALSE(g_settings->contains(QStringLiteral("settings_account_mixer/size")));
    EXPECT_EQ(legacySettings()->value(QStringLiteral("settings_account_mixer/1/displayName")).toString(),
              QStringLiteral("old mixer"));
    EXPECT_FALSE(isLegacyImportKey("settings_account_mixer"));
    EXPECT_TRUE(isLegacyImportKey(kTwitch));
    setDidImportOldAccounts("settings_account_mixer", true);
    EXPECT_FALSE(g_settings->contains(QStringLiteral("KVXDidImportOldMixerAccountsKeys")));
}

TEST_F(AccountsTest, UnreadableOldStoreIsLeftAlone)
{
    const std::string legacyFile = legacySettingsFilePath().toStdString();
    const std::string broken = "[settings_account_twitch]\nsize=1\n1\\displayName=old\n1\\id=1\nno value here\n";
    for (bool asFolder : {false, true}) {
        SCOPED_TRACE(asFolder ? "a folder" : "a broken file");
        TearDown();
        SetUp();
        QDir().mkpath(QFileInfo(QString::fromStdString(legacyFile)).absolutePath());
        if (asFolder)
            QDir().mkpath(QString::fromStdString(legacyFile));
        else
            writeFile(legacyFile, broken);
        store.secrets.insert(QStringLiteral("www.twitch.tv/1"), "token");
        LogCapture log;
        for (int pass = 0; pass < 2; ++pass) {
            for (const char* key :
                 {"settings_account_twitter", "settings_account_twitch", "settings_account_tipeeestream"}) {
                OwnedList list;
                loadAccountsWithMigration(key, list.list);
                EXPECT_TRUE(list.list.isEmpty());
            }
        }
        EXPECT_TRUE(didImportAllOldAccounts());
        EXPECT_TRUE(log.contains("The settings of the older version cannot be read"));
        if (asFolder) {
            EXPECT_TRUE(QFileInfo(QString::fromStdString(legacyFile)).isDir());
            QDir(QString::fromStdString(legacyFile)).removeRecursively();
        } else {
            EXPECT_EQ(readFile(legacyFile), broken);
        }
    }
}

// A stored credential that cannot be read (a locked keyring answers as if
// it were not there): the account loads without credentials, says so as its
// last error, and saving its array keeps its identity and leaves the stored
// credential as it was, to be read once the keyring opens again.
TEST_F(AccountsTest, ACredentialThatCannotBeReadIsNeverReplacedBySaving)
{
    const QVariantMap token{{QStringLiteral("token.x"), QStringLiteral("kept-secret")}};
    KTXTwitchAccount stored;
    stored.loadFromMap(KTXAccountsSettingsMap{
        {"displayName", "Tess"}, {"id", "7"}, {"name", "tess"}, {"email", "tess@example.org"}, {"token", token}});
    saveAccountsToSettings(kTwitch, {&stored});
    const QString target = KTXCredentialStore::makeCredentialTarget(stored.host(), "7");
    const QByteArray key = store.secrets.value(target);
    const QByteArray cipher = cipherOf(target);
    ASSERT_FALSE(key.isEmpty());

    store.locked = true;
    store.clearWrites();
    OwnedList locked;
    loadAccountsFromSettings(kTwitch, g_settings, locked.list);
    ASSERT_EQ(locked.list.size(), 1);
    EXPECT_TRUE(locked.list[0]->credentials().isEmpty());
    EXPECT_TRUE(locked.list[0]->credentialsUnreadable());
    EXPECT_FALSE(locked.list[0]->lastError().isEmpty());
    LogCapture log;
    saveAccountsToSettings(kTwitch, locked.list);
    EXPECT_TRUE(log.contains("The stored credentials of an account could not be read; they are left as they are"));
    EXPECT_TRUE(store.writes().isEmpty());
    EXPECT_EQ(cipherOf(target), cipher);

    store.locked = false;
    EXPECT_EQ(store.secrets.value(target), key);
    OwnedList open;
    loadAccountsFromSettings(kTwitch, g_settings, open.list);
    ASSERT_EQ(open.list.size(), 1);
    EXPECT_EQ(open.list[0]->displayName(), QStringLiteral("Tess"));
    EXPECT_EQ(open.list[0]->credentials(), token);
    EXPECT_FALSE(open.list[0]->credentialsUnreadable());
    EXPECT_TRUE(open.list[0]->lastError().isEmpty());
}

// The Twitch accounts of a test, each with its token.
KTXTwitchAccount* twitchAccount(const QString& name, const QString& id, const QString& token)
{
    auto* account = new KTXTwitchAccount;
    account->loadFromMap(KTXAccountsSettingsMap{{"displayName", name},
                                                {"id", id},
                                                {"name", name},
                                                {"email", id + "@example.org"},
                                                {"token", QVariantMap{{"token.x", token}}}});
    return account;
}

// The next start's view of the settings file: the accounts that the array
// named argv[2] of the file argv[1] lists, read by a process of its own as
// the program reads them. Exits 0 when they are the names that follow.
TP_TEST_CHILD(ListTheAccountsInTheFile)
{
    if (argc < 3)
        return 2;
    MemorySecretStore noSecrets;
    SecretStore_SetForTesting(&noSecrets);
    QSettings file(QString::fromLocal8Bit(argv[1]), QSettings::IniFormat);
    OwnedList accounts;
    loadAccountsFromSettings(argv[2], &file, accounts.list);
    QStringList expected;
    for (int i = 3; i < argc; ++i)
        expected << QString::fromLocal8Bit(argv[i]);
    std::printf("The file lists: %s\n", qPrintable(accounts.names().join(QStringLiteral(", "))));
    SecretStore_SetForTesting(nullptr);
    return accounts.names() == expected ? 0 : 1;
}

// A token refresh saves the array of its service again, and the keyring
// may take the new key as long as its unlock prompt is open. At every moment
// of that, a kill leaves a settings file that lists every account of the
// service, the refreshed one and the others alike: another process reads it
// while the keyring holds the key's write.
TEST_F(AccountsTest, TheFileListsEveryAccountWhileARefreshedTokenIsStored)
{
    const QStringList accountLists[] = {{"solo"}, {"first", "second"}};
    for (const QStringList& names : accountLists) {
        for (int refreshed = 0; refreshed < names.size(); ++refreshed) {
            SCOPED_TRACE(qPrintable(names.join(',') + " refreshing " + names[refreshed]));
            TearDown();
            SetUp();
            OwnedList accounts;
            for (int i = 0; i < names.size(); ++i)
                accounts.list << twitchAccount(names[i], QString::number(i + 1), "first-token");
            saveAccountsToSettings(kTwitch, accounts.list);

            delete accounts.list[refreshed];
            accounts.list[refreshed] = twitchAccount(names[refreshed], QString::number(refreshed + 1), "new-token");
            store.hold();
            std::thread save([&] { saveAccountsToSettings(kTwitch, accounts.list); });
            const bool held = waitUntil([&] { return store.waitingWrite(); });
            TestChildResult listed;
            if (held)
                listed = runTestChild("ListTheAccountsInTheFile", QProcessEnvironment::systemEnvironment(),
                                      QStringList{settingsFilePath(), QString::fromStdString(kTwitch)} + names);
            store.release();
            save.join();
            ASSERT_TRUE(held);
            ASSERT_TRUE(listed.finished) << listed.output.constData();
            EXPECT_EQ(listed.exitCode, 0) << listed.output.constData();

            OwnedList loaded;
            loadAccountsFromSettings(kTwitch, g_settings, loaded.list);
            ASSERT_EQ(loaded.names(), names);
            EXPECT_EQ(loaded.list[refreshed]->credentials(), accounts.list[refreshed]->credentials());
        }
    }
}

// A refresh whose key the keyring refuses (a locked keyring) still lists
// every account; the refreshed one keeps the token stored before.
TEST_F(AccountsTest, ARefusedKeyLeavesEveryAccountListed)
{
    OwnedList accounts;
    accounts.list << twitchAccount("first", "1", "first-token") << twitchAccount("second", "2", "first-token");
    saveAccountsToSettings(kTwitch, accounts.list);
    delete accounts.list[1];
    accounts.list[1] = twitchAccount("second", "2", "new-token");
    store.locked = true;
    saveAccountsToSettings(kTwitch, accounts.list);
    EXPECT_EQ(store.writes(), QStringList({"www.twitch.tv/1", "www.twitch.tv/2"})) << "the first save's only";

    store.locked = false;
    KTXCredentialStore_ResetAvailabilityForTesting();
    Settings_DiscardStoreForTesting();
    OwnedList loaded;
    loadAccountsFromSettings(kTwitch, g_settings, loaded.list);
    ASSERT_EQ(loaded.names(), QStringList({"first", "second"}));
    for (const AccountAbstract* account : loaded.list)
        EXPECT_EQ(account->credentials().value("token.x"), "first-token");
}

} // namespace
