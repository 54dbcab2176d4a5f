// The YouTube peer of the live-chat tests: an HTTP(S) server on 127.0.0.1
// with the OAuth endpoints at the service's paths and the API routes the
// service uses (user information, broadcast list, chat messages, cue points,
// video details). Answers are scripted per route (a queue, then a default);
// every API route answers 401 to a token it does not know. The service's
// endpoints point at it while it exists.
#pragma once

#include "support/QtMessageCapture.h"

#include "services/accounts/AccountAbstract.h"
#include "services/base/KTXServiceInstance.h"
#include "support/FakeOAuthServer.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <memory>

class KTXLiveChat;

extern const QString kClientId;
extern const QString kStoredAccess;
extern const QString kStoredRefresh;

class LiveChatPeer
{
public:
    explicit LiveChatPeer(bool tls);
    ~LiveChatPeer();
    bool started() const { return mStarted; }

    // Answers of a route: the queued ones first, then the default.
    void script(const QString& path, const QList<FakeHttpResponse>& replies) { mScripts[path] = replies; }
    void setDefault(const QString& path, const FakeHttpResponse& reply) { mDefaults[path] = reply; }

    FakeHttpServer http;
    std::unique_ptr<FakeOAuthServer> oauth;
    QSet<QString> validTokens;

private:
    void serve(const QByteArray& method, const QString& path);

    bool mStarted = false;
    QHash<QString, QList<FakeHttpResponse>> mScripts;
    QHash<QString, FakeHttpResponse> mDefaults;
};

// The stored credentials of a linked account (as the account manager hands
// them to linkAccount).
QVariantMap storedCredentials();

// Every result signal of one service, in order.
struct LiveChatResults
{
    struct Linked
    {
        QVariant query;
        KTXAccountsSettingsMap settings;
    };
    QList<Linked> linked;
    int failed = 0;
    QList<KTXAccountsSettingsMap> updated;
    struct Result
    {
        int number;
        QString text;
        QString last;
    };
    QList<Result> messages;
    QList<Result> viewers;
    QList<Result> ads;

    void clear() { *this = LiveChatResults(); }
    int total() const { return linked.size() + failed + messages.size() + viewers.size() + ads.size(); }
    // Connects once per service; clear() keeps the connections.
    void record(KTXLiveChat* service);
};

// A top-level sign-in window on screen, or null.
class KTXOAuthWebWindow;
KTXOAuthWebWindow* visibleSignInWindow();
int signInWindowCount();
