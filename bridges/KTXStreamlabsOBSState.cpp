// What the Streamlabs OBS connection knows of Streamlabs OBS: the handling of
// every message (responses by id, the schema, events by resource id), the
// queries and the commands. All of it runs on the GUI thread.
#include "bridges/KTXStreamlabsOBSConnectionManager.h"

#include "foundation/DebugLog.h"

#include <QtDebug>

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
    // The pointer refers into the message itself, so it is valid only while that JSON value lives
    // unchanged.
    return found == object.end() ? nullptr : &*found;
}

std::string stringOf(const json& object, const char* key)
{
    const json* value = memberOf(object, key);
    // An empty result stands for a missing member, a member of another type and a string that is
    // really empty; callers cannot tell these apart.
    return value && value->is_string() ? value->get_ref<const std::string&>() : std::string();
}

bool boolOf(const json& object, const char* key)
{
    const json* value = memberOf(object, key);
    // Only a JSON true gives true; the number 1 or the string "true" counts as false, like a
    // missing member.
    return value && value->is_boolean() && value->get<bool>();
}

// An integer id; 0 when missing or of another type, -1 when it is an
// integer outside the range of ids.
int idOf(const json& object, const char* key)
{
    const json* value = memberOf(object, key);
    if (!value || !value->is_number_integer())
        return 0;
    // The parser keeps non-negative integers as unsigned, so they are checked apart from negative
    // ones, and the range is tested before the cast to int so that a large number cannot wrap into
    // a valid id. 17 gives 17, 5000 gives -1 and the string "17" has already given 0.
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

// Nothing is rejected here: an element without its ids becomes an item with empty ids, and one
// without "visible" becomes a hidden item.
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
    // The destructor writes false rather than the earlier value, so nested guards on one flag
    // would clear it too soon. ApplySceneList and ApplySourceList therefore return before making a
    // guard when their flag is already set.
    explicit Busy(bool& flag) : mFlag(flag) { mFlag = true; }
    ~Busy() { mFlag = false; }

private:
    bool& mFlag;
};

void debugLine(const char* text)
{
    qDebug() << text;
}

} // namespace

// Dispatcher

void KTXStreamlabsOBSConnectionManager::Dispatch(const json& message)
{
    if (mMessageObserver)
        mMessageObserver(message);
    // A message passes through all three stages in this order: response by id, schema check, event
    // by resource id. Responses come first because response 8 sets the id that the schema check
    // compares with.
    DispatchResponse(message);

    // The schema arrives as an event under the resource id that response 8
    // gave.
    const json* result = objectOf(message, "result");
    // Without the isEmpty test, an event that has no resourceId would equal an empty request id
    // and be taken for the schema.
    if (!mSchemaRequestId.isEmpty() && result && stringOf(*result, "_type") == "EVENT" &&
        stringOf(*result, "resourceId") == mSchemaRequestId.toStdString()) {
        debugLine("sceneCollectionsSchema received");
        // Cleared on the first match, so one response 8 lets one schema through; a further event
        // under the same id is not applied as a schema.
        mSchemaRequestId.clear();
        {
            // The flag covers the signal as well as the update: a slot that leads back into
            // ApplySceneList or ApplySourceList finds it set and changes nothing. The block ends
            // before the next request, so the flag is already down by then.
            Busy busy(mSchemaBusy);
            ApplySchema(message);
            emit sceneCollectionsSchemaChanged();
        }
        // Starts the refresh that follows a schema: response 27 stores the active collection and
        // then asks for its scenes, its sources and the active scene.
        RequestActiveCollection();
    }

    DispatchEvent(message);
}

