// A simulated keypad bus for tests. This library defines the hidapi
// functions (hid_init, hid_enumerate, hid_open, hid_read_timeout, ...) with
// the semantics of hidapi's hidraw backend, and answers them the way the two
// keypad models answer their USB HID protocol. Tests link it in place of the
// system's hidapi, plug simulated keypads, press their keys, inject faults
// and inspect everything the program sent.
//
// The device side is written from the keypad protocol's reports and the
// physical layout of the keypads (which key and which display sit where),
// so that it can catch a driver that numbers keys, slots or reports wrongly.
// Whatever the program does that a keypad would not accept is recorded as a
// protocol violation; tests expect that list to stay empty. So is what would
// break the real hidapi: two threads inside calls on one handle at once (a
// read and a write share the handle's error text) and a close while another
// thread is still inside a call on the handle (a read waiting for a report
// would use the freed handle). Reads block as hidapi's do; each handle also
// has the input descriptor the program polls (IDHidOpenInputDescriptor).
#pragma once

#include <QByteArray>
#include <QImage>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct hid_device_;
struct hid_device_info;

namespace simkeypad {

enum class Model
{
    Keys15, // "63TQB5507": 5 x 3 keys
    Keys6,  // "63TQM5507": 3 x 2 keys
};

struct ModelLayout
{
    const char* code;
    unsigned short productId;
    int columns;
    int rows;
    int reportLength;  // image and firmware output reports
    int firmwareChunk; // firmware bytes per output report
};
const ModelLayout& layoutOf(Model model);

constexpr unsigned short kVendorId = 0x1209;
constexpr const char* kManufacturer = "Korvain Systems";
constexpr int kImageSide = 72;

// The physical layout: which device key (its byte in a key-state report,
// counting from 0) and which image slot sit at a key position, column 0 at
// the left and row 0 at the top. -1 outside the grid.
//   15 keys: the keypad counts each row from the right, slots from 1.
//   6 keys: device keys row by row from the top left, slots from 6 down.
int deviceKeyAt(Model model, int column, int row);
int imageSlotAt(Model model, int column, int row);

struct PlugOptions
{
    Model model = Model::Keys15;
    std::string serial = "TPK000000001";
    std::string firmware = "1.0.170134";
    std::string manufacturer = kManufacturer;
    int vendorId = -1;  // -1: kVendorId
    int productId = -1; // -1: the model's product id
};

// One image transfer that reached its end: the reassembled bytes and, when
// they are not a 72 x 72 BMP of 24 bits, what is wrong with them.
struct ImageRecord
{
    int slot = 0;
    QByteArray bytes;
    std::string problem;
};

// One firmware upload, from its chunk 0 on.
struct FirmwareUpload
{
    std::vector<int> chunks; // chunk numbers in arrival order
    QByteArray data;         // the payload bytes received, padding included
    bool finished = false;   // the end report (feature report 7) arrived
    int sizeByte = -1;       // 15-key end report: byte 1
    int checksumByte = -1;   // 15-key end report: byte 2
    bool accepted = false;   // the keypad took the image and restarted with it
    std::string problem;     // why it was not accepted
    std::string version;     // the version text of an accepted image
};

// What one key's display shows.
enum class PanelContent
{
    Dark,  // nothing since the keypad was plugged in
    Logo,  // the boot logo
    Image, // a key image
};

// Everything the keypad recorded, apart from the raw reports.
struct Records
{
    std::vector<ImageRecord> images; // every finished image transfer, in order
    std::vector<FirmwareUpload> firmware;
    std::vector<int> brightness; // values of accepted brightness reports
    int logos = 0;
    std::vector<std::string> serialWrites;
    std::vector<int> transactionCounts;
    std::vector<unsigned int> disconnectionDelays;
    int transactionTests = 0;
    int abandonedImages = 0; // image transfers that a new one replaced before their end
};

struct CallRecord
{
    std::string function;
    std::thread::id thread;
    std::string path; // the keypad's path, empty for calls without a device
    int result = 0;   // the answer, 1/0 for a handle or list, 0 for void calls
};
// The call log also notes each input report a keypad sends, in its place
// among the calls, as function "input report" with the report's length.

class SimHid;

class SimKeypad
{
public:
    Model model() const { return mOptions.model; }
    std::string serial() const;
    std::string path() const; // "/dev/hidrawN", new for every plug
    bool isPlugged() const;
    std::string firmwareVersion() const;

    void unplug();
    void replug();

