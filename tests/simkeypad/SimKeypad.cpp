// The keypad side of the simulation: what a keypad does with the reports it
// receives, and what the user sees on its keys.
#include "simkeypad/SimKeypad.h"

#include "simkeypad/FirmwareImage.h"

#include <QString>
#include <QStringList>

#include <cstdarg>
#include <cstdlib>

namespace simkeypad {

namespace {

// layoutOf() picks a row by index, so the 15-key model has to stay first and the 6-key model
// second. The report length applies to image and firmware reports; the last number is how many
// image bytes one firmware report carries.
const ModelLayout kLayouts[] = {
    {"63TQB5507", 0x0001, 5, 3, 8191, 8000},
    {"63TQM5507", 0x0002, 3, 2, 1024, 1020},
};

// Transaction test reports have this length on both models, even on the 6-key one, whose other
// output reports are 1024 bytes.
constexpr int kLargeReportLength = 8191;
// The report id plus 16 bytes, so the last valid index is 16. A 12-byte text starting at byte 5
// just fits.
constexpr int kFeatureLength = 17;
// Both models put 16 header bytes before the pixels' file data, which leaves 8175 payload bytes
// per report on the 15-key model and 1008 on the 6-key model.
constexpr int kImagePayloadOffset = 16;
constexpr unsigned char kBrightnessPrefix[3] = {0x4B, 0x54, 0x42};
constexpr unsigned char kWriteSerialPrefix[3] = {0x4B, 0x54, 0x53};

// The cast keeps bytes from 0x80 up positive: 0xFF reads as 255, not -1, where char is signed.
// There is no range check, so callers make sure that the index exists.
unsigned char byteAt(const QByteArray& data, int i)
{
    return static_cast<unsigned char>(data[i]);
}

// Reads four bytes, lowest first, by starting at the highest and shifting: F6 3C 00 00 gives
// 0x3CF6, which is 15606. All four bytes must lie inside the data.
unsigned int le32(const QByteArray& data, int offset)
{
    unsigned int value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | byteAt(data, offset + i);
    return value;
}

std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The format attribute on the declaration lets the compiler check the arguments against the
// format, as it does for printf.
std::string text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QString result = QString::vasprintf(format, args);
    va_end(args);
    return result.toStdString();
}

// Empty when the bytes are a 72 x 72 BMP of 24 bits whose size field
// matches, else what is wrong.
std::string checkBmp(const QByteArray& bytes)
{
    // 54 bytes are the BMP's two headers, 14 and 40. With them present, the reads below, up to
    // byte 29, stay in range.
    if (bytes.size() < 54)
        return text("image of %d bytes is too short for a BMP", bytes.size());
    if (!bytes.startsWith("BM"))
        return "image does not start with \"BM\"";
    // The match must be exact, so padding from the last report has to be cut off before an image
    // gets here. A complete picture has 54 + 72 * 72 * 3 = 15606 bytes.
    if (le32(bytes, 2) != static_cast<unsigned int>(bytes.size()))
        return text("BMP size field %u differs from the %d bytes received", le32(bytes, 2), bytes.size());
    const int width = static_cast<int>(le32(bytes, 18));
    // A BMP with a negative height stores its rows from the top down. The sign is kept for the
    // message, but both directions are accepted.
    const int height = static_cast<int>(le32(bytes, 22));
    if (width != kImageSide || std::abs(height) != kImageSide)
        return text("BMP of %d x %d pixels, not 72 x 72", width, height);
    const int bits = byteAt(bytes, 28) | (byteAt(bytes, 29) << 8);
    if (bits != 24)
        return text("BMP of %d bits per pixel, not 24", bits);
    return std::string();
}

// The third number of an "a.b.c" version text, 0 when it does not parse.
unsigned long long buildOf(const std::string& version)
{
    // "1.0.170133" gives 170133. A text with two or four parts, or with letters in the third,
    // gives 0, which shownImage() then treats as older than any build it compares with.
    const QStringList parts = QString::fromStdString(version).split('.');
    if (parts.size() != 3)
        return 0;
    bool ok = false;
    const unsigned long long build = parts[2].toULongLong(&ok);
    return ok ? build : 0;
}

} // namespace

const ModelLayout& layoutOf(Model model)
{
    return kLayouts[model == Model::Keys15 ? 0 : 1];
}

