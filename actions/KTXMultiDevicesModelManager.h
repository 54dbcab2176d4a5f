// The process-wide owner of the grid models, one per device id: knows which
// device the main window shows, lists and names the devices the user can
// choose (those profiles are bound to and those connected), routes key
// events of the device layer to the device's model and relays the models'
// signals under one sender.
//
// Created on first use and never deleted; a model, once made, lives until
// the process ends. GUI thread only.
#pragma once

#include "actions/KTXAction.h"
#include "device/comm/KTXCommTask.h"

#include <QObject>
#include <QString>

#include <map>
#include <string>
#include <vector>

class KTXActionsGridViewModel;

class KTXMultiDevicesModelManager : public QObject
{
    Q_OBJECT

public:
    static KTXMultiDevicesModelManager* GetInstance();

    // The device's model; when there is none: null with onlyExisting, else a
    // new one whose signals are relayed.
    KTXActionsGridViewModel* GetModelForDevice(const std::string& deviceId, bool onlyExisting);
    KTXActionsGridViewModel* GetDisplayedModel();
    // The first model, by device id, whose shown page holds the action.
    KTXActionsGridViewModel* FindModelForAction(const KTXAction* action) const;

    // The devices of the loaded top-level profiles and the connected ones;
    // the empty id (unbound profiles) only when it is the sole one.
    std::vector<std::string> GetDeviceUUIDs() const;
    // The same, sorted by name (stable); may name devices.
    std::vector<std::string> GetSortedDeviceUUIDs();
    // The saved name, else the connected device's own, else "Tessaly Pad n"
    // with the next number; saved, so a device is named once. The empty id
    // (the unbound profiles) is no device: without a name the user gave it,
    // it is "Tessaly Pad", neither saved nor numbered.
    std::string GetDeviceName(const std::string& deviceId);
    void SetDeviceName(const std::string& deviceId, const std::string& name);

    // The displayed device when it is still listed, else the default one.
    std::string GetDisplayedDeviceUUID();
    // Saves the device as the preferred one and reports the change.
    void SetDisplayedDeviceUUID(const std::string& deviceId);
    // The preferred device when listed, else the first by name; the
    // preferred one (possibly "") when nothing is listed.
    std::string GetDefaultDeviceUUID();
    // Deletes the device's profiles and settings; its model stays.
    void ForgetDevice(const std::string& deviceId);

public slots:
    // Key events of the device layer. Events of a device without a model
    // are dropped; while the session is locked presses are dropped and
    // releases let the key go without calling its action.
    void onKeyPressed(QString deviceId, int keyIndex);
    void onKeyReleased(QString deviceId, int keyIndex);
    void onProController(QString deviceId, KTXProControllerChannels channels);
    // A device that went away never sends the releases of its held keys:
    // every key its model holds down is let go.
    void onDeviceStatusChanged(QString deviceId, bool connected);

signals:
    void displayedDeviceUUIDChanged(QString inOldDeviceUUID, QString inNewDeviceUUID);
    void displayedDevicesListChanged();
    void ModelDeleteDetailViewFormIfNeededSignal(const KTXAction* inAction);
    void ModelUpdateAllUISignal(QString inDeviceId);
    void ModelUpdateUIForActionSignal(const KTXAction* inAction);

private:
    KTXMultiDevicesModelManager();

    std::string mDisplayedDeviceId;
    std::map<std::string, KTXActionsGridViewModel*> mModels; // owned, never removed
};
