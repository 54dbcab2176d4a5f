#include "services/youtube/KTXLiveChatConnection.h"

#include "services/oauth/KTXServiceEndpoints.h"

namespace {

constexpr int kWaitingRequests = 8;

} // namespace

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
    // A key pressed while the link still asks for the user and the
    // broadcasts (at every start), or while another key's request runs,
    // waits for them instead of failing; an operation is two requests, and
    // the keys go out one per five seconds per account.
    setRequestWaitingLimit(kWaitingRequests);
}
