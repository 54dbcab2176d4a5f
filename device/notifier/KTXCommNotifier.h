// The device notifier facade: one arrival and removal listener per
// transport family, made by the notifier registry's factory for that family,
// and two signals into which the listeners' reports are funnelled. The
// facade and all its operations live on the GUI thread; each listener runs
// on its own thread, and its reports cross to the facade queued.
#pragma once

#include "device/KTXDevice.h"

#include <QObject>
#include <QString>

#include <string>
#include <unordered_map>

class KTXCommNotifierImp;

class KTXCommNotifier : public QObject
{
    Q_OBJECT

public:
    KTXCommNotifier();
    // Stops and deletes every listener.
    ~KTXCommNotifier() override;

    // Adds the model to the listener of its family, creating that listener
    // (inactive) first when the family has none. False when the descriptor
    // has no family or the family no listener factory.
    bool RegisterListener(const KTXDevice& model);
    bool RegisterListener(const std::string& modelCode);
    // Stops, disconnects and deletes the family's listener.
    void UnregisterListener(int family);
    // Removes the model from its family's listener, and the listener once it
    // has no model left.
    void UnregisterModel(const KTXDevice& model);
    void UnregisterModel(const std::string& modelCode);

    // By family mask: every listener whose family has a bit in the mask.
    void SuspendListeners(int mask);
    void ResumeListeners(int mask);
    void RestartListeners(int mask);

    // The family's listener; null when it has none.
    KTXCommNotifierImp* GetListener(int family) const;

signals:
    void reportDeviceAdded(QString serializedDeviceId);
    void reportDeviceRemoved(QString serializedDeviceId);

private:
    void deleteListener(KTXCommNotifierImp* listener);

    std::unordered_map<int, KTXCommNotifierImp*> mListeners;
};
