// The client identification report against a local HTTP server: the body
// and its keys, the daily gate in "ClientCoefficients" with the hourly
// check, the coefficients kept until their store is removed, nothing sent
// without an accepted address, a failing or unreachable service, and the
// USB ids of a connected simulated keypad.
#include "BuildPaths.h"
#include "updates/KTXUpdatesClockTesting.h"
#include "updates/KTXUsageTracking.h"
#include "updates/KTXUsageTrackingTesting.h"
#include "updates/KorvainClientIdentifier.h"
#include "updates/KorvainClientIdentifierTesting.h"

#include "UpdatesTestSupport.h"
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "device/SimKeypadBus.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/Version.h"
#include "foundation/orv/OrvFile.h"
#include "simkeypad/SimFixture.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using namespace updatestest;

namespace {

constexpr int64_t kStartSeconds = 1771156800;
const char kStamp[] = "TYW_timestamp";

std::unique_ptr<QSettings> store()
{
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("Korvain Systems GmbH"),
                                       QStringLiteral("ClientCoefficients"));
}

QString iso(const QDateTime& time)
{
    return time.toString(Qt::ISODate);
}

// Lets queued network work run for a short while, for checks that nothing
// more is sent.
void settle()
{
    waitUntil([] { return false; }, 300);
}

class ClientIdentifierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KTXUsageTracking_ResetForTesting();
        OrvFile_DeleteFile(KTXApplicationInformation::GetCacheDatabasePath());
        QFile::remove(coefficientsFile());
        setLocal(baseLocalTime());
        KTXUpdatesClock_SetSystemSecondsForTesting(kStartSeconds);
        ASSERT_TRUE(server.start());
        server.route("POST", "/ci", FakeHttpResponse::json(200, "{\"ok\":true}"));
        KorvainClientIdentifier_SetLinkServiceUrlForTesting(server.url("/"));
    }
    void TearDown() override
    {
        identifier.reset();
        KorvainClientIdentifier_SetLinkServiceUrlForTesting(std::nullopt);
        KTXUsageTracking_ResetForTesting();
        KTXUpdatesClock_SetLocalTimeForTesting(QDateTime());
        KTXUpdatesClock_SetSystemSecondsForTesting(std::nullopt);
    }

    static void setLocal(const QDateTime& time) { KTXUpdatesClock_SetLocalTimeForTesting(time); }

    KorvainClientIdentifier* make()
    {
        identifier = std::make_unique<KorvainClientIdentifier>();
        network = identifier->findChild<QNetworkAccessManager*>();
        finished = std::make_unique<QSignalSpy>(network, &QNetworkAccessManager::finished);
        return identifier.get();
    }
    // The hourly timer: a running timer of one hour, fired here.
    void fireHourlyTimer()
    {
        QTimer* timer = identifier->findChild<QTimer*>();
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->interval(), 3600000);
        EXPECT_TRUE(timer->isActive());
        ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
    }
    int reports() const { return server.requestsTo("/ci").size(); }
    // Waits for the count of reports and their replies, and lets anything
    // else that was sent arrive too.
    bool waitForReports(int count)
    {
        const bool arrived = waitUntil([&] { return reports() >= count && finished->count() >= count; });
        settle();
        return arrived && reports() == count && finished->count() == count;
    }
    // The same over several identifiers: the count of reports so far.
    bool waitForReportsTotal(int count)
    {
        const bool arrived = waitUntil([&] { return reports() >= count; });
        settle();
        return arrived && reports() == count;
    }
    QJsonObject report(int index) const
    {
        return QJsonDocument::fromJson(server.requestsTo("/ci").value(index).body).object();
    }

    FakeHttpServer server;
    std::unique_ptr<KorvainClientIdentifier> identifier;
    QNetworkAccessManager* network = nullptr;
    std::unique_ptr<QSignalSpy> finished;
};

