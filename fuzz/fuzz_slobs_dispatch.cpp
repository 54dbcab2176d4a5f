// Fuzzes what the Streamlabs OBS connection makes of the messages of
// Streamlabs OBS: the input is cut into lines, each parsed line goes to the
// dispatcher of a manager whose requests are recorded, not sent, and after
// each message every query is asked, with the ids the state holds. Nothing
// may throw; the audio sources must come with audio and by rising id, and
// requests must stay single lines.
#include "FuzzSupport.h"
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/slobs/KTXStreamlabsOBSTesting.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

using namespace fuzzsupport;

namespace {

void askEverything(KTXStreamlabsOBSConnectionManager* manager)
{
    manager->IsStreaming();
    manager->IsRecording();
    const std::string active = manager->GetActiveSceneCollection();
    const std::string activeScene = manager->GetActiveSceneId();
    std::vector<std::string> collections = {active, ""};
    for (const StreamlabsOBSSceneCollectionEntry& entry : manager->GetSceneCollections())
        collections.push_back(entry.id);
    for (const std::string& collection : collections) {
        const std::vector<StreamlabsOBSSource> audio = manager->GetAudioSources(collection);
        for (size_t i = 0; i < audio.size(); ++i) {
            if (!audio[i].audio)
                fail("an audio source without audio");
            if (i > 0 && !(audio[i - 1].id < audio[i].id))
                fail("audio sources not by rising id");
            manager->HasSource(audio[i].id);
            manager->IsSourceUnmuted(audio[i].id);
        }
        for (const StreamlabsOBSSceneEntry& scene : manager->GetScenes(collection)) {
            manager->CollectionContainsScene(collection, scene.id);
            for (const StreamlabsOBSSceneItemSource& item : manager->GetSceneItems(scene.id)) {
                manager->SceneHasItem(scene.id, item.sceneItemId, item.id);
                manager->IsSceneItemVisible(scene.id, item.sceneItemId, item.id);
            }
        }
    }
    manager->GetSceneItems(activeScene);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    initWithApplication("fuzz_slobs_dispatch");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fresh manager per input, so that each input starts from nothing.
    std::unique_ptr<KTXStreamlabsOBSConnectionManager> manager = KTXStreamlabsOBSTestAccess::Create();
    KTXStreamlabsOBSTestAccess::SetRequestRecorder(manager.get(), [](const std::string& line) {
        if (line.empty() || line.find('\n') != line.size() - 1)
            fail("a request that is not one line");
    });
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const nlohmann::json message =
            nlohmann::json::parse(input.begin() + start, input.begin() + end, nullptr, false);
        if (!message.is_discarded())
            KTXStreamlabsOBSTestAccess::Dispatch(manager.get(), message);
        askEverything(manager.get());
        start = end + 1;
    }
    // Keys acting on whatever is known.
    manager->ToggleMute(manager->GetActiveSceneId());
    manager->SelectSceneInCollection(manager->GetActiveSceneCollection(), manager->GetActiveSceneId());
    return 0;
}
