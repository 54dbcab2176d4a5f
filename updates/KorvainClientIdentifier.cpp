#include "updates/KorvainClientIdentifier.h"
#include "updates/KorvainClientIdentifierTesting.h"

#include "device/KTXDeviceManager.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Version.h"
#include "updates/KTXUpdatesClock.h"
#include "updates/KTXUsageTracking.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <memory>

ORV_DBG_MODULE("KorvainClientIdentifier")

#ifndef TP_LINK_SERVICE_URL
#define TP_LINK_SERVICE_URL ""
#endif

namespace {

constexpr char kOrganisation[] = "Korvain Systems GmbH";
constexpr char kStoreName[] = "ClientCoefficients";
constexpr char kClient[] = "TYW";
constexpr char kClientKey[] = "TYW";
constexpr char kSystemKey[] = "system_coefficient";
constexpr char kTimestampKey[] = "TYW_timestamp";
constexpr int kCheckIntervalMs = 3600000;
constexpr qint64 kReportIntervalSeconds = 86399; // a report once more than this has passed

std::optional<QUrl> gUrlForTesting;

std::unique_ptr<QSettings> openStore()
{
    return std::make_unique<QSettings>(QSettings::UserScope, QLatin1String(kOrganisation), QLatin1String(kStoreName));
}

bool isLoopbackHost(const QString& host)
{
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// The address of the report ("/ci" below the service's address), or an
// empty one when the service's address is not taken: https only, and plain
// http only for a loopback address of the tests.
QUrl reportUrl(const QUrl& service, bool loopbackHttpAllowed)
{
    if (!service.isValid() || service.host().isEmpty())
        return QUrl();
    const QString scheme = service.scheme().toLower();
    const bool accepted = scheme == QLatin1String("https") ||
                          (loopbackHttpAllowed && scheme == QLatin1String("http") && isLoopbackHost(service.host()));
    if (!accepted)
        return QUrl();
    QUrl url = service;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String("/ci"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace

void KorvainClientIdentifier_SetLinkServiceUrlForTesting(std::optional<QUrl> url)
{
    gUrlForTesting = std::move(url);
}

KorvainClientIdentifier::KorvainClientIdentifier(QObject* parent)
    : QObject(parent), mNetwork(new QNetworkAccessManager(this)), mTimer(new QTimer(this))
{
    const QString configured = QString::fromUtf8(TP_LINK_SERVICE_URL).trimmed();
    if (gUrlForTesting) {
        mReportUrl = reportUrl(*gUrlForTesting, true);
    } else if (!configured.isEmpty()) {
        mReportUrl = reportUrl(QUrl(configured, QUrl::StrictMode), false);
        if (mReportUrl.isEmpty())
            KTXLOG("The configured link service address is not an https address");
    }

    mTimer->setInterval(kCheckIntervalMs);
    KTXSafeConnect::Connect(mTimer, &QTimer::timeout, this, &KorvainClientIdentifier::checkIfRequestIsNeeded);
    KTXSafeConnect::Connect(mNetwork, &QNetworkAccessManager::finished, this,
                            &KorvainClientIdentifier::requestFinished);
}

KorvainClientIdentifier::~KorvainClientIdentifier() = default;

void KorvainClientIdentifier::Start()
{
    if (mReportUrl.isEmpty()) {
        KTXLOG("No link service address: the client identification report is off");
        return;
    }
    mTimer->start();
    checkIfRequestIsNeeded();
}

void KorvainClientIdentifier::Stop()
{
    mTimer->stop();
}

void KorvainClientIdentifier::checkIfRequestIsNeeded()
{
    if (mReportUrl.isEmpty())
        return;
    if (IsRequestNeeded())
        SendReport();
}

void KorvainClientIdentifier::requestFinished(QNetworkReply* reply)
{
    if (reply)
        reply->deleteLater();
}

QString KorvainClientIdentifier::GetCoefficient(const QString& key)
{
    std::unique_ptr<QSettings> store = openStore();
    QString coefficient = store->value(key).toString();
    if (coefficient.isEmpty()) {
        coefficient = QUuid::createUuid().toString().toUpper();
        store->setValue(key, coefficient);
    }
    return coefficient;
}

bool KorvainClientIdentifier::IsRequestNeeded()
{
    std::unique_ptr<QSettings> store = openStore();
    const QDateTime now = KTXUpdatesClock::LocalDateTime();
    const QString nowText = now.toString(Qt::ISODate);
    const QString lastText =
        store->value(QLatin1String(kTimestampKey), now.addDays(-1).toString(Qt::ISODate)).toString();
    const QDateTime last = QDateTime::fromString(lastText, Qt::ISODate);
    // A time that does not parse or lies ahead would hold the report back for
    // good: it starts the day anew from now.
    if (!last.isValid() || last > now) {
        KTXLOG("The time of the last report is not valid; it is set to now");
        store->setValue(QLatin1String(kTimestampKey), nowText);
        return false;
    }
    if (last.secsTo(now) <= kReportIntervalSeconds)
        return false;
    store->setValue(QLatin1String(kTimestampKey), nowText);
    return true;
}

std::vector<int64_t> KorvainClientIdentifier::GetConnectedHardwareIds()
{
    std::vector<int64_t> ids;
    KTXDeviceManager* devices = KTXDeviceManager::GetInstance();
    for (const std::string& id : devices->GetConnectedDeviceIds()) {
        const int value = devices->GetVendorProductId(id);
        if (value != 0)
            ids.push_back(static_cast<int64_t>(static_cast<uint32_t>(value)));
    }
    return ids;
}

void KorvainClientIdentifier::SendReport()
{
    const QLocale locale;
    QJsonObject report;
    report.insert(QStringLiteral("client"), QLatin1String(kClient));
    report.insert(QStringLiteral("os_version"),
                  QSysInfo::prettyProductName() + QLatin1String(" (") + QSysInfo::kernelVersion() + QLatin1String(")"));
    report.insert(QStringLiteral("client_version"), QLatin1String(kTessalyPadVersion));
    report.insert(QStringLiteral("country"), QLocale::countryToString(locale.country()));
    report.insert(QStringLiteral("language"), locale.uiLanguages().value(0));
    report.insert(QStringLiteral("cpuarchitecture"), QSysInfo::currentCpuArchitecture());
    report.insert(QStringLiteral("client_coefficient"), GetCoefficient(QLatin1String(kClientKey)));
    report.insert(QStringLiteral("system_coefficient"), GetCoefficient(QLatin1String(kSystemKey)));
    report.insert(QStringLiteral("machine"), QString::fromStdString(KTXUsageTracking::instance()->GetUsageSummary()));
    const std::vector<int64_t> hardware = GetConnectedHardwareIds();
    if (!hardware.empty()) {
        QJsonArray list;
        for (int64_t id : hardware)
            list.append(static_cast<qint64>(id));
        report.insert(QStringLiteral("hardwares"), QJsonObject{{QStringLiteral("hardware"), list}});
    }

    QNetworkRequest request(mReportUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    mNetwork->post(request, QJsonDocument(report).toJson(QJsonDocument::Compact));
}
