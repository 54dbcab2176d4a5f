#include "device/notifier/KTXCommNotifierImp.h"

#include "foundation/DebugLog.h"

#include <QCoreApplication>
#include <QMutexLocker>

KTXCommNotifierImp::KTXCommNotifierImp()
{
    moveToThread(&mThread);
    connect(this, &KTXCommNotifierImp::doSuspend, this, &KTXCommNotifierImp::onSuspend, Qt::QueuedConnection);
    connect(this, &KTXCommNotifierImp::doResume, this, &KTXCommNotifierImp::onResume, Qt::QueuedConnection);
    mThread.start(QThread::InheritPriority);
}

KTXCommNotifierImp::~KTXCommNotifierImp()
{
    // Shutdown() has normally ended the thread already; a thread left
    // running would end the process when its object is destroyed.
    if (mThread.isRunning()) {
        KTXLOG("listener deleted without Shutdown: %s", objectName().toUtf8().constData());
        mThread.quit();
        mThread.wait();
    }
}

bool KTXCommNotifierImp::isActive() const
{
    return mActive;
}

void KTXCommNotifierImp::AddModel(const KTXDevice& model)
{
    QMutexLocker lock(&mModelsMutex);
    mModels[model.GetId()] = model;
}

void KTXCommNotifierImp::RemoveModel(const std::string& modelId)
{
    QMutexLocker lock(&mModelsMutex);
    mModels.erase(modelId);
}

bool KTXCommNotifierImp::HasModels() const
{
    QMutexLocker lock(&mModelsMutex);
    return !mModels.empty();
}

KTXCommNotifierImp::Models KTXCommNotifierImp::GetModels() const
{
    QMutexLocker lock(&mModelsMutex);
    return mModels;
}

void KTXCommNotifierImp::Shutdown()
{
    QThread* caller = QThread::currentThread();
    if (caller == &mThread) {
        KTXLOG("Shutdown called on the listener's own thread: %s", objectName().toUtf8().constData());
        return;
    }
    if (thread() == &mThread) {
        if (mThread.isRunning()) {
            QMetaObject::invokeMethod(
                this,
                [this, caller] {
                    onSuspend();
                    QCoreApplication::removePostedEvents(this);
                    moveToThread(caller);
                },
                Qt::BlockingQueuedConnection);
        } else {
            // The thread never ran or has ended: nothing else uses the
            // listener.
            onSuspend();
        }
    }
    mThread.quit();
    mThread.wait();
}