TEST_F(ClientIdentifierTest, FirstStartSendsOneCompactReport)
{
    make()->Start();
    ASSERT_TRUE(waitForReports(1));

    const FakeHttpRequest request = server.requestsTo("/ci").front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    ASSERT_TRUE(document.isObject());
    EXPECT_EQ(request.body, document.toJson(QJsonDocument::Compact));

    const QJsonObject body = document.object();
    EXPECT_THAT(body.keys(), ::testing::UnorderedElementsAre("client", "os_version", "client_version", "country",
                                                             "language", "cpuarchitecture", "client_coefficient",
                                                             "system_coefficient", "machine"));
    EXPECT_EQ(body["client"].toString(), "TYW");
    EXPECT_EQ(body["os_version"].toString(), QSysInfo::prettyProductName() + " (" + QSysInfo::kernelVersion() + ")");
    EXPECT_EQ(body["client_version"].toString(), QLatin1String(kTessalyPadVersion));
    EXPECT_EQ(body["country"].toString(), QLocale::countryToString(QLocale().country()));
    EXPECT_EQ(body["language"].toString(), QLocale().uiLanguages().value(0));
    EXPECT_EQ(body["cpuarchitecture"].toString(), QSysInfo::currentCpuArchitecture());
    EXPECT_EQ(body["machine"].toString(),
              "dev=0@@@apprun=0@@@d1act=0@@@d7act=0@@@d30act=0@@@d1win=0@@@d7win=0@@@d30win=0@@@");

    const QRegularExpression uuid("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
    const QString client = body["client_coefficient"].toString();
    const QString system = body["system_coefficient"].toString();
    EXPECT_TRUE(uuid.match(client).hasMatch()) << client.toStdString();
    EXPECT_TRUE(uuid.match(system).hasMatch()) << system.toStdString();
    EXPECT_NE(client, system);
    auto coefficients = store();
    EXPECT_EQ(coefficients->value("TYW").toString(), client);
    EXPECT_EQ(coefficients->value("system_coefficient").toString(), system);
    EXPECT_EQ(coefficients->value(kStamp).toString(), "2026-02-15T12:00:00");
}

// The stored time of the last report decides at start; a time that does not
// parse or lies ahead is replaced by now without a report, and the report
// follows a day later.
TEST_F(ClientIdentifierTest, DailyGateAtStart)
{
    const QDateTime now = baseLocalTime();
    struct Case
    {
        const char* name;
        QString stored;
        bool reportNow;
        QString storedAfter;
        bool invalid;
    } cases[] = {
        {"23 hours ago", iso(now.addSecs(-23 * 3600)), false, iso(now.addSecs(-23 * 3600)), false},
        {"86399 s ago", iso(now.addSecs(-86399)), false, iso(now.addSecs(-86399)), false},
        {"86400 s ago", iso(now.addSecs(-86400)), true, iso(now), false},
        {"a week ago", iso(now.addDays(-7)), true, iso(now), false},
        {"not a time", "yesterday", false, iso(now), true},
        {"two hours ahead", iso(now.addSecs(7200)), false, iso(now), true},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setLocal(now);
        store()->setValue(kStamp, c.stored);
        LogCapture log;
        make()->Start();
        sent += c.reportNow;
        ASSERT_TRUE(waitForReportsTotal(sent));
        EXPECT_EQ(store()->value(kStamp).toString(), c.storedAfter);
        EXPECT_EQ(log.contains("The time of the last report is not valid"), c.invalid);

        // A day after the stored time the hourly check sends the report.
        setLocal(QDateTime::fromString(store()->value(kStamp).toString(), Qt::ISODate).addDays(1));
        fireHourlyTimer();
        ASSERT_TRUE(waitForReportsTotal(++sent));
    }
}

// 23 hours after the last report the check sends nothing, at 24 hours one
// report, and the next check of the same hour nothing more.
TEST_F(ClientIdentifierTest, HourlyCheckSendsOnceADayHasPassed)
{
    const QDateTime last = baseLocalTime().addSecs(-23 * 3600);
    store()->setValue(kStamp, iso(last));
    make()->Start();
    fireHourlyTimer();
    ASSERT_TRUE(waitForReports(0));

    setLocal(last.addSecs(86400));
    fireHourlyTimer();
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(store()->value(kStamp).toString(), iso(last.addSecs(86400)));
    fireHourlyTimer();
    ASSERT_TRUE(waitForReports(1));
}

TEST_F(ClientIdentifierTest, CoefficientsStayUntilTheirStoreIsRemoved)
{
    make()->Start();
    ASSERT_TRUE(waitForReports(1));
    setLocal(baseLocalTime().addDays(1));
    fireHourlyTimer();
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(report(1)["client_coefficient"], report(0)["client_coefficient"]);
    EXPECT_EQ(report(1)["system_coefficient"], report(0)["system_coefficient"]);

    ASSERT_TRUE(QFile::remove(coefficientsFile()));
    setLocal(baseLocalTime().addDays(2));
    fireHourlyTimer();
    ASSERT_TRUE(waitForReports(3));
    EXPECT_NE(report(2)["client_coefficient"], report(0)["client_coefficient"]);
    EXPECT_NE(report(2)["system_coefficient"], report(0)["system_coefficient"]);
    EXPECT_NE(report(2)["client_coefficient"], report(2)["system_coefficient"]);
}

// Without an accepted address nothing is sent, no coefficient is made and
// the store is not touched; one line is logged.
TEST_F(ClientIdentifierTest, NothingIsSentWithoutAnAcceptedAddress)
{
    const QString port = QString::number(server.serverPort());
    struct Case
    {
        const char* name;
        std::optional<QUrl> url;
    } cases[] = {
        {"empty", QUrl()},
        {"plain http to another host", QUrl("http://192.0.2.1:" + port + "/")},
        {"another scheme", QUrl("ftp://127.0.0.1:" + port + "/")},
        {"no host", QUrl("https:///ci")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KorvainClientIdentifier_SetLinkServiceUrlForTesting(c.url);
        LogCapture log;
        make()->Start();
        identifier->checkIfRequestIsNeeded();
        EXPECT_FALSE(identifier->findChild<QTimer*>()->isActive());
        EXPECT_EQ(log.LinesOf("KorvainClientIdentifier::Start").size(), 1u);
        EXPECT_TRUE(log.contains("No link service address: the client identification report is off"));
        settle();
        EXPECT_EQ(reports(), 0);
        EXPECT_FALSE(QFile::exists(coefficientsFile()));
    }
}

// The build's own address: empty by default, and then nothing is sent.
TEST_F(ClientIdentifierTest, DefaultBuildSendsNothing)
{
    if (std::string(TP_LINK_SERVICE_URL) != "")
        GTEST_SKIP() << "this build names a link service";
    KorvainClientIdentifier_SetLinkServiceUrlForTesting(std::nullopt);
    make()->Start();
    settle();
    EXPECT_EQ(reports(), 0);
    EXPECT_FALSE(QFile::exists(coefficientsFile()));
}

// A failing answer, a connection dropped in the middle and a closed port:
// the reply is released, the time is stored, nothing is sent again the
// same day.
TEST_F(ClientIdentifierTest, FailingOrUnreachableServiceIsIgnored)
{
    FakeHttpResponse dropped = FakeHttpResponse::json(200, QByteArray(4000, 'x'));
    dropped.dropMidBody = true;
    auto closed = std::make_unique<FakeHttpServer>();
    ASSERT_TRUE(closed->start());
    const QUrl closedUrl = closed->url("/");
    closed.reset();

    struct Case
    {
        const char* name;
        FakeHttpResponse answer;
        bool reachable;
    } cases[] = {
        {"500", FakeHttpResponse::json(500, "{\"error\":\"down\"}"), true},
        {"dropped", dropped, true},
        {"closed port", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(coefficientsFile());
        server.clearRequests();
        server.route("POST", "/ci", c.answer);
        KorvainClientIdentifier_SetLinkServiceUrlForTesting(c.reachable ? server.url("/") : closedUrl);
        make()->Start();
        ASSERT_TRUE(waitUntil([&] { return finished->count() == 1; }));
        EXPECT_EQ(reports(), c.reachable ? 1 : 0);
        EXPECT_EQ(store()->value(kStamp).toString(), iso(baseLocalTime()));
        fireHourlyTimer();
        settle();
        EXPECT_EQ(finished->count(), 1);
        identifier.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// With a keypad connected, "hardwares" lists its USB ids; its serial number
// and device id are not sent.
class ClientIdentifierKeypadTest : public simkeypad::SimKeypadTest
{
};

TEST_F(ClientIdentifierKeypadTest, HardwaresOfTheConnectedKeypad)
{
    KTXUsageTracking_ResetForTesting();
    QFile::remove(coefficientsFile());
    KTXUpdatesClock_SetLocalTimeForTesting(baseLocalTime());
    const SimKeypadBus bus = installSimKeypadBus();
    simkeypad::PlugOptions options;
    options.serial = "TPK000000063";
    bus.announceNextKeypad();
    auto pad = sim().plug(options);
    KTXDeviceManager* manager = KTXDeviceManager::GetInstance();
    ASSERT_TRUE(manager->Start(deviceTypesForMask(kKTXFamilyAll)));
    manager->ResumeDeviceListeners(kKTXFamilyAll);
    const std::string deviceId = "@(1)[4617/1/TPK000000063]";
    ASSERT_TRUE(sim().waitUntil([&] { return manager->IsDeviceReady(deviceId); }, std::chrono::seconds(15)));

    FakeHttpServer server;
    ASSERT_TRUE(server.start());
    server.route("POST", "/ci", FakeHttpResponse::json(200, "{}"));
    KorvainClientIdentifier_SetLinkServiceUrlForTesting(server.url("/"));
    {
        KorvainClientIdentifier identifier;
        identifier.Start();
        ASSERT_TRUE(waitUntil([&] { return server.requestsTo("/ci").size() == 1; }));
    }
    const QByteArray body = server.requestsTo("/ci").front().body;
    const QJsonObject report = QJsonDocument::fromJson(body).object();
    EXPECT_EQ(report["hardwares"].toObject(), (QJsonObject{{"hardware", QJsonArray{qint64(0x1209) << 16 | 0x0001}}}));
    EXPECT_FALSE(body.contains("TPK000000063"));
    EXPECT_FALSE(body.contains("4617/1"));

    KorvainClientIdentifier_SetLinkServiceUrlForTesting(std::nullopt);
    KTXUpdatesClock_SetLocalTimeForTesting(QDateTime());
    KTXUsageTracking_ResetForTesting();
    manager->Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bus.restore();
    pad.reset();
}

} // namespace