// Turns a position, counted from the top left as the user sees it, into the key's index in input
// reports. The 15-key model counts each row from the right, so column 0 of row 0 is key 4 and
// column 4 is key 0. The 6-key model counts from the left, so column 0 of row 1 is key 3.
// Positions outside the keypad give -1.
int deviceKeyAt(Model model, int column, int row)
{
    const ModelLayout& layout = layoutOf(model);
    if (column < 0 || column >= layout.columns || row < 0 || row >= layout.rows)
        return -1;
    if (model == Model::Keys15)
        return row * layout.columns + (layout.columns - 1 - column);
    return row * layout.columns + column;
}

// Image slots start at 1 and run differently from the key indexes. On the 15-key model the top
// left key has index 4 and slot 5. The 6-key model counts backwards: index 0 is slot 6 and index 5
// is slot 1. The -1 for a position outside the keypad is passed on.
int imageSlotAt(Model model, int column, int row)
{
    const int key = deviceKeyAt(model, column, row);
    if (key < 0)
        return -1;
    if (model == Model::Keys15)
        return key + 1;
    return layoutOf(model).columns * layoutOf(model).rows - key;
}

// The serial, firmware and manufacturer are copied out of the options because they can change
// later, through reports or setters, while the options keep what the keypad was created with.
SimKeypad::SimKeypad(SimHid* bus, const PlugOptions& options)
    : mBus(bus), mOptions(options), mSerial(options.serial), mFirmware(options.firmware),
      mManufacturer(options.manufacturer)
{
    // A negative id means that the default applies; for the product id this depends on the model.
    // Both are settled here, so later readers of the options find real ids.
    if (mOptions.vendorId < 0)
        mOptions.vendorId = kVendorId;
    if (mOptions.productId < 0)
        mOptions.productId = layoutOf(mOptions.model).productId;
    const ModelLayout& layout = layoutOf(mOptions.model);
    // mKeys is indexed by device key from 0, mPanel by image slot from 1. The extra element lets a
    // slot number be used as the index directly; element 0 belongs to no display.
    mKeys.assign(static_cast<size_t>(layout.columns * layout.rows), 0);
    mPanel.assign(static_cast<size_t>(slotCount() + 1), Shown());
}

int SimKeypad::slotCount() const
{
    const ModelLayout& layout = layoutOf(mOptions.model);
    return layout.columns * layout.rows;
}

// The keypad has no mutex of its own: the bus's mutex guards its changing state. Methods ending in
// Locked expect the caller to hold it. As std::mutex is not recursive, they must not call public
// methods such as this one, which would lock it again.
std::string SimKeypad::serial() const
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    return mSerial;
}

std::string SimKeypad::path() const
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    return mPath;
}

bool SimKeypad::isPlugged() const
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    return mPlugged;
}

std::string SimKeypad::firmwareVersion() const
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    return mFirmware;
}

// fireEvents() is handed the lock object itself, hence unique_lock instead of lock_guard. It comes
// last, when the plugged state is already settled. Unplugging twice changes nothing the second
// time.
void SimKeypad::unplug()
{
    std::unique_lock<std::mutex> lock(mBus->mMutex);
    if (mPlugged)
        mBus->unplugLocked(this);
    mBus->fireEvents(lock);
}

void SimKeypad::replug()
{
    std::unique_lock<std::mutex> lock(mBus->mMutex);
    if (!mPlugged)
        mBus->replugLocked(this);
    mBus->fireEvents(lock);
}

// Changes one key, then reports the state of all of them, so keys held earlier stay pressed in the
// report. Key n is at byte n + 1 after the id: the top left key of the 15-key model, index 4, is
// byte 5. The new value stays in mKeys even if sending returns false.
bool SimKeypad::press(int column, int row, unsigned char value)
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    const int key = deviceKeyAt(mOptions.model, column, row);
    if (!mPlugged || key < 0)
        return false;
    mKeys[static_cast<size_t>(key)] = value;
    QByteArray report(65, '\0');
    report[0] = 1;
    for (size_t i = 0; i < mKeys.size(); ++i)
        report[static_cast<int>(i) + 1] = static_cast<char>(mKeys[i]);
    return sendInputLocked(report);
}

