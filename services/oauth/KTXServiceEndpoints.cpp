#include "services/oauth/KTXServiceEndpoints.h"

#include "services/KTXServiceClientIds.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"

#include "KTXServiceClientValues.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#if !defined(TP_TWITTER_CLIENT_SECRET) || !defined(TP_YOUTUBE_CLIENT_SECRET) ||                                        \
    !defined(TP_STREAMLABS_CLIENT_SECRET) || !defined(TP_TWITCH_CLIENT_SECRET) ||                                      \
    !defined(TP_TIPEEESTREAM_CLIENT_SECRET)
#error "The services' client secrets come from the build configuration (services/CMakeLists.txt)"
#endif

namespace {

const QUrl kScripts(QStringLiteral("https://cdnjs.cloudflare.com"));
constexpr int kRequestTimeoutMs = 30000;
constexpr int kRequestLimitMs = 120000;
const char kLimitReachedProperty[] = "tp_requestLimitReached";
// One lookup runs per host at a time: more than the services' hosts.
constexpr int kLookupThreads = 16;

KTXServiceEndpoint builtIn(AccountType type)
{
    KTXServiceEndpoint e;
    switch (type) {
    case AccountTypeTwitter:
        e.api = QUrl(QStringLiteral("https://api.x.com"));
        e.signIn = e.api;
        e.upload = e.api; // the media upload of the current interface
        e.clientId = QString::fromUtf8(KTXServiceClientIds::Twitter());
        e.clientSecret = QString::fromUtf8(TP_TWITTER_CLIENT_SECRET);
        break;
    case AccountTypeLiveChat:
        e.api = QUrl(QStringLiteral("https://www.googleapis.com"));
        e.signIn = QUrl(QStringLiteral("https://accounts.google.com"));
        e.token = QUrl(QStringLiteral("https://oauth2.googleapis.com"));
        e.clientId = QString::fromUtf8(KTXServiceClientIds::YouTube());
        e.clientSecret = QString::fromUtf8(TP_YOUTUBE_CLIENT_SECRET);
        break;
    case AccountTypeMixer:
        break; // closed on 22 July 2020: nothing of it is reached any more
    case AccountTypeStreamlabs:
        e.api = QUrl(QStringLiteral("https://streamlabs.com"));
        e.signIn = e.api;
        e.socket = QUrl(QStringLiteral("https://sockets.streamlabs.com"));
        e.scripts = kScripts;
        e.clientId = QString::fromUtf8(KTXServiceClientIds::Streamlabs());
        e.clientSecret = QString::fromUtf8(TP_STREAMLABS_CLIENT_SECRET);
        break;
    case AccountTypeTwitch:
        e.api = QUrl(QStringLiteral("https://api.twitch.tv"));
        e.signIn = QUrl(QStringLiteral("https://id.twitch.tv"));
        e.chat = QUrl(QStringLiteral("ircs://irc.chat.twitch.tv:6697"));
        e.clientId = QString::fromUtf8(KTXServiceClientIds::Twitch());
        e.clientSecret = QString::fromUtf8(TP_TWITCH_CLIENT_SECRET);
        break;
    case AccountTypeTipeeeStream:
        e.api = QUrl(QStringLiteral("https://api.tipeeestream.com"));
        e.signIn = e.api;
        e.socket = QUrl(QStringLiteral("https://sso.tipeeestream.com:4242"));
        e.scripts = kScripts;
        e.clientId = QString::fromUtf8(KTXServiceClientIds::TipeeeStream());
        e.clientSecret = QString::fromUtf8(TP_TIPEEESTREAM_CLIENT_SECRET);
        break;
    }
    return e;
}

struct Overrides
{
    QMutex mutex;
    QHash<int, KTXServiceEndpoint> endpoints;
    std::function<QHostInfo(const QString&)> lookup;
    int requestTimeoutMs = 0;
    int requestLimitMs = 0;
};

Overrides& overrides()
{
    static Overrides o;
    return o;
}

// Carries one lookup's answer to the object that asked for it, on that
// object's thread. Its queued connection is made when the lookup is asked,
// so the answer reaches the object only while it exists. The carrier belongs
// to no thread: it signals once from the lookup thread and goes.
class HostAnswerCarrier : public QObject
{
    Q_OBJECT

signals:
    void answered();
};

// A running lookup of a host and the carriers of everyone waiting for it.
struct HostLookup
{
    QString hostName;
    QHostInfo answer; // set before the carriers signal
    std::vector<HostAnswerCarrier*> carriers;
};

struct RunningLookups
{
    QMutex mutex;
    QHash<QString, std::shared_ptr<HostLookup>> byHost;
};

// Made once and never deleted, as the lookup threads are: a lookup still
// waiting for a silent name server when the program ends does not hold the
// end up.
RunningLookups& runningLookups()
{
    static auto* running = new RunningLookups;
    return *running;
}

QThreadPool& lookupThreads()
{
    static QThreadPool* threads = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(kLookupThreads);
        return pool;
    }();
    return *threads;
}

