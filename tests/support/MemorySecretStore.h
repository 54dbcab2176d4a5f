// A secret store that keeps its secrets in memory, for tests that must not
// reach the session's Secret Service. While `unavailable` is set, every
// operation fails as a session without a Secret Service does; while
// `locked` is set, it answers as a locked keyring does through qtkeychain
// (reads find nothing, writes and removals are refused); while held, a
// write waits (without an event loop) until release, or as long as the hold
// allows.
#pragma once

#include "platform/SecretStore.h"

#include <QMap>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

class MemorySecretStore : public SecretStore
{
public:
    Result write(const QString& key, const QByteArray& secret) override;
    Result read(const QString& key) override;
    Result remove(const QString& key) override;

    bool has(const QString& key);
    // The keys written, in order.
    QStringList writes();
    // Whether an operation was called on that thread.
    bool calledOn(std::thread::id thread);
    int writesOf(const QString& key);
    // Forgets the writes and the threads recorded.
    void clearWrites();

    // Writes wait from now on; with a limit, each at most that long.
    void hold(std::chrono::milliseconds limit = std::chrono::milliseconds::zero());
    void release();
    bool waitingWrite(); // a write waits now

    // Read and set by tests directly; lock `mutex` while another thread may
    // use the store.
    std::mutex mutex;
    QMap<QString, QByteArray> secrets;
    bool unavailable = false;
    bool locked = false;
    int calls = 0; // operations, failed ones included

private:
    Result unavailableResult() const;
    Result lockedResult() const;

    std::condition_variable mChanged;
    QStringList mWrites;
    std::set<std::thread::id> mCallers;
    bool mHeld = false;
    std::chrono::milliseconds mHoldLimit{0};
    int mWaiting = 0;
};
