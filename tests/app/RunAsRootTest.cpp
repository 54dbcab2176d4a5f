// The real program started as root through its own executable, as
// scripts/run starts it, with a Streamlabs account linked in an earlier run:
// the account's record in the program's settings, its credentials in a
// Secret Service of the test's own (gnome-keyring-daemon on a private session
// bus). The service stands in at its own name: the program runs in a mount
// namespace of its own in which /etc/hosts puts streamlabs.com on a loopback
// address of the test's server and /etc/ssl/certs holds only that server's
// certificate; nothing else of the system changes. The web engine's sandbox
// is left to the program: nothing in its environment turns it off.
#include "BuildPaths.h"
#include "ProgramFixture.h"

#include "foundation/Settings.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/oauth/KTXServiceEndpoints.h"
#include "support/FakeHttpServer.h"
#include "support/TestChild.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>

#include <csignal>
#include <memory>

#include <openssl/x509.h>
#include <unistd.h>

namespace {

const QString kAccessToken = QStringLiteral("root-run-access-token");
const QString kDisplayName = QStringLiteral("Root Streamer");
constexpr int kUserId = 4242;
const QString kKeyringPassword = QStringLiteral("throw-away-test-password");
const QString kBusName = QStringLiteral("tp-run-as-root-bus");
// Written once the socket page has loaded and its script has run.
const QByteArray kSocketPageRan = "js resultCallback";
const QByteArray kSandboxLine = "Running as root: the web engine";
// The bound of the program's start up to its socket page, and of its end: a
// sanitizer build and its web engine, whose hidden page runs at a low
// priority, on a busy machine (20 copies of the suite beside a busy loop on
// every core took up to 3 minutes). Alone it takes seconds.
constexpr int kSlowMs = 600000;

// The name OpenSSL looks a certificate up by in a folder of authorities
// ("<subject hash>.0").
QString authorityFileName(const QSslCertificate& certificate)
{
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    X509* x509 = d2i_X509(nullptr, &bytes, der.size());
    if (!x509)
        return QString();
    const unsigned long hash = X509_subject_name_hash(x509);
    X509_free(x509);
    return QString::asprintf("%08lx.0", hash);
}

bool writeWhole(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

void endProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

} // namespace

// Stores the account as the program does once it linked it, in the
// settings and the Secret Service of the environment, and reads it back as
// the program's next start reads it: 0 when the credentials came back.
TP_TEST_CHILD(StoreStreamlabsAccount)
{
    QCoreApplication app(argc, argv);
    const std::string key = accountSettingsKey(AccountTypeStreamlabs);
    const QString client = KTXServiceEndpoints::of(AccountTypeStreamlabs).clientId;
    const QVariantMap credentials{
        {QStringLiteral("token.") + client, kAccessToken},
        {QStringLiteral("refreshtoken.") + client, kAccessToken + QStringLiteral("-refresh")},
        {QStringLiteral("expires.") + client, QString()},
        {QStringLiteral("linked.") + client, QStringLiteral("1")},
        {QStringLiteral("extratokens.") + client, QString()},
    };
    std::unique_ptr<AccountAbstract> account(createAccountForSettingsKey(key));
    account->loadFromMap(KTXAccountsSettingsMap{
        {QStringLiteral("displayName"), kDisplayName},
        {QStringLiteral("createTime"), qint64(1700000000000)},
        {QStringLiteral("userId"), QString::number(kUserId)},
        {QStringLiteral("token"), credentials},
    });
    saveAccountsToSettings(key, {account.get()});

    QSettings settings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication));
    KTXAccountList stored;
    loadAccountsFromSettings(key, &settings, stored);
    const bool readable = stored.size() == 1 && stored.first()->credentials() == credentials;
    qDeleteAll(stored);
    return readable ? 0 : 1;
}

