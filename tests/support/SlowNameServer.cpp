/*
 * Answers host lookups from its own state, keeping a lookup's thread waiting on a condition
 * variable when the host is slow. The function from lookup() and the object's methods share one
 * State and take its mutex for every access, so lookups may run on several threads at once. A
 * lookup is recorded before it waits and counted as answered after, so lookups() can run ahead of
 * answered() meanwhile.
 */
#include "support/SlowNameServer.h"

#include <QHostAddress>
#include <QList>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

struct SlowNameServer::State
{
    std::mutex mutex;
    std::condition_variable changed;
    int holdMs = 0;
    QStringList slowHosts;
    bool finds = true;
    bool holding = true;
    quint64 releases = 0;
    int answered = 0;
    QStringList asked;
    QList<const QThread*> threads;
};

SlowNameServer::SlowNameServer(int holdMs) : mState(std::make_shared<State>())
{
    mState->holdMs = holdMs;
}

SlowNameServer::~SlowNameServer()
{
    stopHolding();
}

std::function<QHostInfo(const QString&)> SlowNameServer::lookup() const
{
    // Captures the shared state, not this, so a copy of the function still works once the object
    // is gone.
    return [state = mState](const QString& host) {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->asked << host;
        state->threads << QThread::currentThread();
        if (state->holding && (state->slowHosts.isEmpty() || state->slowHosts.contains(host))) {
            // A count rather than a flag: release() going from 4 to 5 frees the lookups that noted
            // 4, while one that arrives afterwards notes 5 and waits. The wait gives up the mutex,
            // which lets release() in.
            const quint64 release = state->releases;
            state->changed.wait_for(lock, std::chrono::milliseconds(state->holdMs),
                                    [&] { return state->releases != release || !state->holding; });
        }
        QHostInfo info;
        info.setHostName(host);
        // Read after the wait, so setFinds() also decides the answer of a lookup already held.
        if (state->finds) {
            info.setAddresses({QHostAddress(QHostAddress::LocalHost)});
        } else {
            info.setError(QHostInfo::HostNotFound);
            info.setErrorString(QStringLiteral("Host not found"));
        }
        ++state->answered;
        return info;
    };
}

void SlowNameServer::setSlowHosts(const QStringList& hosts)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->slowHosts = hosts;
}

void SlowNameServer::setFinds(bool finds)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->finds = finds;
}

void SlowNameServer::release()
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    ++mState->releases;
    mState->changed.notify_all();
}

void SlowNameServer::stopHolding()
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->holding = false;
    mState->changed.notify_all();
}

int SlowNameServer::lookups() const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->asked.size();
}

int SlowNameServer::answered() const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->answered;
}

QStringList SlowNameServer::asked() const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    QStringList hosts = mState->asked;
    hosts.sort();
    return hosts;
}

bool SlowNameServer::askedOn(const QThread* thread) const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->threads.contains(thread);
}
