// The credential store on a real Secret Service. run-in-session.sh runs
// these cases in a private session bus: WithKeyring with gnome-keyring-daemon
// owning org.freedesktop.secrets, WithoutKeyring with a bus that can start no
// service at all. Run directly, outside that bus, they skip: they must never
// touch the user's own keyring.
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "platform/SecretStore.h"
#include "services/KTXServiceClientIds.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/accounts/KTXAccounts.h"
#include "services/credentials/KTXCredentialStore.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <signal.h>
#include <thread>

namespace {

struct PrivateConfig
{
    QTemporaryDir folder;
    PrivateConfig() { qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8()); }
};
const PrivateConfig gPrivateConfig;

bool inPrivateSession()
{
    return qEnvironmentVariable("TP_PRIVATE_SESSION_BUS") == QLatin1String("1");
}

QByteArray settingsFile()
{
    Settings_DiscardStoreForTesting();
    const QString path =
        QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
            .fileName();
    return QByteArray::fromStdString(readFile(path.toStdString()));
}

// Whether the file holds the bytes in any form a settings file could write them.
bool holds(const QByteArray& file, const QByteArray& bytes)
{
    return file.contains(bytes) || file.contains(bytes.toHex()) || file.contains(bytes.toBase64());
}

class WithKeyring : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!inPrivateSession())
            GTEST_SKIP() << "runs only in the private session bus of run-in-session.sh";
    }
};

TEST_F(WithKeyring, SecretStoreKeepsBinarySecrets)
{
    SecretStore& store = SecretStore_Get();
    const QString key = QStringLiteral("test.example/binary");
    QByteArray secret;
    for (int i = 0; i < 256; ++i)
        secret.append(char(255 - i));
    ASSERT_EQ(store.write(key, secret).status, SecretStore::SecretOk) << store.write(key, secret).error.toStdString();
    const SecretStore::Result read = store.read(key);
    EXPECT_EQ(read.status, SecretStore::SecretOk);
    EXPECT_EQ(read.data, secret);
    EXPECT_EQ(store.remove(key).status, SecretStore::SecretOk);
    EXPECT_EQ(store.read(key).status, SecretStore::SecretNotFound);
}

TEST_F(WithKeyring, CredentialsRoundTripAndStayOutOfTheSettings)
{
    const std::string server = "www.twitch.tv";
    const std::string user = "4711";
    const QString target = KTXCredentialStore::makeCredentialTarget(server, user);
    const std::string password = "{\n    \"token.client\": \"very-secret-access-token-ä\"\n}\n";

    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    KTXCredentialStore::SavePasswordWithServerAndUserName(password, server, user);
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(server, user, ""), password);

    const SecretStore::Result key = SecretStore_Get().read(target);
    ASSERT_EQ(key.status, SecretStore::SecretOk);
    EXPECT_EQ(key.data.size(), 32);
    const QByteArray file = settingsFile();
    EXPECT_TRUE(file.contains("www.twitch.tv4711"));
    EXPECT_FALSE(file.contains("very-secret-access-token"));
    EXPECT_FALSE(holds(file, key.data));

    // From another thread, while this one holds a lock: nothing runs here.
    std::mutex accountsMutex;
    std::string fromThread;
    {
        std::lock_guard<std::mutex> lock(accountsMutex);
        std::thread reader(
            [&] { fromThread = KTXCredentialStore::GetPasswordWithServerAndUserName(server, user, ""); });
        reader.join();
    }
    EXPECT_EQ(fromThread, password);

    KTXCredentialStore::DeletePasswordWithServerAndUserName(server, user);
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(server, user, ""), "");
    EXPECT_EQ(SecretStore_Get().read(target).status, SecretStore::SecretNotFound);
    EXPECT_FALSE(settingsFile().contains("www.twitch.tv4711"));
    EXPECT_LT(timer.elapsed(), 30000);

    EXPECT_FALSE(log.contains("No Secret Service available"));
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("very-secret"), std::string::npos) << line;
}

