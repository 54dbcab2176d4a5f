// The whole program (TessalyPadMain) with web pages open when the user ends
// it, in a child process of this suite on the suite's private X server, on
// private XDG folders, with a simulated 15-key keypad: a linked TipeeeStream
// account whose key is shown, so that its scene relay page connects to the
// Socket.IO peer under Node.js; a linked Streamlabs account, whose socket
// page opens once the service (a local server here) gave its socket token;
// and an update offered at the start, whose release notes page opens. After
// a profile switch the program is ended by SIGTERM or by "tessalypad
// --quit": it ends with 0, without the engine's warning about a page that
// outlived its profile, and the switch is saved.
#include "BuildPaths.h"
#include "SocketIoPeer.h"
#include "app/wholeprogram/ProgramChild.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "platform/SecretStore.h"
#include "services/TipeeeStreamSync.h"
#include "services/accounts/AccountAbstract.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "support/FakeHttpServer.h"
#include "support/MemorySecretStore.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"
#include "updates/UpdatesMgrTesting.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

constexpr const char* kSerial = "QUITPAGES001";
constexpr const char* kDeviceId = "@(1)[4617/1/QUITPAGES001]";
constexpr const char* kMainUUID = "B0E1C000-0000-4000-8000-000000000001";
constexpr const char* kSecondUUID = "B0E1C000-0000-4000-8000-000000000002";
constexpr const char* kTipeeeUser = "tess";
constexpr const char* kTipeeeAccount = "t-1";
constexpr const char* kStreamlabsAccount = "101";
const char kReady[] = "pages open and profile switched";
// How long a wait for a process (the program, the peer) gives it: 20
// copies of the suite beside a busy loop on every core take minutes.
const int kProgramWaitMs = 300000;
const char kEngineWarning[] = "Release of profile requested but WebEnginePage still not deleted";
// The local server of the services and of the update document, the
// Socket.IO peer, and the pages to open ("tipeee", "streamlabs", "notes").
const char kServerVariable[] = "TP_QUIT_PAGES_SERVER";
const char kPeerVariable[] = "TP_QUIT_PAGES_PEER";
const char kPagesVariable[] = "TP_QUIT_PAGES";
// Set: the program's shutdown after its event loop takes a few seconds, as
// it does with keypads to close on a loaded machine.
const char kSlowEndVariable[] = "TP_QUIT_PAGES_SLOW_END";

// ---------------------------------------------------------------------------
// The child: the program, with the pages opened in its event loop.

QStringList gPages;
MemorySecretStore gSecrets;

void say(const std::string& what)
{
    std::fprintf(stderr, "child: %s\n", what.c_str());
    std::fflush(stderr);
}

// The accounts as an earlier run stored them: the settings, and the tokens
// in the secret store.
void storeAccount(AccountType type, const QString& id, const QString& name, const QString& apiKey)
{
    const QString client = KTXServiceEndpoints::of(type).clientId;
    QVariantMap credentials{
        {QStringLiteral("token.") + client, name + QStringLiteral("-tok")},
        {QStringLiteral("refreshtoken.") + client, name + QStringLiteral("-refresh")},
        {QStringLiteral("expires.") + client, QString()},
        {QStringLiteral("linked.") + client, QStringLiteral("1")},
        {QStringLiteral("extratokens.") + client, QString()},
    };
    if (!apiKey.isEmpty())
        credentials.insert(QStringLiteral("apiKey"), apiKey);
    KTXAccountsSettingsMap settings{
        {QStringLiteral("displayName"), name},
        {QStringLiteral("createTime"), qint64(1700000000000)},
        {QStringLiteral("token"), credentials},
    };
    if (type == AccountTypeTipeeeStream) {
        settings.insert(QStringLiteral("id"), id);
        settings.insert(QStringLiteral("name"), name);
        settings.insert(QStringLiteral("pseudo"), name);
    } else {
        settings.insert(QStringLiteral("userId"), id);
    }
    AccountAbstract* record = createAccountForSettingsKey(accountSettingsKey(type));
    record->loadFromMap(settings);
    saveAccountsToSettings(accountSettingsKey(type), KTXAccountList{record});
    delete record;
}

