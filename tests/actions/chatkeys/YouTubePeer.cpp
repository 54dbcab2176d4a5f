/*
 * Starts the peer's API and, once that succeeds, lets it accept the same access token that the
 * stored account's credentials carry, so the two match.
 */
#include "YouTubePeer.h"

namespace {

const QString kClient = QStringLiteral("yt-keys-client");
const QString kAccess = QStringLiteral("yt-keys-access-3c1");

} // namespace

const QString YouTubePeer::kEmail = QStringLiteral("tess@example.com");

YouTubePeer::YouTubePeer() : YouTubeApiPeer(kClient, QStringLiteral("yt-keys-secret"))
{
    if (startApi(false))
        validTokens << kAccess;
}

QVariantMap YouTubePeer::storedCredentials()
{
    return linkedCredentials(kClient, kAccess, QStringLiteral("yt-keys-refresh"));
}
