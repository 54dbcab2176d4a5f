// The OAuth 2 connection of the YouTube live-chat service: sign-in pages on
// the service's sign-in host, tokens from its token host, the YouTube scope
// and the e-mail address, the access token carried as "Authorization:
// Bearer <token>"; the redirect goes to 127.0.0.1:8888, where the sign-in
// window catches it. Up to eight requests wait in line behind the pending
// one (KTXOAuthRequestor), so that a key pressed while the link still asks
// for the user and the broadcasts goes out after them.
#pragma once

#include "services/oauth/KTXOAuthConnection.h"

class KTXLiveChatConnection : public KTXOAuthConnection
{
    Q_OBJECT

public:
    explicit KTXLiveChatConnection(QObject* parent = nullptr);

public slots:
    QString redirectUri() override;
    void configure() override;
};
