// The client of our plugin inside XSplit Broadcaster: sends it requests over
// the two sockets of XSplitPluginIPCClient, finds out that the plugin is
// really there by asking for the active scene until it answers, keeps short
// caches of list answers (forgotten when the connection ends) and hands
// every answer and event on through a table of 17 callbacks (XSplitQt turns
// them into Qt signals).
//
// A message is the command, "@@@@@", the payload (empty, a plain text or a
// JSON object) and one NUL byte.
//
// Threads: requests come from the GUI thread, the polling thread
// ("XSplit::PollingThread", which asks for the active scene) and the pipes'
// reader thread (the version requests); answers are handled and every
// callback runs on the reader thread, under the table's mutex. The send
// mutex guards the pipe client and serialises every write; the caches have a
// mutex of their own.
#pragma once

#include "bridges/xsplit/XSplitPluginIPCClient.h"
#include "foundation/orv/OrvThread.h"

#include <QMetaType>
#include <QObject>

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct XSplitScene
{
    uint32_t index = 0;
    std::string name;
    bool operator==(const XSplitScene& other) const { return index == other.index && name == other.name; }
};
typedef std::vector<XSplitScene> XSplitScenes;

struct XSplitSource
{
    std::string name;
    std::string id;
    bool operator==(const XSplitSource& other) const { return name == other.name && id == other.id; }
};
typedef std::vector<XSplitSource> XSplitSources;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(XSplitScenes)
Q_DECLARE_METATYPE(XSplitSources)

class XSplit;

// The 17 callbacks; each gets the client first and the user data last. Null
// entries are skipped.
struct XSplitCallbackTable
{
    void* userData = nullptr;
    void (*running)(XSplit*, bool, void*) = nullptr;
    void (*scenesEnumeration)(XSplit*, const XSplitScenes&, void*) = nullptr;
    void (*sceneStateChanged)(XSplit*, uint32_t, void*) = nullptr;
    void (*activeSceneAnswer)(XSplit*, uint32_t, void*) = nullptr;
    void (*sourcesEnumeration)(XSplit*, const XSplitSources&, void*) = nullptr;
    void (*linkedSourcesEnumeration)(XSplit*, const std::string&, const std::vector<std::string>&, void*) = nullptr;
    void (*sourceStateChanged)(XSplit*, const std::string&, bool, void*) = nullptr;
    void (*sourceActiveAnswer)(XSplit*, const std::string&, bool, void*) = nullptr;
    void (*mediaSourcesEnumeration)(XSplit*, const XSplitSources&, void*) = nullptr;
    void (*mediaSourceStateChanged)(XSplit*, const std::string&, bool, void*) = nullptr;
    void (*microphoneStateChanged)(XSplit*, bool, void*) = nullptr;
    void (*speakerStateChanged)(XSplit*, bool, void*) = nullptr;
    void (*outputsEnumeration)(XSplit*, const std::vector<std::string>&, void*) = nullptr;
    void (*outputStateChanged)(XSplit*, const std::string&, bool, void*) = nullptr;
    void (*outputActiveAnswer)(XSplit*, const std::string&, bool, void*) = nullptr;
    void (*pushToTalkStateChanged)(XSplit*, bool, void*) = nullptr;
    void (*screenshot)(XSplit*, const std::string&, void*) = nullptr;
};

class XSplit : public QObject
{
    Q_OBJECT

public:
    // How long a list answer stays fresh after its request.
    static constexpr int64_t kCacheFreshMs = 1000;

    XSplit();
    ~XSplit() override;

    // Creates the pipe client and connects it; its result.
    virtual bool Start();
    // Stops the polling thread, then disconnects and deletes the pipe client
    // (taken out under the send mutex, stopped outside it).
    virtual void Stop();

    // True from the first active-scene answer after a connection until the
    // connection is lost.
    bool IsRunning() const { return mRunning.load(); }
    // Whether the sockets to the plugin are connected.
    bool IsPipeConnected();
    std::string GetPluginVersion();
    std::string GetScriptVersion();

    // Copies the table (or clears every entry for null).
    void SetCallbackTable(const XSplitCallbackTable* table);

    // Sends command, "@@@@@", payload and a NUL; false without a link.
    bool SendCommand(const std::string& command, const std::string& payload);

    bool ChangeScene(uint32_t index);
    bool GetActiveScene();
    bool EnumerateScenes();
    bool EnumerateSources(uint32_t sceneIndex);
    bool EnumerateMediaSources(uint32_t sceneIndex);
    bool EnumerateLinkedSources(const std::string& sourceId);
    bool EnumerateOutputs();
    bool IsSourceEnabled(const std::string& id);
    bool ToggleSource(const std::string& id);
    bool SubscribeSourceEnabled(const std::string& id, bool on);
    bool IsSourcePlaying(const std::string& id);
    bool ToggleSourcePlaying(const std::string& id);
    bool StopSourcePlaying(const std::string& id);
    bool SubscribeSourcePlaying(const std::string& id, bool on);
    bool CheckOutputActive(const std::string& name);
    bool ToggleOutput(const std::string& name);
    bool SubscribeOutputStatus(const std::string& name, bool on);
    bool IsAudioMicEnabled();
    bool ToggleAudioMic();
    bool SubscribeMicrophoneEnabled(bool on);
    bool IsAudioSpeakerEnabled();
    bool ToggleAudioSpeaker();
    bool SubscribeSpeakerEnabled(bool on);
    bool SubscribeSceneChange(bool on);
    bool PushToTalk(bool on);
    bool Screenshot();