// Value 0 is what marks a key as up. No lock is taken here because press() takes it.
bool SimKeypad::release(int column, int row)
{
    return press(column, row, 0);
}

// Puts the four values at bytes 5 to 8 of a report with id 12. The key states are neither read nor
// changed.
bool SimKeypad::sendControllerReport(unsigned char c0, unsigned char c1, unsigned char c2, unsigned char c3)
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    if (!mPlugged)
        return false;
    QByteArray report(65, '\0');
    report[0] = 12;
    report[5] = static_cast<char>(c0);
    report[6] = static_cast<char>(c1);
    report[7] = static_cast<char>(c2);
    report[8] = static_cast<char>(c3);
    return sendInputLocked(report);
}

// Length, id and content go out as given, so malformed reports can be sent too; only an empty one
// is refused.
bool SimKeypad::sendRawReport(const QByteArray& report)
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    if (!mPlugged || report.isEmpty())
        return false;
    return sendInputLocked(report);
}

// Sets the number of failures outright: a second call replaces the first, and 0 cancels it. The
// feature faults below add up instead.
void SimKeypad::failNextOpens(int count)
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    mOpenFailures = count;
}

void SimKeypad::setManufacturer(const std::string& manufacturer)
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    mManufacturer = manufacturer;
}

void SimKeypad::setManufacturerReadFails(bool fails)
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    mManufacturerReadFails = fails;
}

// n is relative to the writes counted so far: with mWrites at 10, n = 3 stores the result under
// 13. A second call for the same write replaces the result.
void SimKeypad::failWriteAt(int n, int result)
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    mWriteFaults[mWrites + n] = result;
}

// Appends to a queue, so faults from an earlier call stay ahead of the new ones. The count must
// not be negative, as it is converted to an unsigned size.
void SimKeypad::failFeatureReads(int result, int count)
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    mFeatureReadFaults.insert(mFeatureReadFaults.end(), static_cast<size_t>(count), result);
}

void SimKeypad::failFeatureWrites(int result, int count)
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    mFeatureWriteFaults.insert(mFeatureWriteFaults.end(), static_cast<size_t>(count), result);
}

void SimKeypad::failNextRead()
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    ++mReadFaults;
    mBus->changedLocked();
}

void SimKeypad::setWriteLatency(std::chrono::milliseconds latency)
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    mWriteLatency = latency;
}

void SimKeypad::armWriteGate(std::chrono::milliseconds limit)
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    mGateArmed = true;
    mGateLimit = limit;
}

bool SimKeypad::writeGateHeld() const
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    return mGateHeld;
}

// Only disarms the gate and tells the bus that something changed. mGateHeld is not reset here, so
// writeGateHeld() need not be false as soon as this returns.
void SimKeypad::releaseWriteGate()
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    mGateArmed = false;
    mBus->changedLocked();
}

// These come back in bytes 3 and 4 of the answer to feature report 0x20, one byte each, so only
// values from 0 to 255 arrive unchanged.
void SimKeypad::setUsbTransactions(int txiep, int txoep)
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    mTxiep = txiep;
    mTxoep = txoep;
}

// Returns a copy made under the lock, which the caller can examine while the keypad goes on
// receiving.
Records SimKeypad::records() const
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    return mRecords;
}

// The last image completed for the slot, including one that checkBmp() rejected; its problem text
// tells which. A logo report does not clear it. For what the display holds now, use
// panelContent().
std::optional<ImageRecord> SimKeypad::slotImage(int slot) const
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    auto it = mSlotImages.find(slot);
    if (it == mSlotImages.end())
        return std::nullopt;
    return it->second;
}

// Counts rejected images as well. The result can serve as the start index for panelImagesSince().
int SimKeypad::imageCount() const
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    return static_cast<int>(mRecords.images.size());
}

PanelContent SimKeypad::panelContent(int column, int row) const
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    const int slot = imageSlotAt(mOptions.model, column, row);
    return slot < 0 ? PanelContent::Dark : mPanel[static_cast<size_t>(slot)].content;
}

