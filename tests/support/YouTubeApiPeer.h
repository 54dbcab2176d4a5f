// The YouTube Data API of the tests' peers, on a ChatServicePeer, as the
// service answers today: user information, liveBroadcasts.list,
// liveChatMessages.insert, liveBroadcasts.cuepoint and videos.list. Each
// route checks its request the way the service does (the parts it knows,
// exactly one filter of a broadcast list, the cue point's fields and type)
// and refuses anything else with the service's error body, so a request of
// an older shape fails; a path the service no longer has (the partner cue
// points, the old token address) is not served at all. Valid requests are
// answered from the script of their path when one is queued, else from
// the channel the peer keeps (its broadcasts, their chats and viewers),
// filtered and paged as the service does. A request without a token it
// knows in its "Authorization: Bearer" header gets a 401 (a token in the
// query counts for nothing). The service's endpoints (API and token
// requests) point at it while it exists.
#pragma once

#include "support/ChatServicePeer.h"

#include <QList>
#include <QString>

class YouTubeApiPeer : public ChatServicePeer
{
public:
    // One broadcast of the signed-in channel.
    struct Broadcast
    {
        QString id;
        // "created", "ready", "testing", "live", "complete", ...
        QString lifeCycleStatus;
        QString liveChatId;        // empty: none
        QString concurrentViewers; // the video's count as the service writes it; empty: not given
    };
    // The channel's broadcasts, in the order the service lists them. At
    // start one live broadcast "b1" with the chat "chat1" and 3 viewers.
    QList<Broadcast> broadcasts;

    // The cue points inserted: broadcast id and length in seconds.
    struct Cuepoint
    {
        QString broadcastId;
        int durationSecs;
    };
    QList<Cuepoint> cuepoints;

protected:
    YouTubeApiPeer(const QString& clientId, const QString& clientSecret);
    // Starts the server (HTTPS with tls) and serves the routes.
    bool startApi(bool tls);

private:
    FakeHttpResponse listBroadcasts(const FakeHttpRequest& request) const;
    FakeHttpResponse listVideos(const FakeHttpRequest& request) const;
    FakeHttpResponse insertCuepoint(const FakeHttpRequest& request);
};

// The service's error body with that status, message and reason.
FakeHttpResponse youTubeError(int status, const QString& message, const QString& reason);
