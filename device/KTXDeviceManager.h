// The one object through which the program reaches the keypads. It starts
// and stops the arrival listeners, queues every device they report, opens
// queued devices one at a time (each on its own I/O thread with its model's
// driver), refuses devices it cannot tell apart from an open one, parks the
// I/O threads over a system sleep and wakes them afterwards, relays the
// devices' status, key and diagnosis signals, and answers per-device
// requests and queries keyed by device id.
//
// A singleton living on the GUI thread; everything but ScanAttachedDevices
// is called there. ScanAttachedDevices also runs on the HID listener's
// thread: the queue lock guards the ping queue and the in-progress device.
//
// Requests for an id without an I/O thread answer their callback at once,
// inside the call: false for commands, an empty text for the reads.
#pragma once

#include "device/KTXCommCallback.h"
#include "device/KTXDevice.h"
#include "device/comm/KTXCommTask.h"
#include "device/drivers/KTXHWCommImp.h"

#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class KTXCommNotifier;
class KTXDeviceComm;

class KTXDeviceManager : public QObject
{
    Q_OBJECT

public:
    // reportDiagnosis codes.
    enum
    {
        kDiagnosisNeverConnected = -4,
        kDiagnosisNoSerial = -5,          // an arriving HID device without serial number, another HID device open
        kDiagnosisOpenWithoutSerial = -6, // an arriving HID device with serial number, an open one has none
    };

    static KTXDeviceManager* GetInstance();

    // Life cycle and listeners.
    bool Start(const std::vector<std::string>& modelCodes);
    bool Stop();
    void SuspendDeviceListeners(int mask);
    void ResumeDeviceListeners(int mask);
    void RestartDeviceListeners(int mask);
    // Queues every attached device of the registered models of the mask.
    void ScanAttachedDevices(int mask);

    // Requests.
    void SetBrightness(const std::string& deviceId, unsigned level, KTXCommCallback callback);
    void ShowLogo(const std::string& deviceId, KTXCommCallback callback);
    void ReadFirmwareVersion(const std::string& deviceId, KTXCommCallback callback);
    void ReadSerialNumber(const std::string& deviceId, KTXCommCallback callback);
    void UpdateFirmware(const std::string& deviceId, const std::string& firmwarePath, KTXCommCallback callback);
    void UploadKeyImage(const std::string& deviceId, int keyIndex, const QPixmap& image, unsigned flags, int extra,
                        KTXCommCallback callback);

    // Queries and direct operations.
    KTXDevice GetDevice(const std::string& deviceId) const;
    bool IsDeviceReady(const std::string& deviceId) const;
    bool IsDeviceRunning(const std::string& deviceId) const;
    std::string GetFirmwareVersion(const std::string& deviceId) const;
    std::string GetSerialNumber(const std::string& deviceId) const;
    bool ParseFirmwareVersion(const std::string& deviceId, const std::string& text, KTXFirmwareVersion& version) const;
    bool GetParsedFirmwareVersion(const std::string& deviceId, KTXFirmwareVersion& version) const;
    bool IsNewerFirmware(const std::string& deviceId, const KTXFirmwareVersion& candidate,
                         const KTXFirmwareVersion* current = nullptr) const;
    bool IsHighResolutionDevice(const std::string& deviceId) const;
    QSize GetKeyGridSize(const std::string& deviceId) const;
    int GetVendorProductId(const std::string& deviceId) const;
    bool HasPendingIconUpload(const std::string& deviceId, int keyIndex, bool delayedOnly) const;
    // Drop queued uploads: the key's, every key's, or the key's that wait
    // for their delay. None waits for the keypad's thread (see
    // KTXDeviceComm): an image being written may still arrive, nothing else
    // queued before the call is written after it.
    void CancelIconUploads(const std::string& deviceId, int keyIndex);
    void CancelAllIconUploads(const std::string& deviceId);
    void CancelDelayedIconUploads(const std::string& deviceId, int keyIndex);
    void SetIdleTimeout(const std::string& deviceId, int64_t milliseconds);
    // The id rebuilt from the model's record and the serial number the I/O
    // thread holds; empty unless the device has an I/O thread.
    std::string GetPersistentDeviceId(const std::string& deviceId) const;

    // Lists, in the order of the active map.
    std::vector<std::string> GetConnectedDeviceIds() const;
    std::vector<KTXDevice> GetConnectedDevices() const;
    std::vector<std::string> GetReadyDeviceIds() const;

    // Family operations.
    bool HasDevicesOfFamily(int mask) const;
    // 0, or -2 when devices of the mask are still in service after the wait.
    int WaitForFamilyClosed(int mask, int timeoutMs);
    int StopDevicesOfFamily(int mask, int timeoutMs);
    // -7 unknown model or bad version text, -2 devices still open after
    // 1000 ms, else the driver's result for every attached device.
    int UpdateFirmwareOfModel(const std::string& modelCode, const std::string& firmwarePath,
                              const std::string& versionText, KTXCommCallback progress);

signals:
    void pingConnectDevice();
    void deviceStatusChanged(QString deviceId, bool deviceConnected);
    void reportDiagnosis(int err, QString serializedDeviceId);
    void reportKeyPressed(QString deviceId, int keyIndex);
    void reportKeyReleased(QString deviceId, int keyIndex);
    void reportProController(QString deviceId, KTXProControllerChannels channels);

public slots:
    // System sleep and wake.
    void onSuspend();
    void onResume();

private slots:
    void onReportDeviceAdded(QString serializedDeviceId);
    void onReportDeviceRemoved(QString serializedDeviceId);
    void onConnectDevice();
    void onDeviceStatusChanged(QString deviceId, bool deviceConnected);
    void onDeviceListenerDismissed(QString deviceId);

private:
    KTXDeviceManager();

    KTXDeviceComm* Find(const std::string& deviceId) const;
    bool CheckDeviceConflicts(const KTXDevice& device);
    // Under the queue lock: appends, and answers whether the queue should be
    // pinged (not empty and no device in progress).
    bool Enqueue(const std::vector<KTXDevice>& devices);
    bool QueueWaiting();
    void ClearInProgressIf(const std::string& deviceId);

    std::deque<KTXDevice> mPingQueue; // guarded by mQueueLock
    KTXDevice mInProgress;            // guarded by mQueueLock
    mutable std::mutex mQueueLock;
    std::vector<std::pair<std::string, KTXDeviceComm*>> mActive; // in insertion order
    std::unordered_map<std::string, KTXDeviceComm*> mLatent;
    std::unordered_map<std::string, int32_t> mProbes;
    KTXCommNotifier* mNotifier = nullptr;
    int mFamilies = 0;
    bool mSuspended = false; // from onSuspend to onResume: the queue is left alone
};
