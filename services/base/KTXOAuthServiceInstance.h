// What the OAuth 2 services share: linking an account through their
// KTXOAuthConnection (a host check first, on a lookup thread, then from its
// answer the stored tokens or a sign-in in the desktop's browser, which the
// connection runs), token
// refreshes reported as settingsUpdated, and the shared answer of a request
// made without a linked connection (204, 3 or 1235). A link that would need
// a sign-in while the instance may not open one fails and emits
// signInNeeded.
//
// Each service gives its word for the log and the sign-in ("YouTube"), the
// class name its log lines carry and the refCon key under which the link
// keeps the last query. (The window size of the traits is not used: no
// window of the program's own shows the sign-in.)
//
// Lives on the GUI thread.
#pragma once

#include "services/base/KTXServiceInstance.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class KTXOAuthConnection;

struct KTXOAuthServiceTraits
{
    AccountType type;
    const char* serviceWord; // "YouTube"
    QSize windowSize;        // not used
    const char* className;   // log lines are written as "<className>::onBrowser"
    const char* queryKey;    // refCon key of the last query: "query" or "last"
};

class KTXOAuthServiceInstance : public KTXServiceInstance
{
    Q_OBJECT

public:
    KTXOAuthServiceInstance(bool linkingOnly, const KTXOAuthServiceTraits& traits);
    ~KTXOAuthServiceInstance() override;

    AccountType accountType() override { return mTraits.type; }
    void linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap settings, KTXAccountsSettingsMap credentials,
                     bool freshLogin) override;

    KTXOAuthConnection* connection() const { return mConnection; }

    // Also fails the requests waiting in the connection's line, unsent: they
    // would go out with the removed account's token.
    void accountRemoved() override;

public slots:
    virtual void onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                                   QVariant refCon) = 0;
    virtual void onSettingsUpdated(QNetworkReply::NetworkError error);

protected:
    // The service's connection, with this instance as parent.
    virtual KTXOAuthConnection* createConnection() = 0;
    // The refresh results after which the credentials are stored.
    virtual bool acceptsRefreshResult(int error) const;

    // Calls answer with 0 when the connection is linked; otherwise with 204
    // (a connection that is not linked), 3 (no connection and the API host
    // does not resolve now) or 1235 (no connection, the host resolves), and
    // the shared text. With a connection it answers at once; without one
    // once the host lookup has answered (on this instance's thread, never
    // after it is gone), from the connection if a link made one meanwhile.
    void checkLinked(const std::function<void(int, const QString&)>& answer) const;
    // The answer to a request made without a connection: looks the API host
    // up and, once the lookup has answered (on this instance's thread, never
    // after it is gone), calls refused with 3 (the host was not found) or
    // 1235, and the shared text; or connected when a link made the
    // connection meanwhile.
    void answerWithoutConnection(const std::function<void()>& connected,
                                 const std::function<void(int, const QString&)>& refused) const;
    // The service's API base URL and host.
    QUrl apiUrl(const QString& path) const;
    QString apiHost() const;

    // Writes one log line under "<className>::<function>".
    void log(const char* function, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    const KTXOAuthServiceTraits mTraits;
    KTXOAuthConnection* mConnection = nullptr;
    QVariantMap mCredentials;
    KTXAccountsSettingsMap mAccountSettings;

private:
    // The link once its API host was found: the stored tokens, or a sign-in
    // where the link that asked may open one.
    void linkWithHostFound(const QVariant& lastQuery, const KTXAccountsSettingsMap& settings,
                           const KTXAccountsSettingsMap& credentials, bool freshLogin, bool signInAllowed);
};

// The text with the values of "access_token" and "refresh_token" (JSON
// fields or form items) replaced by "***", for traces of reply bodies.
QByteArray KTXMaskTokens(const QByteArray& text);
// The text with the value of the JSON field name (a string or a bare value)
// replaced by "***": a service's own secrets in reply traces.
QByteArray KTXMaskJsonField(const QByteArray& text, const QString& name);
// The text with every e-mail address cut to its first character, "***" and
// its domain ("t***@example.com"): the user's address in traces of identity
// replies.
QByteArray KTXMaskEmailAddresses(const QByteArray& text);
