#include "LiveChatPeer.h"

#include "services/youtube/KTXLiveChat.h"
#include "support/StandInBrowser.h"

#include <QApplication>
#include <QMessageBox>

const QString kClientId = QStringLiteral("yt-test-client");
const QString kStoredAccess = QStringLiteral("stored-access-7d1c");
const QString kStoredRefresh = QStringLiteral("stored-refresh-2b8e");

namespace {

const QString kSecret = QStringLiteral("yt-test-secret-9f3e");

} // namespace

LiveChatPeer::LiveChatPeer(bool tls) : YouTubeApiPeer(kClientId, kSecret)
{
    if (!startApi(tls))
        return;
    oauth = std::make_unique<FakeOAuthServer>(http, kClientId, kSecret, QStringLiteral("http://127.0.0.1:8888/"));
    oauth->alsoServe(QStringLiteral("/o/oauth2/v2/auth"), QStringLiteral("/token"));
    validTokens << kStoredAccess;
    for (int i = 1; i <= 20; ++i)
        validTokens << QStringLiteral("access-%1").arg(i); // what the OAuth server issues
}

QVariantMap storedCredentials()
{
    return linkedCredentials(kClientId, kStoredAccess, kStoredRefresh);
}

void LiveChatResults::record(KTXLiveChat* service)
{
    QObject::connect(service, &KTXServiceInstance::linkingSucceeded, [this](QVariant q, KTXAccountsSettingsMap s) {
        linked.append({q, s});
    });
    QObject::connect(service, &KTXServiceInstance::linkingFailed, [this] { ++failed; });
    QObject::connect(service, &KTXServiceInstance::settingsUpdated,
                     [this](KTXAccountsSettingsMap s) { updated.append(s); });
    QObject::connect(service, &KTXLiveChat::messagePosted, [this](int n, QString text, QString last) {
        messages.append({n, text, last});
    });
    QObject::connect(service, &KTXLiveChat::viewersQueried, [this](int n, QString text) {
        viewers.append({n, text, QString()});
    });
    QObject::connect(service, &KTXLiveChat::adsStarted, [this](int n, QString text) {
        ads.append({n, text, QString()});
    });
}

QWidget* visibleSignInWindow()
{
    return shownSignInBox();
}

int signInWindowCount()
{
    return shownSignInBox() ? 1 : 0;
}
