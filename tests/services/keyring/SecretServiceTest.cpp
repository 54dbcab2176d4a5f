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
#include "services/credentials/KTXCryptHelper.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace {

// A child run that reads what its parent stored (kReaderChild) keeps the
// parent's settings folder.
const char kReaderChild[] = "TP_CREDENTIAL_READER_CHILD";

struct PrivateConfig
{
    QTemporaryDir folder;
    PrivateConfig()
    {
        if (!qEnvironmentVariableIsSet(kReaderChild))
            qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    }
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

// Forwards to the real Secret Service, stopping its daemon right before a
// key is written: the write gets no answer in time, and the daemon carries
// it out once it runs again.
class StopsTheDaemonBeforeWrites : public SecretStore
{
public:
    StopsTheDaemonBeforeWrites(SecretStore& real, pid_t daemon) : mReal(real), mDaemon(daemon) {}
    Result write(const QString& key, const QByteArray& secret) override
    {
        kill(mDaemon, SIGSTOP);
        return mReal.write(key, secret);
    }
    Result read(const QString& key) override { return mReal.read(key); }
    Result remove(const QString& key) override { return mReal.remove(key); }

private:
    SecretStore& mReal;
    const pid_t mDaemon;
};

const std::string kLateServer = "www.twitch.tv";
const std::string kLateUser = "late";
const std::string kLateOldText = "{\n    \"token.client\": \"old-token\"\n}\n";
const std::string kLateNewText = "{\n    \"token.client\": \"new-token\"\n}\n";

// A key write whose answer comes too late: the save gives up, the daemon
// stores the new key when it runs again, and a new start (another process)
// still reads the credential, the new one.
TEST_F(WithKeyring, AKeyThatLandsAfterItsWriteTimedOutStillOpensTheCredential)
{
    if (qEnvironmentVariableIsSet(kReaderChild)) {
        KTXCredentialStore::ReadOutcome outcome = KTXCredentialStore::CredentialNotStored;
        EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kLateServer, kLateUser, "", &outcome),
                  kLateNewText);
        EXPECT_EQ(outcome, KTXCredentialStore::CredentialFound);
        return;
    }
    const pid_t daemon = pid_t(qEnvironmentVariableIntValue("TP_KEYRING_DAEMON_PID"));
    ASSERT_GT(daemon, 0);
    const QString target = KTXCredentialStore::makeCredentialTarget(kLateServer, kLateUser);
    // The program's service name, with a short time limit.
    std::unique_ptr<SecretStore> real(SecretStore_NewSecretServiceStore(QStringLiteral("TessalyPad"), 1500));
    StopsTheDaemonBeforeWrites stopping(*real, daemon);
    struct RestoreTheProgramsStore
    {
        ~RestoreTheProgramsStore()
        {
            SecretStore_SetForTesting(nullptr);
            KTXCredentialStore_ResetAvailabilityForTesting();
        }
    } restore;
    SecretStore_SetForTesting(real.get());
    KTXCredentialStore::SavePasswordWithServerAndUserName(kLateOldText, kLateServer, kLateUser);
    const SecretStore::Result oldKey = real->read(target);
    ASSERT_EQ(oldKey.status, SecretStore::SecretOk);

    SecretStore_SetForTesting(&stopping);
    LogCapture log;
    KTXCredentialStore::SavePasswordWithServerAndUserName(kLateNewText, kLateServer, kLateUser);
    kill(daemon, SIGCONT);
    SecretStore_SetForTesting(real.get());
    EXPECT_TRUE(log.contains("WritePasswordJob - no answer from the Secret Service within 1.5 s"));

    // The late write lands: the jobs run one at a time, so a read answers
    // only after it.
    SecretStore::Result newKey;
    EXPECT_TRUE(waitUntil(
        [&] {
            newKey = real->read(target);
            return newKey.status == SecretStore::SecretOk;
        },
        30000));
    EXPECT_NE(newKey.data, oldKey.data);

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kReaderChild), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=WithKeyring.AKeyThatLandsAfterItsWriteTimedOutStillOpensTheCredential")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();

    KTXCredentialStore_ResetAvailabilityForTesting();
    KTXCredentialStore::DeletePasswordWithServerAndUserName(kLateServer, kLateUser);
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("-token"), std::string::npos) << line;
}

