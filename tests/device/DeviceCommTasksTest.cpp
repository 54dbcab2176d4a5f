// The requests a device I/O thread runs on simulated keypads: results on the
// GUI thread, key images as the user sees them (orientation per model and
// firmware build, marks, icon mode, empty keys), the queue's order, thinning
// and cancelling of uploads, delayed uploads and the firmware update.
#include "DeviceCommTestSupport.h"
#include "DeviceTestHelpers.h"

#include "device/comm/KTXDeviceCommTesting.h"
#include "gui/PixmapOverlay.h"
#include "simkeypad/FirmwareImage.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <functional>
#include <thread>

using namespace simkeypad;
using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

constexpr int kModeShift = kKTXUploadModeShift;
constexpr std::chrono::milliseconds kPollInterval{50};

// The first-pixel colours of the images written to one slot, in order.
std::vector<QRgb> coloursWrittenTo(const SimKeypad& pad, int slot)
{
    std::vector<QRgb> colours;
    for (const ImageRecord& image : pad.records().images) {
        if (image.slot == slot)
            colours.push_back(firstPixelOf(image.bytes));
    }
    return colours;
}

QRgb colourOf(int n)
{
    return qRgb(20 + 10 * n, 200 - 10 * n, 90);
}

QPixmap solidPixmap(int n)
{
    return QPixmap::fromImage(solidPicture(colourOf(n)));
}

using DeviceCommTasks = DeviceCommTest;

TEST_F(DeviceCommTasks, RequestResultsReachTheirCallbacksOnTheGuiThread)
{
    auto pad = plug(Model::Keys15, "1.0.170134", "TPK000000042");
    KTXDeviceComm* comm = startComm(*pad);
    Results results;
    comm->SetBrightness(50, results.callback());
    comm->ShowLogo(results.callback());
    comm->ReadSerialNumber(results.callback());
    comm->ReadFirmwareVersion(results.callback());
    ASSERT_TRUE(waitForResults(results, 4));
    QApplication::processEvents();

    EXPECT_THAT(results.values, ElementsAre(QVariant(true), QVariant(true), QVariant(QString("TPK000000042")),
                                            QVariant(QString("1.0.170134"))));
    EXPECT_FALSE(results.offGuiThread);
    EXPECT_THAT(pad->records().brightness, ElementsAre(51)); // 50 in 3..100
    EXPECT_EQ(pad->records().logos, 1);

    // A failure reaches the callback as false and is logged; the thread goes on.
    LogCapture log;
    pad->failFeatureWrites(-1);
    comm->SetBrightness(70, results.callback());
    ASSERT_TRUE(waitForResults(results, 5));
    EXPECT_EQ(results.values.back(), QVariant(false));
    // The device thread logs it after the callback is on its way.
    EXPECT_TRUE(waitFor([&] {
        const std::vector<std::string> lines = loggedLines(log);
        return std::count(lines.begin(), lines.end(), "KTXDeviceComm::LogFailure(): silent ERROR: -1 on task 4") == 1;
    }));
    EXPECT_TRUE(comm->IsReady());
}

TEST_F(DeviceCommTasks, KeyImagesShowUprightOnEveryModelAndFirmwareBuild)
{
    struct Case
    {
        Model model;
        const char* firmware; // 15 keys: turned before 170134, mirrored from it on
        int columns;
        int rows;
    };
    const Case cases[] = {
        {Model::Keys15, "1.0.170133", 5, 3},
        {Model::Keys15, "1.0.170134", 5, 3},
        {Model::Keys6, "1.0.170134", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware + std::string(c.model == Model::Keys15 ? " 15 keys" : " 6 keys"));
        sim().reset();
        auto pad = plug(c.model, c.firmware);
        KTXDeviceComm* comm = startComm(*pad);
        Results results;
        const int keys = c.columns * c.rows;
        for (int key = 0; key < keys; ++key)
            comm->UploadKeyImage(key, QPixmap::fromImage(tintedPicture(key)), 0, 0, results.callback());
        ASSERT_TRUE(waitForResults(results, static_cast<size_t>(keys)));
        EXPECT_THAT(results.values, Each(QVariant(true)));
        for (int key = 0; key < keys; ++key) {
            const int column = key % c.columns;
            const int row = key / c.columns;
            EXPECT_EQ(pad->panelImage(column, row), tintedPicture(key)) << "key " << key;
        }
        EXPECT_EQ(pad->imageCount(), keys);
        comm->Stop();
    }
}

