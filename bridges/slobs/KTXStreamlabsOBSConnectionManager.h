// The connection to Streamlabs OBS: JSON-RPC 2.0 over a TCP socket to
// 127.0.0.1 on the port of "streamlabs_obs_port", one JSON message per line
// both ways.
//
// A singleton without a parent, created by the first GetInstance (an action,
// a property form or a page being prepared) and kept until the process ends.
// It lives on the GUI thread and is used there only: the socket, its
// handlers, the reconnect timer and every request run on that thread, so
// nothing here takes a lock.
//
// The constructor connects at once; afterwards a timer tries again every
// 10000 ms while a Streamlabs OBS process of the user runs. Requests and
// ReconnectIfNeeded connect without asking for the process. Only a server of
// the user's own is spoken to: a listener of another user is dropped right
// after connecting.
#pragma once

#include <QObject>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QTcpSocket;
class QTimer;

// A source of Streamlabs OBS (the meaning of "type" is its own).
struct StreamlabsOBSSource
{
    std::string name;
    std::string id;
    std::string type;
    bool unmuted = false;
    bool audio = false; // the source has audio
};

// One item of a scene: a source placed in it.
struct StreamlabsOBSSceneItem
{
    std::string sourceId;
    std::string sceneItemId;
    bool visible = false;
};

// A scene item as GetSceneItems gives it: its source's record and its id.
struct StreamlabsOBSSceneItemSource
{
    std::string name;
    std::string id;
    std::string type;
    bool unmuted = false;
    bool audio = false;
    std::string sceneItemId;
};

// A scene collection, and a scene, by id and name.
struct StreamlabsOBSSceneCollectionEntry
{
    std::string id;
    std::string name;
};
struct StreamlabsOBSSceneEntry
{
    std::string id;
    std::string name;
};

class KTXStreamlabsOBSConnectionManager : public QObject
{
    Q_OBJECT

public:
    static KTXStreamlabsOBSConnectionManager* GetInstance();
    ~KTXStreamlabsOBSConnectionManager() override;

    // Opens a new connection; a connection it replaces is closed.
    void Init();
    // A socket exists, is valid and is connected.
    bool IsConnected() const;
    // Init when there is no valid socket; otherwise nothing.
    void ReconnectIfNeeded();
    // Writes one request line (connecting first when there is no valid
    // socket); dropped when no valid socket can be made.
    void SendRequest(const std::string& request);

    // The requests; each sends one line with its fixed id.
    void StartStreaming();                                     // 1
    void StopStreaming();                                      // 2
    void StartRecording();                                     // 3
    void StopRecording();                                      // 4
    void LoadSceneCollection(const std::string& collectionId); // 6
    void FetchSceneCollectionsSchema();                        // 8
    void RequestScenes();                                      // 9
    void RequestSources();                                     // 10
    void RequestMakeSceneActive(const std::string& sceneId);   // 11 (SelectSceneInCollection)
    void RequestActiveSceneId();                               // 12
    void MuteSource(const std::string& sourceId);              // 13
    void UnmuteSource(const std::string& sourceId);            // 14
    void HideSceneItem(const std::string& sceneId, const std::string& sceneItemId,
                       const std::string& sourceId); // 15
    void ShowSceneItem(const std::string& sceneId, const std::string& sceneItemId,
                       const std::string& sourceId); // 16
    void SubscribeSceneSwitched();                   // 17
    void SubscribeSceneAdded();                      // 18
    void SubscribeSceneRemoved();                    // 19
    void SubscribeSourceAdded();                     // 20
    void SubscribeSourceRemoved();                   // 21
    void SubscribeSourceUpdated();                   // 22
    void SubscribeItemAdded();                       // 23
    void SubscribeItemRemoved();                     // 24
    void SubscribeItemUpdated();                     // 25
    void SubscribeStreamingStateChange();            // 26
    void RequestActiveCollection();                  // 27
    void SubscribeCollectionAdded();                 // 28
    void SubscribeCollectionRemoved();               // 29
    void SubscribeCollectionSwitched();              // 30
    void RequestStreamingModel();                    // 31
    void SubscribeCollectionUpdated();               // 32

    // What Streamlabs OBS last told; kept after a disconnect. None sends
    // anything.
    bool IsStreaming() const { return mStreaming; }
    bool IsRecording() const { return mRecording; }
    std::string GetActiveSceneCollection() const { return mActiveCollectionId; }
    std::string GetActiveSceneId() const { return mActiveSceneId; }
    std::vector<StreamlabsOBSSceneCollectionEntry> GetSceneCollections() const { return mCollections; }
    // The collection is listed and its scenes hold the scene.
    bool CollectionContainsScene(const std::string& collectionId, const std::string& sceneId) const;
    bool HasSource(const std::string& sourceId) const;
    // False for a source that is not known.
    bool IsSourceUnmuted(const std::string& sourceId) const;
    bool SceneHasItem(const std::string& sceneId, const std::string& sceneItemId, const std::string& sourceId) const;
    // False for a scene or item that is not known.
    bool IsSceneItemVisible(const std::string& sceneId, const std::string& sceneItemId,
                            const std::string& sourceId) const;
    // The collection's sources that have audio, by ascending id.
    std::vector<StreamlabsOBSSource> GetAudioSources(const std::string& collectionId) const;
    // The collection's scenes in Streamlabs OBS's order.
    std::vector<StreamlabsOBSSceneEntry> GetScenes(const std::string& collectionId) const;
    // The scene's items in order, each with its source's record (empty for
    // a source that is not known).
    std::vector<StreamlabsOBSSceneItemSource> GetSceneItems(const std::string& sceneId) const;

