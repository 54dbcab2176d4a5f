#include "services/youtube/KTXLiveChatConnection.h"

#include "services/oauth/KTXServiceEndpoints.h"

KTXLiveChatConnection::KTXLiveChatConnection(QObject* parent) : KTXOAuthConnection(parent) {}

QString KTXLiveChatConnection::redirectUri()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(8888);
}

void KTXLiveChatConnection::configure()
{
    const KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeLiveChat);
    setAuthorizationUrl(KTXServiceEndpoints::join(endpoint.signIn, QStringLiteral("/o/oauth2/v2/auth")));
    const QUrl token = KTXServiceEndpoints::join(endpoint.api, QStringLiteral("/oauth2/v4/token"));
    setTokenUrl(token);
    setRefreshTokenUrl(token);
    setScope(KTXServiceEndpoints::join(endpoint.api, QStringLiteral("/auth/youtube")).toString() +
             QStringLiteral(" email"));
    setLocalPort(8888);
    setClientId(endpoint.clientId);
    setClientSecret(endpoint.clientSecret);
}