// A secret as the Secret Service passes it: (oayays).
struct DBusSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const DBusSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(DBusSecret)

namespace {

const char kSecrets[] = "org.freedesktop.secrets";
const char kLoginCollection[] = "/org/freedesktop/secrets/collection/login";

QDBusMessage callSecrets(const QString& path, const QString& interface, const QString& method,
                         const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kSecrets), path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 20000);
}

// The keyring's login collection, locked or unlocked as a desktop does it:
// locking through the Secret Service, unlocking with the password through
// the daemon's own interface for that (the Secret Service would ask for it
// in a prompt, and there is no one to answer it here).
bool lockKeyring()
{
    const QDBusMessage reply =
        callSecrets(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                    QStringLiteral("Lock"),
                    {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QLatin1String(kLoginCollection))})});
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool unlockKeyring()
{
    qDBusRegisterMetaType<DBusSecret>();
    const QDBusMessage opened =
        callSecrets(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                    QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QVariant(QString())))});
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return false;
    DBusSecret password;
    password.session = opened.arguments().at(1).value<QDBusObjectPath>();
    password.value = qgetenv("TP_KEYRING_PASSWORD");
    password.contentType = QStringLiteral("text/plain");
    const QDBusMessage reply = callSecrets(
        QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"),
        {QVariant::fromValue(QDBusObjectPath(QLatin1String(kLoginCollection))), QVariant::fromValue(password)});
    callSecrets(password.session.path(), QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close"), {});
    return reply.type() == QDBusMessage::ReplyMessage;
}

// A locked keyring reads through qtkeychain as if the key were not there.
// The account then loads without credentials, and neither loading nor
// saving its array touches the stored credential: once the keyring is
// unlocked it reads as before.
TEST_F(WithKeyring, ALockedKeyringLeavesTheStoredCredentialUntouched)
{
    const QVariantMap token{{QStringLiteral("token.%1").arg(KTXServiceClientIds::Twitch()), QStringLiteral("kept")}};
    KTXTwitchAccount account;
    account.loadFromMap(KTXAccountsSettingsMap{{"displayName", "Locked"},
                                               {"id", "321"},
                                               {"name", "locked"},
                                               {"email", "locked@example.org"},
                                               {"token", token}});
    saveAccountsToSettings("settings_account_twitch", {&account});
    const std::string server = account.host();
    const QString target = KTXCredentialStore::makeCredentialTarget(server, "321");
    const SecretStore::Result key = SecretStore_Get().read(target);
    ASSERT_EQ(key.status, SecretStore::SecretOk);
    const QByteArray cipher =
        QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
            .value(KTXCredentialStore::cipherSettingsKey(target))
            .toByteArray();

    ASSERT_TRUE(lockKeyring());
    KTXCredentialStore::ReadOutcome outcome = KTXCredentialStore::CredentialFound;
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(server, "321", "", &outcome), "");
    EXPECT_EQ(outcome, KTXCredentialStore::CredentialUnreadable);
    KTXAccountList loaded;
    loadAccountsFromSettings("settings_account_twitch", g_settings, loaded);
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_TRUE(loaded[0]->credentials().isEmpty());
    EXPECT_TRUE(loaded[0]->credentialsUnreadable());
    saveAccountsToSettings("settings_account_twitch", loaded);
    qDeleteAll(loaded);

    ASSERT_TRUE(unlockKeyring());
    KTXCredentialStore_ResetAvailabilityForTesting();
    const SecretStore::Result after = SecretStore_Get().read(target);
    ASSERT_EQ(after.status, SecretStore::SecretOk);
    EXPECT_EQ(after.data, key.data);
    Settings_DiscardStoreForTesting();
    EXPECT_EQ(QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
                  .value(KTXCredentialStore::cipherSettingsKey(target))
                  .toByteArray(),
              cipher);
    KTXAccountList again;
    loadAccountsFromSettings("settings_account_twitch", g_settings, again);
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0]->credentials(), token);
    qDeleteAll(again);
    KTXCredentialStore::DeletePasswordWithServerAndUserName(server, "321");
}