    // Key presses at a physical position; false when unplugged or outside
    // the grid. Every change sends one key-state report to the open handles.
    bool press(int column, int row, unsigned char value = 1);
    bool release(int column, int row);
    bool sendControllerReport(unsigned char c0, unsigned char c1, unsigned char c2, unsigned char c3);
    bool sendRawReport(const QByteArray& report);

    // Faults.
    void failNextOpens(int count);
    void setManufacturer(const std::string& manufacturer);
    void setManufacturerReadFails(bool fails);
    void failWriteAt(int n, int result); // the n-th hid_write from now (1 = the next) answers result, nothing arrives
    void failFeatureReads(int result, int count = 1);  // answer filled in, but hidapi returns result
    void failFeatureWrites(int result, int count = 1); // nothing arrives
    void failNextRead();                               // hid_read_timeout answers -1, the keypad stays
    void setWriteLatency(std::chrono::milliseconds latency);
    // The next hid_write stalls until releaseWriteGate, unplug or close
    // (once); with a limit, at most that long (a keypad that stops
    // answering in mid-write for a while).
    void armWriteGate(std::chrono::milliseconds limit = std::chrono::milliseconds::zero());
    bool writeGateHeld() const;
    void releaseWriteGate();
    void setUsbTransactions(int txiep, int txoep);

    // Records.
    Records records() const;
    std::optional<ImageRecord> slotImage(int slot) const; // the last finished transfer to that slot
    int imageCount() const;
    PanelContent panelContent(int column, int row) const;
    QImage panelImage(int column, int row) const; // what the user sees there, null unless an image
    // Every picture the key at (column, row) was sent from transfer number
    // from on (an index into records().images), as the key showed it.
    std::vector<QImage> panelImagesSince(int column, int row, size_t from) const;
    std::vector<QByteArray> outputReports() const;  // every output report that arrived
    std::vector<QByteArray> featureReports() const; // every feature report that arrived
    int outputReportCount() const;

private:
    friend class SimHid;
    // A stored BMP as the display shows it, in the keypad's orientation.
    QImage shownImage(const QByteArray& bytes, const std::string& firmware) const;
    struct PendingImage
    {
        bool active = false;
        int slot = 0;
        int nextChunk = 0;
        QByteArray data;
    };
    struct Shown
    {
        PanelContent content = PanelContent::Dark;
        QByteArray bytes;
    };

    SimKeypad(SimHid* bus, const PlugOptions& options);

    // Device side, called with the bus mutex held.
    void receiveOutputLocked(const QByteArray& report);
    bool receiveFeatureLocked(const QByteArray& report);
    bool answerFeatureLocked(unsigned char reportId, unsigned char* answer17) const;
    void receiveImage15Locked(const QByteArray& report);
    void receiveImage6Locked(const QByteArray& report);
    void receiveFirmwareLocked(const QByteArray& report);
    void finishFirmwareLocked(const QByteArray& report);
    void completeImageLocked(int slot, const QByteArray& bytes);
    void expectZeroLocked(const QByteArray& report, int from, int to, const char* what);
    void violationLocked(const std::string& text);
    bool sendInputLocked(const QByteArray& report);
    int slotCount() const;

    SimHid* mBus;
    PlugOptions mOptions;
    std::string mSerial;
    std::string mFirmware;
    std::string mManufacturer;
    std::string mPath;
    bool mPlugged = false;
    int mSession = 0;
    std::vector<unsigned char> mKeys;
    std::vector<Shown> mPanel; // by image slot, index 0 unused

    // Faults.
    int mOpenFailures = 0;
    bool mManufacturerReadFails = false;
    long long mWrites = 0;
    std::map<long long, int> mWriteFaults; // absolute write number -> result
    std::vector<int> mFeatureReadFaults;
    std::vector<int> mFeatureWriteFaults;
    int mReadFaults = 0;
    std::chrono::milliseconds mWriteLatency{0};
    bool mGateArmed = false;
    bool mGateHeld = false;
    std::chrono::milliseconds mGateLimit{0}; // zero: until released
    int mTxiep = 1;
    int mTxoep = 1;
    int mPendingTransactions = -1;

    // Transfers in progress.
    PendingImage mPendingImage;
    bool mFirmwareActive = false;
    int mFirmwareNextChunk = 0;
    bool mRebootPending = false;

    Records mRecords;
    std::map<int, ImageRecord> mSlotImages;
    std::vector<QByteArray> mOutputReports;
    std::vector<QByteArray> mFeatureReports;
};

// The process-wide simulated bus: the keypads, the handles hidapi gave out,
// the call log and the violations.
class SimHid
{
public:
    static SimHid& instance();