QImage SimKeypad::panelImage(int column, int row) const
{
    // Image and firmware version are copied under one lock, so they belong to the same moment.
    // Decoding happens after the lock is gone and does not hold up the bus.
    QByteArray bytes;
    std::string firmware;
    {
        std::lock_guard<std::mutex> lock(mBus->mMutex);
        const int slot = imageSlotAt(mOptions.model, column, row);
        if (slot < 0 || mPanel[static_cast<size_t>(slot)].content != PanelContent::Image)
            return QImage();
        bytes = mPanel[static_cast<size_t>(slot)].bytes;
        firmware = mFirmware;
    }
    return shownImage(bytes, firmware);
}

// Every valid image that completed for this key from record number "from" on, in order of arrival.
// With imageCount() at 4 before an action, from = 4 gives only what the action sent. All are
// turned as the current firmware shows them, also those received under an earlier one. A position
// outside the keypad gives an empty list.
std::vector<QImage> SimKeypad::panelImagesSince(int column, int row, size_t from) const
{
    std::vector<QByteArray> sent;
    std::string firmware;
    {
        std::lock_guard<std::mutex> lock(mBus->mMutex);
        const int slot = imageSlotAt(mOptions.model, column, row);
        for (size_t i = from; slot >= 0 && i < mRecords.images.size(); ++i)
            if (mRecords.images[i].slot == slot && mRecords.images[i].problem.empty())
                sent.push_back(mRecords.images[i].bytes);
        firmware = mFirmware;
    }
    std::vector<QImage> shown;
    for (const QByteArray& bytes : sent)
        shown.push_back(shownImage(bytes, firmware));
    return shown;
}

// Runs without the lock, so the firmware version is passed in rather than read from mFirmware. Of
// the keypad it reads only the model, which is not changed after construction.
QImage SimKeypad::shownImage(const QByteArray& bytes, const std::string& firmware) const
{
    const QImage stored = QImage::fromData(bytes, "BMP").convertToFormat(QImage::Format_RGB888);
    if (stored.isNull())
        return QImage();
    // Each display shows its stored picture in the keypad's own orientation:
    // the 15-key model turns it by 180 degrees, from build 170134 on it only
    // mirrors it left to right; the 6-key model transposes it.
    if (mOptions.model == Model::Keys15)
        return buildOf(firmware) >= 170134 ? stored.mirrored(true, false) : stored.mirrored(true, true);
    // Width and height change places because the pixel at (x, y) moves to (y, x): (10, 0) ends up
    // at (0, 10).
    QImage shown(stored.height(), stored.width(), QImage::Format_RGB888);
    for (int y = 0; y < stored.height(); ++y)
        for (int x = 0; x < stored.width(); ++x)
            shown.setPixel(y, x, stored.pixel(x, y));
    return shown;
}

std::vector<QByteArray> SimKeypad::outputReports() const
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    return mOutputReports;
}

std::vector<QByteArray> SimKeypad::featureReports() const
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    return mFeatureReports;
}

int SimKeypad::outputReportCount() const
{
    std::lock_guard<std::mutex> lock(mBus->mMutex);
    return static_cast<int>(mOutputReports.size());
}

void SimKeypad::violationLocked(const std::string& what)
{
    mBus->violationLocked(mSerial + " (" + mPath + "): " + what);
}

// Both ends of the range are included, and it stops at the end of a shorter report. Only the first
// byte that is not 0 is reported, so one bad report does not yield a row of violations.
void SimKeypad::expectZeroLocked(const QByteArray& report, int from, int to, const char* what)
{
    for (int i = from; i <= to && i < report.size(); ++i) {
        if (report[i] != 0) {
            violationLocked(text("%s: byte %d is 0x%02X, not 0", what, i, byteAt(report, i)));
            return;
        }
    }
}