TEST_F(DeviceCommTasks, MarksIconModeAndEmptyKeysLookAsIntended)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    const QImage base = solidPicture(qRgb(60, 60, 140));
    const QImage ok(":/images/ok_2_green_symbol.png");
    const QImage alert(":/images/alert_symbol.png");
    ASSERT_FALSE(ok.isNull());
    ASSERT_FALSE(alert.isNull());

    struct Case
    {
        int flags;
        int extra;
        QImage expected;
    };
    const Case cases[] = {
        {kKTXUploadSuccessMark, 0, overlayImage(base, ok)},
        {kKTXUploadAlertMark, 0, overlayImage(base, alert)},
        {kKTXUploadSuccessMark | kKTXUploadAlertMark, 0, overlayImage(base, ok)},
        {kKTXUploadPartialSuccessMark, 25, overlayImagePie(base, ok, 25)},
        {kKTXUploadAlertMark | kKTXUploadPartialSuccessMark, 25, overlayImage(base, alert)},
    };
    Results results;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        comm->UploadKeyImage(6, QPixmap::fromImage(base), c.flags, c.extra, results.callback());
        ASSERT_TRUE(waitFor([&] { return results.values.size() == static_cast<size_t>(&c - cases + 1); }));
        EXPECT_NE(c.expected, base);
        EXPECT_EQ(pad->panelImage(1, 1), c.expected);
    }

    // Icon mode: a red picture shrinks to 50 x 50, centred on a black key.
    comm->UploadKeyImage(0, QPixmap::fromImage(solidPicture(qRgb(255, 0, 0), 144)), kKTXUploadIconMode, 0,
                         results.callback());
    // An empty key comes without a picture: it shows black.
    comm->UploadKeyImage(1, QPixmap(), 0, 0, results.callback());
    // A key without a display answers -1 and sends nothing.
    comm->UploadKeyImage(15, QPixmap::fromImage(base), 0, 0, results.callback());
    comm->UploadKeyImage(-1, QPixmap::fromImage(base), 0, 0, results.callback());
    ASSERT_TRUE(waitForResults(results, std::size(cases) + 4));
    EXPECT_EQ(results.values[std::size(cases)], QVariant(true));
    EXPECT_EQ(results.values[std::size(cases) + 1], QVariant(true));
    EXPECT_EQ(results.values[std::size(cases) + 2], QVariant(-1));
    EXPECT_EQ(results.values[std::size(cases) + 3], QVariant(-1));
    EXPECT_EQ(pad->imageCount(), static_cast<int>(std::size(cases)) + 2);

    const QImage icon = pad->panelImage(0, 0);
    const struct
    {
        int x;
        int y;
        QRgb colour;
    } samples[] = {{11, 11, qRgb(255, 0, 0)}, {60, 60, qRgb(255, 0, 0)}, {36, 36, qRgb(255, 0, 0)},
                   {10, 36, qRgb(0, 0, 0)},   {61, 36, qRgb(0, 0, 0)},   {36, 10, qRgb(0, 0, 0)},
                   {36, 61, qRgb(0, 0, 0)}};
    for (const auto& sample : samples)
        EXPECT_EQ(icon.pixel(sample.x, sample.y), sample.colour) << sample.x << "," << sample.y;
    EXPECT_EQ(pad->panelImage(1, 0), solidPicture(qRgb(0, 0, 0)));
}

