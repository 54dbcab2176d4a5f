// The local peers of the account-manager tests and benchmark, all in the
// process on 127.0.0.1 (plain HTTP):
//   - one REST server per service with the identity routes its link asks
//     (Twitter needs none: stored tokens link without a request), each
//     identity answered by the token that asks; Streamlabs gives no socket
//     token, so that no alert-socket page opens;
//   - the Twitch sign-in pages and token endpoint (FakeOAuthServer, with the
//     redirect to localhost on the port the browser sign-ins take it on when
//     the peers are made), whose issued tokens answer with the identity set
//     for the next sign-in, and the token validation, which grants every
//     Twitch token the keys' scopes;
//   - a silent IRC listener for the Twitch chat that every Twitch link opens.
// The services' endpoints point at them while the peers exist. Also the
// stored accounts (settings arrays and credentials) the manager loads.
#pragma once

#include "services/accounts/AccountAbstract.h"
#include "support/FakeOAuthServer.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QVariantMap>

#include <memory>

namespace accountmgrtest {

// The client ids the endpoints carry (OAuth 2 services; Twitter's consumer key).
QString clientIdOf(AccountType type);

// One stored account: its identity, and a token that the peers know.
struct Seed
{
    AccountType type;
    QString id;   // the service's unique id (for YouTube the e-mail address)
    QString name; // the login or screen name the service reports
    QString token;
    bool linked = true; // false: stored tokens that do not say "linked"
};

// The display name the service's link gives the account.
QString displayNameOf(const Seed& seed);
// The credentials map as the service keeps it.
QVariantMap credentialsOf(const Seed& seed);
// A record of the account as the manager stores it (owned by the caller).
AccountAbstract* recordOf(const Seed& seed);
// Writes the accounts into their settings arrays and their credentials into
// the current secret store, as an earlier run of the program left them.
void storeAccounts(const QList<Seed>& seeds);

class ServicePeers
{
public:
    ServicePeers();
    ~ServicePeers();
    bool started() const { return mStarted; }

    // The identity routes answer this account to its token.
    void serve(const Seed& seed);
    // The account the next Twitch sign-in gives (bound to each newly issued
    // token when it first asks).
    void setTwitchSignIn(const Seed& seed) { mTwitchSignIn = seed; }
    // The requests the Twitter REST server received, by path.
    QList<FakeHttpRequest> twitterRequests(const QString& path) const { return twitter.requestsTo(path); }

    FakeHttpServer twitter;
    FakeHttpServer youtube;
    FakeHttpServer mixer;
    FakeHttpServer streamlabs;
    FakeHttpServer twitch;
    FakeHttpServer tipeeestream;
    std::unique_ptr<FakeOAuthServer> twitchOAuth;
    QTcpServer irc;

private:
    FakeHttpResponse identity(AccountType type, const FakeHttpRequest& request);
    FakeHttpResponse twitchValidation(const FakeHttpRequest& request);

    bool mStarted = false;
    QHash<QString, Seed> mByToken;
    Seed mTwitchSignIn{AccountTypeTwitch, QString(), QString(), QString()};
};

} // namespace accountmgrtest
