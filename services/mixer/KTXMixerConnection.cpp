#include "services/mixer/KTXMixerConnection.h"

#include "services/oauth/KTXServiceEndpoints.h"

KTXMixerConnection::KTXMixerConnection(QObject* parent) : KTXOAuthConnection(parent) {}

QString KTXMixerConnection::redirectUri()
{
    return QStringLiteral("http://localhost:%1/").arg(8888);
}

void KTXMixerConnection::configure()
{
    const KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeMixer);
    setAuthorizationUrl(KTXServiceEndpoints::join(endpoint.api, QStringLiteral("/oauth/authorize")));
    const QUrl token = KTXServiceEndpoints::join(endpoint.api, QStringLiteral("/api/v1/oauth/token"));
    setTokenUrl(token);
    setRefreshTokenUrl(token);
    setExtraRequestParams(QVariantMap{{QStringLiteral("approval_prompt"), QStringLiteral("force")}});
    setScope(QStringLiteral("user:details:self channel:details:self channel:update:self chat:chat chat:connect "
                            "chat:clear_messages chat:bypass_slowchat"));
    setLocalhostPolicy(QStringLiteral("http://localhost:%1/"));
    setLocalPort(8888);
    setClientId(endpoint.clientId);
    setClientSecret(endpoint.clientSecret);
    setAccessTokenHeaderFormat(QStringLiteral("Bearer %1"));
}