// While the keypad is busy with another image, uploads of one key pile up;
// when the first reaches the head, those between the first and the last of
// the refresh modes (0 and 1) are dropped. Key presses (modes 2 and 3) are
// never dropped.
TEST_F(DeviceCommTasks, BurstsOfRefreshesOfOneKeyAreThinnedButKeyPressesAreNot)
{
    struct Case
    {
        unsigned int mode;
        int uploads;
        std::vector<int> written; // which of them reach the key
    };
    const Case cases[] = {
        {0, 4, {0, 3}},
        {1, 5, {0, 4}},
        {0, 2, {0, 1}},
        {2, 3, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + std::to_string(c.uploads) + " uploads");
        sim().reset();
        auto pad = plug();
        KTXDeviceComm* comm = startComm(*pad);
        Results busy;
        pad->armWriteGate();
        comm->UploadKeyImage(14, solidPixmap(9), 0, 0, busy.callback());
        ASSERT_TRUE(waitFor([&] { return pad->writeGateHeld(); }));
        // The key poll queued before that write falls due at most 50 ms
        // later; once it is overdue it sorts ahead of every upload queued
        // now, so it cannot split the burst in two (a lower bound, not a race).
        std::this_thread::sleep_for(kPollInterval + 10ms);

        std::vector<Results> results(static_cast<size_t>(c.uploads));
        for (int i = 0; i < c.uploads; ++i)
            comm->UploadKeyImage(2, solidPixmap(i), static_cast<int>(c.mode << kModeShift), 0,
                                 results[static_cast<size_t>(i)].callback());
        EXPECT_TRUE(comm->HasPendingIconUpload(2, false));
        pad->releaseWriteGate();
        ASSERT_TRUE(waitFor([&] { return !comm->HasPendingIconUpload(2, false); }));
        ASSERT_TRUE(waitFor([&] { return results.back().values.size() == 1; }));
        QApplication::processEvents();

        std::vector<QRgb> expected;
        for (int i : c.written)
            expected.push_back(colourOf(i));
        EXPECT_THAT(coloursWrittenTo(*pad, 3), ElementsAreArray(expected));
        // Dropped uploads never answer.
        for (int i = 0; i < c.uploads; ++i) {
            const bool written = std::find(c.written.begin(), c.written.end(), i) != c.written.end();
            EXPECT_EQ(results[static_cast<size_t>(i)].values.size(), written ? 1u : 0u) << "upload " << i;
        }
        comm->Stop();
    }
}

TEST_F(DeviceCommTasks, KeyPressUploadsOvertakeQueuedRefreshes)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    pad->armWriteGate();
    comm->UploadKeyImage(14, solidPixmap(9), 0, 0, KTXCommCallback());
    ASSERT_TRUE(waitFor([&] { return pad->writeGateHeld(); }));
    comm->UploadKeyImage(0, solidPixmap(1), 0, 0, KTXCommCallback());
    comm->UploadKeyImage(1, solidPixmap(2), 1 << kModeShift, 0, KTXCommCallback());
    comm->UploadKeyImage(2, solidPixmap(3), 2 << kModeShift, 0, KTXCommCallback());
    comm->UploadKeyImage(3, solidPixmap(4), 3 << kModeShift, 0, KTXCommCallback());
    pad->releaseWriteGate();
    ASSERT_TRUE(waitFor([&] { return pad->imageCount() == 5; }));

    std::vector<int> writtenSlots;
    for (const ImageRecord& image : pad->records().images)
        writtenSlots.push_back(image.slot);
    // Key indexes 3, 2, 1, 0 sit in slots 2, 3, 4, 5.
    EXPECT_THAT(writtenSlots, ElementsAre(11, 2, 3, 4, 5));
}

