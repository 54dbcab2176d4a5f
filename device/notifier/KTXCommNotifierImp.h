// The base of an arrival and removal listener of one transport family. A
// listener lives on a thread of its own, which its constructor starts; the
// facade's doSuspend() and doResume() reach onSuspend() and onResume() there
// queued. It starts inactive and reports devices, as serialized
// descriptors, only while active.
//
// Before a listener is deleted, Shutdown() must be called from the thread
// that owns it (the GUI thread): the listener is stopped on its own thread,
// handed back to the caller and its thread is ended.
#pragma once

#include "device/KTXDevice.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <unordered_map>

class KTXCommNotifierImp : public QObject
{
    Q_OBJECT

public:
    using Models = std::unordered_map<std::string, KTXDevice>;

    KTXCommNotifierImp();
    ~KTXCommNotifierImp() override;

    virtual bool isActive() const;

    // The model descriptors this listener watches for, keyed by their id.
    void AddModel(const KTXDevice& model);
    void RemoveModel(const std::string& modelId);
    bool HasModels() const;
    Models GetModels() const;

    QThread* ListenerThread() { return &mThread; }

    // Runs onSuspend() on the listener's thread, moves the listener to the
    // calling thread, drops the calls still queued for it, and quits and
    // waits for its thread. Delete the listener right afterwards.
    void Shutdown();

signals:
    void doSuspend();
    void doResume();
    void reportDeviceAdded(QString serializedDeviceId);
    void reportDeviceRemoved(QString serializedDeviceId);

public slots:
    virtual void onSuspend() = 0;
    virtual void onResume() = 0;

protected:
    std::atomic<bool> mActive{false};

private:
    mutable QMutex mModelsMutex;
    Models mModels;
    QThread mThread;
};