TEST_F(WithKeyring, AccountsRoundTrip)
{
    KTXAccountsSettingsMap map;
    map.insert(QStringLiteral("displayName"), QStringLiteral("Streamer"));
    map.insert(QStringLiteral("id"), QStringLiteral("99"));
    map.insert(QStringLiteral("name"), QStringLiteral("streamer"));
    map.insert(QStringLiteral("email"), QStringLiteral("streamer@example.org"));
    QVariantMap token;
    token.insert(QStringLiteral("token.%1").arg(KTXServiceClientIds::Twitch()), QStringLiteral("account-secret"));
    token.insert(QStringLiteral("refreshtoken.%1").arg(KTXServiceClientIds::Twitch()), QStringLiteral("refresh"));
    map.insert(QStringLiteral("token"), token);
    KTXTwitchAccount account;
    account.loadFromMap(map);
    saveAccountsToSettings("settings_account_twitch", {&account});

    KTXAccountList loaded;
    loadAccountsFromSettings("settings_account_twitch", g_settings, loaded);
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_TRUE(loaded[0]->isValid());
    EXPECT_EQ(loaded[0]->credentials(), token);
    qDeleteAll(loaded);
    EXPECT_FALSE(settingsFile().contains("account-secret"));
    KTXCredentialStore::DeletePasswordWithServerAndUserName(account.host(), "99");
}

TEST_F(WithKeyring, ServiceThatDoesNotAnswerTimesOut)
{
    const pid_t daemon = pid_t(qEnvironmentVariableIntValue("TP_KEYRING_DAEMON_PID"));
    ASSERT_GT(daemon, 0);
    std::unique_ptr<SecretStore> store(SecretStore_NewSecretServiceStore(QStringLiteral("TessalyPadTimeout"), 1500));
    const QString key = QStringLiteral("test.example/timeout");
    ASSERT_EQ(store->write(key, "before").status, SecretStore::SecretOk);

    // A stopped daemon keeps the name but answers nothing.
    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    QElapsedTimer timer;
    timer.start();
    const SecretStore::Result late = store->read(key);
    const qint64 waited = timer.elapsed();
    kill(daemon, SIGCONT);
    EXPECT_EQ(late.status, SecretStore::SecretUnavailable);
    EXPECT_TRUE(late.error.contains(QStringLiteral("no answer from the Secret Service within 1.5 s")))
        << late.error.toStdString();
    EXPECT_GE(waited, 1400);
    EXPECT_LT(waited, 5000);

    // The late answer goes nowhere; once the daemon answers again, so does the store.
    SecretStore::Result again;
    EXPECT_TRUE(waitUntil(
        [&] {
            again = store->read(key);
            return again.status == SecretStore::SecretOk;
        },
        30000));
    EXPECT_EQ(again.data, QByteArray("before"));
    EXPECT_EQ(store->remove(key).status, SecretStore::SecretOk);
}

class WithoutKeyring : public WithKeyring
{
};

TEST_F(WithoutKeyring, NothingIsStoredAndOneLineSaysSo)
{
    QElapsedTimer timer;
    timer.start();
    const SecretStore::Result direct = SecretStore_Get().read(QStringLiteral("test.example/none"));
    EXPECT_EQ(direct.status, SecretStore::SecretUnavailable);
    EXPECT_FALSE(direct.error.isEmpty());

    LogCapture log;
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"token\":\"secret-text\"}", "www.twitch.tv", "1");
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName("www.twitch.tv", "1", ""), "");
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"token\":\"secret-text\"}", "www.twitch.tv", "2");
    KTXCredentialStore::DeletePasswordWithServerAndUserName("www.twitch.tv", "1");
    EXPECT_LT(timer.elapsed(), 10000);

    const QByteArray file = settingsFile();
    // No file of any kind keeps what the service could not take.
    const QString ours =
        QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
            .fileName();
    for (const QString& folder : {qEnvironmentVariable("HOME"), qEnvironmentVariable("XDG_CONFIG_HOME")}) {
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            EXPECT_EQ(path, ours);
        }
    }
    EXPECT_FALSE(file.contains("www.twitch.tv1"));
    EXPECT_FALSE(file.contains("www.twitch.tv2"));
    int announcements = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("No Secret Service available (") != std::string::npos &&
            line.find("): account sign-ins last until the program ends") != std::string::npos)
            ++announcements;
        EXPECT_EQ(line.find("secret-text"), std::string::npos) << line;
    }
    EXPECT_EQ(announcements, 1);
}

} // namespace
