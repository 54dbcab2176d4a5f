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

#include <functional>
#include <string>

class QTcpSocket;
class QTimer;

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

    QTcpSocket* mSocket = nullptr;
    // The socket dropped by the error handler, whose disconnected signal may
    // still follow in the same breath.
    QTcpSocket* mDroppedSocket = nullptr;
    QTimer* mReconnectTimer = nullptr;

    // Test seams (KTXStreamlabsOBSTesting.h): every parsed message, and
    // requests recorded instead of sent.
    std::function<void(const nlohmann::json&)> mMessageObserver;
    std::function<void(const std::string&)> mRequestRecorder;
};