// As the application object is made, before the start reads anything.
void storeAccounts()
{
    if (gPages.contains(QStringLiteral("tipeee")))
        storeAccount(AccountTypeTipeeeStream, QLatin1String(kTipeeeAccount), QLatin1String(kTipeeeUser),
                     QStringLiteral("tess-api-key"));
    if (gPages.contains(QStringLiteral("streamlabs")))
        storeAccount(AccountTypeStreamlabs, QLatin1String(kStreamlabsAccount), QStringLiteral("Alice"), QString());
}

int openViews(const QString& name)
{
    int count = 0;
    for (QWidget* widget : QApplication::allWidgets())
        count += widget->objectName() == name ? 1 : 0;
    return count;
}

bool pagesOpen()
{
    const int hidden =
        (gPages.contains(QStringLiteral("tipeee")) ? 1 : 0) + (gPages.contains(QStringLiteral("streamlabs")) ? 1 : 0);
    if (openViews(QStringLiteral("mWebEngineView")) != hidden)
        return false;
    if (gPages.contains(QStringLiteral("notes")) && openViews(QStringLiteral("releaseNotesView")) != 1)
        return false;
    if (gPages.contains(QStringLiteral("tipeee"))) {
        TipeeeStreamConnection* relay = TipeeeStreamSync::instance()->GetConnection(QLatin1String(kTipeeeUser));
        return relay && relay->isSocketStarted();
    }
    return true;
}

std::string displayedProfile()
{
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(kDeviceId, true);
    return model ? model->GetDisplayedProfileUUID() : std::string();
}

