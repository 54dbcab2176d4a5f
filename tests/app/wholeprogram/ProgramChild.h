// What the whole-program suites share: a private home for the program's
// child process with the environment that points there, and the child's own
// start on the simulated bus (the program's plugins and profile templates
// from the build tree, a 15-key keypad plugged before the program starts).
#pragma once

#include "BuildPaths.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/Startup.h"
#include "device/KTXDeviceManager.h"
#include "device/SimKeypadBus.h"
#include "preferences/Preference.h"
#include "simkeypad/SimKeypad.h"
#include "support/PrivateXServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// The folders home, data, config, runtime (the user's alone) and tmp in a
// temporary folder.
class ProgramHome
{
public:
    ProgramHome()
    {
        mMade = mHome.isValid();
        for (const char* folder : {"home", "data", "config", "runtime", "tmp"})
            mMade = mMade && QDir().mkpath(filePath(QLatin1String(folder)));
        QFile::setPermissions(filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Whether every folder was made.
    bool made() const { return mMade; }
    QString filePath(const QString& name) const { return mHome.filePath(name); }

    // The child's environment: the suite's private X server with Qt's X11
    // platform, and the XDG folders, HOME and TMPDIR in this home.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = PrivateXServer::instance().childEnvironment();
        environment.insert(QStringLiteral("HOME"), filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("TESSALYPAD_TEST_INSTANCE_KEY"), mHome.path());
        environment.insert(QStringLiteral("TMPDIR"), filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

private:
    QTemporaryDir mHome;
    bool mMade = false;
};

// In the child, before TessalyPadMain: the program's files in the build
// tree, the simulated bus, and a 15-key keypad with the serial on it.
struct ProgramOnSimBus
{
    SimKeypadBus bus;
    std::shared_ptr<simkeypad::SimKeypad> pad;
};

inline ProgramOnSimBus startProgramOnSimBus(const std::string& serial)
{
    ProgramOnSimBus start;
    start.bus = installSimKeypadBus(TP_PROGRAM_DATA_DIR);
    start.bus.announceNextKeypad();
    simkeypad::PlugOptions options;
    options.serial = serial;
    start.pad = simkeypad::SimHid::instance().plug(options);
    return start;
}

// In the child: runs the scenario in the program's event loop once the
// program has made its window and preferences dialog (the last start-up
// step before its event loop). From a timer, not a queued call (which a
// zero timeout would be): the program's queued signals are not delivered in
// event loops nested in the delivery of a queued call. Call it from a
// pre-routine (qAddPreRoutine).
inline void runOnceTheProgramIsUp(std::function<void()> scenario)
{
    if (!Preference::GetInstance()) {
        QTimer::singleShot(50, [scenario] { runOnceTheProgramIsUp(scenario); });
        return;
    }
    QTimer::singleShot(10, scenario);
}

// In the child: waits until the keypad is ready and shows the profile with
// its first key drawn, and says on standard error whether it came.
inline bool waitUntilTheKeypadShows(const simkeypad::SimKeypad& pad, const std::string& deviceId,
                                    const std::string& profile, int waitMs)
{
    KTXDeviceManager* devices = KTXDeviceManager::GetInstance();
    const bool ready = waitUntil(
        [&] {
            KTXActionsGridViewModel* model =
                KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(deviceId, true);
            return devices->IsDeviceReady(deviceId) && model && model->GetDisplayedProfileUUID() == profile &&
                   !pad.panelImage(0, 0).isNull();
        },
        waitMs);
    std::fprintf(stderr, "%s: the keypad shows the page\n", ready ? "ok" : "FAILED");
    return ready;
}

// In the child: runs the program as main does, without arguments, and says
// on standard error how it ended; its exit code.
inline int runTheProgram(char* program)
{
    char* arguments[] = {program, nullptr};
    const int result = TessalyPadMain(1, arguments);
    std::fprintf(stderr, "the program ended with %d\n", result);
    return result;
}
