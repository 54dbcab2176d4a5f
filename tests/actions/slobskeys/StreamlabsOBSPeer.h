// Streamlabs OBS played on a FakeJsonRpcServer from a model: scene
// collections with their scenes, scene items and sources, the active
// collection and scene, the streaming and recording flags. It answers the
// connection's requests from the model as it is at that moment, carries out
// the commands (scene switch, collection load, mute, visibility, streaming,
// recording) and reports each change with the event Streamlabs OBS sends.
// A request can be refused with an error answer instead.
#pragma once

#include "support/FakeJsonRpcServer.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

class StreamlabsOBSPeer
{
public:
    struct Item
    {
        std::string id;
        std::string sourceId;
        bool visible = true;
    };
    struct Scene
    {
        std::string id;
        std::string name;
        std::vector<Item> items;
    };
    struct Source
    {
        std::string id;
        std::string name;
        bool muted = false;
        bool audio = true;
    };
    struct Collection
    {
        std::string id;
        std::string name;
        std::vector<Scene> scenes;
        std::vector<Source> sources;
    };
    // One request the server received.
    struct Request
    {
        int id = 0;
        std::string method;
        std::string resource;
        nlohmann::json args;
    };

    // Scripts the server; the model starts as standardModel().
    explicit StreamlabsOBSPeer(FakeJsonRpcServer& server);
    ~StreamlabsOBSPeer();

    // "c1" (active, "Main") with scenes "s1" (active; items "i1" of "src1",
    // visible, and "i2" of "src2", hidden) and "s2" (item "i3" of "src1"),
    // sources "src1" (unmuted), "src2" (muted) and "src3" (no audio);
    // "c2" ("Other") with scene "s3" (item "i4" of "src4") and source "src4".
    void standardModel();

    // Writes the answers of the state requests from the model as it is now;
    // call it after changing the model by hand.
    void publish();
    // Refuses requests of this id with an error answer, or serves them again.
    void refuse(int id);
    void serve(int id);

    // Changes made in Streamlabs OBS itself, each reported with its event.
    void switchScene(const std::string& sceneId);
    void setStreamingState(bool isStreaming, bool isRecording);
    void setItemVisible(const std::string& sceneId, const std::string& itemId, bool visible);
    void setMuted(const std::string& sourceId, bool muted);

    // Every request received so far, in order.
    std::vector<Request> requests() const;
    // The requests from the given index on whose id is not a subscription.
    std::vector<Request> commandsSince(size_t index) const;

    Collection* collection(const std::string& id);
    Scene* scene(const std::string& id);
    Source* source(const std::string& id);

    std::vector<Collection> collections;
    std::string activeCollection;
    std::string activeScene;
    bool streaming = false;
    bool recording = false;

private:
    void onRequest(int connection, int id);
    nlohmann::json sceneListOf(const Collection& collection) const;
    nlohmann::json sourceListOf(const Collection& collection) const;
    nlohmann::json schema() const;

    FakeJsonRpcServer& mServer;
    std::set<int> mRefused;
};