// The part of the full-disk test that runs in a private mount namespace,
// with its temporary folder (and so its settings folder) on a small tmpfs.
void saveOnAFullDisk()
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_TRUE(config.startsWith(QDir::tempPath() + QLatin1Char('/'))) << config.toStdString();
    ASSERT_LT(QStorageInfo(QDir::tempPath()).bytesTotal(), 1024 * 1024);
    const std::string server = "www.twitch.tv";
    const std::string user = "4711";
    const QString target = KTXCredentialStore::makeCredentialTarget(server, user);
    const std::string oldText = "{\n    \"token.client\": \"old-token\"\n}\n";
    const std::string newText = "{\n    \"token.client\": \"new-token\"\n}\n";
    KTXCredentialStore::SavePasswordWithServerAndUserName(oldText, server, user);
    ASSERT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(server, user, ""), oldText);

    // Nothing more fits on the disk.
    QFile filler(QDir::temp().filePath(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    LogCapture log;
    KTXCredentialStore::SavePasswordWithServerAndUserName(newText, server, user);
    EXPECT_TRUE(log.contains("The settings file could not be written"));
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(server, user, ""), oldText);

    // On the disk too, the key in the keyring and the ciphertext in the file
    // still belong together: read from a copy of the file.
    ASSERT_TRUE(filler.remove());
    const QString file =
        QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
            .fileName();
    const QString copy = QDir::temp().filePath(QStringLiteral("copy.conf"));
    ASSERT_TRUE(QFile::copy(file, copy));
    QSettings onDisk(copy, QSettings::IniFormat);
    EXPECT_FALSE(onDisk.contains(KTXCredentialStore::pendingCipherSettingsKey(target)));
    SecretStore::Result key = SecretStore_Get().read(target);
    ASSERT_EQ(key.status, SecretStore::SecretOk);
    KTXCryptHelper helper;
    EXPECT_EQ(helper.DecryptData(onDisk.value(KTXCredentialStore::cipherSettingsKey(target)).toByteArray(), key.data),
              QByteArray::fromStdString(oldText));

    // With room again, the new text goes in.
    KTXCredentialStore::SavePasswordWithServerAndUserName(newText, server, user);
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(server, user, ""), newText);
    KTXCredentialStore::DeletePasswordWithServerAndUserName(server, user);
}

// A full disk under the settings during a save: the save is given up and
// the old credential stays readable, in the process and on the disk. The
// disk is a small tmpfs in a private mount namespace (tests run as root:
// permissions alone would stop nothing), made by unshare for a child run of
// this test.
TEST_F(WithKeyring, AFullConfigDiskDuringASaveKeepsTheOldTokenReadable)
{
    if (qEnvironmentVariable("TP_FULL_DISK_CHILD") == QLatin1String("1")) {
        saveOnAFullDisk();
        return;
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a mount namespace with a small file system";
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TP_FULL_DISK_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(
        QStringLiteral("unshare"),
        QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                    QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("mount -t tmpfs -o size=128k tmpfs \"$0\" && TMPDIR=\"$0\" exec \"$1\" "
                                   "--gtest_filter=WithKeyring.AFullConfigDiskDuringASaveKeepsTheOldTokenReadable"),
                    mountPoint.path(), QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForFinished(90000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    // The small disk was the child's alone.
    EXPECT_TRUE(QDir(mountPoint.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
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