// On a lookup thread: asks the name server (or the test's lookup), then
// hands the answer to every carrier that waits for it.
void runLookup(const std::shared_ptr<HostLookup>& lookup, const std::function<QHostInfo(const QString&)>& testLookup)
{
    const QHostInfo answer = testLookup ? testLookup(lookup->hostName) : QHostInfo::fromName(lookup->hostName);
    std::vector<HostAnswerCarrier*> carriers;
    {
        RunningLookups& running = runningLookups();
        QMutexLocker lock(&running.mutex);
        lookup->answer = answer;
        carriers.swap(lookup->carriers);
        running.byHost.remove(lookup->hostName);
    }
    for (HostAnswerCarrier* carrier : carriers) {
        emit carrier->answered();
        delete carrier;
    }
}

} // namespace

namespace KTXServiceEndpoints {

KTXServiceEndpoint of(AccountType type)
{
    Overrides& o = overrides();
    QMutexLocker lock(&o.mutex);
    const auto it = o.endpoints.constFind(int(type));
    return it != o.endpoints.constEnd() ? *it : builtIn(type);
}

QUrl join(const QUrl& base, const QString& path)
{
    QUrl url(base);
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
    return url;
}

void lookupHost(const QString& hostName, const QObject* context, std::function<void(const QHostInfo&)> answered)
{
    std::function<QHostInfo(const QString&)> testLookup;
    {
        Overrides& o = overrides();
        QMutexLocker lock(&o.mutex);
        testLookup = o.lookup;
    }
    RunningLookups& running = runningLookups();
    QMutexLocker lock(&running.mutex);
    std::shared_ptr<HostLookup>& slot = running.byHost[hostName];
    const bool start = !slot;
    if (start) {
        slot = std::make_shared<HostLookup>();
        slot->hostName = hostName;
    }
    const std::shared_ptr<HostLookup> lookup = slot;
    auto* carrier = new HostAnswerCarrier;
    QObject::connect(
        carrier, &HostAnswerCarrier::answered, context, [lookup, answered] { answered(lookup->answer); },
        Qt::QueuedConnection);
    carrier->moveToThread(nullptr);
    lookup->carriers.push_back(carrier);
    if (start)
        lookupThreads().start([lookup, testLookup] { runLookup(lookup, testLookup); });
}

bool hostFound(const QHostInfo& info)
{
    return info.error() == QHostInfo::NoError && !info.addresses().isEmpty();
}

int requestTimeoutMs()
{
    Overrides& o = overrides();
    QMutexLocker lock(&o.mutex);
    return o.requestTimeoutMs > 0 ? o.requestTimeoutMs : kRequestTimeoutMs;
}

int requestLimitMs()
{
    Overrides& o = overrides();
    QMutexLocker lock(&o.mutex);
    return o.requestLimitMs > 0 ? o.requestLimitMs : kRequestLimitMs;
}

void limitReply(QNetworkReply* reply)
{
    if (!reply || reply->isFinished())
        return;
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply]() {
        if (reply->isFinished())
            return;
        reply->setProperty(kLimitReachedProperty, true);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(requestLimitMs());
}

bool replyReachedLimit(const QNetworkReply* reply)
{
    return reply && reply->property(kLimitReachedProperty).toBool();
}

} // namespace KTXServiceEndpoints

void KTXServiceEndpoints_SetForTesting(AccountType type, const KTXServiceEndpoint& endpoint)
{
    Overrides& o = overrides();
    QMutexLocker lock(&o.mutex);
    o.endpoints.insert(int(type), endpoint);
}

void KTXServiceEndpoints_SetHostLookupForTesting(std::function<QHostInfo(const QString&)> lookup)
{
    Overrides& o = overrides();
    QMutexLocker lock(&o.mutex);
    o.lookup = std::move(lookup);
}

void KTXServiceEndpoints_SetRequestTimeoutForTesting(int timeoutMs)
{
    Overrides& o = overrides();
    QMutexLocker lock(&o.mutex);
    o.requestTimeoutMs = timeoutMs;
}

void KTXServiceEndpoints_SetRequestLimitForTesting(int limitMs)
{
    Overrides& o = overrides();
    QMutexLocker lock(&o.mutex);
    o.requestLimitMs = limitMs;
}

void KTXServiceEndpoints_ResetForTesting()
{
    Overrides& o = overrides();
    QMutexLocker lock(&o.mutex);
    o.endpoints.clear();
    o.lookup = nullptr;
    o.requestTimeoutMs = 0;
    o.requestLimitMs = 0;
}

#include "KTXServiceEndpoints.moc"
