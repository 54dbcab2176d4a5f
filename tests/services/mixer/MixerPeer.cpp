#include "MixerPeer.h"

#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace {

const QString kClientId = QStringLiteral("mixer-test-client");
const QString kSentinel = QStringLiteral("/test-round-trip");

} // namespace

QUrl MixerChatPeer::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port()));
}

MixerPeer::MixerPeer()
    : ChatServicePeer({AccountTypeMixer, kClientId, QStringLiteral("mixer-test-secret"),
                       R"({"statusCode":401,"error":"Unauthorized"})"})
{
    if (!start())
        return;
    http.route("GET", kSentinel, FakeHttpResponse::json(200, "{}"));
    pointEndpoints(QUrl(), chat.url());
}

int MixerPeer::reachedAfterRoundTrip()
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(http.url(kSentinel))));
    waitUntil([&] { return reply->isFinished(); }, 20000);
    int reached = chat.connections;
    for (const FakeHttpRequest& request : http.requests())
        reached += request.path == kSentinel ? 0 : 1;
    return reached;
}

QVariantMap storedMixerCredentials()
{
    return linkedCredentials(kClientId, QStringLiteral("mixer-access-5a9d"), QStringLiteral("mixer-refresh-4e1b"));
}
