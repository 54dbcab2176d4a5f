/*
 * Takes an account from a link request to a linked connection and hands refreshed tokens on.
 * linkAccount looks up the API host first; a found host leads to linkWithHostFound, which makes
 * the connection or reuses the one it has, then starts the link. The connection's store is given
 * the address of mCredentials, and onSettingsUpdated puts that same map into the account's
 * settings before emitting them. Until a lookup has succeeded mConnection is null, and checkLinked
 * turns to answerWithoutConnection.
 */
#include "services/base/KTXOAuthServiceInstance.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "services/oauth/AuthInMemorySettingsStore.h"
#include "services/oauth/KTXOAuthConnection.h"
#include "services/oauth/KTXServiceEndpoints.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <cstdarg>
#include <string>

ORV_DBG_MODULE("KTXOAuthServiceInstance")

QByteArray KTXMaskTokens(const QByteArray& text)
{
    // A JSON field ("access_token": "...") or a form item (access_token=...).
    static const QRegularExpression jsonField(
        QString::fromLatin1("(\"(?:access_token|refresh_token)\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s]+)"));
    // The name must open the text or follow ?, & or white space: a=1&access_token=abc&b=2 becomes
    // a=1&access_token=***&b=2.
    static const QRegularExpression formItem(
        QString::fromLatin1("((?:^|[?&\\s])(?:access_token|refresh_token)=)[^&\\s\"]*"));
    QString masked = QString::fromUtf8(text);
    // The replacement brings its own quotes, so a bare value turns into a string too:
    // "access_token": 12 becomes "access_token": "***".
    masked.replace(jsonField, QStringLiteral("\\1\"***\""));
    masked.replace(formItem, QStringLiteral("\\1***"));
    return masked.toUtf8();
}

QByteArray KTXMaskJsonField(const QByteArray& text, const QString& name)
{
    // Escaping makes a name with a dot or bracket match literally. The string branch steps over
    // backslash pairs, so a value such as "a\"b" is masked to its real end.
    const QRegularExpression field(QStringLiteral("(\"%1\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s]+)")
                                       .arg(QRegularExpression::escape(name)));
    QString masked = QString::fromUtf8(text);
    masked.replace(field, QStringLiteral("\\1\"***\""));
    return masked.toUtf8();
}

QByteArray KTXMaskEmailAddresses(const QByteArray& text)
{
    // The local part (its first character kept), the "@" and the domain.
    static const QRegularExpression address(
        QString::fromLatin1("([\\w!#$%&'*+/=?^`{|}~-])[\\w.!#$%&'*+/=?^`{|}~-]*@([\\w-]+(?:\\.[\\w-]+)*)"),
        QRegularExpression::UseUnicodePropertiesOption);
    QString masked = QString::fromUtf8(text);
    masked.replace(address, QStringLiteral("\\1***@\\2"));
    return masked.toUtf8();
}

KTXOAuthServiceInstance::KTXOAuthServiceInstance(bool linkingOnly, const KTXOAuthServiceTraits& traits)
    : KTXServiceInstance(linkingOnly), mTraits(traits)
{
}

KTXOAuthServiceInstance::~KTXOAuthServiceInstance() = default;

void KTXOAuthServiceInstance::log(const char* function, const char* format, ...) const
{
    const std::string name = std::string(mTraits.className) + "::" + function;
    va_list args;
    va_start(args, format);
    vdbgprintf(kDbgLevelDebug, "TessalyPad", "", name.c_str(), format, args);
    va_end(args);
}

QUrl KTXOAuthServiceInstance::apiUrl(const QString& path) const
{
    return KTXServiceEndpoints::join(KTXServiceEndpoints::of(mTraits.type).api, path);
}

QString KTXOAuthServiceInstance::apiHost() const
{
    return KTXServiceEndpoints::of(mTraits.type).api.host();
}

void KTXOAuthServiceInstance::linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap settings,
                                          KTXAccountsSettingsMap credentials, bool freshLogin)
{
    // The link goes on from the lookup's answer, as it was asked for; the
    // GUI thread never waits for the name server. Until then the account's
    // settings and tokens stay as they are: a token refresh reported
    // meanwhile hands on the account with its identity.
    const QString host = apiHost();
    const bool signInAllowed = mSignInAllowed;
    // The lambda copies the locals but reaches members through this, so it sees mCredentials as it
    // is when the lookup answers. This copy keeps the earlier state to compare with.
    const QVariantMap credentialsAtLink = mCredentials;
    KTXServiceEndpoints::lookupHost(host, this, [=](const QHostInfo& info) {
        if (!KTXServiceEndpoints::hostFound(info)) {
            log("linkAccount", "%s: cannot find the host %s: %s", mTraits.serviceWord, host.toUtf8().constData(),
                info.errorString().toUtf8().constData());
            // Nothing has been assigned yet, so a failed lookup leaves the settings, the tokens
            // and an earlier connection as they were.
            emit linkingFailed();
            return;
        }
        // Tokens refreshed while the host was looked up are newer than those
        // the link was given.
        const bool refreshedMeanwhile = mCredentials != credentialsAtLink;
        // An empty map makes linkWithHostFound keep mCredentials. If the link was given token A
        // and a refresh brought B during the lookup, the maps differ and A does not overwrite B.
        linkWithHostFound(lastQuery, settings, refreshedMeanwhile ? KTXAccountsSettingsMap() : credentials, freshLogin,
                          signInAllowed);
    });
}