    // The subscription payloads: {"source": "<id>","subscribe":true} and the
    // same with "output"; the id or name is escaped as JSON string content.
    static std::string SourceSubscriptionText(const std::string& id, bool on);
    static std::string OutputSubscriptionText(const std::string& name, bool on);

    // One received message (length bytes, its NUL included); runs on the
    // reader thread. Reads nothing past length.
    void HandleResponse(const uint8_t* bytes, uint32_t length);
    // The pipes' connection callback. On a loss: the polling stops, the
    // caches are emptied and running(false) is reported if it was running.
    void OnConnectionStateChanged(bool connected);

private:
    template <typename Answer> struct Cache
    {
        std::string key;
        int64_t requestTimeMs = 0;
        std::optional<Answer> answer;
    };
    struct LinkedSources
    {
        std::string source;
        std::vector<std::string> ids;
    };

    static uint32_t PollingThread(void* self);
    static void ConnectionCallback(XSplitPluginIPCBase*, bool connected, void* self);
    static void DataCallback(XSplitPluginIPCBase*, const uint8_t* bytes, uint32_t length, void* self);

    // Answers from the cache when it is fresh for key (reporting through
    // report), else sends. The cache is created on first use.
    template <typename Answer, typename Report>
    bool CachedRequest(std::unique_ptr<Cache<Answer>>& cache, const std::string& key, const std::string& command,
                       const std::string& payload, Report report);
    template <typename Answer> void StoreAnswer(std::unique_ptr<Cache<Answer>>& cache, const Answer& answer);
    bool SendWithId(const char* command, const std::string& id);
    void StopPolling();
    // Empties every answer cache (a connection ended).
    void ForgetAnswers();
    // Hands an answer or event of the plugin to its handler by command name.
    void Dispatch(const std::string& command, const std::string& payload);
    // Calls the callback of the table, if set, under the table's lock.
    template <typename Callback, typename... Values> void CallTable(Callback callback, Values... values);
    // The handlers of Dispatch, with the command and its parsed payload.
    void OnVersionAnswer(const std::string& command, const nlohmann::json& answer);
    void OnScenesAnswer(const std::string& command, const nlohmann::json& answer);
    // The active scene asked for, or a change of it.
    void OnActiveSceneAnswer(const std::string& command, const nlohmann::json& answer);
    void OnSourcesAnswer(const std::string& command, const nlohmann::json& answer);
    void OnLinkedSourcesAnswer(const std::string& command, const nlohmann::json& answer);
    // Whether a source is enabled, asked for or changed.
    void OnSourceEnabledAnswer(const std::string& command, const nlohmann::json& answer);
    void OnMediaSourcesAnswer(const std::string& command, const nlohmann::json& answer);
    void OnMediaSourcePlayingAnswer(const std::string& command, const nlohmann::json& answer);
    void OnOutputsAnswer(const std::string& command, const nlohmann::json& answer);
    // Whether an output runs, asked for or changed.
    void OnOutputStateAnswer(const std::string& command, const nlohmann::json& answer);
    void OnMicrophoneAnswer(const std::string& command, const nlohmann::json& answer);
    void OnSpeakerAnswer(const std::string& command, const nlohmann::json& answer);
    void OnPushToTalkAnswer(const std::string& command, const nlohmann::json& answer);
    void OnScreenshotAnswer(const std::string& command, const nlohmann::json& answer);

    COrvThreadMutex mSendMutex;
    XSplitPluginIPCClient* mPipes = nullptr; // guarded by mSendMutex

    COrvThreadMutex mVersionMutex;
    std::string mPluginVersion = "0.0.0.0";
    std::string mScriptVersion = "0.0.0.0";

    std::atomic<bool> mRunning{false};
    COrvThreadMutex mPollingMutex; // guards starting, testing and stopping the thread
    COrvThread mPollingThread;

    COrvThreadMutex mTableMutex;
    XSplitCallbackTable mTable;

    COrvThreadMutex mCacheMutex;
    std::unique_ptr<Cache<XSplitScenes>> mScenesCache;
    std::unique_ptr<Cache<uint32_t>> mActiveSceneCache;
    std::unique_ptr<Cache<XSplitSources>> mSourcesCache;
    std::unique_ptr<Cache<XSplitSources>> mMediaSourcesCache;
    std::unique_ptr<Cache<LinkedSources>> mLinkedSourcesCache;
    std::unique_ptr<Cache<std::vector<std::string>>> mOutputsCache;
};
