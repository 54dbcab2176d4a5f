// The system's hidraw watcher: the USB ids read from a syspath, the handler
// of the devices its monitor receives, and a start on this machine that
// either watches or fails with a reason, without crashing; the HID listener
// logs such a failure and keeps its scan.
#include "platform/UdevHidWatcher.h"
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "device/notifier/HidHotplugWatcher.h"
#include "platform/UdevHidWatcherTesting.h"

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

// The handler the monitor's socket runs for every device it receives, fed
// devices made from recorded udev events (no hidraw event can be caused on
// the machines the tests run on).
TEST(UdevHidWatcherTest, HandlerReportsAdditionsAndRemovalsOfNodes)
{
    const std::string devpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:1209:0001.0004/hidraw/hidraw2";
    struct Case
    {
        const char* action;
        const char* devpath;
        const char* devname; // null: an event without a node
        bool reported;
        int vendor;
        int product;
    };
    const Case cases[] = {
        {"add", devpath.c_str(), "/dev/hidraw2", true, 0x1209, 1},
        {"remove", devpath.c_str(), "/dev/hidraw2", true, 0x1209, 1},
        {"add", "/devices/virtual/misc/hidraw/hidraw5", "/dev/hidraw5", true, -1, -1}, // no HID node above it
        {"change", devpath.c_str(), "/dev/hidraw2", false, 0, 0},
        {"bind", devpath.c_str(), "/dev/hidraw2", false, 0, 0},
        {"add", devpath.c_str(), nullptr, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.devpath + " " + (c.devname ? c.devname : "(no node)"));
        std::vector<std::pair<std::string, std::string>> properties = {
            {"ACTION", c.action}, {"DEVPATH", c.devpath}, {"SUBSYSTEM", "hidraw"}, {"SEQNUM", "4711"}};
        if (c.devname) {
            properties.emplace_back("DEVNAME", c.devname);
            properties.emplace_back("MAJOR", "240");
            properties.emplace_back("MINOR", "2");
        }
        std::vector<platform::HidrawEvent> events;
        ASSERT_TRUE(platform::UdevHidWatcher_HandleRecordedDevice(
            properties, [&](const platform::HidrawEvent& event) { events.push_back(event); }));
        ASSERT_EQ(events.size(), c.reported ? 1u : 0u);
        if (!c.reported)
            continue;
        EXPECT_EQ(events[0].arrived, std::string(c.action) == "add");
        EXPECT_EQ(events[0].path, c.devname);
        EXPECT_EQ(events[0].syspath, std::string("/sys") + c.devpath);
        EXPECT_EQ(events[0].vendorId, c.vendor);
        EXPECT_EQ(events[0].productId, c.product);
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
