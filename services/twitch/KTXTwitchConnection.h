// The OAuth 2 connection of the Twitch service: sign-in and token pages on
// the service's identity host ("/oauth2/authorize", "/oauth2/token", the
// refresh on the same address), the scopes the Twitch keys need, the
// redirect to http://localhost:8888 (the only plain-http redirect the
// service takes; it is listened for on 127.0.0.1 and ::1), and requestors
// over the same tokens:
//   - the connection's own, "Authorization: Bearer <token>": the identity
//     and the channel's game and title;
//   - a bearer requestor each for clips, the clips' confirmations, chat
//     settings and commercials, so that requests of different kinds never
//     refuse each other (each requestor serves one request at a time);
//   - a validation requestor, "Authorization: OAuth <token>", for the
//     identity host's token validation.
// The further requestors are made at the first configure and kept. The
// token never goes into a URL.
#pragma once

#include "services/oauth/KTXOAuthConnection.h"

#include <QStringList>

class KTXOAuthRequestor;

class KTXTwitchConnection : public KTXOAuthConnection
{
    Q_OBJECT

public:
    explicit KTXTwitchConnection(QObject* parent = nullptr);
    ~KTXTwitchConnection() override;

    // The scopes the sign-in asks for, in the order they are sent.
    static QStringList requiredScopes();

    // The base's authorised requests, through the bearer requestor.
    void bearerGet(const QUrl& url, const QUrlQuery& query, const QVariantMap& headers, const QVariant& refCon);
    void bearerPost(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariantMap& headers,
                    const QVariant& refCon);
    void bearerPut(const QUrl& url, const QUrlQuery& query, const QByteArray& body, const QVariantMap& headers,
                   const QVariant& refCon);

    // Null until the first configure.
    KTXOAuthRequestor* bearerRequestor() const { return mBearerRequestor; }
    KTXOAuthRequestor* clipCheckRequestor() const { return mClipCheckRequestor; }
    KTXOAuthRequestor* chatSettingsRequestor() const { return mChatSettingsRequestor; }
    KTXOAuthRequestor* commercialRequestor() const { return mCommercialRequestor; }
    KTXOAuthRequestor* validationRequestor() const { return mValidationRequestor; }

public slots:
    QString redirectUri() override;
    void configure() override;

private:
    // Owned by the connection.
    KTXOAuthRequestor* mBearerRequestor = nullptr;
    KTXOAuthRequestor* mClipCheckRequestor = nullptr;
    KTXOAuthRequestor* mChatSettingsRequestor = nullptr;
    KTXOAuthRequestor* mCommercialRequestor = nullptr;
    KTXOAuthRequestor* mValidationRequestor = nullptr;
};