// Key input does not wait behind images: a press during the upload of a
// page is read as soon as the image being written is out, before the next
// one; the images keep their order.
TEST_F(DeviceCommTasks, APressDuringAPageUploadIsReadBeforeTheNextImage)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    pad->setWriteLatency(4ms); // two reports per image: 120 ms for the page
    sim().clearCalls();
    for (int key = 0; key < 15; ++key)
        comm->UploadKeyImage(key, QPixmap::fromImage(tintedPicture(key)), 0, 0, KTXCommCallback());
    ASSERT_TRUE(waitFor([&] { return pad->imageCount() >= 2; }));
    ASSERT_TRUE(pad->press(2, 1));
    ASSERT_TRUE(waitFor([&] { return !recorder.pressed.empty(); }));
    EXPECT_LT(pad->imageCount(), 15);
    ASSERT_TRUE(waitFor([&] { return pad->imageCount() == 15; }));
    EXPECT_THAT(recorder.pressed, ElementsAre(7));

    const auto calls = sim().calls();
    const auto report = std::find_if(calls.begin(), calls.end(),
                                     [](const CallRecord& call) { return call.function == "input report"; });
    const auto read = std::find_if(report, calls.end(), [](const CallRecord& call) {
        return call.function == "hid_read_timeout" && call.result == 65;
    });
    ASSERT_NE(read, calls.end());
    // At most the rest of the image in progress: its two halves.
    EXPECT_LE(std::count_if(report, read, [](const CallRecord& call) { return call.function == "hid_write"; }), 2);
    std::vector<int> writtenSlots;
    for (const ImageRecord& image : pad->records().images)
        writtenSlots.push_back(image.slot);
    // Keys 0 to 14 row by row; each row's slots count from the right.
    EXPECT_THAT(writtenSlots, ElementsAre(5, 4, 3, 2, 1, 10, 9, 8, 7, 6, 15, 14, 13, 12, 11));
}

// A burst of presses and releases on many keys while two pages upload: every
// report arrives, in the order the keys were pressed and released, and every
// image is written, in the order queued.
TEST_F(DeviceCommTasks, ABurstOfKeysDuringUploadsArrivesWholeAndInOrder)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    pad->setWriteLatency(2ms);
    for (int page = 0; page < 2; ++page)
        for (int key = 0; key < 15; ++key)
            comm->UploadKeyImage(key, QPixmap::fromImage(tintedPicture(page * 15 + key)), 0, 0, KTXCommCallback());
    ASSERT_TRUE(waitFor([&] { return pad->imageCount() >= 1; }));
    std::vector<int> expected;
    for (int n = 0; n < 45; ++n) {
        const int column = n % 5;
        const int row = (n / 5) % 3;
        ASSERT_TRUE(pad->press(column, row));
        ASSERT_TRUE(pad->release(column, row));
        const int key = row * 5 + column;
        expected.push_back(key + 1);
        expected.push_back(-(key + 1));
    }
    ASSERT_TRUE(waitFor([&] { return recorder.keyEvents.size() >= expected.size() && pad->imageCount() == 30; }));
    EXPECT_EQ(recorder.keyEvents, expected);
    std::vector<int> slotOrder;
    for (const ImageRecord& image : pad->records().images)
        slotOrder.push_back(image.slot);
    const std::vector<int> page = {5, 4, 3, 2, 1, 10, 9, 8, 7, 6, 15, 14, 13, 12, 11};
    std::vector<int> twoPages = page;
    twoPages.insert(twoPages.end(), page.begin(), page.end());
    EXPECT_EQ(slotOrder, twoPages);
}

