// The whole program as main runs it (TessalyPadMain: the real application
// object, start-up, event loop and shutdown) in a child process of this
// suite, on the suite's private X server with Qt's X11 platform, on private
// XDG folders with the built-in plugins, and a simulated 15-key keypad on
// the bus before the start. A scenario runs inside the program's event loop:
// the window is mapped, the tray is set up, the keypad shows its page, a
// pick in the tray menu and a bound helper program's window made active
// each put their page on the keypad, unplugging and plugging the keypad in
// again brings the page back, the preferences dialog opens from the
// application's action, its slider reaches the keypad and a keypad renamed
// there shows its new name in the main window, and the tray's quit entry
// (its question answered) ends the program, after which the shutdown has
// run in its order and no device thread is left.
#include "AppsTestSupport.h"
#include "ProgramChild.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/KTXTessalyPadApplication.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "device/KTXDeviceManager.h"
#include "foundation/Settings.h"
#include "gui/KTXComboBox.h"
#include "platform/DesktopEntries.h"
#include "platform/Process.h"
#include "preferences/Preference.h"
#include "simkeypad/SimKeypad.h"
#include "support/ModalAnswer.h"
#include "support/PrivateXServer.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"
#include "support/X11ProcessWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTime>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kSerial = "WHOLE0000001";
constexpr const char* kDeviceId = "@(1)[4617/1/WHOLE0000001]";
constexpr const char* kSecondSerial = "WHOLE0000002";
constexpr const char* kMainUUID = "A0E1C000-0000-4000-8000-000000000001";
constexpr const char* kSecondUUID = "A0E1C000-0000-4000-8000-000000000002";
constexpr const char* kEditorUUID = "A0E1C000-0000-4000-8000-000000000003";
constexpr const char* kHelperVariable = "TP_WHOLE_PROGRAM_HELPER";

// ---------------------------------------------------------------------------
// The child: the program with the scenario in its event loop.

int gFailures = 0;

void check(bool ok, const std::string& what)
{
    std::fprintf(stderr, "%s %s: %s\n", qPrintable(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))),
                 ok ? "ok" : "FAILED", what.c_str());
    if (!ok)
        ++gFailures;
}

bool windowMapped(quint32 pid, int width, int height)
{
    return x11ProcessWindowMapped(qgetenv("DISPLAY"), pid, QSize(width, height));
}

// What the keypad's 15 displays show, row by row; null pictures where a
// display shows no key image.
std::vector<QImage> panels(simkeypad::SimKeypad* pad)
{
    std::vector<QImage> shown;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 5; ++column)
            shown.push_back(pad->panelImage(column, row).convertToFormat(QImage::Format_RGB32));
    return shown;
}

bool allImages(const std::vector<QImage>& shown)
{
    for (const QImage& image : shown)
        if (image.isNull())
            return false;
    return true;
}

int distinct(const std::vector<QImage>& shown)
{
    std::vector<QImage> seen;
    for (const QImage& image : shown) {
        bool known = false;
        for (const QImage& other : seen)
            known = known || other == image;
        if (!known)
            seen.push_back(image);
    }
    return static_cast<int>(seen.size());
}

// Every display shows a key image and none shows what it showed before.
bool newPage(simkeypad::SimKeypad* pad, const std::vector<QImage>& before)
{
    const std::vector<QImage> now = panels(pad);
    if (!allImages(now))
        return false;
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i] == before[i])
            return false;
    return true;
}

std::string displayedProfile()
{
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(kDeviceId, true);
    return model ? model->GetDisplayedProfileUUID() : std::string();
}

QStringList menuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

QAction* entryNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

struct Scenario
{
    std::shared_ptr<simkeypad::SimKeypad> pad;
    std::shared_ptr<simkeypad::SimKeypad> secondPad;
    SimKeypadBus bus;
    std::string helper;
    pid_t helperPid = 0;
    bool ran = false;
    bool quitAnswered = false;

    void run();
    void preferences(MainWindow* window);
};

Scenario* gScenario = nullptr;

