// The OAuth 2 connection of the Mixer service: sign-in and token pages on
// the service's API host, the chat and channel scopes, a forced approval
// prompt, the redirect to localhost:8888 and the access token carried as
// "Authorization: Bearer <token>".
#pragma once

#include "services/oauth/KTXOAuthConnection.h"

class KTXMixerConnection : public KTXOAuthConnection
{
    Q_OBJECT

public:
    explicit KTXMixerConnection(QObject* parent = nullptr);

public slots:
    QString redirectUri() override;
    void configure() override;
};