// Entry point for output reports: checks id, content and length, then hands over by content, 1 for
// images, 2 for firmware, 3 for the transaction test. The report is stored before any check, so
// outputReports() also returns the rejected ones.
void SimKeypad::receiveOutputLocked(const QByteArray& report)
{
    mOutputReports.push_back(report);
    if (report.size() < 2 || byteAt(report, 0) != 2) {
        violationLocked(
            text("output report with id %d (%d bytes)", report.isEmpty() ? -1 : byteAt(report, 0), report.size()));
        return;
    }
    const int content = byteAt(report, 1);
    const ModelLayout& layout = layoutOf(mOptions.model);
    const int expected = content == 3 ? kLargeReportLength : layout.reportLength;
    if (content < 1 || content > 3) {
        violationLocked(text("output report with unknown content %d", content));
        return;
    }
    // The length must match exactly. The methods called below rely on it and read their header
    // bytes without checking the size again.
    if (report.size() != expected) {
        violationLocked(text("output report of content %d has %d bytes, not %d", content, report.size(), expected));
        return;
    }
    if (content == 1) {
        if (mOptions.model == Model::Keys15)
            receiveImage15Locked(report);
        else
            receiveImage6Locked(report);
    } else if (content == 2) {
        receiveFirmwareLocked(report);
    } else {
        // The sum starts after the header, at byte 3, and byte 2 carries it modulo 256. A payload
        // adding up to 600 needs 88 there.
        unsigned int sum = 0;
        for (int i = 3; i < report.size(); ++i)
            sum += byteAt(report, i);
        if (byteAt(report, 2) != sum % 256)
            violationLocked(text("transaction test sum byte %d, the payload sums to %u", byteAt(report, 2), sum % 256));
        else
            ++mRecords.transactionTests;
    }
}

// An image comes as two pages for the same slot: page 1 is kept in mPendingImage, page 2 completes
// it. A bad page or slot number drops the report, while the wrong header bytes checked after that
// are only recorded and the report is still used.
void SimKeypad::receiveImage15Locked(const QByteArray& report)
{
    const int page = byteAt(report, 2);
    const int last = byteAt(report, 4);
    const int slot = byteAt(report, 5);
    if (page != 1 && page != 2) {
        violationLocked(text("image report with page %d", page));
        return;
    }
    if (slot < 1 || slot > slotCount()) {
        violationLocked(text("image report for slot %d", slot));
        return;
    }
    if (report[3] != 0)
        violationLocked(text("image report: byte 3 is %d, not 0", byteAt(report, 3)));
    if (last != (page == 2 ? 1 : 0))
        violationLocked(text("image page %d with last flag %d", page, last));
    expectZeroLocked(report, 6, kImagePayloadOffset - 1, "image report header");

    const QByteArray payload = report.mid(kImagePayloadOffset);
    if (page == 1) {
        // A new upper half replaces one still waiting for its lower half. That is counted, not
        // treated as a violation.
        if (mPendingImage.active)
            ++mRecords.abandonedImages;
        mPendingImage = PendingImage();
        mPendingImage.active = true;
        mPendingImage.slot = slot;
        mPendingImage.data = payload;
        return;
    }
    if (!mPendingImage.active || mPendingImage.slot != slot) {
        violationLocked(text("lower half of an image for slot %d without its upper half", slot));
        mPendingImage = PendingImage();
        return;
    }
    // Each page carries half of the image; the BMP header tells its length.
    int length = 2 * payload.size();
    // This refers to the pending image's own data, so the image has to be put together before
    // mPendingImage is reset.
    const QByteArray& upper = mPendingImage.data;
    if (upper.startsWith("BM")) {
        // Each payload has 8175 bytes, but an image of 15606 bytes uses only the first 7803 of
        // each; the rest is padding. If the size field is missing or implausible, both payloads
        // are taken whole and checkBmp() reports what is wrong.
        const unsigned int size = le32(upper, 2);
        if (size >= 54 && size <= static_cast<unsigned int>(length))
            length = static_cast<int>(size);
    }
    const int half = length / 2;
    const QByteArray image = upper.left(half) + payload.left(half);
    mPendingImage = PendingImage();
    completeImageLocked(slot, image);
}