TEST_F(DeviceCommTasks, DelayedUploadWaitsItsSecondsAndThreeWithoutThem)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    QElapsedTimer clock;
    clock.start();
    Results results;
    comm->UploadKeyImage(0, solidPixmap(1), kKTXUploadDelayed, 0, results.callback());
    comm->UploadKeyImage(1, solidPixmap(2), kKTXUploadDelayed, 1, results.callback());
    comm->UploadKeyImage(2, solidPixmap(3), 0, 0, results.callback());
    EXPECT_TRUE(comm->HasPendingIconUpload(0, true));
    EXPECT_TRUE(comm->HasPendingIconUpload(1, true));

    ASSERT_TRUE(waitFor([&] { return !coloursWrittenTo(*pad, 4).empty(); })); // key 1
    const qint64 oneSecond = clock.elapsed();
    EXPECT_GE(oneSecond, 950);
    EXPECT_EQ(pad->imageCount(), 2); // key 2 at once, key 1 now
    EXPECT_TRUE(comm->HasPendingIconUpload(0, true));
    EXPECT_FALSE(comm->HasPendingIconUpload(2, false));

    ASSERT_TRUE(waitFor([&] { return !coloursWrittenTo(*pad, 5).empty(); })); // key 0
    EXPECT_GE(clock.elapsed(), 2950);
    EXPECT_FALSE(comm->HasPendingIconUpload(0, true));
    ASSERT_TRUE(waitForResults(results, 3));
}

// The cancels never wait for the I/O thread: each one made while the
// keypad is stuck in a write returns while it is still stuck. (The gate has
// a limit only so that a cancel that did wait would end, and fail here.)
TEST_F(DeviceCommTasks, CancelDropsQueuedUploadsOfOneKeyOrOfAll)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    Results results;
    // The thread is held in a write; the cancel, made meanwhile, returns
    // before the write ends.
    auto cancelDuringWrite = [&](const std::function<void()>& cancel) {
        cancel();
        EXPECT_TRUE(pad->writeGateHeld());
        pad->releaseWriteGate();
    };

    pad->armWriteGate(kDeadline);
    comm->UploadKeyImage(14, solidPixmap(9), 0, 0, results.callback());
    ASSERT_TRUE(waitFor([&] { return pad->writeGateHeld(); }));
    // No pending upload of the key: nothing to do.
    comm->CancelIconUploads(7);
    EXPECT_TRUE(pad->writeGateHeld());

    // One key: both of its uploads go, whatever their mode; the others stay.
    comm->UploadKeyImage(0, solidPixmap(1), 0, 0, results.callback());
    comm->UploadKeyImage(0, solidPixmap(2), 2 << kModeShift, 0, results.callback());
    comm->UploadKeyImage(1, solidPixmap(3), kKTXUploadDelayed, 60, results.callback());
    comm->UploadKeyImage(2, solidPixmap(4), 0, 0, results.callback());
    cancelDuringWrite([&] { comm->CancelIconUploads(0); });
    EXPECT_FALSE(comm->HasPendingIconUpload(0, false));
    EXPECT_TRUE(comm->HasPendingIconUpload(1, true));
    ASSERT_TRUE(waitFor([&] { return !comm->HasPendingIconUpload(2, false); }));

    // Every key: the delayed upload and the one queued behind the write go.
    pad->armWriteGate(kDeadline);
    comm->UploadKeyImage(4, solidPixmap(6), 0, 0, results.callback());
    ASSERT_TRUE(waitFor([&] { return pad->writeGateHeld(); }));
    comm->UploadKeyImage(5, solidPixmap(7), 0, 0, results.callback());
    cancelDuringWrite([&] { comm->CancelAllIconUploads(); });
    EXPECT_FALSE(comm->HasPendingIconUpload(1, false));
    EXPECT_FALSE(comm->HasPendingIconUpload(5, false));

    comm->UploadKeyImage(3, solidPixmap(5), 0, 0, results.callback());
    ASSERT_TRUE(waitForResults(results, 4));
    QApplication::processEvents();
    // Keys 14, 2, 4 and 3 sit in slots 11, 3, 1 and 2; dropped uploads never
    // answer.
    std::vector<int> writtenSlots;
    for (const ImageRecord& image : pad->records().images)
        writtenSlots.push_back(image.slot);
    EXPECT_THAT(writtenSlots, ElementsAre(11, 3, 1, 2));
    EXPECT_EQ(results.values.size(), 4u);
    EXPECT_THAT(results.values, Each(QVariant(true)));
}