// Chooses the handling by the fixed id each request is sent with, so a case label must stay equal
// to the id its sender uses. A message whose id is missing, not an integer or out of range gives 0
// or -1, reaches the default and changes nothing here.
void KTXStreamlabsOBSConnectionManager::DispatchResponse(const json& message)
{
    const json* result = memberOf(message, "result");
    const json* resultObject = objectOf(message, "result");
    const json* resultArray = arrayOf(message, "result");
    const json* error = objectOf(message, "error");
    switch (idOf(message, "id")) {
    case 1:
        // Stored before the signal, so a slot that calls ToggleStreaming already sees the new
        // state. A later state event that repeats it finds no difference in ApplyStreamingState
        // and emits nothing. The next three cases work the same way.
        mStreaming = true;
        emit streamingStarted();
        debugLine("streaming started");
        break;
    case 2:
        mStreaming = false;
        emit streamingStopped();
        debugLine("streaming stopped");
        break;
    case 3:
        mRecording = true;
        emit recordingStarted();
        debugLine("recording started");
        break;
    case 4:
        mRecording = false;
        emit recordingStopped();
        debugLine("recording stopped");
        break;
    case 6:
        debugLine("collection activated");
        if (error) {
            // The switch the action asked for will not happen.
            KTXLOG("Got error message, when loading scene collection: %s", stringOf(*error, "message").c_str());
            mCollectionSwitchPending = false;
            mPendingSceneId.clear();
            emit sceneSwitchingErrorReceived();
            break;
        }
        // While this is set, ApplySceneList and ApplySourceList drop what arrives, because both
        // file their list under mActiveCollectionId and that may still name the collection being
        // left. The collectionSwitched event, an error to request 6 or ForgetCollectionSwitch
        // clears it.
        mCollectionSwitchPending = true;
        RequestActiveCollection();
        break;
    case 8:
        debugLine("fetchSceneCollectionsSchema subscribed");
        if (resultObject)
            mSchemaRequestId = QString::fromStdString(stringOf(*resultObject, "resourceId"));
        break;
    case 9:
        if (resultArray) {
            debugLine("scenes got");
            ApplySceneList(*resultArray);
        }
        break;
    case 10:
        if (resultArray) {
            debugLine("sources got");
            ApplySourceList(*resultArray);
        }
        break;
    case 11:
        // Only a result that is exactly true counts as success; false, a result of another type
        // and an error message without a result all end in the error signal.
        if (result && result->is_boolean() && result->get<bool>())
            debugLine("scene activated");
        else
            emit sceneSwitchingErrorReceived();
        break;
    case 12:
        // The answer is a bare string, so it is read from the message and not from a result
        // object. Anything else gives an empty id, which is stored and signalled too.
        mActiveSceneId = stringOf(message, "result");
        emit sceneSwitched(mActiveSceneId);
        debugLine("activeSceneId got");
        break;
    case 13:
    case 14:
        if (error) {
            KTXLOG("Got error message, when muting or unmuting mixer source: %s", stringOf(*error, "message").c_str());
            emit mixerSourceMutingErrorReceived();
        } else {
            // The stored unmuted flag is not touched here. It changes when a source list or a
            // schema is applied, for instance after a sourceUpdated event has asked for the
            // sources again.
            debugLine("mixerAudioSource muted or unmuted");
        }
        break;
    case 15:
    case 16:
        if (error) {
            KTXLOG("Got error message, when changing visibility of source: %s", stringOf(*error, "message").c_str());
            emit sourceVisibilityErrorReceived();
        } else {
            // As with muting, the stored visibility stays as it was until a new scene list or
            // schema brings the item again.
            debugLine("source visibility changed");
        }
        break;
    case 17:
        debugLine("sceneSwitched subscribed");
        break;
    case 18:
        debugLine("sceneAdded subscribed");
        break;
    case 19:
        debugLine("sceneRemoved subscribed");
        break;
    case 20:
        debugLine("sourceAdded subscribed");
        break;
    case 21:
        debugLine("sourceRemoved subscribed");
        break;
    case 22:
        debugLine("sourceUpdated subscribed");
        break;
    case 23:
        debugLine("itemAdded subscribed");
        break;
    case 24:
        debugLine("itemRemoved subscribed");
        break;
    case 25:
        debugLine("itemUpdated subscribed");
        break;
    case 26:
        debugLine("streaming state subscribed");
        break;
    case 27:
        debugLine("got active collection");
        if (resultObject) {
            // Must be stored before the requests below take effect, since their answers are filed
            // under this id.
            mActiveCollectionId = stringOf(*resultObject, "id");
            RequestScenes();
            RequestSources();
            RequestActiveSceneId();
        }
        break;
    case 28:
        debugLine("collection added subscribed");
        break;
    case 29:
        debugLine("collection removed subscribed");
        break;
    case 30:
        debugLine("collection switched subscribed");
        break;
    case 31:
        debugLine("recording and streaming state got");
        if (resultObject)
            ApplyStreamingState(boolOf(*resultObject, "isStreaming"), boolOf(*resultObject, "isRecording"));
        break;
    case 32:
        debugLine("collection updated subscribed");
        break;
    default:
        break;
    }
}

