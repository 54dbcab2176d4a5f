// The two sockets between the program and the XSplit plugin, one for each
// direction: the program listens on its own socket and reads what the
// plugin writes there; it connects to the plugin's socket and writes on it.
// Both are owner-only Unix stream sockets in the per-user runtime folder
// (platform/LocalSockets.h); every message runs up to and including its NUL.
//
// Threads: the owner's thread creates, connects, sends and stops. A reader
// thread ("XSplit reader") accepts one plugin connection at a time on the
// program's socket and hands each whole message to the data callback; a
// connector thread ("XSplit connector") opens the plugin's socket and
// reports it through the connection callback (true), and closes it again
// once the plugin has closed its end (false, once per connection).
//
// Both threads sleep until something happens: the reader in poll(2) on its
// sockets, the connector on a watch of the runtime folder for the plugin's
// socket name, so that it connects as soon as that socket appears there.
// The folder is shared with other programs: a single event of another
// name costs one wake-up, but once they keep coming (a second within
// kBusyFolderRestMs, or more during a rest) the connector rests for
// kBusyFolderRestMs with the folder's events left queued, so that a busy
// folder wakes it about once in each rest (the plugin's socket is then
// connected at the end of the rest). While connected, the connector watches
// only the connection.
// A plugin binds its socket before it listens on it: a refused connect is
// tried again every kRefusedRetryMs for kRefusedRetryWindowMs after the
// socket appeared (or after the start, or a loss); a listener in a process
// that is ending counts as refused. A socket that still refuses after that
// is tried every kFallbackRetryMs for as long as it refuses (its listen
// brings no event in the folder); without a socket file the connector
// waits for the folder's event alone. It also tries every kFallbackRetryMs
// where the folder cannot be watched, or where the last try failed
// otherwise (a peer of another user). Each thread has a wake-up descriptor
// beside its sockets, so that a stop ends it at once.
//
// Locks, always taken in this order: the callback mutex (the callbacks and
// every call of them), then the client mutex (the plugin's socket: open,
// write, close) or the server mutex (the program's listening socket and the
// accepted connection). A callback may call send.
#pragma once

#include "foundation/orv/OrvThread.h"
#include "platform/LocalSockets.h"
#include "platform/WaitEvents.h"

#include <atomic>
#include <cstdint>
#include <string>

class XSplitPluginIPCBase;

typedef void (*XSplitConnectionCallback)(XSplitPluginIPCBase* sender, bool connected, void* userData);
typedef void (*XSplitDataCallback)(XSplitPluginIPCBase* sender, const uint8_t* bytes, uint32_t length, void* userData);

class XSplitPluginIPCBase
{
public:
    // The size of the reader's message buffer: a longer message is dropped.
    static constexpr uint32_t kBufferSize = 512000;
    // How long send waits for room before it gives up.
    static constexpr int kSendTimeoutMs = 1000;
    // A refused connect (a socket bound, not listened on yet) is tried
    // again this often, for this long after the socket appeared.
    static constexpr int kRefusedRetryMs = 10;
    static constexpr int kRefusedRetryWindowMs = 1000;
    // How often the connector tries a socket that refuses past the window
    // above, and where the folder cannot be watched.
    static constexpr int kFallbackRetryMs = 1000;
    // How long the connector leaves the folder's events queued after a
    // wake-up for the names of other programs.
    static constexpr int kBusyFolderRestMs = 1000;
    // The longest wait of either thread when it has no wake-up descriptor
    // (the process ran out of them), so that it sees a stop in time.
    static constexpr int kWaitWithoutWakeupMs = 50;
    // How long a stop waits for a thread (which is never killed).
    static constexpr int kStopTimeoutMs = 10000;

    XSplitPluginIPCBase() = default;
    // stopServer, then stopClient.
    virtual ~XSplitPluginIPCBase();
    XSplitPluginIPCBase(const XSplitPluginIPCBase&) = delete;
    XSplitPluginIPCBase& operator=(const XSplitPluginIPCBase&) = delete;

    virtual void setCallbacks(XSplitConnectionCallback connectionCallback, XSplitDataCallback dataCallback,
                              void* userData);
    // Listens on the socket named name in the runtime folder and starts the
    // reader. False (logged) for a null name, an unusable path or a file in
    // the way.
    virtual bool createServerPipe(const char* name);
    // Stops the reader, closes the connection and the socket, removes it.
    virtual void stopServer();
    // Starts the connector on the plugin's socket named name. False for a
    // null name or when the thread cannot start.
    virtual bool connectClient(const char* name);
    // Stops the connector, closes the plugin's socket and reports false.
    virtual void stopClient();
    // Writes one message (the caller includes its NUL) under the client
    // mutex. True only when the socket is open and every byte was written
    // within kSendTimeoutMs. A write that stops part-way closes the socket
    // (the plugin would read a broken message) and reports false.
    virtual bool send(const void* bytes, uint32_t length);
    // Hands a message to the data callback under the callback mutex.
    virtual void onData(const uint8_t* bytes, uint32_t length);

    // Whether the plugin's socket is open.
    bool isClientConnected();
    // How many times the connector has tried to connect since the object
    // was made.
    int connectAttempts() const { return mConnectAttempts.load(); }
    // The socket paths in use (empty while stopped).
    std::string serverPath();
    std::string clientPath();

private:
    friend struct XSplitPluginIPCBaseTesting;

    static uint32_t ReaderThread(void* self);
    static uint32_t ConnectorThread(void* self);
    void runReader();
    void runConnector();
    // Serves one accepted connection until it ends or a stop is requested.
    void serveConnection();
    // Closes the plugin's socket (with onlyIfGone, only when the plugin has
    // closed its end); reports false when it was closed here, or always with
    // reportAlways. The caller holds the callback mutex and not the client
    // mutex: the report may wait for threads that are about to send.
    void closeClientLocked(bool reportAlways, bool onlyIfGone = false);
    void reportConnection(bool connected);
    // Opens the plugin's socket; true when it is open now. refused tells
    // whether a socket file was there on which nobody accepted yet, failed
    // whether the connect failed for another reason (logged once).
    bool tryConnect(const std::string& path, bool* refused, bool* failed);

    // Guarded by mServerMutex.
    COrvThreadMutex mServerMutex;
    std::string mServerPath;
    platform::LocalSocketFile mServerFile;
    int mServerFd = -1;
    int mConnectionFd = -1;
    COrvThread mReaderThread;

    // Guarded by mClientMutex.
    COrvThreadMutex mClientMutex;
    std::string mClientPath;
    int mClientFd = -1;
    COrvThread mConnectorThread;

    // Guarded by mCallbackMutex.
    COrvThreadMutex mCallbackMutex;
    XSplitConnectionCallback mConnectionCallback = nullptr;
    XSplitDataCallback mDataCallback = nullptr;
    void* mUserData = nullptr;

    // Wake the reader and the connector from their waits: given by a stop,
    // and to the connector when another thread closed the plugin's socket.
    platform::WakeupEvent mReaderWakeup;
    platform::WakeupEvent mConnectorWakeup;

    // Connector thread only: the last refusal logged, so that retries log a
    // lasting problem once.
    std::string mLastConnectProblem;
    std::atomic<int> mConnectAttempts{0};
    // How often the connector's waits have ended.
    std::atomic<int> mConnectorWakeups{0};
    std::atomic<int> mRefusedRetryWindowMs{kRefusedRetryWindowMs};
    std::atomic<int> mFallbackRetryMs{kFallbackRetryMs};
    std::atomic<int> mBusyFolderRestMs{kBusyFolderRestMs};
};
