/*
 * Plays the remote side of a JSON-RPC conversation from an in-memory model of collections, scenes,
 * items and sources. publish() turns the model into ready answers keyed by request id, so whatever
 * changes the model has to call it afterwards. Requests reach onRequest(), which applies commands
 * to the model, republishes, and for some ids pushes an event. The public change methods follow
 * the same path, so a test and a client request have the same effect. Refused ids live in a set
 * that both publish() and onRequest() consult.
 */
#include "StreamlabsOBSPeer.h"

using json = nlohmann::json;

namespace {

constexpr char kSchemaResource[] = "SceneCollectionsService.schema";

// The ids of a resource such as SceneItem["s1","i1","src1"]; empty when it
// has another form.
std::vector<std::string> resourceIds(const std::string& resource, const std::string& kind)
{
    // The comparison includes the opening bracket, so a longer kind with the same beginning
    // doesn't match. For AudioSource["src1"] the text from offset 11 is ["src1"], which parses as
    // a JSON array.
    if (resource.compare(0, kind.size() + 1, kind + "[") != 0)
        return {};
    // With exceptions turned off, malformed text gives a discarded value, which fails the array
    // check below.
    const json ids = json::parse(resource.substr(kind.size()), nullptr, false);
    if (!ids.is_array())
        return {};
    std::vector<std::string> result;
    // An id that is not a string becomes an empty entry, so the positions and the count that
    // callers check stay right.
    for (const json& id : ids)
        result.push_back(id.is_string() ? id.get<std::string>() : std::string());
    return result;
}

// Ids 27 and 31 lie between the ranges but are state requests that publish() answers, so they
// don't count as subscriptions.
bool isSubscription(int id)
{
    return (id >= 17 && id <= 26) || (id >= 28 && id <= 30) || id == 32;
}

} // namespace

StreamlabsOBSPeer::StreamlabsOBSPeer(FakeJsonRpcServer& server) : mServer(server)
{
    // The answers are in place before the callback is installed.
    standardModel();
    mServer.setOnRequest([this](int connection, int id) { onRequest(connection, id); });
}

StreamlabsOBSPeer::~StreamlabsOBSPeer()
{
    // The callback captures this, so it is removed before the object goes away. The server is held
    // by reference and must outlive the peer.
    mServer.setOnRequest(nullptr);
}

// Replaces the whole model, so pointers obtained earlier from collection(), scene() or source()
// become invalid. Refusals are kept.
void StreamlabsOBSPeer::standardModel()
{
    // Items end with their visible flag, sources with muted and then audio. Ids are unique across
    // both collections because scene() and source() search them all.
    collections = {
        {"c1",
         "Main",
         {{"s1", "Scene 1", {{"i1", "src1", true}, {"i2", "src2", false}}}, {"s2", "Scene 2", {{"i3", "src1", true}}}},
         {{"src1", "Microphone", false, true}, {"src2", "Music", true, true}, {"src3", "Camera", false, false}}},
        {"c2", "Other", {{"s3", "Scene 3", {{"i4", "src4", true}}}}, {{"src4", "Desktop audio", false, true}}},
    };
    activeCollection = "c1";
    activeScene = "s1";
    streaming = false;
    recording = false;
    publish();
}

// Lists items under "nodes" with a node type, whereas schema() lists them under "sceneItems"
// without one.
json StreamlabsOBSPeer::sceneListOf(const Collection& collection) const
{
    json scenes = json::array();
    for (const Scene& scene : collection.scenes) {
        json nodes = json::array();
        for (const Item& item : scene.items)
            nodes.push_back({{"sceneNodeType", "item"},
                             {"sceneItemId", item.id},
                             {"sourceId", item.sourceId},
                             {"visible", item.visible}});
        scenes.push_back({{"id", scene.id}, {"name", scene.name}, {"nodes", nodes}});
    }
    return scenes;
}

json StreamlabsOBSPeer::sourceListOf(const Collection& collection) const
{
    json sources = json::array();
    for (const Source& source : collection.sources)
        sources.push_back({{"id", source.id},
                           {"name", source.name},
                           {"type", "ffmpeg_source"},
                           {"muted", source.muted},
                           {"audio", source.audio}});
    return sources;
}