QAction* trayEntry(const QString& text)
{
    MainWindow* window = mainWindowInstance();
    QMenu* menu = window ? window->TrayMenu() : nullptr;
    if (!menu)
        return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// A part of the main window that takes its time to go.
class SlowToGo : public QObject
{
public:
    using QObject::QObject;
    ~SlowToGo() override { QThread::msleep(3000); }
};

// In the event loop: the pages open, then the user picks the second
// profile in the tray menu. The test ends the program from outside.
void openPagesAndSwitch()
{
    if (!waitUntil([] { return displayedProfile() == kMainUUID; }, kProgramWaitMs)) {
        say("FAILED: the first profile is not shown");
        return;
    }
    if (!waitUntil(pagesOpen, kProgramWaitMs)) {
        say("FAILED: the pages did not open");
        return;
    }
    QAction* second = nullptr;
    if (!waitUntil([&] { return (second = trayEntry(QStringLiteral("Beta"))) != nullptr; }, kProgramWaitMs)) {
        say("FAILED: the tray menu has no entry for the second profile");
        return;
    }
    second->trigger();
    if (!waitUntil([] { return displayedProfile() == kSecondUUID; }, kProgramWaitMs)) {
        say("FAILED: the second profile is not shown");
        return;
    }
    if (!qEnvironmentVariableIsEmpty(kSlowEndVariable))
        new SlowToGo(mainWindowInstance());
    say(kReady);
}

void scheduleScenario()
{
    storeAccounts();
    // From a timer once the start has run: the program's queued signals are
    // not delivered in event loops nested in the delivery of a queued call.
    QTimer::singleShot(10, openPagesAndSwitch);
}

TP_TEST_CHILD(ProgramWithPagesOpen)
{
    const ProgramOnSimBus start = startProgramOnSimBus(kSerial);
    gPages = QString::fromLocal8Bit(qgetenv(kPagesVariable)).split(QLatin1Char(','));
    const QUrl server(QString::fromLocal8Bit(qgetenv(kServerVariable)));
    SecretStore_SetForTesting(&gSecrets);

    KTXServiceEndpoint tipeee;
    tipeee.api = server;
    tipeee.signIn = server;
    tipeee.socket = QUrl(QStringLiteral("http://127.0.0.1:9"));
    tipeee.clientId = QStringLiteral("quit-tipeee-client");
    tipeee.clientSecret = QStringLiteral("quit-tipeee-secret");
    KTXServiceEndpoints_SetForTesting(AccountTypeTipeeeStream, tipeee);
    KTXServiceEndpoint streamlabs;
    streamlabs.api = server;
    streamlabs.signIn = server;
    streamlabs.socket = QUrl(QString::fromLocal8Bit(qgetenv(kPeerVariable)));
    streamlabs.clientId = QStringLiteral("quit-streamlabs-client");
    streamlabs.clientSecret = QStringLiteral("quit-streamlabs-secret");
    KTXServiceEndpoints_SetForTesting(AccountTypeStreamlabs, streamlabs);
    if (gPages.contains(QStringLiteral("notes")))
        UpdatesMgr_SetUpdateUrlForTesting(server.resolved(QUrl(QStringLiteral("/app-version-check.json"))));
    qAddPreRoutine(scheduleScenario);

    char* arguments[] = {argv[0], nullptr};
    return TessalyPadMain(1, arguments);
}

// ---------------------------------------------------------------------------
// The test.

void writeProfile(const QString& store, const char* uuid, const char* name, const std::string& firstKey)
{
    std::string actions;
    for (int key = 0; key < 15; ++key) {
        const std::string position = std::to_string(key % 5) + "," + std::to_string(key / 5);
        if (!actions.empty())
            actions += ',';
        if (key == 0 && !firstKey.empty()) {
            actions += "\"" + position + "\":" + firstKey;
            continue;
        }
        actions += "\"" + position + "\":{\"Name\":\"Key\",\"Settings\":{},\"State\":0,\"States\":[{\"Title\":\"" +
                   name + " " + std::to_string(key) + "\"}],\"UUID\":\"com.korvain.tessalypad.system.hotkey\"}";
    }
    const std::string manifest = "{\"Actions\":{" + actions + "},\"DeviceUUID\":\"" + kDeviceId + "\",\"Name\":\"" +
                                 name + "\",\"Version\":\"1.0\"}";
    const QString folder = store + QLatin1Char('/') + QLatin1String(uuid) + QStringLiteral(".tyProfile");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Profiles")));
    writeFile((folder + QStringLiteral("/manifest.json")).toStdString(), manifest);
}

QString preferredProfileIn(const QString& configFile)
{
    const QSettings file(configFile, QSettings::IniFormat);
    return file.value(QStringLiteral("Devices"))
        .toMap()
        .value(QLatin1String(kDeviceId))
        .toMap()
        .value(QStringLiteral("KTXProfilesInfo"))
        .toMap()
        .value(QStringLiteral("KTXProfilesPreferred"))
        .toString();
}

class QuitWithPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (PrivateXServer::instance().display().isEmpty())
            GTEST_SKIP() << "no X server";
        // Node.js takes its time under load as much as the program does.
        ASSERT_TRUE(peer.start(kProgramWaitMs)) << peer.error().toStdString();
        ASSERT_TRUE(server.start());
        // TipeeeStream names the peer as its scene socket.
        const QJsonObject datas{{"port", QString::number(peer.url().port())}, {"host", "http://127.0.0.1"}};
        server.route(
            "GET", QStringLiteral("/v2.0/site/socket"),
            FakeHttpResponse::json(
                200, QJsonDocument(QJsonObject{{"code", 200}, {"datas", datas}}).toJson(QJsonDocument::Compact)));
        // Streamlabs knows its user and gives the socket token.
        server.route("GET", QStringLiteral("/api/v2.0/user"),
                     FakeHttpResponse::json(200, R"({"streamlabs":{"id":101,"display_name":"Alice"}})"));
        server.route("GET", QStringLiteral("/api/v2.0/socket/token"),
                     FakeHttpResponse::json(200, R"({"socket_token":"sock-tok-1"})"));
        // A newer version with its release notes.
        const QJsonObject entry{
            {"Version", "99.0"},
            {"downloadURL", server.url(QStringLiteral("/package.deb")).toString()},
            {"Signature", "c2lnbmF0dXJl"},
            {"ReleaseNotes", QJsonObject{{"en", server.url(QStringLiteral("/notes.html")).toString()}}}};
        server.route("GET", QStringLiteral("/app-version-check.json"),
                     FakeHttpResponse::json(200, QJsonDocument(QJsonObject{{"Manual", entry}, {"Automatic", entry}})
                                                     .toJson(QJsonDocument::Compact)));
        server.route("GET", QStringLiteral("/notes.html"),
                     FakeHttpResponse::html("<html><body><h1>Release notes</h1></body></html>"));

        ASSERT_TRUE(home.made());
        const QString store = home.filePath(QStringLiteral("data/Korvain/TessalyPad/ProfilesV2"));
        const std::string element = std::string(R"({"Name":"","Settings":{"accountId":")") + kTipeeeAccount +
                                    R"(","sceneId":5,"sourceId":12},"State":0,"States":[{"Title":"element"}],)"
                                    R"("UUID":"com.korvain.tessalypad.tipeeestream.sceneelement"})";
        writeProfile(store, kMainUUID, "Alpha", element);
        writeProfile(store, kSecondUUID, "Beta", std::string());
        writeFile(configFile().toStdString(), "[General]\n");
    }

    void TearDown() override
    {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
    }

    QString configFile() const { return home.filePath(QStringLiteral("config/Korvain Systems GmbH/TessalyPad.conf")); }

    // Starts the program with those pages and waits until they are open and
    // the second profile is shown.
    bool startWithPages(const QString& pages, bool slowEnd = false)
    {
        QProcessEnvironment environment = home.environment();
        if (slowEnd)
            environment.insert(QLatin1String(kSlowEndVariable), QStringLiteral("1"));
        environment.insert(QStringLiteral("TP_TEST_CHILD"), QStringLiteral("ProgramWithPagesOpen"));
        environment.insert(QLatin1String(kServerVariable), server.url(QStringLiteral("/")).toString());
        environment.insert(QLatin1String(kPeerVariable), peer.url().toString());
        environment.insert(QLatin1String(kPagesVariable), pages);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&child, &QProcess::readyRead, [this] { output += child.readAll(); });
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        return waitUntil(
                   [&] {
                       return output.contains(kReady) || output.contains("child: FAILED") ||
                              child.state() == QProcess::NotRunning;
                   },
                   kProgramWaitMs) &&
               output.contains(kReady);
    }

    // The program's exit code once it ended by itself; -1000 when it did not
    // end in time or crashed.
    int endOfProgram()
    {
        if (!waitUntil([&] { return child.state() == QProcess::NotRunning; }, kProgramWaitMs))
            return -1000;
        output += child.readAll();
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1000 - child.exitCode();
    }

    // "tessalypad --quit", as the user runs it.
    int quitRequest()
    {
        QProcess quit;
        quit.setProcessEnvironment(home.environment());
        quit.setProcessChannelMode(QProcess::MergedChannels);
        quit.start(QStringLiteral(TP_PROGRAM_DATA_DIR "/tessalypad"), QStringList{QStringLiteral("--quit")});
        if (!waitUntil([&] { return quit.state() == QProcess::NotRunning; }, kProgramWaitMs))
            return -1000;
        return quit.exitStatus() == QProcess::NormalExit ? quit.exitCode() : -1000;
    }

    SocketIoPeer peer;
    FakeHttpServer server;
    ProgramHome home;
    QProcess child;
    QByteArray output;
};

