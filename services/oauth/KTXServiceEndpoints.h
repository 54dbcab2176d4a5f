// The addresses of the streaming services, in one table: each service's API,
// sign-in, media-upload, chat and socket addresses as base URLs (https
// unless the service speaks another protocol there), and its OAuth client id
// and secret. The ids and secrets come from the build configuration
// (services/CMakeLists.txt); neither is ever written to the log.
//
// Host lookups of the services go through lookupHost, which never holds the
// thread that asks: a name server that takes queries and never answers
// holds a lookup thread for its time-out, never the window or the keypad.
// Their HTTP requests are bounded by requestTimeoutMs (silence) and
// requestLimitMs (in all).
#pragma once

#include "services/accounts/AccountAbstract.h"

#include <QHostInfo>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkReply;
class QObject;

struct KTXServiceEndpoint
{
    QUrl api;     // REST interface (and, where the service has no other, its sign-in pages)
    QUrl signIn;  // OAuth sign-in pages
    QUrl token;   // OAuth token requests, where they have a host of their own
    QUrl upload;  // media upload
    QUrl chat;    // chat server (Twitch: "ircs://host:port" IRC over TLS, "irc://" plain TCP)
    QUrl socket;  // event socket server
    QUrl scripts; // the public script host the socket pages load their client library from
    QString clientId;
    QString clientSecret;
};

namespace KTXServiceEndpoints {

// The addresses of a service (an empty record for an unknown type).
KTXServiceEndpoint of(AccountType type);

// The base URL with the path appended ("/token").
QUrl join(const QUrl& base, const QString& path);

// Looks the host up on a lookup thread and calls answered with the answer
// on the thread of context, from its event loop; never once context is
// gone. A lookup asked while one of the same host runs takes that one's
// answer: the answers of one host reach a thread in the order it asked for
// them.
void lookupHost(const QString& hostName, const QObject* context, std::function<void(const QHostInfo&)> answered);
// Whether the answer names an address of the host.
bool hostFound(const QHostInfo& info);

// How long a request to a service may go without a byte moving before it
// ends with an error (30 s): a stalled request never holds the next one back.
int requestTimeoutMs();

// How long a request to a service may take in all (2 minutes), however
// slowly its bytes keep coming: a reply that trickles a byte every few
// seconds ends all the same, and the next request goes out.
int requestLimitMs();

// Bounds the reply by requestLimitMs: once the limit has passed, the reply
// is aborted (it finishes with QNetworkReply::OperationCanceledError) and
// replyReachedLimit says so.
void limitReply(QNetworkReply* reply);
bool replyReachedLimit(const QNetworkReply* reply);

} // namespace KTXServiceEndpoints