void Scenario::run()
{
    ran = true;
    MainWindow* window = mainWindowInstance();
    // The helper's window, kept until the end (the active window stays).
    appstest::Windows windows;

    // The window, mapped at its size.
    check(waitUntil([] { return windowMapped(quint32(getpid()), 754, 642); }, 20000), "the 754 x 642 window is mapped");

    // The tray icon with its menu.
    QSystemTrayIcon* tray = window->TrayIcon();
    QMenu* menu = window->TrayMenu();
    check(tray && !tray->icon().isNull() && tray->isVisible(), "the tray icon is set up and shown");
    check(tray && menu && tray->contextMenu() == menu, "the tray icon has the tray menu");

    // The keypad shows the 15 key images of its page.
    check(waitUntil([&] { return displayedProfile() == kMainUUID && allImages(panels(pad.get())); }, 20000),
          "the keypad shows the page of the first profile (shown: " + displayedProfile() + ")");
    const std::vector<QImage> mainPage = panels(pad.get());
    check(distinct(mainPage) == 15,
          "the page's 15 keys show 15 different images (" + std::to_string(distinct(mainPage)) + ")");

    // A profile picked in the tray menu.
    if (menu) {
        menu->popup(QPoint(40, 40));
        check(waitUntil([&] { return menu->isVisible(); }), "the tray menu opens");
        const QStringList texts = menuTexts(menu);
        check(texts.contains(QStringLiteral("Alpha")) && texts.contains(QStringLiteral("Beta")) &&
                  texts.contains(QStringLiteral("Editor")) && texts.contains(QStringLiteral("Quit Tessaly Pad")),
              "the tray menu lists the keypad's profiles and the quit entry: " +
                  texts.join(QLatin1Char('|')).toStdString());
        if (QAction* second = entryNamed(menu, QStringLiteral("Beta")))
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(second).center());
        else
            menu->hide();
        waitUntil([&] { return !menu->isVisible(); });
    }
    check(waitUntil([&] { return displayedProfile() == kSecondUUID && newPage(pad.get(), mainPage); }, 10000),
          "the profile picked in the tray menu is on the keypad");
    const std::vector<QImage> secondPage = panels(pad.get());

    // The bound helper program comes to the foreground.
    {
        check(windows.available(), "the X server takes the helper's window");
        const char* const argv[] = {helper.c_str(), "600", nullptr};
        check(posix_spawn(&helperPid, helper.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0,
              "the helper program starts");
        waitUntil([&] { return platform::processExecutablePath(helperPid) == helper; }, 5000);
        if (windows.available() && helperPid > 0)
            windows.setActive(windows.create(helperPid, "Editor"));
        check(waitUntil([&] { return displayedProfile() == kEditorUUID && newPage(pad.get(), secondPage); }, 10000),
              "the profile bound to the foreground program is on the keypad");
    }
    const std::vector<QImage> editorPage = panels(pad.get());

    // Unplugged and plugged in again: the page comes back.
    KTXDeviceManager* devices = KTXDeviceManager::GetInstance();
    pad->unplug();
    check(waitUntil([&] { return !devices->IsDeviceRunning(kDeviceId); }), "the unplugged keypad is closed");
    pad->replug();
    check(waitUntil([&] { return devices->IsDeviceReady(kDeviceId) && panels(pad.get()) == editorPage; }, 10000),
          "the keypad plugged in again shows its page again");

    preferences(window);

    // The tray's quit entry, its question answered.
    QAction* quit = menu ? entryNamed(menu, QStringLiteral("Quit Tessaly Pad")) : nullptr;
    check(quit != nullptr, "the tray menu has the quit entry");
    if (quit) {
        ModalAnswer answer([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box)
                return;
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Quit"))
                    button->click();
        });
        quit->trigger();
        quitAnswered = answer.answered();
    } else {
        QCoreApplication::quit();
    }
}