void KTXStreamlabsOBSConnectionManager::DispatchEvent(const json& message)
{
    const json* result = objectOf(message, "result");
    // Plain responses stop here; only results marked as events are matched by resource id.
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
            // The new id has to be in place and the pending flag down before new lists arrive, or
            // they would be filed under the old collection or dropped.
            mActiveCollectionId = stringOf(*data, "id");
            mCollectionSwitchPending = false;
            if (!mPendingSceneId.empty()) {
                const std::string sceneId = mPendingSceneId;
                // The collection passed is the active one, so SelectSceneInCollection takes its
                // direct branch: it sends the scene request and neither loads a collection nor
                // sets mPendingSceneId again. Clearing the pending id afterwards keeps a later
                // switch from activating this scene once more.
                SelectSceneInCollection(mActiveCollectionId, sceneId);
                mPendingSceneId.clear();
            }
            // The schema in turn leads to RequestActiveCollection, and so to fresh scene and
            // source lists for the collection just entered.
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
            // A rename is applied in place, without a new schema. An id that is not listed changes
            // no entry, but the signal below is sent all the same.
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
        // The event's own data is not merged into the stored items. The whole scene list is asked
        // for instead, and ApplySceneList replaces the items of each scene that carries an item
        // array.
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
    // Signals only on a change, for each of the two states separately. With streaming false and
    // recording true stored, an event saying true and true emits streamingStarted alone. Each flag
    // is stored before its signal, so slots read the new value.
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
    // A list that arrives at such a moment is dropped, not queued; the stored scenes stay until a
    // later answer to RequestScenes is applied.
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
            // "nodes" wins when a scene has both arrays, and "items" is used only without it. The
            // choice matters below, because only the entries of "nodes" are filtered by kind.
            const json* elements = nodes ? nodes : arrayOf(scene, "items");
            // A scene with neither array is still listed and named, and the items stored for it
            // earlier are kept.
            if (!elements)
                continue;
            std::vector<StreamlabsOBSSceneItem> items;
            for (const json& element : *elements) {
                // A node list can mix kinds of node; without this test the others would be stored
                // as items with missing ids.
                if (nodes && stringOf(element, "sceneNodeType") != "item")
                    continue;
                items.push_back(itemOf(element));
            }
            mSceneItems[id] = std::move(items);
        }
        // Creates an empty list when the collection has none yet, so on the first answer the loop
        // below has nothing to remove.
        std::vector<std::string>& stored = mSceneIdsByCollection[mActiveCollectionId];
        for (const std::string& id : stored) {
            // Forgets the scenes that are gone: with A, B and C stored and A, C and D received, B
            // loses its items and its name. An empty answer removes every scene stored for this
            // collection.
            if (std::find(newIds.begin(), newIds.end(), id) == newIds.end()) {
                mSceneItems.erase(id);
                mSceneNames.erase(id);
            }
        }
        // Replaced only after the comparison above, which needs the old ids. The order of the
        // message is kept, and GetScenes returns the scenes in it.
        stored = std::move(newIds);
        // Sent while mScenesBusy is still set, so a slot that leads back into ApplySceneList
        // cannot change the lists during the signals.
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
    // Stored the other way round from the message, so a source without a "muted" member counts as
    // unmuted.
    source.unmuted = !boolOf(element, "muted");
    source.audio = boolOf(element, "audio");
    // The id is copied into the set before the source is moved into the map; after the move it
    // could no longer be relied on.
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
        // Sources are written first and stale ones removed afterwards. With x and y stored and y
        // and z received, y is overwritten, z is added and x is erased.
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
    // A schema without a "data" array leaves the stored collections, scenes and sources untouched.
    if (!collections)
        return;
    std::vector<StreamlabsOBSSceneCollectionEntry> newCollections;
    for (const json& collection : *collections) {
        const std::string collectionId = stringOf(collection, "id");
        newCollections.push_back({collectionId, stringOf(collection, "name")});

        // A missing array and an empty one differ: without "sources" the ids stored for this
        // collection stay, while an empty array removes them all. The same holds for "scenes"
        // below.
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
                // In the schema the items come under "sceneItems" and are taken without a check of
                // their kind. A scene without that array keeps the items it had.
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
    // Compares the old entries with the new ones, so it has to run before mCollections is
    // replaced. A collection that is gone loses its two id lists, and GetScenes and
    // GetAudioSources then return nothing for it.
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
    // Both parts go together: clearing the flag lets scene and source lists through again, and
    // clearing the scene id keeps a later collectionSwitched event from activating a scene nobody
    // waits for.
    mCollectionSwitchPending = false;
    mPendingSceneId.clear();
}

