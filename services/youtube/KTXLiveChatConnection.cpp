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
    const QUrl token = KTXServiceEndpoints::join(endpoint.token, QStringLiteral("/token"));
    setTokenUrl(token);
    setRefreshTokenUrl(token);
    // The scope is a name, whatever host the requests go to.
    setScope(QStringLiteral("https://www.googleapis.com/auth/youtube email"));
    setLocalPort(8888);
    setClientId(endpoint.clientId);
    setClientSecret(endpoint.clientSecret);
    // In the "Authorization" header: the service calls the token in the
    // query obsolete, and an address is logged where a header is not.
    setAccessTokenHeaderFormat(QStringLiteral("Bearer %1"));
}
