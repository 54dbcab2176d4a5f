// The firmware recovery of the main window: which diagnosis reports set it
// up, the quiet time that every report and device event starts again, the
// built-in image written into every attached 15-key keypad with progress,
// the outcome acknowledged, and the device listeners resumed, also when the
// write fails, a keypad goes away or the dialog is closed.
#include "RecoveryFixture.h"

#include "gui/KTXUpdateProgressDialog.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace recoverytest;
using ::testing::ElementsAre;

namespace {

const QString kGathering =
    QStringLiteral("\nGathering TessalyPad device information for firmware update\n\nDo not unplug hardware\n");
const QString kInProgress = kUpdateInProgressText;
const QString kSuccess = QStringLiteral("\nUpdate successful\n");
const QString kFailure = QStringLiteral("\nUpdate failed\n");
constexpr const char* kBuiltInVersion = "1.0.170208";
constexpr const char* kPluggedVersion = "1.0.170134"; // what a simulated keypad starts with

QStringList diagnosisLines(const LogCapture& log)
{
    QStringList lines;
    for (const LogCapture::Line& line : log.LinesOf("MainWindow::onReportDiagnosis")) {
        if (line.message.rfind("problem with connecting HID device ", 0) == 0)
            lines << QString::fromStdString(line.message);
    }
    return lines;
}

// The hook that injects a fault once the update has the keypads to itself:
// the dialog says the update runs and every device thread has closed its
// handle, so the next write is the firmware's.
std::function<void(KTXUpdateProgressDialog*)> onceUpdateOwnsTheBus(std::function<void()> fault)
{
    auto done = std::make_shared<bool>(false);
    return [done, fault](KTXUpdateProgressDialog* dialog) {
        if (*done || !dialog || dialogText(dialog) != kInProgress || simkeypad::SimHid::instance().openHandles() != 0)
            return;
        *done = true;
        fault();
    };
}

} // namespace