    // Commands; each sends one request and waits for nothing.
    void ToggleStreaming();
    void ToggleRecording();
    // Mutes a known unmuted source; unmutes any other.
    void ToggleMute(const std::string& sourceId);
    // Hides a visible item; shows any other.
    void ToggleSceneItemVisibility(const std::string& sceneId, const std::string& sceneItemId,
                                   const std::string& sourceId);
    void MakeSceneActive(const std::string& collectionId, const std::string& sceneId);
    // A scene of the active collection is made active at once; one of
    // another collection once that collection has been loaded.
    void SelectSceneInCollection(const std::string& collectionId, const std::string& sceneId);

signals:
    void sceneCollectionsSchemaChanged();
    void streamlabsOBS_Terminated();
    void streamingStarted();
    void streamingStopped();
    void recordingStarted();
    void recordingStopped();
    void sceneSwitched(std::string sceneId);
    void sceneItemsChanged();
    void sourcesChanged();
    void sceneSwitchingErrorReceived();
    void sourceVisibilityErrorReceived();
    void mixerSourceMutingErrorReceived();

private slots:
    void AttemptConnectingToSocket();

private:
    friend class KTXStreamlabsOBSTestAccess;

    KTXStreamlabsOBSConnectionManager();

    void OnConnected(QTcpSocket* socket);
    void OnReadyRead(QTcpSocket* socket);
    void OnDisconnected(QTcpSocket* socket);
    void OnError(QTcpSocket* socket);
    // Whether a signal of this socket concerns the connection the manager
    // keeps: the current socket, or the one just dropped for an error as
    // long as nothing replaced it.
    bool IsOwnSocket(QTcpSocket* socket) const;
    // Forgets the socket: the handlers ignore it from now on, it is closed
    // without sending what waits in it, and deleted later.
    void DropSocket();
    bool ServerBelongsToUser(QTcpSocket* socket);
    void Dispatch(const nlohmann::json& message);
    // Hands a response to its handler by the id of the request it answers.
    void DispatchResponse(const nlohmann::json& message);
    // The response handlers, one per request (the message whole).
    // A collection load: on an error the pending scene switch is given up.
    void OnCollectionLoaded(const nlohmann::json& message);
    // Notes the resource id under which the schema will arrive.
    void OnSchemaSubscribed(const nlohmann::json& message);
    void OnScenesAnswer(const nlohmann::json& message);
    void OnSourcesAnswer(const nlohmann::json& message);
    void OnSceneActivated(const nlohmann::json& message);
    void OnActiveSceneIdAnswer(const nlohmann::json& message);
    void OnSourceMutedOrUnmuted(const nlohmann::json& message);
    void OnSourceVisibilityChanged(const nlohmann::json& message);
    // The active collection: its scenes, sources and active scene are asked for.
    void OnActiveCollectionAnswer(const nlohmann::json& message);
    void OnStreamingStateAnswer(const nlohmann::json& message);
    void DispatchEvent(const nlohmann::json& message);
    void ApplyStreamingState(bool isStreaming, bool isRecording);
    void ApplySceneList(const nlohmann::json& scenes);
    void ApplySourceList(const nlohmann::json& sources);
    void ApplySchema(const nlohmann::json& message);
    void StoreSource(const nlohmann::json& source, std::set<std::string>* ids);
    // Ends a collection switch that can no longer finish.
    void ForgetCollectionSwitch();

    QTcpSocket* mSocket = nullptr;
    // The socket dropped by the error handler, whose disconnected signal may
    // still follow in the same breath.
    QTcpSocket* mDroppedSocket = nullptr;
    QTimer* mReconnectTimer = nullptr;

    // What Streamlabs OBS last told. Maps and sets order their ids bytewise.
    bool mRecording = false;
    bool mStreaming = false;
    std::string mActiveCollectionId;
    std::vector<StreamlabsOBSSceneCollectionEntry> mCollections; // in schema order
    std::string mActiveSceneId;
    std::map<std::string, std::vector<std::string>> mSceneIdsByCollection;
    std::map<std::string, std::string> mSceneNames;
    std::map<std::string, std::set<std::string>> mSourceIdsByCollection;
    std::map<std::string, std::vector<StreamlabsOBSSceneItem>> mSceneItems;
    std::map<std::string, StreamlabsOBSSource> mSources;
    // The resource id under which the schema will arrive.
    QString mSchemaRequestId;
    // The scene to make active once the collection switch is done.
    std::string mPendingSceneId;
    bool mScenesBusy = false;
    bool mSourcesBusy = false;
    bool mSchemaBusy = false;
    bool mCollectionSwitchPending = false;
    // When the pending collection switch was asked for (monotonic ms).
    int64_t mCollectionSwitchStartMs = 0;

    // Test seams (KTXStreamlabsOBSTesting.h): every parsed message, and
    // requests recorded instead of sent.
    std::function<void(const nlohmann::json&)> mMessageObserver;
    std::function<void(const std::string&)> mRequestRecorder;
};
