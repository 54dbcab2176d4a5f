#include "support/YouTubeApiPeer.h"

YouTubeApiPeer::YouTubeApiPeer(const QString& clientId, const QString& clientSecret)
    : ChatServicePeer({AccountTypeLiveChat, clientId, clientSecret,
                       R"({"error":{"code":401,"message":"Invalid Credentials"}})", false, true})
{
}

bool YouTubeApiPeer::startApi(bool tls)
{
    if (!start(tls))
        return false;
    setDefault("/oauth2/v3/userinfo",
               FakeHttpResponse::json(200, R"({"sub":"1","name":"Tess Ter","email":"tess@example.com"})"));
    setDefault("/youtube/v3/liveBroadcasts",
               FakeHttpResponse::json(200, R"({"items":[{"id":"b1","snippet":{"channelId":"ch1","liveChatId":"chat1"},)"
                                           R"("status":{"lifeCycleStatus":"live"}}]})"));
    setDefault("/youtube/v3/liveChat/messages", FakeHttpResponse::json(200, R"({"id":"m1"})"));
    setDefault("/youtube/partner/v1/liveCuepoints", FakeHttpResponse::json(200, R"({"id":"cue1"})"));
    setDefault(
        "/youtube/v3/videos",
        FakeHttpResponse::json(200, R"({"items":[{"id":"b1","liveStreamingDetails":{"concurrentViewers":"3"}}]})"));
    serve("GET", "/oauth2/v3/userinfo");
    serve("GET", "/youtube/v3/liveBroadcasts");
    serve("POST", "/youtube/v3/liveChat/messages");
    serve("POST", "/youtube/partner/v1/liveCuepoints");
    serve("GET", "/youtube/v3/videos");
    pointEndpoints();
    return true;
}
