// The system's hidraw watcher: the USB ids read from a syspath, and a start
// on this machine that either watches or fails with a reason, without
// crashing; the HID listener logs such a failure and keeps its scan.
#include "platform/UdevHidWatcher.h"
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "device/notifier/HidHotplugWatcher.h"

#include "DeviceTestHelpers.h"
#include "simkeypad/SimFixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

TEST(UdevHidWatcherTest, IdsFromTheParentHidNode)
{
    struct Case
    {
        const char* syspath;
        bool ok;
        int vendor;
        int product;
    };
    const Case cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:1209:0001.0004/hidraw/hidraw2", true, 0x1209, 1},
        {"/sys/devices/virtual/misc/uhid/0003:1209:0002.000A/hidraw/hidraw11", true, 0x1209, 2},
        {"/sys/devices/x/0005:ABCD:ef01.0001/hidraw/hidraw0", true, 0xABCD, 0xEF01},
        {"/sys/devices/x/0003:1209:0001.0004", true, 0x1209, 1}, // the HID node itself
        {"/sys/devices/x/0003:1209:0001/hidraw/hidraw2", false, 0, 0},
        {"/sys/devices/x/0003:12G9:0001.0004/hidraw/hidraw2", false, 0, 0},
        {"/sys/devices/x/0003-1209-0001.0004/hidraw/hidraw2", false, 0, 0},
        {"/sys/devices/x/1-2:1.0/hidraw/hidraw2", false, 0, 0},
        {"", false, 0, 0},
        {"/hidraw/", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.syspath);
        int vendor = -1, product = -1;
        EXPECT_EQ(platform::UdevHidWatcher::parseHidIds(c.syspath, &vendor, &product), c.ok);
        if (c.ok) {
            EXPECT_EQ(vendor, c.vendor);
            EXPECT_EQ(product, c.product);
        }
    }
}

TEST(UdevHidWatcherTest, StartsOrFailsWithAReason)
{
    std::unique_ptr<HidHotplugWatcher> watcher = CreateUdevHidHotplugWatcher();
    std::string error;
    const bool started = watcher->Start([](const HidHotplugEvent&) {}, &error);
    if (!started)
        EXPECT_FALSE(error.empty());
    else
        EXPECT_TRUE(error.empty());
    watcher->Stop();
    watcher->Stop(); // harmless twice
    // Started again after a stop: a suspend and a resume of the listener.
    error.clear();
    EXPECT_EQ(watcher->Start([](const HidHotplugEvent&) {}, &error), started);
}

// The program's own HID listener, with the system's watcher, still finds
// the keypads attached at its resume (here simulated ones) whether or not
// udev can be watched on this machine.
class ProgramListenerTest : public simkeypad::SimKeypadTest
{
};

TEST_F(ProgramListenerTest, ResumeScansWithTheSystemWatcher)
{
    RegisterDeviceKinds();
    auto pad = sim().plug();
    KTXDeviceManager* manager = KTXDeviceManager::GetInstance();
    ASSERT_TRUE(manager->Start(deviceTypesForMask(kKTXFamilyAll)));
    manager->ResumeDeviceListeners(kKTXFamilyAll);
    const std::string id = "@(1)[4617/1/" + pad->serial() + "]";
    EXPECT_TRUE(sim().waitUntil([&] { return manager->IsDeviceReady(id); }, std::chrono::milliseconds(15000)));
    EXPECT_TRUE(manager->Stop());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