// The preferences dialog in the running program: the application's
// "Preferences…" action maps it, its slider reaches the keypad, and a
// keypad renamed there is listed under its new name in the main window's
// device chooser (shown once a second keypad is there).
void Scenario::preferences(MainWindow* window)
{
    auto* application = qobject_cast<KTXTessalyPadApplication*>(QCoreApplication::instance());
    QAction* open = application ? application->PreferencesAction() : nullptr;
    check(open && open->text() == QStringLiteral("Preferences\u2026"), "the application has its preferences action");
    if (open)
        open->trigger();
    Preference* dialog = Preference::GetInstance();
    check(waitUntil([] { return windowMapped(quint32(getpid()), 712, 429); }, 10000),
          "the 712 x 429 preferences dialog is mapped");
    if (!dialog)
        return;

    auto* slider = dialog->findChild<QSlider*>(QStringLiteral("brightnessSliderbar"));
    check(slider != nullptr, "the General tab has the brightness slider");
    if (slider) {
        const size_t before = pad->records().brightness.size();
        slider->setValue(slider->value() == 30 ? 40 : 30);
        const int level = slider->value();
        check(waitUntil([&] { return pad->records().brightness.size() > before; }) &&
                  Settings::GetDeviceBrightness(kDeviceId) == level,
              "the slider's level reaches the keypad and the settings");
    }

    // A second keypad, while the dialog is closed (its question is the only
    // modal window); the question is answered "Don't Copy".
    dialog->hide();
    {
        ModalAnswer answer([](QWidget* modal) {
            auto* question = qobject_cast<QDialog*>(modal);
            if (!question)
                return;
            for (QPushButton* button : question->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Don't Copy"))
                    button->click();
        });
        bus.announceNextKeypad();
        simkeypad::PlugOptions options;
        options.serial = kSecondSerial;
        secondPad = simkeypad::SimHid::instance().plug(options);
        KTXDeviceManager* devices = KTXDeviceManager::GetInstance();
        check(waitUntil([&] { return devices->GetConnectedDeviceIds().size() == 2; }, 10000),
              "the second keypad is opened");
        check(waitUntil([&] { return answer.answered(); }, 10000), "the new-keypad question came and was answered");
    }
    KTXMultiDevicesModelManager::GetInstance()->SetDisplayedDeviceUUID(kDeviceId);

    auto* chooser = window->findChild<KTXComboBox*>(QStringLiteral("devicesComboBox"));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("le_deviceNameValue"));
    check(chooser && name, "the main window's device chooser and the dialog's name field are there");
    if (!chooser || !name)
        return;
    if (open)
        open->trigger();
    check(waitUntil([&] { return dialog->isVisible(); }), "the dialog opens again");
    auto* devicesChooser = dialog->findChild<KTXComboBox*>(QStringLiteral("cb_devices_general"));
    check(devicesChooser && devicesChooser->currentData().toString() == QLatin1String(kDeviceId),
          "the General tab shows the displayed keypad");
    dialog->activateWindow();
    name->setFocus();
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    QTest::keyClicks(name, QStringLiteral("Stage Deck"));
    check(waitUntil([&] {
              return chooser->isVisible() && chooser->currentData().toString() == QLatin1String(kDeviceId) &&
                     chooser->currentText() == QStringLiteral("Stage Deck");
          }),
          "the keypad renamed in the dialog is listed under its new name in the main window");
    dialog->hide();
}

void scheduleScenario()
{
    runOnceTheProgramIsUp([] {
        if (gScenario && !gScenario->ran)
            gScenario->run();
    });
}

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names.push_back(comm.readAll().trimmed().toStdString());
    }
    return names;
}

TP_TEST_CHILD(WholeProgram)
{
    const ProgramOnSimBus start = startProgramOnSimBus(kSerial);
    Scenario scenario;
    scenario.bus = start.bus;
    scenario.pad = start.pad;
    scenario.helper = qgetenv(kHelperVariable).toStdString();
    gScenario = &scenario;
    qAddPreRoutine(scheduleScenario);

    char* arguments[] = {argv[0], nullptr};
    const int result = TessalyPadMain(1, arguments);

    check(scenario.ran, "the scenario ran in the program's event loop");
    check(scenario.quitAnswered, "the quit question came and was answered");
    check(result == 0, "the program's result is 0 (" + std::to_string(result) + ")");
    if (scenario.helperPid > 0) {
        ::kill(scenario.helperPid, SIGKILL);
        waitpid(scenario.helperPid, nullptr, 0);
    }

    // The shutdown ran in its order.
    QFile log(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) +
              QStringLiteral("/Korvain/TessalyPad/logs/TessalyPad0.log"));
    const QByteArray lines = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    int at = 0;
    for (const char* step : {"Event loop ended with 0", "Shutdown: device manager stopped",
                             "Shutdown: sound board shut down", "Shutdown: main window deleted",
                             "Shutdown: account manager deleted", "Shutdown: shared-memory channels deleted"}) {
        const int found = lines.indexOf(step, at);
        check(found >= 0, std::string("the log has, in order: ") + step);
        if (found >= 0)
            at = found;
    }

    // No device thread is left, and the keypad was used by the rules.
    simkeypad::SimHid& bus = simkeypad::SimHid::instance();
    check(KTXDeviceManager::GetInstance()->GetConnectedDeviceIds().empty(), "no device is connected any more");
    check(bus.openHandles() == 0, "every keypad handle is closed");
    check(bus.blockedReads() == 0, "no read waits on the keypad");
    bool deviceThread = false;
    for (const std::string& name : threadNames())
        deviceThread = deviceThread || name.rfind("KTXDeviceComm", 0) == 0;
    check(!deviceThread, "no device I/O thread runs");
    const std::vector<std::string> violations = bus.violations();
    check(violations.empty(),
          "the keypad saw no protocol violation" + (violations.empty() ? std::string() : ": " + violations.front()));
    scenario.pad.reset();
    scenario.secondPad.reset();
    gScenario = nullptr;
    std::fflush(stderr);
    return gFailures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The test: a private home with a profile store, and the child run on the
