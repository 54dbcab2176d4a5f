// The YouTube peer of the live-chat tests: the service's API on 127.0.0.1
// (support/YouTubeApiPeer.h), over HTTPS or plain HTTP, with the OAuth
// endpoints at the service's paths (the sign-in page's, and the token
// address's "/token"); the API takes the stored token and the ones the
// sign-in issues.
#pragma once

#include "support/QtMessageCapture.h"

#include "support/FakeOAuthServer.h"
#include "support/YouTubeApiPeer.h"

#include <memory>

class KTXLiveChat;

extern const QString kClientId;
extern const QString kStoredAccess;
extern const QString kStoredRefresh;

class LiveChatPeer : public YouTubeApiPeer
{
public:
    explicit LiveChatPeer(bool tls);

    std::unique_ptr<FakeOAuthServer> oauth;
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

// The sign-in's "Continue in your browser" box on screen, or null.
class QWidget;
QWidget* visibleSignInWindow();
int signInWindowCount();
