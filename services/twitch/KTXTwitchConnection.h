// The OAuth 2 connection of the Twitch service: sign-in and token pages on
// the service's host, the user, chat, channel and clip scopes, the redirect
// to 127.0.0.1:8888, and two requestors over the same tokens: the base one
// ("Authorization: OAuth <token>", the v5 interface) and a bearer one
// ("Authorization: Bearer <token>", the helix interface) made at the first
// configure and kept. The token never goes into a URL.
#pragma once

#include "services/oauth/KTXOAuthConnection.h"

class KTXOAuthRequestor;

class KTXTwitchConnection : public KTXOAuthConnection
{
    Q_OBJECT

public:
    explicit KTXTwitchConnection(QObject* parent = nullptr);
    ~KTXTwitchConnection() override;

    // The base's authorised requests, through the bearer requestor.
    void bearerGet(const QUrl& url, const QUrlQuery& query, const QVariantMap& headers, const QVariant& refCon);
    void bearerPost(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariantMap& headers,
                    const QVariant& refCon);
    void bearerPut(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariantMap& headers,
                   const QVariant& refCon);

    KTXOAuthRequestor* bearerRequestor() const { return mBearerRequestor; }

public slots:
    QString redirectUri() override;
    void configure() override;

private:
    KTXOAuthRequestor* mBearerRequestor = nullptr; // owned by the connection
};