// How many start-up marks the program's log files hold.
int startupMarks(const ProgramHome& home)
{
    int marks = 0;
    for (int number = 9; number >= 0; --number) {
        QFile log(home.filePath(QStringLiteral("data/Korvain/TessalyPad/logs/TessalyPad%1.log").arg(number)));
        if (log.open(QIODevice::ReadOnly))
            marks += log.readAll().count("All object init done!");
    }
    return marks;
}

// "tessalypad --quit; tessalypad", with and without a web page open, the
// program taking its time to shut down: the quit is not written over by the
// start's request, the ending program takes no request, the program ends
// with 0, and the new start runs as the one instance, round after round.
TEST_F(QuitWithPages, QuitThenStartRestartsTheProgram)
{
    for (const char* pages : {"", "notes"}) {
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(std::string("pages: \"") + pages + "\", round " + std::to_string(round));
            QObject::disconnect(&child, &QProcess::readyRead, nullptr, nullptr);
            output.clear();
            // Each round begins where the first did: the first profile shown.
            writeFile(configFile().toStdString(), "[General]\n");
            ASSERT_TRUE(startWithPages(QLatin1String(pages), true)) << output.constData();
            const int marks = startupMarks(home);
            EXPECT_EQ(quitRequest(), 0);
            QProcess next;
            next.setProcessEnvironment(home.environment());
            next.setProcessChannelMode(QProcess::ForwardedChannels);
            next.start(QStringLiteral(TP_PROGRAM_DATA_DIR "/tessalypad"), QStringList());
            ASSERT_TRUE(next.waitForStarted(kProgramWaitMs));
            EXPECT_EQ(endOfProgram(), 0) << output.constData();
            EXPECT_TRUE(waitUntil([&] { return startupMarks(home) > marks || next.state() == QProcess::NotRunning; },
                                  kProgramWaitMs));
            EXPECT_EQ(next.state(), QProcess::Running);
            EXPECT_EQ(startupMarks(home), marks + 1);
            ::kill(pid_t(next.processId()), SIGTERM);
            EXPECT_TRUE(waitUntil([&] { return next.state() == QProcess::NotRunning; }, kProgramWaitMs));
            EXPECT_EQ(next.exitStatus() == QProcess::NormalExit ? next.exitCode() : -1000, 0);
        }
    }
}