TEST_F(RecoveryTest, DiagnosisTable)
{
    build();
    struct Row
    {
        const char* what;
        int code;
        QString serialized;
        bool message;  // the debug line about the keypad
        bool recovery; // the question, and once agreed the busy dialog and the armed timer
    };
    const Row rows[] = {
        {"-5, 15 keys", -5, serializedDevice("63TQB5507", "", 1, "/dev/hidraw11"), true, true},
        {"-6, 15 keys", -6, serializedDevice("63TQB5507", "TPK1", 1, "/dev/hidraw12"), true, true},
        {"-5, 15 keys, a node asked about before", -5, serializedDevice("63TQB5507", "", 1, "/dev/hidraw11"), true,
         false},
        {"-5, 15 keys, a node the enumeration did not list", -5, serializedDevice("63TQB5507", "", 1, ""), true, false},
        {"-4, 15 keys, nothing pending", -4, serializedDevice("63TQB5507", "", 1, "/dev/hidraw13"), true, false},
        {"-5, 6 keys", -5, serializedDevice("63TQM5507", "", 1, "/dev/hidraw14"), false, false},
        {"-5, 15 keys of another family", -5, serializedDevice("63TQB5507", "", 2, "/dev/hidraw15"), false, false},
        {"not JSON", -5, QStringLiteral("{\"$model\":\"63TQB5507\","), false, false},
        {"empty", -5, QString(), false, false},
        {"JSON array", -5, QStringLiteral("[\"63TQB5507\",1]"), false, false},
        {"family as text", -5, QStringLiteral("{\"$family\":\"HID\",\"$model\":\"63TQB5507\"}"), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LogCapture capture;
        window->onReportDiagnosis(row.code, row.serialized);
        const QStringList lines = diagnosisLines(capture);
        if (row.message) {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_EQ(lines[0],
                      QStringLiteral("problem with connecting HID device %1: %2").arg(row.serialized).arg(row.code));
        } else {
            EXPECT_TRUE(lines.isEmpty());
        }
        // Nothing is prepared before the user agrees.
        EXPECT_TRUE(progressDialogs().empty());
        EXPECT_EQ(recoveryTimer(), nullptr);
        const std::vector<QMessageBox*> questions = recoveryQuestions();
        if (!row.recovery) {
            EXPECT_TRUE(questions.empty());
            continue;
        }
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0]->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(questions[0]->defaultButton(), questions[0]->button(QMessageBox::No));
        answer(questions[0], true);
        const std::vector<KTXUpdateProgressDialog*> dialogs = progressDialogs();
        QTimer* timer = recoveryTimer();
        ASSERT_EQ(dialogs.size(), 1u);
        KTXUpdateProgressDialog* dialog = dialogs[0];
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Firmware update"));
        EXPECT_EQ(dialogText(dialog), kGathering);
        EXPECT_EQ(dialog->minimum(), 0);
        EXPECT_EQ(dialog->maximum(), 0); // the busy animation
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        EXPECT_FALSE(dialog->findChild<QPushButton*>()->isVisible());
        ASSERT_NE(timer, nullptr);
        EXPECT_GT(timer->remainingTime(), 1500);
        // Closed as a window manager would: the dialog deletes itself.
        dialog->close();
        timer->stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Arrivals beside an open keypad, as the system reports them: only a keypad
// at a node the enumeration lists and without a serial number makes the
// program offer to write the built-in firmware. Nothing is written, and the
// open keypad stays open, before the user agrees; "Not Now" leaves
// everything as it was. A node the enumeration does not list (gone again,
// or another device with a keypad's USB ids) is looked for once more and
// then ignored. Each row ends with a keypad plugged after it and opened in
// turn, so that everything the row caused has happened.
TEST_F(RecoveryTest, OnlyAListedKeypadWithoutSerialNumberIsOfferedARecoveryAndNothingIsWrittenUnasked)
{
    build();
    std::vector<simkeypad::SimKeypad*> pads = {plugOpen("TPK1")};
    const std::string unlisted = "/dev/hidraw-not-listed";
    // Notes any progress dialog (and presses its final button); the test
    // answers the questions itself.
    ProgressWatch watch;
    watch.answerQuestions = false;
    struct Row
    {
        const char* what;
        std::function<void()> arrive;
        bool question;
    };
    const Row rows[] = {
        {"not listed",
         [&] {
             LogCapture log;
             ASSERT_TRUE(deliverArrival(unlisted, simkeypad::kVendorId,
                                        simkeypad::layoutOf(simkeypad::Model::Keys15).productId));
             EXPECT_TRUE(waitUntil([&] {
                 for (const LogCapture::Line& line : log.LinesOf("KTXHIDNotifierImp::handleDeviceChange")) {
                     if (line.message == "ignoring an arrival that the enumeration does not list: " + unlisted)
                         return true;
                 }
                 return false;
             }));
         },
         false},
        {"another maker", [&] { pads.push_back(plugAs("", 0x1234, 0x0001)); }, false},
        {"listed, with a serial number", [&] { pads.push_back(plugOpen("TPK2")); }, false},
        {"listed, without a serial number", [&] { pads.push_back(plug("")); }, true},
    };
    int row = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.arrive();
        if (r.question) {
            ASSERT_TRUE(waitUntil([&] { return !recoveryQuestions().empty(); }));
        }
        pads.push_back(plugOpen("TPK9" + std::to_string(row++)));

        EXPECT_EQ(recoveryQuestions().size(), r.question ? 1u : 0u);
        EXPECT_TRUE(progressDialogs().empty());
        EXPECT_EQ(recoveryTimer(), nullptr);
        EXPECT_TRUE(devices->IsDeviceReady(deviceIdOf("TPK1")));
        for (simkeypad::SimKeypad* pad : pads)
            EXPECT_TRUE(pad->records().firmware.empty()) << pad->serial();
        if (r.question) {
            LogCapture log;
            answer(recoveryQuestions()[0], false);
            EXPECT_TRUE(log.contains("Firmware recovery declined"));
            EXPECT_TRUE(recoveryQuestions().empty());
            EXPECT_TRUE(progressDialogs().empty());
            EXPECT_EQ(recoveryTimer(), nullptr);
        }
    }
    EXPECT_TRUE(devices->IsDeviceReady(deviceIdOf("TPK1")));
    for (simkeypad::SimKeypad* pad : pads)
        EXPECT_TRUE(pad->records().firmware.empty()) << pad->serial();
    EXPECT_TRUE(watch.texts.isEmpty()) << watch.texts.join("|").toStdString();
}

TEST_F(RecoveryTest, EveryReportWhileItWaitsStartsTheQuietTimeAgain)
{
    build();
    window->onReportDiagnosis(-5, serializedDevice("63TQB5507", ""));
    ASSERT_EQ(recoveryQuestions().size(), 1u);
    answer(recoveryQuestions()[0], true);
    for (int code : {-4, -5, -6}) {
        SCOPED_TRACE(code);
        QTimer* timer = recoveryTimer();
        ASSERT_NE(timer, nullptr);
        ASSERT_TRUE(waitUntil([&] { return timer->remainingTime() < 1200; }));
        window->onReportDiagnosis(code, serializedDevice("63TQB5507", "TPK1"));
        EXPECT_GT(timer->remainingTime(), 1500);
        EXPECT_EQ(progressDialogs().size(), 1u);
    }
    // A report about another model leaves the time running.
    QTimer* timer = recoveryTimer();
    ASSERT_TRUE(waitUntil([&] { return timer->remainingTime() < 1200; }));
    window->onReportDiagnosis(-5, serializedDevice("63TQM5507", ""));
    EXPECT_LT(timer->remainingTime(), 1200);
    progressDialogs()[0]->close();
    timer->stop();
}

TEST_F(RecoveryTest, KeypadWithoutSerialNumberBesideAnOpenOneFlashesBothAndRebindsTheirProfiles)
{
    const std::string manifest = addProfile(deviceIdOf("TPK1"), R"(,"DeviceSynthUUID":"@(1)[4617/1/OLD]")");
    build();
    simkeypad::SimKeypad* first = plugOpen("TPK1");

    ProgressWatch watch;
    QPointer<KTXUpdateProgressDialog> recovery;
    watch.hook = [&](KTXUpdateProgressDialog* dialog) {
        if (dialog && !recovery)
            recovery = dialog;
    };
    // Nothing is written before the user agrees. Later questions are left
    // to the end of the test.
    bool writtenBeforeTheAnswer = true;
    watch.questionHook = [&](QMessageBox*) {
        writtenBeforeTheAnswer = !first->records().firmware.empty() || progressDialogs().size() != 0;
        watch.answerQuestions = false;
    };
    LogCapture capture;
    // The device layer refuses the second keypad and reports it.
    simkeypad::SimKeypad* second = plug("");
    ASSERT_TRUE(waitUntil([&] { return watch.presses >= 1; }, 20000));

    EXPECT_EQ(watch.questions, 1);
    EXPECT_FALSE(writtenBeforeTheAnswer);
    EXPECT_FALSE(diagnosisLines(capture).isEmpty());
    EXPECT_THAT(watch.texts, ElementsAre(kGathering, kInProgress, kSuccess));
    EXPECT_THAT(watch.progress, ElementsAre(qMakePair(0, 2), qMakePair(1, 2), qMakePair(2, 2)));
    for (simkeypad::SimKeypad* pad : {first, second}) {
        const simkeypad::Records records = pad->records();
        ASSERT_EQ(records.firmware.size(), 1u);
        const simkeypad::FirmwareUpload& upload = records.firmware[0];
        EXPECT_THAT(upload.chunks, ElementsAre(0, 1, 2, 3));
        EXPECT_TRUE(upload.finished);
        EXPECT_TRUE(upload.accepted) << upload.problem;
        EXPECT_EQ(upload.version, kBuiltInVersion);
    }
    // Before the update the profile took the keypad's own identity.
    EXPECT_EQ(readFile(manifest).find("OLD"), std::string::npos);

    // Acknowledged: the dialog goes and arrivals are heard again, so the
    // keypad with the serial number opens with its new firmware.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(recovery.isNull());
    EXPECT_TRUE(waitUntil([&] { return devices->GetFirmwareVersion(deviceIdOf("TPK1")) == kBuiltInVersion; }));
    // The keypad without a serial number, back at a new node, is refused
    // again: the program asks anew, and writes nothing meanwhile. The
    // question goes with the window.
    EXPECT_TRUE(waitUntil([&] { return !recoveryQuestions().empty(); }));
    EXPECT_EQ(recoveryTimer(), nullptr);
    for (simkeypad::SimKeypad* pad : {first, second})
        EXPECT_EQ(pad->records().firmware.size(), 1u);
}

TEST_F(RecoveryTest, FailedWriteSaysSoAndResumesTheListeners)
{
    build();
    simkeypad::SimKeypad* pad = plugOpen("TPK1");
    ProgressWatch watch;
    watch.hook = onceUpdateOwnsTheBus([pad] { pad->failWriteAt(1, -1); });
    window->onReportDiagnosis(-5, serializedDevice("63TQB5507", ""));
    ASSERT_TRUE(waitUntil([&] { return watch.presses >= 1; }, 20000));

    EXPECT_THAT(watch.texts, ElementsAre(kGathering, kInProgress, kFailure));
    for (const simkeypad::FirmwareUpload& upload : pad->records().firmware)
        EXPECT_FALSE(upload.accepted);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(progressDialogs().empty());
    // The keypad, refused nothing, opens again with its old firmware.
    EXPECT_TRUE(waitUntil([&] {
        return devices->IsDeviceReady(deviceIdOf("TPK1")) &&
               devices->GetFirmwareVersion(deviceIdOf("TPK1")) == kPluggedVersion;
    }));
}

TEST_F(RecoveryTest, UnplugDuringTheUpdate)
{
    build();
    simkeypad::SimKeypad* pad = plugOpen("TPK1");
    std::thread unplugger;
    ProgressWatch watch;
    // The first firmware write stalls; the keypad is pulled out meanwhile.
    watch.hook = onceUpdateOwnsTheBus([&] {
        pad->armWriteGate();
        unplugger = std::thread([pad] {
            waitUntil([pad] { return pad->writeGateHeld(); }, 10000);
            pad->unplug();
        });
    });
    window->onReportDiagnosis(-6, serializedDevice("63TQB5507", "TPK1"));
    ASSERT_TRUE(waitUntil([&] { return watch.presses >= 1; }, 20000));
    ASSERT_TRUE(unplugger.joinable());
    unplugger.join();

    EXPECT_THAT(watch.texts, ElementsAre(kGathering, kInProgress, kFailure));
    for (const simkeypad::FirmwareUpload& upload : pad->records().firmware)
        EXPECT_FALSE(upload.accepted);
    // Plugged in again, it is heard and opened.
    replug(pad);
    EXPECT_TRUE(waitUntil([&] {
        return devices->IsDeviceReady(deviceIdOf("TPK1")) &&
               devices->GetFirmwareVersion(deviceIdOf("TPK1")) == kPluggedVersion;
    }));
}

TEST_F(RecoveryTest, UnplugDuringTheWaitStartsItAgainAndTheUpdateTakesWhatIsLeft)
{
    build();
    simkeypad::SimKeypad* staying = plugOpen("TPK1");
    simkeypad::SimKeypad* leaving = plugOpen("TPK2");
    ProgressWatch watch;
    window->onReportDiagnosis(-5, serializedDevice("63TQB5507", ""));
    ASSERT_TRUE(waitUntil([&] { return recoveryTimer() != nullptr; }));
    QTimer* timer = recoveryTimer();
    ASSERT_TRUE(waitUntil([&] { return timer->remainingTime() < 1200; }));
    leaving->unplug();
    // The keypad's going away (a device event) starts the time again.
    EXPECT_TRUE(waitUntil([&] { return timer->remainingTime() > 1500; }, 1100));
    EXPECT_TRUE(waitUntil([&] { return !devices->IsDeviceRunning(deviceIdOf("TPK2")); }));
    ASSERT_TRUE(waitUntil([&] { return watch.presses >= 1; }, 20000));

    EXPECT_THAT(watch.texts, ElementsAre(kGathering, kInProgress, kSuccess));
    ASSERT_EQ(staying->records().firmware.size(), 1u);
    EXPECT_TRUE(staying->records().firmware[0].accepted);
    EXPECT_TRUE(leaving->records().firmware.empty());
    replug(leaving);
    EXPECT_TRUE(waitUntil([&] { return devices->GetFirmwareVersion(deviceIdOf("TPK2")) == kPluggedVersion; }));
    EXPECT_TRUE(waitUntil([&] { return devices->GetFirmwareVersion(deviceIdOf("TPK1")) == kBuiltInVersion; }));
}

TEST_F(RecoveryTest, DialogClosedDuringTheWaitCancelsTheRecovery)
{
    build();
    simkeypad::SimKeypad* pad = plugOpen("TPK1");
    LogCapture log;
    window->onReportDiagnosis(-5, serializedDevice("63TQB5507", ""));
    ASSERT_EQ(recoveryQuestions().size(), 1u);
    answer(recoveryQuestions()[0], true);
    ASSERT_EQ(progressDialogs().size(), 1u);
    QPointer<KTXUpdateProgressDialog> dialog = progressDialogs()[0];
    dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(dialog.isNull());
    // The timer still fires, and finds nothing to do.
    ASSERT_TRUE(waitUntil([&] { return recoveryTimer() == nullptr; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(log.contains("Firmware recovery result"));
    EXPECT_TRUE(pad->records().firmware.empty());
    // The listeners were never suspended.
    plugOpen("TPK2");

    // A later report of another node asks again, and only once; the
    // answer sets up one new recovery.
    window->onReportDiagnosis(-5, serializedDevice("63TQB5507", "", 1, "/dev/hidraw98"));
    window->onReportDiagnosis(-6, serializedDevice("63TQB5507", "", 1, "/dev/hidraw97"));
    ASSERT_EQ(recoveryQuestions().size(), 1u);
    answer(recoveryQuestions()[0], true);
    ASSERT_EQ(progressDialogs().size(), 1u);
    ASSERT_NE(recoveryTimer(), nullptr);
    progressDialogs()[0]->close();
    recoveryTimer()->stop();
}

TEST_F(RecoveryTest, DialogClosedDuringTheUpdateLetsItFinishWithoutASecondRecovery)
{
    build();
    std::vector<simkeypad::SimKeypad*> pads = {plugOpen("TPK1"), plugOpen("TPK2"), plugOpen("TPK3")};
    ProgressWatch watch;
    // Closed as a window manager would while the first keypad is written;
    // once the dialog is gone (deleted), a further report comes in while
    // the last keypad still waits for its turn.
    QPointer<KTXUpdateProgressDialog> closed;
    bool wasClosed = false;
    auto close = onceUpdateOwnsTheBus([&] {
        closed = progressDialogs()[0];
        wasClosed = true;
        closed->close();
    });
    int dialogsAfterReport = -1;
    bool lastStillWaiting = false;
    watch.hook = [&](KTXUpdateProgressDialog* dialog) {
        close(dialog);
        if (wasClosed && closed.isNull() && dialogsAfterReport < 0) {
            lastStillWaiting = pads[2]->records().firmware.empty();
            window->onReportDiagnosis(-5, serializedDevice("63TQB5507", "", 1, "/dev/hidraw98"));
            dialogsAfterReport = static_cast<int>(progressDialogs().size() + recoveryQuestions().size());
        }
    };
    window->onReportDiagnosis(-5, serializedDevice("63TQB5507", ""));
    // The update runs to its end and the listeners resume: the keypads open
    // again with the new firmware.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const char* serial : {"TPK1", "TPK2", "TPK3"})
                if (devices->GetFirmwareVersion(deviceIdOf(serial)) != kBuiltInVersion)
                    return false;
            return true;
        },
        30000));
    EXPECT_TRUE(lastStillWaiting);
    EXPECT_EQ(dialogsAfterReport, 0);
    for (simkeypad::SimKeypad* pad : pads) {
        ASSERT_EQ(pad->records().firmware.size(), 1u);
        EXPECT_TRUE(pad->records().firmware[0].accepted);
    }
    EXPECT_EQ(watch.presses, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(progressDialogs().empty());
    EXPECT_EQ(recoveryTimer(), nullptr);
}