void KTXOAuthServiceInstance::linkWithHostFound(const QVariant& lastQuery, const KTXAccountsSettingsMap& settings,
                                                const KTXAccountsSettingsMap& credentials, bool freshLogin,
                                                bool signInAllowed)
{
    // The signals are connected only where the connection is made; doing it on every link would
    // run each handler once more per relink.
    if (!mConnection) {
        mConnection = createConnection();
        KTXSafeConnect::Connect(mConnection, &KTXOAuthConnection::requestFinished, this,
                                &KTXOAuthServiceInstance::onRequestFinished);
        KTXSafeConnect::Connect(mConnection, &KTXOAuthConnection::settingsUpdated, this,
                                &KTXOAuthServiceInstance::onSettingsUpdated);
        // Right after the failed link's linkingFailed.
        KTXSafeConnect::Connect(mConnection, &KTXOAuthConnection::signInNeeded, this, [this] {
            log("linkAccount", "%s needs a sign-in; no window opens without the user asking for it",
                mTraits.serviceWord);
            emit signInNeeded();
        });
        mConnection->setServiceName(QString::fromLatin1(mTraits.serviceWord));
    }
    mConnection->setSignInAllowed(signInAllowed);

    // The link's settings take the place of those the account had; a link
    // without any (a new account's) starts from none.
    mAccountSettings = settings;
    // Credentials that come without settings are not taken over, and an empty map leaves the
    // tokens already held.
    if (!settings.isEmpty() && !credentials.isEmpty())
        mCredentials = credentials;

    auto* store = new AuthInMemorySettingsStore(&mCredentials, QStringLiteral("90517063"));
    QVariantMap refCon;
    refCon.insert(QStringLiteral("type"), 1971);
    refCon.insert(QString::fromLatin1(mTraits.queryKey), lastQuery);
    mConnection->link(store, freshLogin, refCon);
}

void KTXOAuthServiceInstance::accountRemoved()
{
    // The base sets mAccountRemoved, so the flag already stands when the waiting requests fail
    // below.
    KTXServiceInstance::accountRemoved();
    // What waits behind a slow request would go out with the removed
    // account's token: each fails now, unsent.
    if (mConnection)
        mConnection->dropWaitingRequests();
}

// The call can repeat itself once at most: answerWithoutConnection calls back here only when
// mConnection is set, and then the first branch answers.
void KTXOAuthServiceInstance::checkLinked(const std::function<void(int, const QString&)>& answer) const
{
    if (mConnection) {
        if (mConnection->isLinked())
            answer(0, QString());
        else
            answer(KTXServiceResult::kNotLinked, QString::fromLatin1(KTXServiceResult::kNotLinkedText));
        return;
    }
    // A link that went on meanwhile made the connection: it answers.
    answerWithoutConnection([this, answer] { checkLinked(answer); }, answer);
}

void KTXOAuthServiceInstance::answerWithoutConnection(const std::function<void()>& connected,
                                                      const std::function<void(int, const QString&)>& refused) const
{
    const QString host = apiHost();
    KTXServiceEndpoints::lookupHost(host, this, [this, host, connected, refused](const QHostInfo& info) {
        // Tested when the lookup answers, and before its result: a connection made meanwhile wins
        // even if this lookup failed. Exactly one of the two callbacks runs.
        if (mConnection)
            connected();
        else if (!KTXServiceEndpoints::hostFound(info))
            refused(KTXServiceResult::kHostNotFound,
                    QString::fromLatin1(KTXServiceResult::kHostNotFoundText).arg(host, info.errorString()));
        else
            refused(KTXServiceResult::kUnreachableAtLink,
                    QString::fromLatin1(KTXServiceResult::kUnreachableAtLinkText));
    });
}

bool KTXOAuthServiceInstance::acceptsRefreshResult(int error) const
{
    // These are QNetworkReply::NetworkError values, not HTTP statuses: 204 is
    // AuthenticationRequiredError and 302 ProtocolInvalidOperationError. With another error, such
    // as 4 (TimeoutError), onSettingsUpdated emits nothing.
    return error == 0 || error == 204 || error == 302;
}

void KTXOAuthServiceInstance::onSettingsUpdated(QNetworkReply::NetworkError error)
{
    log("onSettingsUpdated", "%s settings updated %d", mTraits.serviceWord, int(error));
    if (!acceptsRefreshResult(int(error)))
        return;
    // The whole credentials map goes under "token" and replaces the entry of the refresh before.
    mAccountSettings.insert(QStringLiteral("token"), mCredentials);
    emit settingsUpdated(KTXAccountsSettingsMap(mAccountSettings));
}