// A key refreshed while the plain image of a mark waits for its due time:
// only that key's waiting uploads go; its other uploads and the waiting
// upload of another key stay.
TEST_F(DeviceCommTasks, CancellingTheDelayedUploadsOfAKeyLeavesEverythingElse)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    Results results;
    pad->armWriteGate(kDeadline);
    comm->UploadKeyImage(14, solidPixmap(9), 0, 0, results.callback());
    ASSERT_TRUE(waitFor([&] { return pad->writeGateHeld(); }));
    comm->UploadKeyImage(0, solidPixmap(1), kKTXUploadDelayed, 60, results.callback());
    comm->UploadKeyImage(0, solidPixmap(2), 0, 0, results.callback());
    comm->UploadKeyImage(1, solidPixmap(3), kKTXUploadDelayed, 60, results.callback());
    // A key without a waiting upload: nothing to do.
    comm->CancelDelayedIconUploads(2);
    EXPECT_TRUE(pad->writeGateHeld());

    comm->CancelDelayedIconUploads(0);
    EXPECT_TRUE(pad->writeGateHeld());
    EXPECT_FALSE(comm->HasPendingIconUpload(0, true));
    EXPECT_TRUE(comm->HasPendingIconUpload(1, true));
    pad->releaseWriteGate();
    ASSERT_TRUE(waitFor([&] { return !comm->HasPendingIconUpload(0, false); }));
    ASSERT_TRUE(waitForResults(results, 2));
    EXPECT_THAT(coloursWrittenTo(*pad, 5), ElementsAre(colourOf(2))); // key 0
    comm->CancelAllIconUploads();
    EXPECT_FALSE(comm->HasPendingIconUpload(1, false));
}

// A page replaced while the keypad is stuck in writing its first image, as
// a page switch does it: the cancel returns at once; the image on the wire
// finishes, none of the cancelled ones is written after it, and the new
// page follows whole, in its order. The key whose image was being written
// counts as pending until that write is over, and its count stays exact.
TEST_F(DeviceCommTasks, APageCancelledInMidWriteGivesWayToTheNextPageWhole)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    pad->armWriteGate(kDeadline);
    for (int key = 0; key < 15; ++key)
        comm->UploadKeyImage(key, QPixmap::fromImage(tintedPicture(key)), 0, 0, KTXCommCallback());
    ASSERT_TRUE(waitFor([&] { return pad->writeGateHeld(); }));

    comm->CancelAllIconUploads();
    EXPECT_TRUE(pad->writeGateHeld());
    EXPECT_TRUE(comm->HasPendingIconUpload(0, false)); // on the wire
    for (int key = 1; key < 15; ++key)
        EXPECT_FALSE(comm->HasPendingIconUpload(key, false)) << key;
    for (int key = 0; key < 15; ++key)
        comm->UploadKeyImage(key, QPixmap::fromImage(tintedPicture(20 + key)), 0, 0, KTXCommCallback());
    pad->releaseWriteGate();
    ASSERT_TRUE(waitFor([&] { return pad->imageCount() == 16 && !comm->HasPendingIconUpload(14, false); }));
    ASSERT_TRUE(waitFor([&] { return !comm->HasPendingIconUpload(0, false); }));

    std::vector<int> writtenSlots;
    for (const ImageRecord& image : pad->records().images)
        writtenSlots.push_back(image.slot);
    // Key 0 of the first page, then keys 0 to 14 of the second (each row's
    // slots count from the right).
    EXPECT_THAT(writtenSlots, ElementsAre(5, 5, 4, 3, 2, 1, 10, 9, 8, 7, 6, 15, 14, 13, 12, 11));
    for (int key = 0; key < 15; ++key)
        EXPECT_EQ(pad->panelImage(key % 5, key / 5), tintedPicture(20 + key)) << key;

    // Counted exactly: a new upload of key 0 is pending until written.
    pad->armWriteGate(kDeadline);
    comm->UploadKeyImage(14, solidPixmap(1), 0, 0, KTXCommCallback());
    ASSERT_TRUE(waitFor([&] { return pad->writeGateHeld(); }));
    comm->UploadKeyImage(0, solidPixmap(2), 0, 0, KTXCommCallback());
    EXPECT_TRUE(comm->HasPendingIconUpload(0, false));
    pad->releaseWriteGate();
    ASSERT_TRUE(waitFor([&] { return !comm->HasPendingIconUpload(0, false); }));
    EXPECT_EQ(pad->panelImage(0, 0), solidPicture(colourOf(2)));
    EXPECT_THAT(sim().violations(), IsEmpty());
}

