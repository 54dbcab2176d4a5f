// The main window's test fixture: the window as main builds it, with the
// device manager started on the simulated keypad bus. The suite's settings
// and data folders are private (MainWindowTest.cpp sets them before main).
#pragma once

#include "app/MainWindow.h"
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "device/SimHotplugWatcher.h"
#include "device/notifier/KTXHIDNotifierImp.h"
#include "resources/TPResources.h"
#include "simkeypad/SimFixture.h"

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The window as main builds it, with the device manager started, arrivals
// coming from the simulated bus.
class MainWindowTest : public simkeypad::SimKeypadTest
{
protected:
    void SetUp() override
    {
        SimKeypadTest::SetUp();
        TPResources_Init();
        RegisterDeviceKinds();
        QGuiApplication::setQuitOnLastWindowClosed(false);
        mIds = std::make_shared<SimHotplugWatcher::Ids>();
        mPrevious = RegisterNotifierFactory(
            kKTXFamilyHID, [ids = mIds] { return new KTXHIDNotifierImp(std::make_unique<SimHotplugWatcher>(ids)); });
        devices = KTXDeviceManager::GetInstance();
        ASSERT_TRUE(devices->Start(deviceTypesForMask(kKTXFamilyAll)));
    }

    void TearDown() override
    {
        delete window;
        window = nullptr;
        devices->Stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RegisterNotifierFactory(kKTXFamilyHID, mPrevious);
        mPads.clear();
        SimKeypadTest::TearDown();
    }

    void build()
    {
        window = mainWindowInstance(nullptr);
        ASSERT_NE(window, nullptr);
    }

    simkeypad::SimKeypad* plug(const std::string& serial)
    {
        simkeypad::PlugOptions options;
        options.serial = serial;
        {
            std::lock_guard<std::mutex> lock(mIds->mutex);
            mIds->next = {simkeypad::kVendorId, simkeypad::layoutOf(simkeypad::Model::Keys15).productId};
        }
        mPads.push_back(sim().plug(options));
        return mPads.back().get();
    }

    template <typename T> T* child(const char* name) const { return window->findChild<T*>(QLatin1String(name)); }

    MainWindow* window = nullptr;
    KTXDeviceManager* devices = nullptr;

private:
    std::shared_ptr<SimHotplugWatcher::Ids> mIds;
    KTXNotifierFactory mPrevious;
    std::vector<std::shared_ptr<simkeypad::SimKeypad>> mPads;
};