// Queries

bool KTXStreamlabsOBSConnectionManager::CollectionContainsScene(const std::string& collectionId,
                                                                const std::string& sceneId) const
{
    // Stored scene ids alone are not enough, because ApplySceneList files them under the active
    // collection even when no schema has listed that collection yet.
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
    // An unknown source counts as muted; HasSource tells the two cases apart.
    return found != mSources.end() && found->second.unmuted;
}

bool KTXStreamlabsOBSConnectionManager::SceneHasItem(const std::string& sceneId, const std::string& sceneItemId,
                                                     const std::string& sourceId) const
{
    const auto items = mSceneItems.find(sceneId);
    if (items == mSceneItems.end())
        return false;
    return std::any_of(items->second.begin(), items->second.end(), [&](const StreamlabsOBSSceneItem& item) {
        // Both ids must match, so an item that now belongs to another source is not taken for the
        // one asked for.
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
    // An unknown scene or item counts as hidden, which makes ToggleSceneItemVisibility send a show
    // request for it.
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
        // Ids without a stored source are skipped, so the result can be shorter than the id list.
        // The entries are copies and do not follow later updates.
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
        // A scene without a stored name is still returned, with an empty name, so the result has
        // one entry for each stored id.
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
        // An item whose source is not known still gets an entry, which then carries only its
        // sceneItemId; the source fields keep their defaults. The result therefore matches the
        // scene's items one for one, in order.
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
    // Decides by the last state received. The flag is not changed here but when the response or a
    // state event arrives.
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
    // IsSourceUnmuted is false for an unknown source, so such a source gets an unmute request.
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
    // A scene can be activated directly only in the active collection. With A active, a call for
    // collection B and scene s2 keeps s2 in mPendingSceneId and loads B; when the
    // collectionSwitched event names B, DispatchEvent calls this again and the scene request goes
    // out. A second call before that event replaces the waiting scene, as only one is kept.
    if (collectionId != mActiveCollectionId) {
        mPendingSceneId = sceneId;
        LoadSceneCollection(collectionId);
    } else {
        RequestMakeSceneActive(sceneId);
    }
}