// Here an image comes in numbered chunks of 1008 bytes, collected until one is marked last. A full
// picture of 15606 bytes takes 16 of them, 0 to 15, as 15 chunks hold only 15120.
void SimKeypad::receiveImage6Locked(const QByteArray& report)
{
    const int chunk = byteAt(report, 2);
    const int last = byteAt(report, 4);
    const int slot = byteAt(report, 5);
    if (slot < 1 || slot > slotCount()) {
        violationLocked(text("image report for slot %d", slot));
        return;
    }
    if (report[3] != 0)
        violationLocked(text("image report: byte 3 is %d, not 0", byteAt(report, 3)));
    expectZeroLocked(report, 6, kImagePayloadOffset - 1, "image report header");
    // Chunk 0 starts a new image at any time; an unfinished one is counted as abandoned. Any other
    // chunk must continue the pending image, with the next number and the same slot, or the whole
    // image is dropped.
    if (chunk == 0) {
        if (mPendingImage.active)
            ++mRecords.abandonedImages;
        mPendingImage = PendingImage();
        mPendingImage.active = true;
        mPendingImage.slot = slot;
    } else if (!mPendingImage.active || chunk != (mPendingImage.nextChunk & 0xFF) || slot != mPendingImage.slot) {
        violationLocked(text("image chunk %d for slot %d out of order", chunk, slot));
        mPendingImage = PendingImage();
        return;
    }
    mPendingImage.data.append(report.mid(kImagePayloadOffset));
    ++mPendingImage.nextChunk;

    // The BMP header tells the image's length and so where it ends.
    const QByteArray& data = mPendingImage.data;
    // Without "BM" the size is -1, so the image cannot count as complete before a chunk is marked
    // last.
    const int size = data.startsWith("BM") ? static_cast<int>(le32(data, 2)) : -1;
    const bool complete = size > 0 && size <= data.size();
    if (!last) {
        // Enough data without the last flag is a violation, and the image is dropped without a
        // record: it reaches neither the display nor imageCount().
        if (complete) {
            violationLocked(text("image chunk %d completes the image for slot %d but is not marked last", chunk, slot));
            mPendingImage = PendingImage();
        }
        return;
    }
    if (size > data.size())
        violationLocked(text("image for slot %d marked complete after %d of its %d bytes", slot, data.size(), size));
    // Cuts off the padding of the final chunk. This must be copied before the reset, since "data"
    // refers to the pending image. An incomplete image is passed on as it is, for checkBmp() to
    // reject.
    const QByteArray image = complete ? data.left(size) : data;
    mPendingImage = PendingImage();
    completeImageLocked(slot, image);
}

// Both models end up here. Each image is recorded, good or bad, but only a valid one reaches the
// display; after a bad one the key keeps showing what it showed before.
void SimKeypad::completeImageLocked(int slot, const QByteArray& bytes)
{
    ImageRecord record;
    record.slot = slot;
    record.bytes = bytes;
    record.problem = checkBmp(bytes);
    mRecords.images.push_back(record);
    mSlotImages[slot] = record;
    if (record.problem.empty()) {
        mPanel[static_cast<size_t>(slot)].content = PanelContent::Image;
        mPanel[static_cast<size_t>(slot)].bytes = bytes;
    } else {
        violationLocked(text("image for slot %d: %s", slot, record.problem.c_str()));
    }
}

// Collects one upload from numbered chunks. The 15-key model has the number at byte 2 and 8000
// image bytes from byte 3, with zeros from 8003 to the end. The 6-key model has 0xFF at byte 2,
// the number at byte 3 and 1020 image bytes from byte 4. The content is not judged until
// finishFirmwareLocked().
void SimKeypad::receiveFirmwareLocked(const QByteArray& report)
{
    int chunk = 0;
    QByteArray payload;
    if (mOptions.model == Model::Keys15) {
        chunk = byteAt(report, 2);
        payload = report.mid(3, 8000);
        expectZeroLocked(report, 3 + 8000, report.size() - 1, "firmware report tail");
    } else {
        if (byteAt(report, 2) != 0xFF) {
            violationLocked(text("firmware report: byte 2 is 0x%02X, not 0xFF", byteAt(report, 2)));
            return;
        }
        chunk = byteAt(report, 3);
        payload = report.mid(4);
    }
    // Chunk 0 opens a new upload record even if the previous upload was not finished; that one
    // stays in the records with finished unset.
    if (chunk == 0) {
        mRecords.firmware.push_back(FirmwareUpload());
        mFirmwareActive = true;
        mFirmwareNextChunk = 0;
    }
    if (!mFirmwareActive) {
        violationLocked(text("firmware chunk %d without an upload in progress", chunk));
        return;
    }
    FirmwareUpload& upload = mRecords.firmware.back();
    // A gap ends the upload. Each later chunk is then a violation as well, until a chunk 0 starts
    // again.
    if (chunk != (mFirmwareNextChunk & 0xFF)) {
        violationLocked(text("firmware chunk %d out of order, %d expected", chunk, mFirmwareNextChunk & 0xFF));
        upload.problem = "chunks out of order";
        mFirmwareActive = false;
        return;
    }
    upload.chunks.push_back(chunk);
    upload.data.append(payload);
    ++mFirmwareNextChunk;
}

