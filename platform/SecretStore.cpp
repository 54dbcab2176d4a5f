#include "platform/SecretStore.h"

#include <qt5keychain/keychain.h>

#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr char kServiceName[] = "TessalyPad";
constexpr int kTimeoutMs = 60000;

enum Operation
{
    OperationWrite,
    OperationRead,
    OperationRemove,
};

// What a job hands back to the thread that waits for it. Shared, so that a
// job that finishes after its caller gave up writes into live memory.
struct JobState
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    SecretStore::Result result;
};

SecretStore::Result resultOf(QKeychain::Job* job, Operation operation)
{
    SecretStore::Result result;
    switch (job->error()) {
    case QKeychain::NoError:
        result.status = SecretStore::SecretOk;
        if (operation == OperationRead)
            result.data = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
        break;
    case QKeychain::EntryNotFound:
        result.status = SecretStore::SecretNotFound;
        result.error = job->errorString();
        break;
    default:
        result.status = SecretStore::SecretUnavailable;
        result.error = job->errorString();
        if (result.error.isEmpty())
            result.error = QStringLiteral("qtkeychain error %1").arg(int(job->error()));
        break;
    }
    return result;
}

// The one thread on which every qtkeychain job of the process runs:
// qtkeychain queues its jobs in a process-wide executor that is no more
// thread-safe than any other object, and runs them one at a time.
class KeychainThread
{
public:
    ~KeychainThread()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mThread)
            return;
        mThread->quit();
        // A job still waiting for the service does not hold the loop; a
        // thread that does not end is left alone rather than destroyed.
        if (mThread->wait(3000))
            delete mThread;
    }

    // The object whose thread runs the jobs; the thread starts on first use.
    QObject* worker()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mThread) {
            mThread = new QThread;
            mThread->setObjectName(QStringLiteral("SecretStore"));
            mWorker = new QObject;
            mWorker->moveToThread(mThread);
            QObject::connect(mThread, &QThread::finished, mWorker, &QObject::deleteLater);
            mThread->start();
        }
        return mWorker;
    }

    static KeychainThread& instance()
    {
        static KeychainThread thread;
        return thread;
    }

private:
    std::mutex mMutex;
    QThread* mThread = nullptr;
    QObject* mWorker = nullptr;
};

class SecretServiceStore final : public SecretStore
{
public:
    SecretServiceStore(const QString& service, int timeoutMs) : mService(service), mTimeoutMs(timeoutMs)
    {
        KeychainThread::instance(); // made before, so destroyed after, this store
    }

    Result write(const QString& key, const QByteArray& secret) override { return run(OperationWrite, key, secret); }
    Result read(const QString& key) override { return run(OperationRead, key, QByteArray()); }
    Result remove(const QString& key) override { return run(OperationRemove, key, QByteArray()); }

private:
    Result run(Operation operation, const QString& key, const QByteArray& secret)
    {
        auto state = std::make_shared<JobState>();
        const QString service = mService;
        // Runs on the store's thread. The job is deleted only once it has
        // finished: qtkeychain's pending calls point at it.
        auto start = [state, operation, key, secret, service]() {
            QKeychain::Job* job = nullptr;
            if (operation == OperationWrite) {
                auto* writeJob = new QKeychain::WritePasswordJob(service);
                writeJob->setBinaryData(secret);
                job = writeJob;
            } else if (operation == OperationRead) {
                job = new QKeychain::ReadPasswordJob(service);
            } else {
                job = new QKeychain::DeletePasswordJob(service);
            }
            job->setAutoDelete(false);
            job->setInsecureFallback(false);
            job->setKey(key);
            QObject::connect(job, &QKeychain::Job::finished, job, [state, operation](QKeychain::Job* finishedJob) {
                Result result = resultOf(finishedJob, operation);
                {
                    std::lock_guard<std::mutex> lock(state->mutex);
                    state->result = std::move(result);
                    state->done = true;
                }
                state->finished.notify_all();
                finishedJob->deleteLater();
            });
            job->start();
        };
        if (!QMetaObject::invokeMethod(KeychainThread::instance().worker(), start, Qt::QueuedConnection)) {
            Result result;
            result.error = QStringLiteral("the secret store's thread does not run");
            return result;
        }
        std::unique_lock<std::mutex> lock(state->mutex);
        if (!state->finished.wait_for(lock, std::chrono::milliseconds(mTimeoutMs), [&] { return state->done; })) {
            Result result;
            result.error =
                QStringLiteral(
                    "no answer from the Secret Service within %1 s; a locked keyring may be asking for its password")
                    .arg(QString::number(mTimeoutMs / 1000.0));
            return result;
        }
        return state->result;
    }

    const QString mService;
    const int mTimeoutMs;
};

std::atomic<SecretStore*> gTestStore{nullptr};

} // namespace

SecretStore& SecretStore_Get()
{
    if (SecretStore* store = gTestStore.load())
        return *store;
    static SecretServiceStore store(QLatin1String(kServiceName), kTimeoutMs);
    return store;
}

void SecretStore_SetForTesting(SecretStore* store)
{
    gTestStore.store(store);
}

SecretStore* SecretStore_NewSecretServiceStore(const QString& service, int timeoutMs)
{
    return new SecretServiceStore(service, timeoutMs);
}
