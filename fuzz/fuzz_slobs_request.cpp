// Fuzzes the Streamlabs OBS request lines with ids from outside (profile
// files): the input, cut at NUL bytes, gives a collection or scene id, a
// scene-item id and a source id, which go into every request that takes
// ids. Each line must be one JSON document ending in its only line feed,
// and its "resource" and "args" must give the ids back (malformed UTF-8 as
// JSON replaces it).
#include "FuzzSupport.h"
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/slobs/KTXStreamlabsOBSTesting.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace fuzzsupport;

namespace {

using json = nlohmann::json;

std::vector<std::string> gLines;

// The id as a reader of the JSON gets it back.
std::string asTravelled(const std::string& id)
{
    return json::parse(json(id).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

json parsedOrFail(const std::string& text, const char* what)
{
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded())
        fail(what);
    return value;
}

void checkLine(const std::string& line, const std::vector<std::string>& ids)
{
    if (line.empty() || line.find('\n') != line.size() - 1)
        fail("a request that is not one line ending in a line feed");
    const json message = parsedOrFail(line, "a request that is not one JSON document");
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer() ||
        !message.contains("params") || !message["params"].is_object())
        fail("a request without an integer id or parameters");
    const json& params = message["params"];
    if (!params.contains("resource") || !params["resource"].is_string())
        fail("a request without a resource");
    const int id = message["id"].get<int>();
    const std::string resource = params["resource"].get<std::string>();
    const json args = params.contains("args") ? params["args"] : json();
    switch (id) {
    case 6:
    case 11:
        if (args != json::array({ids[0]}))
            fail("the id argument does not come back");
        break;
    case 13:
    case 14:
        if (resource.rfind("AudioSource", 0) != 0 ||
            parsedOrFail(resource.substr(11), "an AudioSource resource that does not parse") != json::array({ids[2]}) ||
            args != json::array({id == 13}))
            fail("the source id does not come back from the AudioSource resource");
        break;
    case 15:
    case 16:
        if (resource.rfind("SceneItem", 0) != 0 ||
            parsedOrFail(resource.substr(9), "a SceneItem resource that does not parse") != json(ids) ||
            args != json::array({id == 16}))
            fail("the ids do not come back from the SceneItem resource");
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    initWithApplication("fuzz_slobs_request");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static KTXStreamlabsOBSConnectionManager* manager = [] {
        KTXStreamlabsOBSConnectionManager* made = KTXStreamlabsOBSTestAccess::Create().release();
        KTXStreamlabsOBSTestAccess::SetRequestRecorder(made, [](const std::string& line) { gLines.push_back(line); });
        return made;
    }();
    std::vector<std::string> ids(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && ids.size() < 3)
            ids.emplace_back();
        else
            ids.back().push_back(static_cast<char>(data[i]));
    }
    ids.resize(3);
    std::vector<std::string> expected;
    for (const std::string& id : ids)
        expected.push_back(asTravelled(id));

    gLines.clear();
    manager->LoadSceneCollection(ids[0]);
    manager->RequestMakeSceneActive(ids[0]);
    manager->MuteSource(ids[2]);
    manager->UnmuteSource(ids[2]);
    manager->HideSceneItem(ids[0], ids[1], ids[2]);
    manager->ShowSceneItem(ids[0], ids[1], ids[2]);
    if (gLines.size() != 6)
        fail("a request that was not sent as one line");
    for (const std::string& line : gLines)
        checkLine(line, expected);
    return 0;
}