// private X server.

void writeProfile(const QString& store, const char* uuid, const char* name, const std::string& appIdentifier)
{
    QByteArray actions;
    for (int key = 0; key < 15; ++key) {
        const QByteArray position = QByteArray::number(key % 5) + ',' + QByteArray::number(key / 5);
        if (!actions.isEmpty())
            actions += ',';
        actions += "\"" + position + "\":{\"Name\":\"Key\",\"Settings\":{},\"State\":0,\"States\":[{\"Title\":\"" +
                   name + " " + QByteArray::number(key) +
                   "\",\"TitleAlignment\":\"middle\"}],\"UUID\":\"com.korvain.tessalypad.system.hotkey\"}";
    }
    QByteArray manifest = "{\"Actions\":{" + actions + "},";
    if (!appIdentifier.empty())
        manifest += "\"AppIdentifier\":\"" + QByteArray::fromStdString(appIdentifier) + "\",";
    manifest += "\"DeviceUUID\":\"" + QByteArray(kDeviceId) + "\",\"Name\":\"" + name + "\",\"Version\":\"1.0\"}";
    const QString folder = store + QLatin1Char('/') + QLatin1String(uuid) + QStringLiteral(".tyProfile");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Profiles")));
    writeFile((folder + QStringLiteral("/manifest.json")).toStdString(), manifest.toStdString());
}

TEST(WholeProgram, StartsShowsSwitchesFollowsTheKeypadAndQuitsInOrder)
{
    const QByteArray display = PrivateXServer::instance().display();
    if (display.isEmpty())
        GTEST_SKIP() << "no X server";
    ProgramHome home;
    ASSERT_TRUE(home.made());
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("bin"))));

    // The helper program: a copy of sleep, bound by its canonical path.
    const QString helper = home.filePath(QStringLiteral("bin/editorapp"));
    ASSERT_TRUE(QFile::copy(QFile::exists(QStringLiteral("/usr/bin/sleep")) ? QStringLiteral("/usr/bin/sleep")
                                                                            : QStringLiteral("/bin/sleep"),
                            helper));
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::string helperPath = platform::canonicalPath(helper.toStdString());
    ASSERT_FALSE(helperPath.empty());

    // Three profiles of the keypad: with no saved order the first by name
    // (Alpha) is shown first; Editor is bound to the helper.
    const QString store = home.filePath(QStringLiteral("data/Korvain/TessalyPad/ProfilesV2"));
    writeProfile(store, kMainUUID, "Alpha", std::string());
    writeProfile(store, kSecondUUID, "Beta", std::string());
    writeProfile(store, kEditorUUID, "Editor", helperPath);
    writeFile(home.filePath(QStringLiteral("config/Korvain Systems GmbH/TessalyPad.conf")).toStdString(),
              std::string("[General]\n"));

    // What an earlier run that was killed left: an import's folder in the
    // program's temporary folder (whose parents another program had left
    // open to everyone) and a save's new manifest in a profile.
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    const QString leftoverImport = runtime + QStringLiteral("/Korvain/TessalyPad/tmp/import-Ab12Cd");
    ASSERT_TRUE(QDir().mkpath(leftoverImport));
    writeFile((leftoverImport + QStringLiteral("/manifest.json")).toStdString(), "{}");
    for (const char* folder : {"/Korvain", "/Korvain/TessalyPad"})
        ASSERT_TRUE(QFile::setPermissions(runtime + QLatin1String(folder), QFileDevice::Permissions(0x7777)));
    const QString leftoverManifest =
        store + QLatin1Char('/') + QLatin1String(kMainUUID) + QStringLiteral(".tyProfile/manifest.json.Ab3xY9");
    writeFile(leftoverManifest.toStdString(), "{\"Actions\":");

    QProcessEnvironment environment = home.environment();
    environment.insert(QLatin1String(kHelperVariable), QString::fromStdString(helperPath));

    const TestChildResult result = runTestChild("WholeProgram", environment, QStringList(), 100000);
    EXPECT_TRUE(result.finished) << result.output.constData();
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();

    // The start removed what the killed run left, made the program's runtime
    // folders private again, and the quit left no listening socket.
    EXPECT_FALSE(QFileInfo::exists(leftoverImport));
    EXPECT_FALSE(QFileInfo::exists(leftoverManifest));
    for (const char* folder : {"/Korvain", "/Korvain/TessalyPad"}) {
        struct stat info;
        ASSERT_EQ(::stat(QFile::encodeName(runtime + QLatin1String(folder)).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_FALSE(QFileInfo::exists(runtime + QStringLiteral("/Korvain_TessalyPad_XSplitPlugin_Client")));
}

} // namespace
