// Helpers of the device I/O thread tests: a fixture that makes device
// threads for simulated keypads and cleans them up, a recorder of their
// signals and of request results, and key pictures that tell keys apart.
#pragma once

#include "device/KTXDeviceRegistry.h"
#include "device/comm/KTXDeviceComm.h"
#include "device/comm/KTXDeviceCommTesting.h"
#include "device/drivers/KTXHW63TQB5507Imp.h"
#include "device/drivers/KTXHW63TQM5507Imp.h"

#include "simkeypad/SimFixture.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QThread>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Everything a device thread reported, in arrival order; `offGuiThread` is
// set when anything arrived on another thread than the GUI thread.
class CommRecorder : public QObject
{
public:
    std::vector<std::pair<QString, bool>> status;
    std::vector<QString> dismissed;
    std::vector<std::pair<int, QString>> diagnoses;
    std::vector<int> pressed;
    std::vector<int> released;
    std::vector<KTXProControllerChannels> controller;
    std::vector<int> keyEvents; // presses and releases in arrival order: key + 1 pressed, -(key + 1) released
    bool offGuiThread = false;

    void attach(KTXDeviceComm* comm)
    {
        connect(comm, &KTXDeviceComm::deviceStatusChanged, this, [this](QString id, bool connected) {
            note();
            status.emplace_back(id, connected);
        });
        connect(comm, &KTXDeviceComm::deviceListenerDismissed, this, [this](QString id) {
            note();
            dismissed.push_back(id);
        });
        connect(comm, &KTXDeviceComm::reportDiagnosis, this, [this](int err, QString serialized) {
            note();
            diagnoses.emplace_back(err, serialized);
        });
        connect(comm, &KTXDeviceComm::reportKeyPressed, this, [this](QString, int key) {
            note();
            pressed.push_back(key);
            keyEvents.push_back(key + 1);
        });
        connect(comm, &KTXDeviceComm::reportKeyReleased, this, [this](QString, int key) {
            note();
            released.push_back(key);
            keyEvents.push_back(-(key + 1));
        });
        connect(comm, &KTXDeviceComm::reportProController, this, [this](QString, KTXProControllerChannels channels) {
            note();
            controller.push_back(channels);
        });
    }

    bool connected() const { return !status.empty() && status.back().second; }

private:
    void note()
    {
        if (QThread::currentThread() != qApp->thread())
            offGuiThread = true;
    }
};

// The results that callbacks received, each with whether it ran on the GUI
// thread.
struct Results
{
    std::vector<QVariant> values;
    bool offGuiThread = false;

    KTXCommCallback callback()
    {
        return [this](QVariant value) {
            if (QThread::currentThread() != qApp->thread())
                offGuiThread = true;
            values.push_back(value);
        };
    }
};

// A picture that differs at every pixel from its mirror images and from the
// picture of every other tint, so a wrong key or orientation shows.
inline QImage tintedPicture(int tint)
{
    QImage image(72, 72, QImage::Format_RGB888);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x)
            image.setPixel(x, y, qRgb(x * 3, y * 3, (x * 7 + y * 13 + tint * 40) % 256));
    return image;
}

inline QImage solidPicture(QRgb colour, int side = 72)
{
    QImage image(side, side, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

// The colour of the first pixel of an image as the program sent it.
inline QRgb firstPixelOf(const QByteArray& bmp)
{
    const QImage image = QImage::fromData(bmp, "BMP");
    return image.isNull() ? 0 : image.pixel(0, 0) | 0xFF000000u;
}

class DeviceCommTest : public simkeypad::SimKeypadTest
{
protected:
    static constexpr std::chrono::milliseconds kDeadline{15000};

    void SetUp() override
    {
        SimKeypadTest::SetUp();
        RegisterDeviceKinds();
        RegisterKTXCommMetaTypes();
    }

    void TearDown() override
    {
        for (auto& comm : mComms)
            comm->Stop();
        QApplication::processEvents();
        mComms.clear();
        SimKeypadTest::TearDown();
    }

    static std::shared_ptr<simkeypad::SimKeypad> plug(simkeypad::Model model = simkeypad::Model::Keys15,
                                                      const std::string& firmware = "1.0.170134",
                                                      const std::string& serial = "TPK000000042")
    {
        simkeypad::PlugOptions options;
        options.model = model;
        options.firmware = firmware;
        options.serial = serial;
        return sim().plug(options);
    }

    // The descriptor the device manager would queue for the keypad.
    static KTXDevice descriptorOf(const simkeypad::SimKeypad& pad)
    {
        KTXDevice device =
            pad.model() == simkeypad::Model::Keys15
                ? MakeDeviceForModel("63TQB5507")
                : KTXDevice(1,
                            {{"$model", "63TQM5507"}, {"$hvid", "4617"}, {"$hpid", "2"}, {"$hman", "Korvain Systems"}});
        device.SetProperty("$sn", pad.serial());
        device.SetProperty("$path", pad.path());
        return device;
    }

    static KTXHWCommImp* driverFor(const simkeypad::SimKeypad& pad)
    {
        const KTXDevice device = descriptorOf(pad);
        if (pad.model() == simkeypad::Model::Keys15)
            return new KTXHW63TQB5507Imp(device);
        return new KTXHW63TQM5507Imp(device);
    }

    // A device thread for the driver, watched by the recorder; not started.
    KTXDeviceComm* makeComm(KTXHWCommImp* driver)
    {
        mComms.push_back(std::make_unique<KTXDeviceComm>(driver));
        recorder.attach(mComms.back().get());
        return mComms.back().get();
    }

    KTXDeviceComm* startComm(const simkeypad::SimKeypad& pad) { return startComm(driverFor(pad)); }

    // Started and connected (the test fails when it does not connect).
    KTXDeviceComm* startComm(KTXHWCommImp* driver)
    {
        KTXDeviceComm* comm = makeComm(driver);
        comm->Start();
        EXPECT_TRUE(waitFor([&] { return recorder.connected() && comm->IsReady(); }));
        return comm;
    }

    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline)
    {
        return sim().waitUntil(condition, deadline);
    }

    // Waits until the thread sleeps with nothing due (only a request or a
    // report can wake it), having taken in every request made so far.
    static bool waitForSleep(const KTXDeviceComm& comm)
    {
        const int64_t wakes = KTXDeviceCommTesting::Wakes(comm);
        return waitFor([&] { return KTXDeviceCommTesting::SleepsForGoodSince(comm, wakes); });
    }

    // Waits until the callbacks have received `count` results.
    static bool waitForResults(const Results& results, size_t count)
    {
        return waitFor([&] { return results.values.size() >= count; });
    }

    CommRecorder recorder;

private:
    std::vector<std::unique_ptr<KTXDeviceComm>> mComms;
};
