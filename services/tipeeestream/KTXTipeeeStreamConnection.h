// The OAuth 2 connection of the TipeeeStream service: sign-in and token pages
// on the service's API host ("/oauth/v2/auth", "/oauth/v2/token"; a refresh
// the token address refuses is tried at "/oauth/v2/refresh-token"), no
// scope, the redirect to 127.0.0.1:8888 and the access token carried as the
// query item "access_token".
#pragma once

#include "services/oauth/KTXOAuthConnection.h"

class KTXTipeeeStreamConnection : public KTXOAuthConnection
{
    Q_OBJECT

public:
    explicit KTXTipeeeStreamConnection(QObject* parent = nullptr);

public slots:
    QString redirectUri() override;
    void configure() override;
};