TEST_F(DeviceCommTasks, RefreshBurstOnEveryKeyEndsWithTheLastImageOfEach)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    constexpr int kRefreshes = 20;
    std::vector<QPixmap> pictures;
    for (int n = 0; n < 15 * kRefreshes; ++n)
        pictures.push_back(QPixmap::fromImage(tintedPicture(n)));
    for (int refresh = 0; refresh < kRefreshes; ++refresh)
        for (int key = 0; key < 15; ++key)
            comm->UploadKeyImage(key, pictures[static_cast<size_t>(key * kRefreshes + refresh)], 0, 0,
                                 KTXCommCallback());
    ASSERT_TRUE(waitFor([&] {
        for (int key = 0; key < 15; ++key)
            if (comm->HasPendingIconUpload(key, false))
                return false;
        return true;
    }));
    for (int key = 0; key < 15; ++key)
        EXPECT_EQ(pad->panelImage(key % 5, key / 5), tintedPicture(key * kRefreshes + kRefreshes - 1)) << key;
    // Refreshes queued while the keypad is busy are thinned: about two
    // images per key instead of twenty.
    EXPECT_LT(pad->imageCount(), 100);
}

TEST_F(DeviceCommTasks, FirmwareUpdateEndsTheThreadAndReportsItsOutcome)
{
    QFile file(":/63TQB5507.bin");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string builtIn = firmwareImageVersion(file.readAll(), Model::Keys15);
    ASSERT_FALSE(builtIn.empty());

    struct Case
    {
        const char* path;
        bool succeeds;
    };
    for (const Case& c : {Case{":/63TQB5507.bin", true}, Case{"/nonexistent/firmware.bin", false}}) {
        SCOPED_TRACE(c.path);
        sim().reset();
        recorder.status.clear();
        recorder.dismissed.clear();
        auto pad = plug(Model::Keys15, "1.0.170134");
        KTXDeviceComm* comm = startComm(*pad);
        Results results;
        comm->UpdateFirmware(c.path, results.callback());
        ASSERT_TRUE(waitForResults(results, 1));
        ASSERT_TRUE(waitFor([&] { return !recorder.dismissed.empty(); }));

        EXPECT_EQ(results.values[0], QVariant(c.succeeds));
        EXPECT_FALSE(comm->IsRunning());
        ASSERT_EQ(recorder.status.size(), 2u);
        EXPECT_FALSE(recorder.status[1].second);
        const Records records = pad->records();
        if (c.succeeds) {
            ASSERT_EQ(records.firmware.size(), 1u);
            EXPECT_TRUE(records.firmware[0].accepted) << records.firmware[0].problem;
            EXPECT_EQ(pad->firmwareVersion(), builtIn);
        } else {
            EXPECT_THAT(records.firmware, IsEmpty());
            EXPECT_EQ(pad->firmwareVersion(), "1.0.170134");
        }
    }
}

