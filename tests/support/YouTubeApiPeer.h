// The YouTube API of the tests' peers, on a ChatServicePeer: the routes the
// live-chat service uses (user information, broadcast list, chat messages,
// cue points, video details), answers scripted per route by path (a queue,
// then a default), and a 401 to a token it does not know, whether the
// request carries it in its header or in its query. The service's
// endpoints point at it while it exists.
#pragma once

#include "support/ChatServicePeer.h"

class YouTubeApiPeer : public ChatServicePeer
{
protected:
    YouTubeApiPeer(const QString& clientId, const QString& clientSecret);
    // Starts the server (HTTPS with tls) and serves the routes.
    bool startApi(bool tls);
};
