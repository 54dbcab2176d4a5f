#include "services/twitch/KTXTwitchConnection.h"

#include "services/oauth/KTXServiceEndpoints.h"

KTXTwitchConnection::KTXTwitchConnection(QObject* parent) : KTXOAuthConnection(parent) {}

// The further requestors belong to the connection, which deletes them.
KTXTwitchConnection::~KTXTwitchConnection() = default;

QStringList KTXTwitchConnection::requiredScopes()
{
    return {QStringLiteral("user:read:email"),
            QStringLiteral("channel:manage:broadcast"),
            QStringLiteral("clips:edit"),
            QStringLiteral("channel:edit:commercial"),
            QStringLiteral("moderator:manage:chat_settings"),
            QStringLiteral("chat:edit"),
            QStringLiteral("chat:read")};
}

// The service accepts a plain-http redirect only to "localhost".
QString KTXTwitchConnection::redirectUri()
{
    return QStringLiteral("http://localhost:%1").arg(8888);
}

void KTXTwitchConnection::configure()
{
    const KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTwitch);
    setAuthorizationUrl(KTXServiceEndpoints::join(endpoint.signIn, QStringLiteral("/oauth2/authorize")));
    const QUrl token = KTXServiceEndpoints::join(endpoint.signIn, QStringLiteral("/oauth2/token"));
    setTokenUrl(token);
    setRefreshTokenUrl(token);
    // Sent as one query item; the service reads the scopes apart at the blanks.
    setScope(requiredScopes().join(QLatin1Char(' ')));
    setLocalhostPolicy(QStringLiteral("http://localhost:%1"));
    setLocalPort(8888);
    setClientId(endpoint.clientId);
    setClientSecret(endpoint.clientSecret);
    setAccessTokenHeaderFormat(QStringLiteral("Bearer %1"));
    if (!mBearerRequestor)
        mBearerRequestor = createRequestor(QStringLiteral("Bearer %1"));
    if (!mClipCheckRequestor)
        mClipCheckRequestor = createRequestor(QStringLiteral("Bearer %1"));
    if (!mChatSettingsRequestor)
        mChatSettingsRequestor = createRequestor(QStringLiteral("Bearer %1"));
    if (!mCommercialRequestor)
        mCommercialRequestor = createRequestor(QStringLiteral("Bearer %1"));
    if (!mValidationRequestor)
        mValidationRequestor = createRequestor(QStringLiteral("OAuth %1"));
}

void KTXTwitchConnection::bearerGet(const QUrl& url, const QUrlQuery& query, const QVariantMap& headers,
                                    const QVariant& refCon)
{
    authorizedGet(mBearerRequestor, url, query, headers, refCon);
}

void KTXTwitchConnection::bearerPost(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                     const QVariantMap& headers, const QVariant& refCon)
{
    authorizedPost(mBearerRequestor, url, query, body, headers, refCon);
}

void KTXTwitchConnection::bearerPut(const QUrl& url, const QUrlQuery& query, const QByteArray& body,
                                    const QVariantMap& headers, const QVariant& refCon)
{
    authorizedPut(mBearerRequestor, url, query, body, headers, refCon);
}