// Judges the collected upload when feature report 7 arrives. The checks run from the header to the
// trailer, and each relies on those before it; the first that fails sets the problem text. Only an
// upload that passes them all is accepted and changes the firmware version.
void SimKeypad::finishFirmwareLocked(const QByteArray& report)
{
    // An active upload also guarantees that mRecords.firmware is not empty, which back() below
    // needs.
    if (!mFirmwareActive) {
        violationLocked("end of firmware upload without an upload in progress");
        return;
    }
    mFirmwareActive = false;
    FirmwareUpload& upload = mRecords.firmware.back();
    upload.finished = true;
    const bool keys15 = mOptions.model == Model::Keys15;
    if (keys15) {
        upload.sizeByte = byteAt(report, 1);
        upload.checksumByte = byteAt(report, 2);
        expectZeroLocked(report, 3, kFeatureLength - 1, "end of firmware report");
    } else {
        if (byteAt(report, 1) != 1)
            violationLocked(text("end of firmware report: byte 1 is %d, not 1", byteAt(report, 1)));
        expectZeroLocked(report, 2, kFeatureLength - 1, "end of firmware report");
    }

    const QByteArray& data = upload.data;
    // programFault tells who is to blame. If the sender transferred the image wrongly, that is a
    // violation too; if the image itself is unsuitable, the refusal is only noted in the upload
    // record.
    auto refuse = [&](const std::string& why, bool programFault) {
        upload.problem = why;
        if (programFault)
            violationLocked("firmware upload: " + why);
    };
    if (data.size() < kFirmwareHeaderLength || !data.startsWith("TPFW"))
        return refuse("not a firmware image", false);
    const QByteArray code = data.mid(4, 16).constData(); // up to the first NUL
    if (code != layoutOf(mOptions.model).code)
        return refuse("firmware image for model " + code.toStdString(), false);
    const int size = static_cast<int>(le32(data, 20));
    // With a size above header plus trailer, the trailer's offset computed further down lies
    // behind the header and inside the image.
    if (size <= kFirmwareHeaderLength + kFirmwareTrailerLength)
        return refuse(text("firmware image size %d in its header", size), false);
    if (size > data.size())
        return refuse(text("firmware incomplete: %d of %d bytes", data.size(), size), true);
    const int chunk = layoutOf(mOptions.model).firmwareChunk;
    // The size rounded up to whole chunks: an image of 20000 bytes in chunks of 8000 needs 3
    // chunks, so 24000 bytes must have arrived. A chunk too many is refused as well.
    const int sent = (size + chunk - 1) / chunk * chunk;
    if (data.size() != sent)
        return refuse(text("%d bytes sent for an image of %d bytes", data.size(), size), true);
    for (int i = size; i < data.size(); ++i) {
        if (data[i] != 0)
            return refuse(text("padding byte %d after the image is not 0", i), true);
    }
    const QByteArray image = data.left(size);
    const unsigned int sum = firmwareBodySum(image);
    // The 15-key model's end report repeats the low byte of the size and of the checksum. For
    // 20000 bytes the size byte is 32.
    if (keys15 && upload.sizeByte != size % 256)
        return refuse(text("size byte %d, the image has %d bytes", upload.sizeByte, size), true);
    if (keys15 && upload.checksumByte != static_cast<int>(sum % 256))
        return refuse(text("checksum byte %d, the image sums to %u", upload.checksumByte, sum % 256), true);
    // The trailer starts with "TPFE", followed by the body sum, lowest byte first. This compares
    // all 32 bits, where the end report had only the lowest 8.
    const int trailer = size - kFirmwareTrailerLength;
    if (!image.mid(trailer).startsWith("TPFE") || le32(image, trailer + 4) != sum)
        return refuse("the image's checksum is wrong", false);
    const std::string version = firmwareImageVersion(image, mOptions.model);
    if (version.empty())
        return refuse("no version text in the image", false);
    upload.accepted = true;
    upload.version = version;
    // The new version counts at once: firmwareVersion() returns it and shownImage() turns pictures
    // by it, while the reboot is only noted as pending.
    mFirmware = version;
    mRebootPending = true;
}