    // Back to an empty bus: unplugs and forgets every keypad, invalidates
    // every handle (blocked calls return -1 first), clears every record and
    // every setting.
    void reset();

    std::shared_ptr<SimKeypad> plug(const PlugOptions& options = PlugOptions());

    std::vector<std::string> violations() const;
    void clearViolations();
    std::vector<CallRecord> calls() const;
    void clearCalls();

    // How long each global hidapi call (init, exit, enumerate, free
    // enumeration, open, open by path, hid_error(NULL)) stays inside, so
    // that two threads calling at once are caught.
    void setGlobalCallDwell(std::chrono::milliseconds dwell);
    void setInitResult(int result);
    void setExitResult(int result);
    int initCount() const;
    int exitCount() const;
    int openHandles() const;      // handles opened and not closed
    int liveEnumerations() const; // lists from hid_enumerate not yet freed
    int blockedReads() const;     // hid_read_timeout calls waiting for a report right now

    // Waits until the condition holds or the time-out passes; true when it
    // holds. On the application's main thread Qt events are processed
    // meanwhile. The condition may call any accessor of the bus or a keypad.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

    // Called on every plug and unplug (a firmware restart is both), outside
    // the bus lock, on the thread that caused it.
    int addPlugListener(std::function<void(const std::string& path, bool arrived)> listener);
    void removePlugListener(int id);

    // hidapi side: the hid_* functions of this library call these.
    int hidInit();
    int hidExit();
    ::hid_device_info* hidEnumerate(unsigned short vendorId, unsigned short productId);
    void hidFreeEnumeration(::hid_device_info* list);
    hid_device_* hidOpen(unsigned short vendorId, unsigned short productId, const wchar_t* serial);
    hid_device_* hidOpenPath(const char* path);
    void hidClose(hid_device_* device);
    int hidWrite(hid_device_* device, const unsigned char* data, size_t length);
    int hidReadTimeout(hid_device_* device, unsigned char* data, size_t length, int milliseconds);
    int hidSetNonblocking(hid_device_* device, int nonblocking);
    bool hidNonblocking(hid_device_* device);
    int hidSendFeatureReport(hid_device_* device, const unsigned char* data, size_t length);
    int hidGetFeatureReport(hid_device_* device, unsigned char* data, size_t length);
    int hidGetString(hid_device_* device, const char* function, wchar_t* text, size_t length);
    const wchar_t* hidError(hid_device_* device);
    // The handle's input descriptor (IDHidOpenInputDescriptor): a new
    // descriptor, readable while hid_read_timeout would not wait.
    int inputDescriptor(hid_device_* device);

private:
    friend class SimKeypad;
    class GlobalCall;
    class Call;
    class HandleCall;

    SimHid() = default;

    hid_device_* newHandleLocked(const std::shared_ptr<SimKeypad>& pad);
    hid_device_* checkHandleLocked(hid_device_* device, const char* function);
    bool handleAliveLocked(const hid_device_* device) const;
    void unplugLocked(SimKeypad* pad);
    void replugLocked(SimKeypad* pad);
    void violationLocked(const std::string& text);
    // Also brings every input descriptor up to date.
    void changedLocked();
    void ringLocked(hid_device_* device);
    void fireEvents(std::unique_lock<std::mutex>& lock);
    void recordLocked(const char* function, const hid_device_* device, int result);
    void rebootIfPendingLocked(SimKeypad* pad);

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    uint64_t mGeneration = 0;

    std::vector<std::shared_ptr<SimKeypad>> mPads;
    std::map<hid_device_*, std::unique_ptr<hid_device_>> mHandles;
    std::map<::hid_device_info*, int> mEnumerations;
    int mActiveCalls = 0;
    int mBlockedReads = 0;
    int mNextHidraw = 0;

    std::vector<std::string> mViolations;
    std::vector<CallRecord> mCalls;
    int mGlobalInside = 0;
    std::string mGlobalCurrent;
    std::chrono::milliseconds mGlobalDwell{0};
    int mInitResult = 0;
    int mExitResult = 0;
    int mInits = 0;
    int mExits = 0;
    std::wstring mGlobalError = L"Success";

    int mNextListener = 0;
    std::map<int, std::function<void(const std::string&, bool)>> mListeners;
    std::vector<std::pair<std::string, bool>> mEvents;
};

} // namespace simkeypad