struct Ending
{
    const char* pages;
    bool byQuitRequest;
};

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.pages << (ending.byQuitRequest ? " ended by --quit" : " ended by SIGTERM");
}

class QuitWithPagesEnding : public QuitWithPages, public ::testing::WithParamInterface<Ending>
{
};

TEST_P(QuitWithPagesEnding, EndsWithZeroAndSavesTheLastSwitch)
{
    const Ending ending = GetParam();
    ASSERT_TRUE(startWithPages(QLatin1String(ending.pages))) << output.constData();
    if (QString::fromLatin1(ending.pages).contains(QLatin1String("tipeee"))) {
        EXPECT_TRUE(waitUntil([&] { return !peer.events(QStringLiteral("join-room")).isEmpty(); }, kProgramWaitMs));
    }
    if (ending.byQuitRequest)
        EXPECT_EQ(quitRequest(), 0);
    else
        ::kill(pid_t(child.processId()), SIGTERM);
    EXPECT_EQ(endOfProgram(), 0) << output.constData();
    EXPECT_FALSE(output.contains(kEngineWarning)) << output.constData();
    EXPECT_FALSE(output.contains("child: FAILED")) << output.constData();
    EXPECT_EQ(preferredProfileIn(configFile()), QLatin1String(kSecondUUID));
}

INSTANTIATE_TEST_SUITE_P(Pages, QuitWithPagesEnding,
                         ::testing::Values(Ending{"tipeee", false}, Ending{"tipeee", true}, Ending{"streamlabs", false},
                                           Ending{"notes", true}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.pages) +
                                    (info.param.byQuitRequest ? "_ByQuitRequest" : "_BySigterm");
                         });

} // namespace
