/*
 * Drives the XSplit plugin over a pipe client: each request goes out as one text message of
 * command, separator and payload, and each answer is routed by its command name to a handler that
 * reads the JSON and calls the owner's callback table. After a connection a thread polls for the
 * active scene; the first answer to it marks XSplit as running, ends the polling and asks for both
 * versions. The list and active scene requests pass through small caches that absorb repeats, and
 * a disconnect empties them. Separate mutexes guard the pipe client, caches, callback table,
 * versions and polling thread. The table's mutex is held while a callback runs, and the send mutex
 * must not be held while the reader is joined.
 */
#include "bridges/xsplit/XSplit.h"

#include "bridges/xsplit/XSplitTesting.h"
#include "foundation/DebugLog.h"
#include "foundation/orv/OrvClock.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <thread>

ORV_DBG_MODULE("XSplit")

namespace {

using json = nlohmann::json;

constexpr const char* kSeparator = "@@@@@";
// Must equal the length of kSeparator, as HandleResponse skips this many characters to reach the
// payload.
constexpr size_t kSeparatorLength = 5;
// Ten steps of 50 ms put about 500 ms between two polls, while a stop request is noticed within
// about one step.
constexpr int kPollSteps = 10;
constexpr int kPollStepMs = 50;
constexpr int64_t kStopTimeoutMs = 10000;

// Added to the monotonic clock by nowMs, so that moving it ages every cache entry without waiting.
std::atomic<int64_t> gClockOffsetMs{0};

int64_t nowMs()
{
    return OrvTime_GetMonotonicUs() / 1000 + gClockOffsetMs.load();
}

// Lenient readers of an answer's members.
std::string text(const json& payload, const char* name)
{
    if (!payload.is_object())
        return std::string();
    // A missing member and one of another type both read as an empty string: {"version": 5} gives
    // "" for "version".
    auto member = payload.find(name);
    return member != payload.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// True for the JSON value true, for the string "true" and for the string alsoTrue when one is
// given. With alsoTrue "playing", {"state":"playing"} gives true and {"state":"paused"} false; a
// number, even 1, is false.
bool flag(const json& payload, const char* name, const char* alsoTrue = nullptr)
{
    if (!payload.is_object())
        return false;
    auto member = payload.find(name);
    if (member == payload.end())
        return false;
    if (member->is_string()) {
        const std::string value = member->get<std::string>();
        return value == "true" || (alsoTrue && value == alsoTrue);
    }
    return member->is_boolean() && member->get<bool>();
}

std::vector<std::string> texts(const json& payload, const char* name)
{
    std::vector<std::string> values;
    if (!payload.is_object())
        return values;
    auto member = payload.find(name);
    if (member == payload.end() || !member->is_array())
        return values;
    // Entries that are empty or no strings are dropped and the rest move up: ["a","",3,"b"] gives
    // "a","b".
    for (const json& entry : *member) {
        if (entry.is_string() && !entry.get_ref<const std::string&>().empty())
            values.push_back(entry.get<std::string>());
    }
    return values;
}

// A decimal number that fits 32 bits; 0 otherwise.
uint32_t sceneIndex(const std::string& value)
{
    // UINT32_MAX, 4294967295, has ten digits. The length limit therefore admits every 32-bit value
    // written without leading zeros, and keeps the 64-bit sum below from overflowing.
    if (value.empty() || value.size() > 10)
        return 0;
    uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + uint64_t(c - '0');
    }
    // Ten digits can still be too large: "4294967296" ends here as 0. A caller can't tell such a
    // refusal from scene 0.
    return number > UINT32_MAX ? 0 : uint32_t(number);
}

XSplitScenes scenes(const json& payload)
{
    XSplitScenes list;
    if (!payload.is_object())
        return list;
    auto member = payload.find("scenes");
    if (member == payload.end() || !member->is_array())
        return list;
    // Counts skipped entries too, so an index stays the position in the plugin's array:
    // ["A","","B"] gives {0,"A"} and {2,"B"}.
    uint32_t index = 0;
    for (const json& entry : *member) {
        if (entry.is_string() && !entry.get_ref<const std::string&>().empty())
            list.push_back({index, entry.get<std::string>()});
        ++index;
    }
    return list;
}

XSplitSources sources(const json& payload)
{
    XSplitSources list;
    if (!payload.is_object())
        return list;
    auto member = payload.find("sources");
    if (member == payload.end() || !member->is_array())
        return list;
    for (const json& entry : *member) {
        // A source needs both its name and its id; an entry that lacks either, or is no object, is
        // left out.
        XSplitSource source{text(entry, "name"), text(entry, "id")};
        if (!source.name.empty() && !source.id.empty())
            list.push_back(source);
    }
    return list;
}

// The text as the content of a JSON string (without the quotes); invalid
// UTF-8 is replaced rather than refused.
std::string jsonStringContent(const std::string& value)
{
    // The replace handler matters because the default one throws on invalid UTF-8. The dump has a
    // quote at each end, which the next step cuts off: a"b is dumped as "a\"b" and returned as
    // a\"b.
    const std::string quoted = json(value).dump(-1, ' ', false, json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

// Builds the object by hand, for example {"source": "abc","subscribe":true}. Only value is
// escaped, so kind must be plain text that needs no escaping.
std::string subscriptionText(const char* kind, const std::string& value, bool on)
{
    return std::string("{\"") + kind + "\": \"" + jsonStringContent(value) +
           "\",\"subscribe\":" + (on ? "true" : "false") + "}";
}

const char* onOff(bool on)
{
    return on ? "true" : "false";
}

} // namespace

// The offset is shared by all XSplit objects of the process, and repeated calls add up.
void XSplitTesting_AdvanceClock(int64_t ms)
{
    gClockOffsetMs += ms;
}

XSplit::XSplit() = default;

XSplit::~XSplit()
{
    Stop();
}

bool XSplit::Start()
{
    // Looked up in a scope of its own because Stop takes the send mutex itself and joins the
    // reader, which may be waiting for it.
    bool started;
    {
        COrvThreadMutexLock lock(mSendMutex);
        started = mPipes != nullptr;
    }
    if (started)
        Stop(); // a second start begins anew
    COrvThreadMutexLock lock(mSendMutex);
    // Checked again, as another thread may have created the client since the mutex was released.
    if (!mPipes) {
        mPipes = new XSplitPluginIPCClient();
        // Set before connect, so that the first change of the connection already reaches this
        // object.
        mPipes->setCallbacks(&XSplit::ConnectionCallback, &XSplit::DataCallback, this);
    }
    return mPipes->connect();
}

// Can be called repeatedly or without a Start: with no pipe client it only ends the polling.
void XSplit::Stop()
{
    StopPolling();
    XSplitPluginIPCClient* pipes;
    {
        // Taken out under the send mutex, stopped outside it: the reader
        // may be waiting for that mutex to send, and is joined below.
        COrvThreadMutexLock lock(mSendMutex);
        // Clearing the member makes later sends fail with false, and leaves the deletion to the
        // one caller that took the pointer.
        pipes = mPipes;
        mPipes = nullptr;
    }
    if (pipes) {
        pipes->disconnect();
        delete pipes;
    }
}

bool XSplit::IsPipeConnected()
{
    COrvThreadMutexLock lock(mSendMutex);
    return mPipes && mPipes->isClientConnected();
}

std::string XSplit::GetPluginVersion()
{
    COrvThreadMutexLock lock(mVersionMutex);
    return mPluginVersion;
}

std::string XSplit::GetScriptVersion()
{
    COrvThreadMutexLock lock(mVersionMutex);
    return mScriptVersion;
}

void XSplit::SetCallbackTable(const XSplitCallbackTable* table)
{
    // Callbacks run under this mutex. A call from another thread therefore waits for a running
    // callback, and once it returns the previous table is no longer in use.
    COrvThreadMutexLock lock(mTableMutex);
    // The table is copied, so the caller's own need not outlive the call; null puts a default one
    // in its place.
    mTable = table ? *table : XSplitCallbackTable();
}

// ChangeScene(3) becomes "changeScene@@@@@3" and a closing NUL, 18 bytes in all. The NUL is part
// of the length sent. The payload goes out as it is, so callers escape what needs it. Returns
// false without a pipe client.
bool XSplit::SendCommand(const std::string& command, const std::string& payload)
{
    std::string message;
    message.reserve(command.size() + payload.size() + kSeparatorLength + 1);
    message.append(command).append(kSeparator).append(payload).push_back('\0');
    COrvThreadMutexLock lock(mSendMutex);
    return mPipes && mPipes->send(message.data(), uint32_t(message.size()));
}

// Answers from the cache or sends the request. Within the fresh time a repeat with the same key
// sends nothing: a stored answer is reported on the caller's thread, and without one the call
// still returns true, since the answer to the earlier request is reported by its handler when it
// arrives. Otherwise the result is that of the send.
template <typename Answer, typename Report>
bool XSplit::CachedRequest(std::unique_ptr<Cache<Answer>>& cache, const std::string& key, const std::string& command,
                           const std::string& payload, Report report)
{
    std::optional<Answer> stored;
    {
        COrvThreadMutexLock lock(mCacheMutex);
        const int64_t now = nowMs();
        // The age counts from the request, not from the answer, so a slow answer has less time
        // left to be reused.
        if (cache && now - cache->requestTimeMs <= kCacheFreshMs && cache->key == key) {
            stored = cache->answer;
        } else {
            if (!cache)
                cache = std::make_unique<Cache<Answer>>();
            cache->key = key;
            cache->requestTimeMs = now;
            // Released before sending, so that the cache mutex and the send mutex are never held
            // together here.
            lock.Unlock();
            return SendCommand(command, payload);
        }
    }
    // Works on the copy taken above: the callback runs without the cache mutex, and another thread
    // may replace or drop the entry meanwhile.
    if (stored) {
        COrvThreadMutexLock lock(mTableMutex);
        report(*stored);
    }
    return true;
}

// Fills the entry its request created and leaves the request time alone. Without an entry, as
// after ForgetAnswers, the answer is not kept; the handler still reports it.
template <typename Answer> void XSplit::StoreAnswer(std::unique_ptr<Cache<Answer>>& cache, const Answer& answer)
{
    COrvThreadMutexLock lock(mCacheMutex);
    if (cache)
        cache->answer = answer;
}

// Sends the id as the bare payload, without JSON around it, and refuses an empty one before
// anything is sent.
bool XSplit::SendWithId(const char* command, const std::string& id)
{
    return !id.empty() && SendCommand(command, id);
}

bool XSplit::ChangeScene(uint32_t index)
{
    // Not cached, so each call is sent. The answer is reported as sceneStateChanged, as a scene
    // change event is.
    return SendCommand("changeScene", std::to_string(index));
}

// Also the request of the polling thread, so a stored answer may be reported from that thread. The
// key is empty because the request has no argument.
bool XSplit::GetActiveScene()
{
    return CachedRequest(mActiveSceneCache, std::string(), "getActiveScene", std::string(), [this](uint32_t index) {
        if (mTable.activeSceneAnswer)
            mTable.activeSceneAnswer(this, index, mTable.userData);
    });
}

bool XSplit::EnumerateScenes()
{
    return CachedRequest(mScenesCache, std::string(), "enumerateScenes", std::string(),
                         [this](const XSplitScenes& list) {
                             if (mTable.scenesEnumeration)
                                 mTable.scenesEnumeration(this, list, mTable.userData);
                         });
}

bool XSplit::EnumerateSources(uint32_t sceneIndex)
{
    // The scene number serves as cache key and as payload. There is one entry for all scenes, so
    // asking for scenes 1 and 2 in turn sends a request each time.
    const std::string key = std::to_string(sceneIndex);
    return CachedRequest(mSourcesCache, key, "enumerateSources", key, [this](const XSplitSources& list) {
        if (mTable.sourcesEnumeration)
            mTable.sourcesEnumeration(this, list, mTable.userData);
    });
}

bool XSplit::EnumerateMediaSources(uint32_t sceneIndex)
{
    // Keyed like EnumerateSources but with an entry of its own, so the two requests don't displace
    // each other.
    const std::string key = std::to_string(sceneIndex);
    return CachedRequest(mMediaSourcesCache, key, "enumerateMediaSources", key, [this](const XSplitSources& list) {
        if (mTable.mediaSourcesEnumeration)
            mTable.mediaSourcesEnumeration(this, list, mTable.userData);
    });
}

bool XSplit::EnumerateLinkedSources(const std::string& sourceId)
{
    if (sourceId.empty())
        return false;
    return CachedRequest(mLinkedSourcesCache, sourceId, "enumerateLinkedSources", sourceId,
                         [this](const LinkedSources& linked) {
                             // Source and ids are stored as one answer and handed over as two
                             // arguments, just as OnLinkedSourcesAnswer does.
                             if (mTable.linkedSourcesEnumeration)
                                 mTable.linkedSourcesEnumeration(this, linked.source, linked.ids, mTable.userData);
                         });
}

bool XSplit::EnumerateOutputs()
{
    return CachedRequest(mOutputsCache, std::string(), "enumerateOutputs", std::string(),
                         [this](const std::vector<std::string>& names) {
                             if (mTable.outputsEnumeration)
                                 mTable.outputsEnumeration(this, names, mTable.userData);
                         });
}

bool XSplit::IsSourceEnabled(const std::string& id)
{
    // Its answer arrives as sourceActiveAnswer, while that of ToggleSource arrives as
    // sourceStateChanged.
    return SendWithId("isSourceEnabled", id);
}

bool XSplit::ToggleSource(const std::string& id)
{
    return SendWithId("toggleSource", id);
}

bool XSplit::SubscribeSourceEnabled(const std::string& id, bool on)
{
    // Takes a JSON payload, unlike the bare id of the other source commands. The answer to the
    // subscription itself has no route and is ignored.
    return !id.empty() && SendCommand("subscribeSourceEnabled", SourceSubscriptionText(id, on));
}

bool XSplit::IsSourcePlaying(const std::string& id)
{
    return SendWithId("isSourcePlaying", id);
}

bool XSplit::ToggleSourcePlaying(const std::string& id)
{
    return SendWithId("toggleSourcePlaying", id);
}

bool XSplit::StopSourcePlaying(const std::string& id)
{
    return SendWithId("stopSourcePlaying", id);
}

bool XSplit::SubscribeSourcePlaying(const std::string& id, bool on)
{
    return !id.empty() && SendCommand("subscribeSourcePlaying", SourceSubscriptionText(id, on));
}

bool XSplit::CheckOutputActive(const std::string& name)
{
    return SendWithId("checkOutputActive", name);
}

bool XSplit::ToggleOutput(const std::string& name)
{
    return SendWithId("toggleOutput", name);
}

bool XSplit::SubscribeOutputStatus(const std::string& name, bool on)
{
    // The one subscription whose own answer is routed: it is reported as outputStateChanged.
    return !name.empty() && SendCommand("subscribeOutputStatus", OutputSubscriptionText(name, on));
}

bool XSplit::IsAudioMicEnabled()
{
    return SendCommand("isAudioMicEnabled", std::string());
}

bool XSplit::ToggleAudioMic()
{
    return SendCommand("toggleAudioMic", std::string());
}

bool XSplit::SubscribeMicrophoneEnabled(bool on)
{
    // The payload is the bare word true or false, as there is no id to name.
    return SendCommand("subscribeMicrophoneEnabled", onOff(on));
}

bool XSplit::IsAudioSpeakerEnabled()
{
    return SendCommand("isAudioSpeakerEnabled", std::string());
}

bool XSplit::ToggleAudioSpeaker()
{
    return SendCommand("toggleAudioSpeaker", std::string());
}

bool XSplit::SubscribeSpeakerEnabled(bool on)
{
    return SendCommand("subscribeSpeakerEnabled", onOff(on));
}

bool XSplit::SubscribeSceneChange(bool on)
{
    return SendCommand("subscribeSceneChange", onOff(on));
}

bool XSplit::PushToTalk(bool on)
{
    return SendCommand("pushToTalk", onOff(on));
}

bool XSplit::Screenshot()
{
    return SendCommand("screenshot", std::string());
}

std::string XSplit::SourceSubscriptionText(const std::string& id, bool on)
{
    return subscriptionText("source", id, on);
}

std::string XSplit::OutputSubscriptionText(const std::string& name, bool on)
{
    return subscriptionText("output", name, on);
}

void XSplit::ConnectionCallback(XSplitPluginIPCBase*, bool connected, void* self)
{
    // self is the object Start gave to setCallbacks; Stop disconnects the client before deleting
    // it.
    static_cast<XSplit*>(self)->OnConnectionStateChanged(connected);
}

void XSplit::DataCallback(XSplitPluginIPCBase*, const uint8_t* bytes, uint32_t length, void* self)
{
    static_cast<XSplit*>(self)->HandleResponse(bytes, length);
}

// Asks for the active scene until an answer has set mRunning or a stop is requested. It must not
// take mPollingMutex, since StopPolling holds that while it waits for this thread.
uint32_t XSplit::PollingThread(void* self)
{
    auto* client = static_cast<XSplit*>(self);
    while (!client->mRunning.load() && !client->mPollingThread.IsStopRequested()) {
        // Goes through the cache, so a poll within the fresh time of the last request sends
        // nothing.
        client->GetActiveScene();
        for (int step = 0; step < kPollSteps; ++step) {
            if (client->mRunning.load() || client->mPollingThread.IsStopRequested())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
        }
    }
    return 0;
}

// The caller must not hold the cache, send or table mutex: the thread may need any of them in
// GetActiveScene before it can end.
void XSplit::StopPolling()
{
    COrvThreadMutexLock lock(mPollingMutex);
    // Also a thread that was started and has not begun to run yet (it is
    // not "running" then, and would poll on after the stop).
    mPollingThread.RequestStop();
    mPollingThread.StopThread(kStopTimeoutMs, false, false);
}

void XSplit::OnConnectionStateChanged(bool connected)
{
    if (connected) {
        COrvThreadMutexLock lock(mPollingMutex);
        // A repeated report of the connection starts no second thread, and polling is not resumed
        // once XSplit counts as running.
        if (!mRunning.load() && !mPollingThread.IsRunning())
            mPollingThread.Start(&XSplit::PollingThread, this, "XSplit::PollingThread");
        return;
    }
    // The polling runs only while connected.
    StopPolling();
    // What the plugin answered belongs to this connection: the next one
    // (another run of XSplit, or another plugin) is asked anew, and its
    // polling is not answered from here.
    ForgetAnswers();
    // The exchange reports the end once, and only if mRunning was set: a connection lost before
    // the first scene answer is not reported.
    if (mRunning.exchange(false)) {
        COrvThreadMutexLock lock(mTableMutex);
        if (mTable.running)
            mTable.running(this, false, mTable.userData);
    }
}

// With the entries gone the next request is sent however recent the last one was.
void XSplit::ForgetAnswers()
{
    COrvThreadMutexLock lock(mCacheMutex);
    mScenesCache.reset();
    mActiveSceneCache.reset();
    mSourcesCache.reset();
    mMediaSourcesCache.reset();
    mLinkedSourcesCache.reset();
    mOutputsCache.reset();
}

// Takes one message apart: the text up to the first NUL is used, what follows it is ignored, and a
// message without one is dropped.
void XSplit::HandleResponse(const uint8_t* bytes, uint32_t length)
{
    if (!bytes || length == 0)
        return;
    const void* nul = memchr(bytes, 0, length);
    if (!nul)
        return;
    const std::string message(reinterpret_cast<const char*>(bytes), size_t(static_cast<const uint8_t*>(nul) - bytes));
    // The first separator counts, so a payload may contain the same characters. In
    // "getVersion@@@@@{}" it is found at 10 and the payload starts at 15. A message with an empty
    // command is dropped.
    const size_t separator = message.find(kSeparator);
    if (separator == std::string::npos || separator == 0)
        return;
    const std::string command = message.substr(0, separator);
    const std::string payload = message.substr(separator + kSeparatorLength);

    bool polling;
    {
        // Held only for the look, because StopPolling below takes the same mutex.
        COrvThreadMutexLock lock(mPollingMutex);
        polling = mPollingThread.IsRunning();
    }
    // Only an answer that arrives during the polling marks XSplit as running; later ones are plain
    // answers.
    if (command == "getActiveScene" && polling) {
        mRunning = true;
        // Comes before the table mutex is taken, since the polling thread may be waiting for that
        // mutex to report a cached answer.
        StopPolling();
        SendCommand("GetDLLVersion", std::string());
        SendCommand("getVersion", std::string());
        COrvThreadMutexLock lock(mTableMutex);
        if (mTable.running)
            mTable.running(this, true, mTable.userData);
    }
    // The answer that ended the polling is dispatched as well, so the owner hears of running first
    // and of the active scene next.
    Dispatch(command, payload);
}

void XSplit::Dispatch(const std::string& command, const std::string& payload)
{
    // The plugin's answers and events by command name; the other
    // subscription answers and unknown commands are ignored.
    using Handler = void (XSplit::*)(const std::string& command, const json& answer);
    struct Route
    {
        const char* command;
        Handler handler;
    };
    // Names are compared exactly, including case. Commands that share a handler are told apart
    // inside it by the command name where that matters.
    static const Route kRoutes[] = {
        {"GetDLLVersion", &XSplit::OnVersionAnswer},
        {"getVersion", &XSplit::OnVersionAnswer},
        {"enumerateScenes", &XSplit::OnScenesAnswer},
        {"changeScene", &XSplit::OnActiveSceneAnswer},
        {"getActiveScene", &XSplit::OnActiveSceneAnswer},
        {"EventSceneLoaded", &XSplit::OnActiveSceneAnswer},
        {"enumerateSources", &XSplit::OnSourcesAnswer},
        {"enumerateLinkedSources", &XSplit::OnLinkedSourcesAnswer},
        {"toggleSource", &XSplit::OnSourceEnabledAnswer},
        {"isSourceEnabled", &XSplit::OnSourceEnabledAnswer},
        {"EventSourceEnabled", &XSplit::OnSourceEnabledAnswer},
        {"enumerateMediaSources", &XSplit::OnMediaSourcesAnswer},
        {"isSourcePlaying", &XSplit::OnMediaSourcePlayingAnswer},
        {"toggleSourcePlaying", &XSplit::OnMediaSourcePlayingAnswer},
        {"stopSourcePlaying", &XSplit::OnMediaSourcePlayingAnswer},
        {"EventSourcePlaying", &XSplit::OnMediaSourcePlayingAnswer},
        {"enumerateOutputs", &XSplit::OnOutputsAnswer},
        {"checkOutputActive", &XSplit::OnOutputStateAnswer},
        {"toggleOutput", &XSplit::OnOutputStateAnswer},
        {"EventOutputStatus", &XSplit::OnOutputStateAnswer},
        {"subscribeOutputStatus", &XSplit::OnOutputStateAnswer},
        {"toggleAudioMic", &XSplit::OnMicrophoneAnswer},
        {"isAudioMicEnabled", &XSplit::OnMicrophoneAnswer},
        {"EventMicrophoneEnabled", &XSplit::OnMicrophoneAnswer},
        {"toggleAudioSpeaker", &XSplit::OnSpeakerAnswer},
        {"isAudioSpeakerEnabled", &XSplit::OnSpeakerAnswer},
        {"EventSpeakerEnabled", &XSplit::OnSpeakerAnswer},
        {"pushToTalk", &XSplit::OnPushToTalkAnswer},
        {"screenshot", &XSplit::OnScreenshotAnswer},
    };
    const Route* route = nullptr;
    for (const Route& candidate : kRoutes)
        if (command == candidate.command) {
            route = &candidate;
            break;
        }
    // Decided before the payload is parsed, so an unknown command with a payload that is no JSON
    // causes no log line.
    if (!route)
        return;

    // Parses without exceptions; broken or empty text yields a discarded value. Valid JSON that is
    // no object passes, and the readers then find no members in it.
    const json answer = json::parse(payload, nullptr, false);
    if (answer.is_discarded()) {
        KTXLOG("Ignored the XSplit plugin's \"%s\" answer: its payload is no JSON", command.c_str());
        return;
    }
    (this->*route->handler)(command, answer);
}

// Calls one entry of the table, chosen by member pointer, and skips it when it is not set. Values
// are taken by copy, which is why the handlers wrap strings and lists in std::cref; the references
// hold for the length of the call.
template <typename Callback, typename... Values> void XSplit::CallTable(Callback callback, Values... values)
{
    COrvThreadMutexLock lock(mTableMutex);
    if (mTable.*callback)
        (mTable.*callback)(this, values..., mTable.userData);
}

void XSplit::OnVersionAnswer(const std::string& command, const json& answer)
{
    std::string version = text(answer, "version");
    // Keeps an answer without a version apart from no answer at all, for which the getters return
    // an empty string.
    if (version.empty())
        version = "0.0.0.0";
    const bool plugin = command == "GetDLLVersion";
    {
        COrvThreadMutexLock lock(mVersionMutex);
        (plugin ? mPluginVersion : mScriptVersion) = version;
    }
    const OrvDbgModule& module = orvDbgModuleOfThisFile.record;
    if (dbgischannelon(module.module, module.channels[kDbgLevelInfo]))
        dbgprintf_(kDbgLevelInfo, "TessalyPad", "XSplit", "XSplit::HandleResponse",
                   plugin ? "XSplit DLL version:        %s\n" : "XSplit JavaScript version: %s\n", version.c_str());
}

void XSplit::OnScenesAnswer(const std::string&, const json& answer)
{
    const XSplitScenes list = scenes(answer);
    // Stored before it is reported, so a request made after the report can already be served from
    // this list.
    StoreAnswer(mScenesCache, list);
    CallTable(&XSplitCallbackTable::scenesEnumeration, std::cref(list));
}

void XSplit::OnActiveSceneAnswer(const std::string& command, const json& answer)
{
    // Expects a string of digits: {"activeScene":"3"} gives 3, while a missing member gives 0.
    const uint32_t index = sceneIndex(text(answer, "activeScene"));
    // Only the answer to the query fills the cache and goes to activeSceneAnswer; changeScene and
    // EventSceneLoaded are reported as changes.
    if (command == "getActiveScene") {
        StoreAnswer(mActiveSceneCache, index);
        CallTable(&XSplitCallbackTable::activeSceneAnswer, index);
    } else {
        CallTable(&XSplitCallbackTable::sceneStateChanged, index);
    }
}

void XSplit::OnSourcesAnswer(const std::string&, const json& answer)
{
    const XSplitSources list = sources(answer);
    StoreAnswer(mSourcesCache, list);
    CallTable(&XSplitCallbackTable::sourcesEnumeration, std::cref(list));
}

void XSplit::OnLinkedSourcesAnswer(const std::string&, const json& answer)
{
    LinkedSources linked;
    linked.source = text(answer, "source");
    // Without a source the ids belong to nothing, so the list stays empty; the callback is still
    // called.
    if (!linked.source.empty())
        linked.ids = texts(answer, "itemList");
    StoreAnswer(mLinkedSourcesCache, linked);
    CallTable(&XSplitCallbackTable::linkedSourcesEnumeration, std::cref(linked.source), std::cref(linked.ids));
}

void XSplit::OnSourceEnabledAnswer(const std::string& command, const json& answer)
{
    const std::string id = text(answer, "source");
    const bool enabled = flag(answer, "enabled");
    // An answer to the query goes to sourceActiveAnswer; a toggle and an event both count as
    // changes.
    CallTable(command == "isSourceEnabled" ? &XSplitCallbackTable::sourceActiveAnswer
                                           : &XSplitCallbackTable::sourceStateChanged,
              std::cref(id), enabled);
}

void XSplit::OnMediaSourcesAnswer(const std::string&, const json& answer)
{
    const XSplitSources list = sources(answer);
    StoreAnswer(mMediaSourcesCache, list);
    CallTable(&XSplitCallbackTable::mediaSourcesEnumeration, std::cref(list));
}

void XSplit::OnMediaSourcePlayingAnswer(const std::string&, const json& answer)
{
    const std::string id = text(answer, "source");
    // Query, toggle, stop and event all end in this one callback, so the owner can't tell which of
    // them brought the state.
    CallTable(&XSplitCallbackTable::mediaSourceStateChanged, std::cref(id), flag(answer, "state", "playing"));
}

void XSplit::OnOutputsAnswer(const std::string&, const json& answer)
{
    const std::vector<std::string> names = texts(answer, "outputs");
    StoreAnswer(mOutputsCache, names);
    CallTable(&XSplitCallbackTable::outputsEnumeration, std::cref(names));
}

void XSplit::OnOutputStateAnswer(const std::string& command, const json& answer)
{
    const std::string name = text(answer, "output");
    // Only checkOutputActive counts as an answer; toggle, event and subscription are reported as
    // changes. The state is true for "started" as well as for true.
    CallTable(command == "checkOutputActive" ? &XSplitCallbackTable::outputActiveAnswer
                                             : &XSplitCallbackTable::outputStateChanged,
              std::cref(name), flag(answer, "state", "started"));
}

void XSplit::OnMicrophoneAnswer(const std::string&, const json& answer)
{
    // A missing member reads as false, so the owner is told "off" rather than nothing.
    CallTable(&XSplitCallbackTable::microphoneStateChanged, flag(answer, "enabled"));
}

void XSplit::OnSpeakerAnswer(const std::string&, const json& answer)
{
    CallTable(&XSplitCallbackTable::speakerStateChanged, flag(answer, "enabled"));
}

void XSplit::OnPushToTalkAnswer(const std::string&, const json& answer)
{
    CallTable(&XSplitCallbackTable::pushToTalkStateChanged, flag(answer, "ptt"));
}

void XSplit::OnScreenshotAnswer(const std::string&, const json& answer)
{
    // Without the member the path is empty, and the callback is called all the same.
    const std::string path = text(answer, "screenshot");
    CallTable(&XSplitCallbackTable::screenshot, std::cref(path));
}
