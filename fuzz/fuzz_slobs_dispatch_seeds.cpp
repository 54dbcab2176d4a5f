// Writes the seed corpus of fuzz_slobs_dispatch: the messages that the fake
// Streamlabs OBS of the tests sends, one file per script.
#include <fstream>
#include <string>
#include <vector>

namespace {

const char kStartUp[] =
    R"({"jsonrpc": "2.0", "id": 31, "result": {"isStreaming": true, "isRecording": false}})"
    "\n"
    R"({"jsonrpc": "2.0", "id": 8, "result": {"resourceId": "schema-1"}})"
    "\n"
    R"({"jsonrpc": "2.0", "id": null, "result": {"_type": "EVENT", "resourceId": "schema-1", "data": [{"id": "c1", "name": "Main", "scenes": [{"id": "s1", "name": "Intro", "sceneItems": [{"sceneItemId": "i1", "sourceId": "cam", "visible": true}]}, {"id": "s2", "name": "Game", "sceneItems": []}], "sources": [{"id": "mic", "name": "Mic", "type": "wasapi_input_capture", "muted": false, "audio": true}, {"id": "cam", "name": "Camera", "type": "dshow_input", "muted": false, "audio": false}]}, {"id": "c2", "name": "Other", "scenes": [{"id": "t1", "name": "Talk", "sceneItems": []}], "sources": [{"id": "b-mic", "name": "Mic 2", "type": "x", "muted": false, "audio": true}]}]}})"
    "\n"
    R"({"jsonrpc": "2.0", "id": 27, "result": {"id": "c1"}})"
    "\n"
    R"({"jsonrpc": "2.0", "id": 9, "result": [{"id": "s1", "name": "Intro", "nodes": [{"sceneNodeType": "item", "sceneItemId": "i1", "sourceId": "cam", "visible": false}, {"sceneNodeType": "folder", "sceneItemId": "f1", "sourceId": ""}]}, {"id": "s2", "name": "Game", "items": [{"sceneItemId": "i2", "sourceId": "mic", "visible": true}]}]})"
    "\n"
    R"({"jsonrpc": "2.0", "id": 10, "result": [{"id": "mic", "name": "Mic", "muted": false, "audio": true}, {"id": "aux", "name": "Aux", "muted": true, "audio": true}]})"
    "\n"
    R"({"jsonrpc": "2.0", "id": 12, "result": "s2"})"
    "\n";

const char kEvents[] =
    R"({"jsonrpc": "2.0", "id": null, "result": {"_type": "EVENT", "resourceId": "StreamingService.streamingStateChange", "data": {"isStreaming": false, "isRecording": true}}})"
    "\n"
    R"({"jsonrpc": "2.0", "id": null, "result": {"_type": "EVENT", "resourceId": "SceneCollectionsService.collectionSwitched", "data": {"id": "c2"}}})"
    "\n"
    R"({"jsonrpc": "2.0", "id": null, "result": {"_type": "EVENT", "resourceId": "SceneCollectionsService.collectionUpdated", "data": {"id": "c2", "name": "Renamed"}}})"
    "\n"
    R"({"jsonrpc": "2.0", "id": null, "result": {"_type": "EVENT", "resourceId": "ScenesService.sceneSwitched", "data": {"id": "t1"}}})"
    "\n"
    R"({"jsonrpc": "2.0", "id": null, "result": {"_type": "EVENT", "resourceId": "SourcesService.sourceAdded", "data": {}}})"
    "\n"
    R"({"jsonrpc": "2.0", "id": 6, "error": {"message": "no such collection"}})"
    "\n"
    R"({"jsonrpc": "2.0", "id": 13, "error": {"message": "denied"}})"
    "\n"
    R"({"jsonrpc": "2.0", "id": 11, "result": false})"
    "\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"startup", kStartUp}, {"events", kEvents}, {"both", std::string(kStartUp) + kEvents}};
    for (const auto& [name, text] : seeds) {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out << text;
        if (!out)
            return 1;
    }
    return 0;
}