// Returns false only for an unknown report id. A known report with wrong content gives a violation
// but still returns true. Bytes are read at fixed offsets, so the caller must pass a report of
// kFeatureLength bytes.
bool SimKeypad::receiveFeatureLocked(const QByteArray& report)
{
    mFeatureReports.push_back(report);
    const int id = byteAt(report, 0);
    auto prefixIs = [&](const unsigned char* prefix, int command) {
        return byteAt(report, 1) == prefix[0] && byteAt(report, 2) == prefix[1] && byteAt(report, 3) == prefix[2] &&
               byteAt(report, 4) == command;
    };
    switch (id) {
    case 3:
        if (!prefixIs(kWriteSerialPrefix, 2)) {
            violationLocked("write-serial report without its command prefix");
            return true;
        }
        // Takes bytes 5 to 16 up to the first NUL, so a shorter serial is padded with zeros. It is
        // the serial that feature report 3 returns from now on and that later violations name.
        mSerial = report.mid(5, 12).constData();
        mRecords.serialWrites.push_back(mSerial);
        return true;
    case 5:
        if (!prefixIs(kBrightnessPrefix, 1)) {
            violationLocked("brightness report without its command prefix");
            return true;
        }
        expectZeroLocked(report, 6, kFeatureLength - 1, "brightness report");
        mRecords.brightness.push_back(byteAt(report, 5));
        return true;
    case 0x0B:
        if (byteAt(report, 1) != 0x63) {
            violationLocked(text("logo report: byte 1 is 0x%02X, not 0x63", byteAt(report, 1)));
            return true;
        }
        expectZeroLocked(report, 2, kFeatureLength - 1, "logo report");
        ++mRecords.logos;
        // Starts at 1 because no display belongs to slot 0. The stored bytes go too, so
        // panelImage() returns a null image afterwards, while the image records stay.
        for (size_t slot = 1; slot < mPanel.size(); ++slot)
            mPanel[slot] = Shown{PanelContent::Logo, QByteArray()};
        return true;
    case 0x20:
        // Byte 1 selects the command. With 0, byte 2 is a count; with 1, bytes 5 to 8 are a delay,
        // lowest byte first, and the bytes around it must be 0.
        if (byteAt(report, 1) == 0) {
            expectZeroLocked(report, 3, kFeatureLength - 1, "transaction count report");
            mRecords.transactionCounts.push_back(byteAt(report, 2));
            mPendingTransactions = byteAt(report, 2);
        } else if (byteAt(report, 1) == 1) {
            expectZeroLocked(report, 2, 4, "disconnection delay report");
            expectZeroLocked(report, 9, kFeatureLength - 1, "disconnection delay report");
            mRecords.disconnectionDelays.push_back(le32(report, 5));
        } else {
            violationLocked(text("USB transaction report with command %d", byteAt(report, 1)));
        }
        return true;
    case 7:
        finishFirmwareLocked(report);
        return true;
    default:
        return false;
    }
}

// The buffer must have room for kFeatureLength bytes. It is filled before the id is looked at, so
// its old content is gone even when the result is false.
bool SimKeypad::answerFeatureLocked(unsigned char reportId, unsigned char* answer) const
{
    // Bytes the protocol leaves uninterpreted carry noise, so that reading
    // a field from the wrong place shows.
    for (int i = 1; i < kFeatureLength; ++i)
        answer[i] = static_cast<unsigned char>(0xA0 + i);
    answer[0] = reportId;
    // Always writes 12 bytes, 5 to 16: a shorter text is filled up with zeros, which overwrite the
    // noise, and a longer one is cut. A text of 12 characters has no NUL after it, so a reader has
    // to stop at the length.
    auto putText = [&](const std::string& value) {
        for (int i = 0; i < 12; ++i)
            answer[5 + i] = i < static_cast<int>(value.size()) ? static_cast<unsigned char>(value[i]) : 0;
    };
    switch (reportId) {
    case 3:
        putText(mSerial);
        return true;
    case 4:
        putText(mFirmware);
        return true;
    case 0x20:
        answer[3] = static_cast<unsigned char>(mTxiep);
        answer[4] = static_cast<unsigned char>(mTxoep);
        return true;
    default:
        return false;
    }
}

} // namespace simkeypad
