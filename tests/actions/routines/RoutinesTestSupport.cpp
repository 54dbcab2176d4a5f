/*
 * Runs real routines against a simulated keypad and records what happened. A press on the
 * simulated key travels through the device manager's signals to the model manager and on to the
 * action; a probe among the steps then adds its call to one list for the whole process, which
 * tests read through stepCalls and stepCallCount. PadTest builds this chain in SetUp and takes it
 * apart in TearDown, in an order that matters. The probe kind is registered once and stays for
 * later tests. Separately, ProgramFolder provides small shell scripts that leave files behind as
 * proof of their start.
 */
#include "RoutinesTestSupport.h"

#include "actions/KTXActionCreatorTesting.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileActionSettings.h"

#include "device/SimKeypadBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace routinestest {

using namespace actionstest;

namespace {

// A step probe: records its calls under the name its settings give.
class StepProbe : public KTXAction
{
public:
    // The parameter hides the method record inside the constructor. It may be null; the settings
    // then stay null and the probe calls itself "?".
    StepProbe(const KTXPluginAction* definition, KTXProfileActionSettings* record) : KTXAction(definition, record)
    {
        if (record)
            setSettings(record->Settings);
    }
    bool ProcessKeyDown() override { return record("down"); }
    bool ProcessKeyUp() override { return record("up"); }
    bool isConfigured() const override { return true; }
    // A routine build drops kinds that cannot run in a routine, so the probe has to say yes to be
    // kept as a step.
    bool canRunInRoutine() const override { return true; }
    void setSettings(const nlohmann::json& value) override { mSettings = value; }
    nlohmann::json getSettings() const override { return mSettings; }

private:
    // With the name "a" and "down" this notes "a:down". The check for an object is needed because
    // value() throws on other JSON types; a missing name also gives "?". The result is true, so
    // both handlers report success.
    bool record(const char* what)
    {
        const std::string name = mSettings.is_object() ? mSettings.value("name", std::string("?")) : "?";
        stepCalls().push_back({name + ":" + what, Clock::now()});
        return true;
    }
    nlohmann::json mSettings;
};

} // namespace

std::vector<StepCall>& stepCalls()
{
    static std::vector<StepCall> calls;
    return calls;
}

int stepCallCount(const std::string& call)
{
    return static_cast<int>(std::count_if(stepCalls().begin(), stepCalls().end(),
                                          [&](const StepCall& entry) { return entry.call == call; }));
}

// Does its work once per process. The flag is set before the work, so a second call returns early
// even if the first one failed halfway.
void ensureStepProbe()
{
    ensureCatalogue();
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    // Static, so that the folder with the manifest and images lasts until the process ends; a
    // local one would be deleted on return.
    static QTemporaryDir plugins;
    const std::string folder = plugins.path().toStdString() + "/com.korvain.tessalypad.teststeps.tessalyPadPlugin";
    OrvFile_MakeDirectory(folder + "/Images", true);
    writeFile(folder + "/manifest.json", std::string(R"({"Version": "1", "Name": "Steps", "Actions": [
        {"UUID": ")") + kStepProbe + R"(", "Name": "Step probe", "States": [{"Image": "step"}]}]})");
    QImage picture(72, 72, QImage::Format_RGB32);
    picture.fill(QColor(90, 90, 200));
    picture.save(QString::fromStdString(folder + "/Images/step.png"), "PNG");
    picture.scaled(144, 144).save(QString::fromStdString(folder + "/Images/step@2x.png"), "PNG");
    KTXPluginManager::GetInstance()->LoadPluginsInFolder(plugins.path().toStdString());
    // Ties the identifier from the manifest to the probe class, so that the creator makes a
    // StepProbe for it.
    KTXActionCreator_SetMakerForTesting(
        kStepProbe, [](const KTXPluginAction* definition, KTXProfileActionSettings* record) -> KTXAction* {
            return new StepProbe(definition, record);
        });
}

// The identifier is quoted but not escaped, and the settings go in as they are, so they must be
// valid JSON themselves.
std::string item(const std::string& uuid, const std::string& settings)
{
    return R"({"UUID":")" + uuid + R"(","Settings":)" + settings + "}";
}

std::string probeItem(const std::string& name)
{
    return item(kStepProbe, R"({"name":")" + name + R"("})");
}

std::string routineKey(const std::vector<std::string>& items, const std::string& title)
{
    std::string list = "[";
    for (size_t i = 0; i < items.size(); ++i)
        list += (i ? "," : "") + items[i];
    list += "]";
    return key(kRoutine, title, R"({"Routine":)" + list + "}");
}

// --- PadTest -------------------------------------------------------------------

const std::string PadTest::kDevice = "@(1)[4617/1/TPK000000021]";

// Keeps the simulated bus out of the header. The shared_ptr takes its deleter where the object is
// made, so the header needs no more than the declaration.
struct PadTest::Private
{
    SimKeypadBus bus;
    QMetaObject::Connection pressed, released;
};

void PadTest::SetUp()
{
    SimKeypadTest::SetUp();
    ensureStepProbe();
    stepCalls().clear();
    d = std::make_shared<Private>();
    d->bus = installSimKeypadBus();
    devices = KTXDeviceManager::GetInstance();
    ASSERT_TRUE(devices->Start(deviceTypesForMask(kKTXFamilyAll)));
    devices->ResumeDeviceListeners(kKTXFamilyAll);
    simkeypad::PlugOptions options;
    // The serial must match the one inside kDevice, or the wait for that device below runs into
    // its timeout.
    options.serial = "TPK000000021";
    d->bus.announceNextKeypad();
    pad = sim().plug(options);
    ASSERT_TRUE(waitFor([&] { return devices->IsDeviceReady(kDevice); }));
    store = std::make_unique<Store>();
    manager = KTXMultiDevicesModelManager::GetInstance();
    // Both ends are single instances that outlive the test. The connections are kept so that
    // TearDown can cut them; otherwise the next test would get each key event twice.
    d->pressed = QObject::connect(devices, &KTXDeviceManager::reportKeyPressed, manager,
                                  &KTXMultiDevicesModelManager::onKeyPressed);
    d->released = QObject::connect(devices, &KTXDeviceManager::reportKeyReleased, manager,
                                   &KTXMultiDevicesModelManager::onKeyReleased);
    model = manager->GetModelForDevice(kDevice, false);
}

