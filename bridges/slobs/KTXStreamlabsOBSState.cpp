// What the Streamlabs OBS connection knows of Streamlabs OBS: the handling of
// every message (responses by id, the schema, events by resource id), the
// queries and the commands. All of it runs on the GUI thread.
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"

#include "foundation/DebugLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

using json = nlohmann::json;

namespace {

// Typed lookups that never throw: a member of the wanted type, else the
// empty value. A value that is not an object has no members.
const json* memberOf(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string stringOf(const json& object, const char* key)
{
    const json* value = memberOf(object, key);
    return value && value->is_string() ? value->get_ref<const std::string&>() : std::string();
}

bool boolOf(const json& object, const char* key)
{
    const json* value = memberOf(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// An integer id; 0 when missing or of another type, -1 when it is an
// integer outside the range of ids.
int idOf(const json& object, const char* key)
{
    const json* value = memberOf(object, key);
    if (!value || !value->is_number_integer())
        return 0;
    if (value->is_number_unsigned())
        return value->get<uint64_t>() <= 1000 ? static_cast<int>(value->get<uint64_t>()) : -1;
    const int64_t number = value->get<int64_t>();
    return number >= -1000 && number <= 1000 ? static_cast<int>(number) : -1;
}

const json* objectOf(const json& object, const char* key)
{
    const json* value = memberOf(object, key);
    return value && value->is_object() ? value : nullptr;
}

const json* arrayOf(const json& object, const char* key)
{
    const json* value = memberOf(object, key);
    return value && value->is_array() ? value : nullptr;
}

StreamlabsOBSSceneItem itemOf(const json& element)
{
    StreamlabsOBSSceneItem item;
    item.sceneItemId = stringOf(element, "sceneItemId");
    item.sourceId = stringOf(element, "sourceId");
    item.visible = boolOf(element, "visible");
    return item;
}

// Scoped busy flag.
class Busy
{
public:
    explicit Busy(bool& flag) : mFlag(flag) { mFlag = true; }
    ~Busy() { mFlag = false; }

private:
    bool& mFlag;
};

// A step of the dispatch, in the log under the dispatcher's name.
void debugLine(const char* text)
{
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXStreamlabsOBSConnectionManager::Dispatch", "%s", text);
}

} // namespace

// Dispatcher

void KTXStreamlabsOBSConnectionManager::Dispatch(const json& message)
{
    if (mMessageObserver)
        mMessageObserver(message);
    DispatchResponse(message);

    // The schema arrives as an event under the resource id that the
    // response to the schema subscription gave.
    const json* result = objectOf(message, "result");
    if (!mSchemaRequestId.isEmpty() && result && stringOf(*result, "_type") == "EVENT" &&
        stringOf(*result, "resourceId") == mSchemaRequestId.toStdString()) {
        debugLine("sceneCollectionsSchema received");
        mSchemaRequestId.clear();
        {
            Busy busy(mSchemaBusy);
            ApplySchema(message);
            emit sceneCollectionsSchemaChanged();
        }
        RequestActiveCollection();
    }

    DispatchEvent(message);
}

// The lines of the response handlers carry the name of the dispatcher.
#define RESPONSELOG(...)                                                                                               \
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXStreamlabsOBSConnectionManager::DispatchResponse", __VA_ARGS__)

namespace {

// Whether the response carries an error, which is logged with what was
// being done.
bool loggedError(const json& message, const char* doing)
{
    const json* error = objectOf(message, "error");
    if (error)
        RESPONSELOG("Got error message, when %s: %s", doing, stringOf(*error, "message").c_str());
    return error != nullptr;
}

} // namespace

void KTXStreamlabsOBSConnectionManager::DispatchResponse(const json& message)
{
    // A response carries the id of the request it answers (see the request
    // functions below).
    using Self = KTXStreamlabsOBSConnectionManager;
    // Responses that confirm a start or stop of streaming or recording.
    struct StateChange
    {
        int id;
        bool Self::*state;
        bool value;
        void (Self::*changed)();
        const char* line;
    };
    static const StateChange kStateChanges[] = {
        {1, &Self::mStreaming, true, &Self::streamingStarted, "streaming started"},
        {2, &Self::mStreaming, false, &Self::streamingStopped, "streaming stopped"},
        {3, &Self::mRecording, true, &Self::recordingStarted, "recording started"},
        {4, &Self::mRecording, false, &Self::recordingStopped, "recording stopped"},
    };
    using Handler = void (Self::*)(const json&);
    struct Route
    {
        int id;
        Handler handler;
    };
    static const Route kRoutes[] = {
        {6, &Self::OnCollectionLoaded},
        {8, &Self::OnSchemaSubscribed},
        {9, &Self::OnScenesAnswer},
        {10, &Self::OnSourcesAnswer},
        {11, &Self::OnSceneActivated},
        {12, &Self::OnActiveSceneIdAnswer},
        {13, &Self::OnSourceMutedOrUnmuted},
        {14, &Self::OnSourceMutedOrUnmuted},
        {15, &Self::OnSourceVisibilityChanged},
        {16, &Self::OnSourceVisibilityChanged},
        {27, &Self::OnActiveCollectionAnswer},
        {31, &Self::OnStreamingStateAnswer},
    };
    // Responses that only confirm a subscription.
    struct Confirmation
    {
        int id;
        const char* line;
    };
    static const Confirmation kConfirmations[] = {
        {17, "sceneSwitched subscribed"},       {18, "sceneAdded subscribed"},
        {19, "sceneRemoved subscribed"},        {20, "sourceAdded subscribed"},
        {21, "sourceRemoved subscribed"},       {22, "sourceUpdated subscribed"},
        {23, "itemAdded subscribed"},           {24, "itemRemoved subscribed"},
        {25, "itemUpdated subscribed"},         {26, "streaming state subscribed"},
        {28, "collection added subscribed"},    {29, "collection removed subscribed"},
        {30, "collection switched subscribed"}, {32, "collection updated subscribed"},
    };
    const int id = idOf(message, "id");
    for (const StateChange& change : kStateChanges)
        if (change.id == id) {
            this->*change.state = change.value;
            emit(this->*change.changed)();
            debugLine(change.line);
            return;
        }
    for (const Route& route : kRoutes)
        if (route.id == id) {
            (this->*route.handler)(message);
            return;
        }
    for (const Confirmation& confirmation : kConfirmations)
        if (confirmation.id == id) {
            debugLine(confirmation.line);
            return;
        }
}

void KTXStreamlabsOBSConnectionManager::OnCollectionLoaded(const json& message)
{
    debugLine("collection activated");
    if (loggedError(message, "loading scene collection")) {
        // The switch the action asked for will not happen.
        mCollectionSwitchPending = false;
        mPendingSceneId.clear();
        emit sceneSwitchingErrorReceived();
        return;
    }
    mCollectionSwitchPending = true;
    RequestActiveCollection();
}

void KTXStreamlabsOBSConnectionManager::OnSchemaSubscribed(const json& message)
{
    debugLine("fetchSceneCollectionsSchema subscribed");
    if (const json* result = objectOf(message, "result"))
        mSchemaRequestId = QString::fromStdString(stringOf(*result, "resourceId"));
}

void KTXStreamlabsOBSConnectionManager::OnScenesAnswer(const json& message)
{
    if (const json* scenes = arrayOf(message, "result")) {
        debugLine("scenes got");
        ApplySceneList(*scenes);
    }
}

void KTXStreamlabsOBSConnectionManager::OnSourcesAnswer(const json& message)
{
    if (const json* sources = arrayOf(message, "result")) {
        debugLine("sources got");
        ApplySourceList(*sources);
    }
}

void KTXStreamlabsOBSConnectionManager::OnSceneActivated(const json& message)
{
    const json* result = memberOf(message, "result");
    if (result && result->is_boolean() && result->get<bool>())
        debugLine("scene activated");
    else
        emit sceneSwitchingErrorReceived();
}

void KTXStreamlabsOBSConnectionManager::OnActiveSceneIdAnswer(const json& message)
{
    mActiveSceneId = stringOf(message, "result");
    emit sceneSwitched(mActiveSceneId);
    debugLine("activeSceneId got");
}

void KTXStreamlabsOBSConnectionManager::OnSourceMutedOrUnmuted(const json& message)
{
    if (loggedError(message, "muting or unmuting mixer source"))
        emit mixerSourceMutingErrorReceived();
    else
        debugLine("mixerAudioSource muted or unmuted");
}

void KTXStreamlabsOBSConnectionManager::OnSourceVisibilityChanged(const json& message)
{
    if (loggedError(message, "changing visibility of source"))
        emit sourceVisibilityErrorReceived();
    else
        debugLine("source visibility changed");
}

void KTXStreamlabsOBSConnectionManager::OnActiveCollectionAnswer(const json& message)
{
    debugLine("got active collection");
    if (const json* result = objectOf(message, "result")) {
        mActiveCollectionId = stringOf(*result, "id");
        RequestScenes();
        RequestSources();
        RequestActiveSceneId();
    }
}

void KTXStreamlabsOBSConnectionManager::OnStreamingStateAnswer(const json& message)
{
    debugLine("recording and streaming state got");
    if (const json* result = objectOf(message, "result"))
        ApplyStreamingState(boolOf(*result, "isStreaming"), boolOf(*result, "isRecording"));
}

void KTXStreamlabsOBSConnectionManager::DispatchEvent(const json& message)
{
    const json* result = objectOf(message, "result");
    if (!result || stringOf(*result, "_type") != "EVENT")
        return;
    const std::string resourceId = stringOf(*result, "resourceId");
    const json* data = objectOf(*result, "data");
    if (resourceId == "StreamingService.streamingStateChange") {
        debugLine("streamingStateChanged");
        if (data)
            ApplyStreamingState(boolOf(*data, "isStreaming"), boolOf(*data, "isRecording"));
    } else if (resourceId == "SceneCollectionsService.collectionSwitched") {
        debugLine("collection switched");
        if (data) {
            mActiveCollectionId = stringOf(*data, "id");
            mCollectionSwitchPending = false;
            if (!mPendingSceneId.empty()) {
                const std::string sceneId = mPendingSceneId;
                SelectSceneInCollection(mActiveCollectionId, sceneId);
                mPendingSceneId.clear();
            }
            FetchSceneCollectionsSchema();
        }
    } else if (resourceId == "SceneCollectionsService.collectionAdded") {
        debugLine("collection added");
        FetchSceneCollectionsSchema();
    } else if (resourceId == "SceneCollectionsService.collectionRemoved") {
        debugLine("collection removed");
        FetchSceneCollectionsSchema();
    } else if (resourceId == "SceneCollectionsService.collectionUpdated") {
        debugLine("Collection updated");
        if (data) {
            const std::string id = stringOf(*data, "id");
            const std::string name = stringOf(*data, "name");
            for (StreamlabsOBSSceneCollectionEntry& entry : mCollections)
                if (entry.id == id)
                    entry.name = name;
            emit sceneCollectionsSchemaChanged();
        }
    } else if (resourceId == "ScenesService.sceneSwitched") {
        debugLine("scene Switched");
        if (data) {
            mActiveSceneId = stringOf(*data, "id");
            emit sceneSwitched(mActiveSceneId);
        }
    } else if (resourceId == "ScenesService.sceneAdded" || resourceId == "ScenesService.sceneRemoved") {
        debugLine(resourceId == "ScenesService.sceneAdded" ? "scene added" : "scene removed");
        RequestScenes();
    } else if (resourceId == "ScenesService.itemAdded" || resourceId == "ScenesService.itemRemoved" ||
               resourceId == "ScenesService.itemUpdated") {
        debugLine(resourceId == "ScenesService.itemAdded"     ? "item added"
                  : resourceId == "ScenesService.itemRemoved" ? "item removed"
                                                              : "item updated");
        RequestScenes();
    } else if (resourceId == "SourcesService.sourceAdded" || resourceId == "SourcesService.sourceRemoved" ||
               resourceId == "SourcesService.sourceUpdated") {
        debugLine(resourceId == "SourcesService.sourceAdded"     ? "source added"
                  : resourceId == "SourcesService.sourceRemoved" ? "source removed"
                                                                 : "source updated");
        RequestScenes();
        RequestSources();
    }
}

// Applying what arrived

void KTXStreamlabsOBSConnectionManager::ApplyStreamingState(bool isStreaming, bool isRecording)
{
    if (isStreaming != mStreaming) {
        mStreaming = isStreaming;
        if (isStreaming)
            emit streamingStarted();
        else
            emit streamingStopped();
    }
    if (isRecording != mRecording) {
        mRecording = isRecording;
        if (isRecording)
            emit recordingStarted();
        else
            emit recordingStopped();
    }
}

void KTXStreamlabsOBSConnectionManager::ApplySceneList(const json& scenes)
{
    if (mScenesBusy || mSchemaBusy || mCollectionSwitchPending)
        return;
    {
        Busy busy(mScenesBusy);
        std::vector<std::string> newIds;
        for (const json& scene : scenes) {
            const std::string id = stringOf(scene, "id");
            newIds.push_back(id);
            mSceneNames[id] = stringOf(scene, "name");
            const json* nodes = arrayOf(scene, "nodes");
            const json* elements = nodes ? nodes : arrayOf(scene, "items");
            if (!elements)
                continue;
            std::vector<StreamlabsOBSSceneItem> items;
            for (const json& element : *elements) {
                if (nodes && stringOf(element, "sceneNodeType") != "item")
                    continue;
                items.push_back(itemOf(element));
            }
            mSceneItems[id] = std::move(items);
        }
        std::vector<std::string>& stored = mSceneIdsByCollection[mActiveCollectionId];
        for (const std::string& id : stored) {
            if (std::find(newIds.begin(), newIds.end(), id) == newIds.end()) {
                mSceneItems.erase(id);
                mSceneNames.erase(id);
            }
        }
        stored = std::move(newIds);
        emit sceneItemsChanged();
        emit sceneCollectionsSchemaChanged();
    }
}

void KTXStreamlabsOBSConnectionManager::StoreSource(const json& element, std::set<std::string>* ids)
{
    StreamlabsOBSSource source;
    source.id = stringOf(element, "id");
    source.name = stringOf(element, "name");
    source.type = stringOf(element, "type");
    source.unmuted = !boolOf(element, "muted");
    source.audio = boolOf(element, "audio");
    ids->insert(source.id);
    mSources[source.id] = std::move(source);
}

void KTXStreamlabsOBSConnectionManager::ApplySourceList(const json& sources)
{
    if (mSourcesBusy || mSchemaBusy || mCollectionSwitchPending)
        return;
    {
        Busy busy(mSourcesBusy);
        std::set<std::string> newIds;
        for (const json& element : sources)
            StoreSource(element, &newIds);
        std::set<std::string>& stored = mSourceIdsByCollection[mActiveCollectionId];
        for (const std::string& id : stored)
            if (!newIds.count(id))
                mSources.erase(id);
        stored = std::move(newIds);
        emit sourcesChanged();
        emit sceneCollectionsSchemaChanged();
    }
}

void KTXStreamlabsOBSConnectionManager::ApplySchema(const json& message)
{
    const json* result = objectOf(message, "result");
    const json* collections = result ? arrayOf(*result, "data") : nullptr;
    if (!collections)
        return;
    std::vector<StreamlabsOBSSceneCollectionEntry> newCollections;
    for (const json& collection : *collections) {
        const std::string collectionId = stringOf(collection, "id");
        newCollections.push_back({collectionId, stringOf(collection, "name")});

        if (const json* sources = arrayOf(collection, "sources")) {
            std::set<std::string> newIds;
            for (const json& element : *sources)
                StoreSource(element, &newIds);
            std::set<std::string>& stored = mSourceIdsByCollection[collectionId];
            for (const std::string& id : stored)
                if (!newIds.count(id))
                    mSources.erase(id);
            stored = std::move(newIds);
        }

        if (const json* scenes = arrayOf(collection, "scenes")) {
            std::vector<std::string> newIds;
            for (const json& scene : *scenes) {
                const std::string id = stringOf(scene, "id");
                newIds.push_back(id);
                mSceneNames[id] = stringOf(scene, "name");
                if (const json* elements = arrayOf(scene, "sceneItems")) {
                    std::vector<StreamlabsOBSSceneItem> items;
                    for (const json& element : *elements)
                        items.push_back(itemOf(element));
                    mSceneItems[id] = std::move(items);
                }
            }
            std::vector<std::string>& stored = mSceneIdsByCollection[collectionId];
            for (const std::string& id : stored) {
                if (std::find(newIds.begin(), newIds.end(), id) == newIds.end()) {
                    mSceneItems.erase(id);
                    mSceneNames.erase(id);
                }
            }
            stored = std::move(newIds);
        }
    }
    for (const StreamlabsOBSSceneCollectionEntry& old : mCollections) {
        const bool kept =
            std::any_of(newCollections.begin(), newCollections.end(),
                        [&](const StreamlabsOBSSceneCollectionEntry& entry) { return entry.id == old.id; });
        if (!kept) {
            mSceneIdsByCollection.erase(old.id);
            mSourceIdsByCollection.erase(old.id);
        }
    }
    mCollections = std::move(newCollections);
}

void KTXStreamlabsOBSConnectionManager::ForgetCollectionSwitch()
{
    mCollectionSwitchPending = false;
    mPendingSceneId.clear();
}

// Queries

bool KTXStreamlabsOBSConnectionManager::CollectionContainsScene(const std::string& collectionId,
                                                                const std::string& sceneId) const
{
    const bool listed =
        std::any_of(mCollections.begin(), mCollections.end(),
                    [&](const StreamlabsOBSSceneCollectionEntry& entry) { return entry.id == collectionId; });
    if (!listed)
        return false;
    const auto scenes = mSceneIdsByCollection.find(collectionId);
    return scenes != mSceneIdsByCollection.end() &&
           std::find(scenes->second.begin(), scenes->second.end(), sceneId) != scenes->second.end();
}

bool KTXStreamlabsOBSConnectionManager::HasSource(const std::string& sourceId) const
{
    return mSources.count(sourceId) > 0;
}

bool KTXStreamlabsOBSConnectionManager::IsSourceUnmuted(const std::string& sourceId) const
{
    const auto found = mSources.find(sourceId);
    return found != mSources.end() && found->second.unmuted;
}

bool KTXStreamlabsOBSConnectionManager::SceneHasItem(const std::string& sceneId, const std::string& sceneItemId,
                                                     const std::string& sourceId) const
{
    const auto items = mSceneItems.find(sceneId);
    if (items == mSceneItems.end())
        return false;
    return std::any_of(items->second.begin(), items->second.end(), [&](const StreamlabsOBSSceneItem& item) {
        return item.sceneItemId == sceneItemId && item.sourceId == sourceId;
    });
}

bool KTXStreamlabsOBSConnectionManager::IsSceneItemVisible(const std::string& sceneId, const std::string& sceneItemId,
                                                           const std::string& sourceId) const
{
    const auto items = mSceneItems.find(sceneId);
    if (items == mSceneItems.end())
        return false;
    for (const StreamlabsOBSSceneItem& item : items->second)
        if (item.sceneItemId == sceneItemId && item.sourceId == sourceId)
            return item.visible;
    return false;
}

std::vector<StreamlabsOBSSource>
KTXStreamlabsOBSConnectionManager::GetAudioSources(const std::string& collectionId) const
{
    std::vector<StreamlabsOBSSource> sources;
    const auto ids = mSourceIdsByCollection.find(collectionId);
    if (ids == mSourceIdsByCollection.end())
        return sources;
    for (const std::string& id : ids->second) {
        const auto found = mSources.find(id);
        if (found != mSources.end() && found->second.audio)
            sources.push_back(found->second);
    }
    return sources;
}

std::vector<StreamlabsOBSSceneEntry> KTXStreamlabsOBSConnectionManager::GetScenes(const std::string& collectionId) const
{
    std::vector<StreamlabsOBSSceneEntry> scenes;
    const auto ids = mSceneIdsByCollection.find(collectionId);
    if (ids == mSceneIdsByCollection.end())
        return scenes;
    for (const std::string& id : ids->second) {
        const auto name = mSceneNames.find(id);
        scenes.push_back({id, name == mSceneNames.end() ? std::string() : name->second});
    }
    return scenes;
}

std::vector<StreamlabsOBSSceneItemSource>
KTXStreamlabsOBSConnectionManager::GetSceneItems(const std::string& sceneId) const
{
    std::vector<StreamlabsOBSSceneItemSource> result;
    const auto items = mSceneItems.find(sceneId);
    if (items == mSceneItems.end())
        return result;
    for (const StreamlabsOBSSceneItem& item : items->second) {
        StreamlabsOBSSceneItemSource entry;
        const auto source = mSources.find(item.sourceId);
        if (source != mSources.end()) {
            entry.name = source->second.name;
            entry.id = source->second.id;
            entry.type = source->second.type;
            entry.unmuted = source->second.unmuted;
            entry.audio = source->second.audio;
        }
        entry.sceneItemId = item.sceneItemId;
        result.push_back(std::move(entry));
    }
    return result;
}

// Commands

void KTXStreamlabsOBSConnectionManager::ToggleStreaming()
{
    if (mStreaming)
        StopStreaming();
    else
        StartStreaming();
}

void KTXStreamlabsOBSConnectionManager::ToggleRecording()
{
    if (mRecording)
        StopRecording();
    else
        StartRecording();
}

void KTXStreamlabsOBSConnectionManager::ToggleMute(const std::string& sourceId)
{
    if (IsSourceUnmuted(sourceId))
        MuteSource(sourceId);
    else
        UnmuteSource(sourceId);
}

void KTXStreamlabsOBSConnectionManager::ToggleSceneItemVisibility(const std::string& sceneId,
                                                                  const std::string& sceneItemId,
                                                                  const std::string& sourceId)
{
    if (IsSceneItemVisible(sceneId, sceneItemId, sourceId))
        HideSceneItem(sceneId, sceneItemId, sourceId);
    else
        ShowSceneItem(sceneId, sceneItemId, sourceId);
}

void KTXStreamlabsOBSConnectionManager::MakeSceneActive(const std::string& collectionId, const std::string& sceneId)
{
    SelectSceneInCollection(collectionId, sceneId);
}

void KTXStreamlabsOBSConnectionManager::SelectSceneInCollection(const std::string& collectionId,
                                                                const std::string& sceneId)
{
    if (collectionId != mActiveCollectionId) {
        mPendingSceneId = sceneId;
        LoadSceneCollection(collectionId);
    } else {
        RequestMakeSceneActive(sceneId);
    }
}
