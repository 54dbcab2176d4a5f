// The main window's test fixture: the window as main builds it, with the
// device manager started on the simulated keypad bus. The suite's settings
// and data folders are private (MainWindowTest.cpp sets them before main).
#pragma once

#include "app/MainWindow.h"
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "device/SimKeypadBus.h"
#include "profiles/ProfileArchive.h"
#include "resources/TPResources.h"
#include "simkeypad/SimFixture.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Writes "Imported.tessalyPadProfile", the archive of one empty profile named
// "Imported", into folder: its path, or "" where it could not be made.
inline QString writeImportedProfileArchive(const QString& folder)
{
    const std::string profile = QDir(folder).filePath(QStringLiteral("I.tyProfile")).toStdString();
    if (!QDir().mkpath(QString::fromStdString(profile + "/Profiles")))
        return QString();
    writeFile(profile + "/manifest.json", R"({"Actions":{},"DeviceUUID":"","Name":"Imported","Version":"1.0"})");
    const QString archive = QDir(folder).filePath(QStringLiteral("Imported.tessalyPadProfile"));
    ProfileArchive::Writer writer = ProfileArchive::openWriter(archive.toStdString(), 0, 9);
    if (!writer.isOpen())
        return QString();
    const bool added = ProfileArchive::addFolderTree(writer, profile, true, "I.tyProfile");
    return ProfileArchive::closeWriter(writer) && added ? archive : QString();
}

// The window as main builds it, with the device manager started, arrivals
// coming from the simulated bus.
class MainWindowTest : public simkeypad::SimKeypadTest
{
protected:
    void SetUp() override
    {
        SimKeypadTest::SetUp();
        TPResources_Init();
        QGuiApplication::setQuitOnLastWindowClosed(false);
        mBus = installSimKeypadBus();
        devices = KTXDeviceManager::GetInstance();
        ASSERT_TRUE(devices->Start(deviceTypesForMask(kKTXFamilyAll)));
    }

    void TearDown() override
    {
        delete window;
        window = nullptr;
        devices->Stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mBus.restore();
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
        mBus.announceNextKeypad();
        mPads.push_back(sim().plug(options));
        return mPads.back().get();
    }

    template <typename T> T* child(const char* name) const { return window->findChild<T*>(QLatin1String(name)); }

    MainWindow* window = nullptr;
    KTXDeviceManager* devices = nullptr;

private:
    SimKeypadBus mBus;
    std::vector<std::shared_ptr<simkeypad::SimKeypad>> mPads;
};
