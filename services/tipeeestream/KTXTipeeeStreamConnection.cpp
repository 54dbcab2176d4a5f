#include "services/tipeeestream/KTXTipeeeStreamConnection.h"

#include "services/oauth/KTXServiceEndpoints.h"

KTXTipeeeStreamConnection::KTXTipeeeStreamConnection(QObject* parent) : KTXOAuthConnection(parent) {}

QString KTXTipeeeStreamConnection::redirectUri()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(8888);
}

void KTXTipeeeStreamConnection::configure()
{
    const KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTipeeeStream);
    setAuthorizationUrl(KTXServiceEndpoints::join(endpoint.signIn, QStringLiteral("/oauth/v2/auth")));
    const QUrl token = KTXServiceEndpoints::join(endpoint.signIn, QStringLiteral("/oauth/v2/token"));
    setTokenUrl(token);
    setRefreshTokenUrl(token);
    // The service answers refreshes at an address of its own; the token
    // address is asked first, as it answered them before.
    setRefreshTokenFallbackUrl(KTXServiceEndpoints::join(endpoint.signIn, QStringLiteral("/oauth/v2/refresh-token")));
    setScope(QString());
    setLocalhostPolicy(QStringLiteral("http://127.0.0.1:%1"));
    setLocalPort(8888);
    setClientId(endpoint.clientId);
    setClientSecret(endpoint.clientSecret);
    setAccessTokenHeaderFormat(QString());
}