// Covers every collection, not just the active one.
json StreamlabsOBSPeer::schema() const
{
    json data = json::array();
    for (const Collection& collection : collections) {
        json scenes = json::array();
        for (const Scene& scene : collection.scenes) {
            json items = json::array();
            for (const Item& item : scene.items)
                items.push_back({{"sceneItemId", item.id}, {"sourceId", item.sourceId}, {"visible", item.visible}});
            scenes.push_back({{"id", scene.id}, {"name", scene.name}, {"sceneItems", items}});
        }
        data.push_back({{"id", collection.id},
                        {"name", collection.name},
                        {"scenes", scenes},
                        {"sources", sourceListOf(collection)}});
    }
    return data;
}

void StreamlabsOBSPeer::publish()
{
    const Collection* active = collection(activeCollection);
    // Stands in when activeCollection names no collection: the lists are then empty arrays and the
    // id and name empty strings.
    const Collection none;
    const Collection& current = active ? *active : none;
    const std::pair<int, json> results[] = {
        {1, nullptr},
        {2, nullptr},
        {3, nullptr},
        {4, nullptr},
        {6, nullptr},
        {8, {{"_type", "SUBSCRIPTION"}, {"resourceId", kSchemaResource}}},
        {9, sceneListOf(current)},
        {10, sourceListOf(current)},
        {11, true},
        {12, activeScene},
        {13, nullptr},
        {14, nullptr},
        {15, nullptr},
        {16, nullptr},
        {27, {{"id", current.id}, {"name", current.name}}},
        {31, {{"isStreaming", streaming}, {"isRecording", recording}}},
    };
    for (const auto& [id, result] : results)
        if (!mRefused.count(id))
            mServer.setResult(id, result.dump());
}

void StreamlabsOBSPeer::refuse(int id)
{
    // Recording the id also makes onRequest() ignore the command, so a refused request leaves the
    // model unchanged.
    mRefused.insert(id);
    mServer.setError(id, R"({"code": -32603, "message": "Refused by the test"})");
}

void StreamlabsOBSPeer::serve(int id)
{
    mRefused.erase(id);
    // The normal result comes back through publish(), so this works for the ids in its table.
    publish();
}

void StreamlabsOBSPeer::switchScene(const std::string& sceneId)
{
    activeScene = sceneId;
    // Published before the event, so a client that reacts by asking for the state gets the new
    // one. The other change methods keep this order too.
    publish();
    // An unknown id still becomes the active scene and is reported, with an empty name.
    const Scene* found = scene(sceneId);
    mServer.pushEvent("ScenesService.sceneSwitched",
                      json{{"id", sceneId}, {"name", found ? found->name : std::string()}}.dump());
}

void StreamlabsOBSPeer::setStreamingState(bool isStreaming, bool isRecording)
{
    streaming = isStreaming;
    recording = isRecording;
    publish();
    mServer.pushEvent("StreamingService.streamingStateChange",
                      json{{"isStreaming", isStreaming}, {"isRecording", isRecording}}.dump());
}

void StreamlabsOBSPeer::setItemVisible(const std::string& sceneId, const std::string& itemId, bool visible)
{
    if (Scene* found = scene(sceneId))
        for (Item& item : found->items)
            if (item.id == itemId)
                item.visible = visible;
    publish();
    // The event carries only ids; the new visibility is in the scene list, result 9. It is pushed
    // even if no item matched.
    mServer.pushEvent("ScenesService.itemUpdated", json{{"sceneItemId", itemId}, {"sceneId", sceneId}}.dump());
}

void StreamlabsOBSPeer::setMuted(const std::string& sourceId, bool muted)
{
    if (Source* found = source(sourceId))
        found->muted = muted;
    publish();
    mServer.pushEvent("SourcesService.sourceUpdated", json{{"id", sourceId}}.dump());
}