// A firmware update asked for while the keypad goes away is answered
// whichever comes first: refused at once, failed on the gone keypad, or
// dropped unrun when the keypad's thread ends. The progress dialog waits
// for that answer, so none may be left out.
TEST_F(DeviceCommTasks, AFirmwareUpdateAskedForAsTheKeypadGoesAwayIsAnsweredThatItFailed)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        sim().reset();
        auto pad = plug(Model::Keys15, "1.0.170134");
        KTXDeviceComm* comm = startComm(*pad);
        Results results;
        pad->unplug();
        comm->UpdateFirmware(":/63TQB5507.bin", results.callback());
        ASSERT_TRUE(waitForResults(results, 1));
        EXPECT_EQ(results.values[0], QVariant(false));
        // The thread still puts the logo on and closes the handle after
        // the answer: the next round's keypad comes once it has ended.
        ASSERT_TRUE(waitFor([&] { return recorder.dismissed.size() == static_cast<size_t>(round + 1); }));
    }
}

// An image identical to the one the key shows is not written again (its
// request still succeeds); whatever may have changed what the keypad shows
// (the logo, a write that failed, the keypad opened again) makes the next
// image go out whatever it is.
TEST_F(DeviceCommTasks, AnImageTheKeyShowsIsNotWrittenAgainUntilTheKeypadMayHaveLostIt)
{
    auto pad = plug();
    KTXDeviceComm* comm = startComm(*pad);
    struct Case
    {
        const char* what;
        std::function<void()> before;
        int key;
        int picture;
        int flags;
        bool written;
    };
    const Case cases[] = {
        {"the first image", {}, 0, 1, 0, true},
        {"the same again", {}, 0, 1, 0, false},
        {"the same as a key press's feedback", {}, 0, 1, 2 << kModeShift, false},
        {"the same picture on another key", {}, 1, 1, 0, true},
        {"another picture", {}, 0, 2, 0, true},
        {"the first picture again", {}, 0, 1, 0, true},
        {"with the alert mark", {}, 0, 1, kKTXUploadAlertMark, true},
        {"without it again", {}, 0, 1, 0, true},
        {"after the logo",
         [&] {
             Results logo;
             comm->ShowLogo(logo.callback());
             ASSERT_TRUE(waitForResults(logo, 1));
         },
         0, 1, 0, true},
        {"after a write that failed",
         [&] {
             Results failed;
             pad->failWriteAt(1, -1);
             comm->UploadKeyImage(1, solidPixmap(1), 0, 0, failed.callback());
             ASSERT_TRUE(waitForResults(failed, 1));
             EXPECT_EQ(failed.values[0], QVariant(false));
         },
         1, 1, 0, true},
        {"after the keypad was opened again",
         [&] {
             comm->Stop();
             comm->Start();
             ASSERT_TRUE(waitFor([&] { return comm->IsReady(); }));
         },
         0, 1, 0, true},
        {"after the keypad woke from its dark idle time",
         [&] {
             Results level;
             comm->SetBrightness(80, level.callback());
             ASSERT_TRUE(waitForResults(level, 1));
             comm->SetIdleTimeout(100);
             ASSERT_TRUE(waitFor([&] { return pad->records().brightness.back() == 0; }));
             comm->SetIdleTimeout(-1); // wakes it at the next keep-alive read
             ASSERT_TRUE(waitFor([&] { return pad->records().brightness.back() == 80; }));
         },
         0, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before)
            c.before();
        const int before = pad->imageCount();
        Results results;
        comm->UploadKeyImage(c.key, solidPixmap(c.picture), c.flags, 0, results.callback());
        ASSERT_TRUE(waitForResults(results, 1));
        EXPECT_EQ(results.values[0], QVariant(true));
        EXPECT_EQ(pad->imageCount() - before, c.written ? 1 : 0);
        EXPECT_EQ(pad->panelImage(c.key % 5, c.key / 5).isNull(), false);
    }
    EXPECT_THAT(sim().violations(), IsEmpty());
}

} // namespace