class AsRoot : public ProgramFixture
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "runs only as root: the web engine's sandbox refuses no one else";
        ProgramFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (!hasDisplay())
            GTEST_SKIP() << "no X server for the web engine";
        for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "unshare", "mount"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/deps --test)";
        }
        ASSERT_TRUE(startSecretService());
        mEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), mBusAddress);
        ASSERT_TRUE(startStandIn());
    }

    void TearDown() override
    {
        ProgramFixture::TearDown();
        QDBusConnection::disconnectFromBus(kBusName);
        endProcess(mKeyring);
        endProcess(mBus);
    }

    // A private session bus that starts no service, and gnome-keyring-daemon
    // on it with an unlocked login keyring: true once the daemon owns the
    // Secret Service's name.
    bool startSecretService()
    {
        mBus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                   QStringLiteral("--config-file=" TP_SESSION_BUS_CONFIG)});
        while (!mBus.canReadLine()) {
            if (!mBus.waitForReadyRead(10000)) {
                ADD_FAILURE() << "the session bus did not start: " << mBus.readAllStandardError().constData();
                return false;
            }
        }
        mBusAddress = QString::fromUtf8(mBus.readLine()).trimmed();

        QProcessEnvironment environment = mEnv;
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), mBusAddress);
        mKeyring.setProcessEnvironment(environment);
        mKeyring.setProcessChannelMode(QProcess::MergedChannels);
        mKeyring.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        mKeyring.write(kKeyringPassword.toUtf8());
        mKeyring.closeWriteChannel();

        QDBusConnection bus = QDBusConnection::connectToBus(mBusAddress, kBusName);
        const bool owned = waitUntil(
            [&] {
                return mKeyring.state() == QProcess::NotRunning ||
                       (bus.isConnected() &&
                        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value());
            },
            30000);
        if (!owned || mKeyring.state() == QProcess::NotRunning) {
            ADD_FAILURE() << "gnome-keyring-daemon does not own org.freedesktop.secrets: "
                          << mKeyring.readAll().constData();
            return false;
        }
        return true;
    }

    // The stand-in of the service's interface on port 443 of a loopback
    // address of its own (several copies of the suite may run at once), with
    // a certificate for the service's names, and the files the program's
    // namespace puts in place of /etc/hosts and /etc/ssl/certs.
    bool startStandIn()
    {
        const QStringList names{QStringLiteral("streamlabs.com"), QStringLiteral("sockets.streamlabs.com")};
        for (int attempt = 0; attempt < 50 && !mStreamlabs.isListening(); ++attempt) {
            const quint32 host = 1 + QRandomGenerator::global()->bounded(254u);
            const quint32 network = QRandomGenerator::global()->bounded(1u << 16);
            mStreamlabs.startTls(QHostAddress((127u << 24) | (network << 8) | host), 443, names);
        }
        if (!mStreamlabs.isListening()) {
            ADD_FAILURE() << "no loopback address had port 443 free";
            return false;
        }
        mStreamlabs.route("GET", QStringLiteral("/api/v2.0/user"), [](const FakeHttpRequest& request) {
            if (request.header("authorization") != "Bearer " + kAccessToken.toUtf8())
                return FakeHttpResponse::json(401, R"({"message":"Unauthorized"})");
            const QJsonObject user{{"id", kUserId}, {"display_name", kDisplayName}};
            return FakeHttpResponse::json(
                200, QJsonDocument(QJsonObject{{"streamlabs", user}}).toJson(QJsonDocument::Compact));
        });
        mStreamlabs.route("GET", QStringLiteral("/api/v2.0/socket/token"), [](const FakeHttpRequest& request) {
            if (request.header("authorization") != "Bearer " + kAccessToken.toUtf8())
                return FakeHttpResponse::json(401, R"({"message":"Unauthorized"})");
            return FakeHttpResponse::json(200, R"({"socket_token":"root-run-socket-token"})");
        });

        const QByteArray address = mStreamlabs.serverAddress().toString().toLatin1();
        const QString authorities = authoritiesFolder();
        const QByteArray certificate = mStreamlabs.certificate().toPem();
        return writeWhole(hostsFile(), "127.0.0.1 localhost\n::1 localhost\n" + address + " " +
                                           names.join(QLatin1Char(' ')).toLatin1() + "\n") &&
               QDir().mkpath(authorities) &&
               writeWhole(authorities + QLatin1Char('/') + authorityFileName(mStreamlabs.certificate()), certificate) &&
               writeWhole(authorities + QStringLiteral("/streamlabs.pem"), certificate);
    }

    QString hostsFile() const { return mHome.filePath(QStringLiteral("hosts")); }
    QString authoritiesFolder() const { return mHome.filePath(QStringLiteral("authorities")); }

    // Starts the program in a mount namespace of its own with the
    // stand-in's hosts file and authorities; the program itself is what
    // runs there (the shell hands its process over to it).
    QProcess& startInNamespace()
    {
        mPrograms.push_back(std::make_unique<QProcess>());
        QProcess& program = *mPrograms.back();
        QProcessEnvironment environment = mEnv;
        // What the web engine suites give their pages as well: no GPU
        // process (and no GL, as for every test). The sandbox is not touched.
        environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        // No leak check at the end of this program: LeakSanitizer's tracer,
        // which stops every thread to look at it, dies of SIGSEGV (and the
        // process ends with 1) beside the web engine's threads of a program
        // run as root in a mount namespace of its own, on some kernels, on
        // today's main as well. The leak check of a program that ends with
        // its pages open is test_quitwithpages'.
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
                           environment.value(QStringLiteral("LSAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral("unshare"),
                      {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                       QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                       QStringLiteral("mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/ssl/certs && "
                                      "exec \"$3\""),
                       QStringLiteral("sh"), hostsFile(), authoritiesFolder(), QStringLiteral(TP_EXECUTABLE)});
        EXPECT_TRUE(program.waitForStarted(10000));
        return program;
    }

    QProcess mBus;
    QProcess mKeyring;
    QString mBusAddress;
    FakeHttpServer mStreamlabs;
};

TEST_F(AsRoot, TheProgramKeepsRunningOnceTheSocketPageOfAStoredStreamlabsAccountOpened)
{
    const TestChildResult stored = runTestChild("StoreStreamlabsAccount", mEnv);
    ASSERT_TRUE(stored.finished && stored.exitCode == 0) << stored.output.constData();

    QProcess& program = startInNamespace();
    ASSERT_TRUE(
        waitUntil([&] { return program.state() != QProcess::Running || log().contains(kSocketPageRan); }, kSlowMs))
        << log().constData();
    ASSERT_EQ(program.state(), QProcess::Running) << "the program ended with " << program.exitCode() << ":\n"
                                                  << log().constData();
    // The page was the account's: the stand-in answered its identity and
    // socket token.
    EXPECT_EQ(mStreamlabs.requestsTo(QStringLiteral("/api/v2.0/socket/token")).size(), 1);
    EXPECT_EQ(log().count(kSandboxLine), 1) << log().constData();
    // Told to end, it ends as it should (a sanitizer build with a web engine
    // may take long on a busy machine).
    ::kill(pid_t(program.processId()), SIGTERM);
    EXPECT_EQ(exitCode(program, kSlowMs), 0) << log().constData();
}
