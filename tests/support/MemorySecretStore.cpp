#include "support/MemorySecretStore.h"

SecretStore::Result MemorySecretStore::unavailableResult() const
{
    Result result;
    result.error = QStringLiteral("The name org.freedesktop.secrets was not provided by any .service files");
    return result;
}

SecretStore::Result MemorySecretStore::lockedResult() const
{
    Result result;
    result.error = QStringLiteral("Cannot create an item in a locked collection");
    return result;
}

SecretStore::Result MemorySecretStore::write(const QString& key, const QByteArray& secret)
{
    std::unique_lock<std::mutex> lock(mutex);
    ++calls;
    mCallers.insert(std::this_thread::get_id());
    if (unavailable)
        return unavailableResult();
    if (locked)
        return lockedResult();
    ++mWaiting;
    mChanged.notify_all();
    if (mHoldLimit.count() > 0)
        mChanged.wait_for(lock, mHoldLimit, [this] { return !mHeld; });
    else
        mChanged.wait(lock, [this] { return !mHeld; });
    --mWaiting;
    secrets.insert(key, secret);
    mWrites << key;
    Result result;
    result.status = SecretOk;
    return result;
}

SecretStore::Result MemorySecretStore::read(const QString& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    mCallers.insert(std::this_thread::get_id());
    if (unavailable)
        return unavailableResult();
    Result result;
    if (locked || !secrets.contains(key)) {
        result.status = SecretNotFound;
        result.error = QStringLiteral("No match");
        return result;
    }
    result.status = SecretOk;
    result.data = secrets.value(key);
    return result;
}

SecretStore::Result MemorySecretStore::remove(const QString& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    mCallers.insert(std::this_thread::get_id());
    if (unavailable)
        return unavailableResult();
    if (locked)
        return lockedResult();
    Result result;
    if (secrets.remove(key) == 0) {
        result.status = SecretNotFound;
        result.error = QStringLiteral("No match");
        return result;
    }
    result.status = SecretOk;
    return result;
}

bool MemorySecretStore::has(const QString& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    return secrets.contains(key);
}

QStringList MemorySecretStore::writes()
{
    std::lock_guard<std::mutex> lock(mutex);
    return mWrites;
}

bool MemorySecretStore::calledOn(std::thread::id thread)
{
    std::lock_guard<std::mutex> lock(mutex);
    return mCallers.count(thread) > 0;
}

int MemorySecretStore::writesOf(const QString& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    return mWrites.count(key);
}

void MemorySecretStore::clearWrites()
{
    std::lock_guard<std::mutex> lock(mutex);
    mWrites.clear();
    mCallers.clear();
}

void MemorySecretStore::hold(std::chrono::milliseconds limit)
{
    std::lock_guard<std::mutex> lock(mutex);
    mHeld = true;
    mHoldLimit = limit;
}

void MemorySecretStore::release()
{
    std::lock_guard<std::mutex> lock(mutex);
    mHeld = false;
    mChanged.notify_all();
}

bool MemorySecretStore::waitingWrite()
{
    std::lock_guard<std::mutex> lock(mutex);
    return mWaiting > 0;
}
