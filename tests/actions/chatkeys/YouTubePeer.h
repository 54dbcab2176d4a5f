// The YouTube peer of the chat-key tests: the live-chat service's API on
// 127.0.0.1 (support/YouTubeApiPeer.h), which takes the stored account's
// token.
#pragma once

#include "support/YouTubeApiPeer.h"

#include <QVariantMap>

class YouTubePeer : public YouTubeApiPeer
{
public:
    YouTubePeer();

    // The credentials of the stored account, and its e-mail address (its
    // unique id).
    static QVariantMap storedCredentials();
    static const QString kEmail;
};