void PadTest::TearDown()
{
    // A failed ASSERT in SetUp returns before the model is set, and TearDown runs all the same.
    // The page is taken off while the store and the device still exist.
    if (model)
        model->SetDisplayedProfile("", true);
    QObject::disconnect(d->pressed);
    QObject::disconnect(d->released);
    store.reset();
    devices->Stop();
    // Objects given to deleteLater normally wait for the event loop. This deletes them now, while
    // the simulated bus is still in place.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    d->bus.restore();
    pad.reset();
    SimKeypadTest::TearDown();
}

// Loads once after the last page is written, so that all pages are known together.
void PadTest::addPages(const std::vector<std::pair<std::string, std::string>>& pages)
{
    for (const auto& [uuid, actions] : pages)
        store->addPage(uuid, kDevice, actions);
    store->load();
}

bool PadTest::idle() const
{
    for (int index = 0; index < 15; ++index)
        if (devices->HasPendingIconUpload(kDevice, index, false))
            return false;
    return true;
}

// A failed ASSERT here ends this method only; the calling test goes on.
void PadTest::show(const std::string& uuid)
{
    model->SetDisplayedProfile(uuid, false);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
}

// The release follows at once without waiting for an effect, so tests have to wait for what the
// tap causes.
void PadTest::tap(int column, int row)
{
    ASSERT_TRUE(pad->press(column, row));
    ASSERT_TRUE(pad->release(column, row));
}

bool PadTest::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return sim().waitUntil(condition, std::chrono::milliseconds(timeoutMs));
}

// The condition is never true, so the wait uses its full time while events keep running.
void PadTest::settle(int ms)
{
    sim().waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

QImage PadTest::panel(int column, int row) const
{
    return pad->panelImage(column, row);
}

// Judges by a single pixel, so the plain picture of a tested key must not be close to white there.
// A missing picture counts as no alert.
bool PadTest::showsAlert(int column, int row) const
{
    const QImage image = panel(column, row);
    return !image.isNull() && near(pixel(image, 36, 35), Qt::white, 40);
}

bool PadTest::showsSuccess(int column, int row) const
{
    // The success mark: its green disc above the tick.
    const QImage image = panel(column, row);
    if (image.isNull())
        return false;
    // Both limits are needed: white has enough green, but its red of 255 rules it out.
    const QColor colour = pixel(image, 36, 16);
    return colour.green() > 120 && colour.red() < 120;
}

// The action belongs to the model and can be deleted by a page switch, so do not keep the plain
// pointer across one.
KTXAction* PadTest::actionAt(int column, int row) const
{
    return model->GetActionAtPosition({column, row});
}

// --- ProgramFolder -------------------------------------------------------------

ProgramFolder::ProgramFolder() : mOldPath(qgetenv("PATH"))
{
    qputenv("PATH", QFile::encodeName(mDir.path()) + ":" + mOldPath);
}

// Puts back the value found at construction, so nested folders have to go in reverse order.
ProgramFolder::~ProgramFolder()
{
    qputenv("PATH", mOldPath);
}

QString ProgramFolder::addProgram(const QString& name)
{
    const QString out = mDir.filePath(name);
    // The arguments are collected in a temporary file, which gets its final name last, after the
    // working folder is written. So "<name>.args" appears only when both records are complete. The
    // file is created even without arguments. The path stands in single quotes and must not
    // contain one.
    const QByteArray script = "#!/bin/sh\n"
                              "out='" +
                              QFile::encodeName(out) +
                              "'\n"
                              ": > \"$out.args.tmp\"\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.args.tmp\"; done\n"
                              "pwd > \"$out.pwd\"\n"
                              "mv \"$out.args.tmp\" \"$out.args\"\n";
    return addFile(name, script, true);
}

QString ProgramFolder::addFile(const QString& name, const QByteArray& content, bool executable)
{
    const QString path = mDir.filePath(name);
    // Makes the parent folders, so the name may contain subfolders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(content);
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    // Set after closing: Linux refuses to start a file that is still open for writing. The mode
    // gives rights to the owner alone.
    file.setPermissions(permissions);
    return path;
}

bool ProgramFolder::ran(const QString& name) const
{
    return QFileInfo::exists(mDir.filePath(name + ".args"));
}

QStringList ProgramFolder::argumentsOf(const QString& name) const
{
    QFile file(mDir.filePath(name + ".args"));
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<not run>")};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith('\n'))
        text.chop(1);
    // Tells no arguments from one empty argument. The first leaves a file of 0 bytes and gives an
    // empty list; the second leaves one line break, so the size is 1 and the split below gives one
    // empty string.
    if (text.isEmpty() && file.size() == 0)
        return {};
    return text.split('\n');
}

QString ProgramFolder::workingFolderOf(const QString& name) const
{
    QFile file(mDir.filePath(name + ".pwd"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

bool ProgramFolder::waitForRun(const QString& name, int timeoutMs) const
{
    // Waits through the simulator, so that events go on running while the program starts.
    return simkeypad::SimHid::instance().waitUntil([&] { return ran(name); }, std::chrono::milliseconds(timeoutMs));
}

} // namespace routinestest