void StreamlabsOBSPeer::onRequest(int connection, int id)
{
    // The connection's last line is taken as the request that triggered this call.
    const std::vector<std::string> lines = mServer.linesOf(connection);
    if (lines.empty() || mRefused.count(id))
        return;
    const json request = json::parse(lines.back(), nullptr, false);
    const json params = request.is_object() ? request.value("params", json::object()) : json::object();
    const json args = params.value("args", json::array());
    const std::string resource = params.value("resource", std::string());
    const std::string first = args.is_array() && !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
    const bool flag = args.is_array() && !args.empty() && args[0].is_boolean() && args[0].get<bool>();
    switch (id) {
    case 1:
    case 2:
        // Id 1 starts and id 2 stops; 3 and 4 do the same for recording. Only the flag and the
        // answers change here, while setStreamingState() also pushes an event.
        streaming = id == 1;
        publish();
        break;
    case 3:
    case 4:
        recording = id == 3;
        publish();
        break;
    case 6:
        // An unknown collection changes nothing. Otherwise its first scene becomes active: loading
        // "c2" of the standard model selects "s3".
        if (const Collection* loaded = collection(first)) {
            activeCollection = first;
            activeScene = loaded->scenes.empty() ? std::string() : loaded->scenes.front().id;
            publish();
            mServer.pushEvent("SceneCollectionsService.collectionSwitched",
                              json{{"id", loaded->id}, {"name", loaded->name}}.dump());
        }
        break;
    case 8:
        // The answer to id 8 only names the subscription; the data itself follows as this event.
        mServer.pushEvent(kSchemaResource, schema().dump());
        break;
    case 11:
        switchScene(first);
        break;
    case 13:
    case 14: {
        const std::vector<std::string> ids = resourceIds(resource, "AudioSource");
        // Id 13 mutes and 14 unmutes, the source being named in the resource and not in the
        // arguments.
        if (ids.size() == 1)
            setMuted(ids[0], id == 13);
        break;
    }
    case 15:
    case 16: {
        const std::vector<std::string> ids = resourceIds(resource, "SceneItem");
        // The three ids are scene, item and source; the source isn't needed. Visibility comes from
        // the boolean argument, not from which of the two ids was used.
        if (ids.size() == 3)
            setItemVisible(ids[0], ids[1], flag);
        break;
    }
    default:
        break;
    }
}

std::vector<StreamlabsOBSPeer::Request> StreamlabsOBSPeer::requests() const
{
    std::vector<Request> result;
    for (const FakeJsonRpcServer::Line& line : mServer.lines()) {
        // Lines that aren't JSON objects are dropped, so an index into this result can differ from
        // one into the server's lines.
        const json request = json::parse(line.text, nullptr, false);
        if (!request.is_object())
            continue;
        Request entry;
        entry.id = request.value("id", 0);
        entry.method = request.value("method", std::string());
        const json params = request.value("params", json::object());
        entry.resource = params.value("resource", std::string());
        entry.args = params.value("args", json::array());
        result.push_back(std::move(entry));
    }
    return result;
}

// The index counts all entries of requests(), subscriptions included, so take requests().size()
// before the action under test. An index past the end gives an empty result. State requests such
// as 9 or 27 are returned as well.
std::vector<StreamlabsOBSPeer::Request> StreamlabsOBSPeer::commandsSince(size_t index) const
{
    const std::vector<Request> all = requests();
    std::vector<Request> result;
    for (size_t i = index; i < all.size(); ++i)
        if (!isSubscription(all[i].id))
            result.push_back(all[i]);
    return result;
}

// The pointer refers into the vector, so adding or removing collections can invalidate it. Null
// means no match.
StreamlabsOBSPeer::Collection* StreamlabsOBSPeer::collection(const std::string& id)
{
    for (Collection& entry : collections)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

// Searches inactive collections too, and the first match wins.
StreamlabsOBSPeer::Scene* StreamlabsOBSPeer::scene(const std::string& id)
{
    for (Collection& entry : collections)
        for (Scene& found : entry.scenes)
            if (found.id == id)
                return &found;
    return nullptr;
}

StreamlabsOBSPeer::Source* StreamlabsOBSPeer::source(const std::string& id)
{
    for (Collection& entry : collections)
        for (Source& found : entry.sources)
            if (found.id == id)
                return &found;
    return nullptr;
}
