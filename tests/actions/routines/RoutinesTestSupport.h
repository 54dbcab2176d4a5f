// Helpers of the open, website, routine and delay tests: a probe kind that
// may run in a routine, a simulated 15-key keypad whose key events reach
// the multi-device model manager, and small programs in a private "PATH"
// folder that write down how they were started.
#pragma once

#include "ActionsTestSupport.h"

#include "simkeypad/SimFixture.h"

#include <QColor>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KTXAction;
class KTXActionsGridViewModel;
class KTXDeviceManager;
class KTXMultiDevicesModelManager;

namespace routinestest {

using Clock = std::chrono::steady_clock;

inline constexpr char kOpen[] = "com.korvain.tessalypad.system.open";
inline constexpr char kWebsite[] = "com.korvain.tessalypad.system.website";
inline constexpr char kRoutine[] = "com.korvain.tessalypad.multiactions.routine";
inline constexpr char kDelay[] = "com.korvain.tessalypad.multiactions.delay";
inline constexpr char kHotkey[] = "com.korvain.tessalypad.system.hotkey";
// A probe that may run in a routine; its settings {"name": ...} name it.
inline constexpr char kStepProbe[] = "com.korvain.tessalypad.test.stepprobe";

// One call of a step probe: "<name>:down" or "<name>:up", and when.
struct StepCall
{
    std::string call;
    Clock::time_point at;
};
std::vector<StepCall>& stepCalls();
int stepCallCount(const std::string& call);
// The catalogue of the action tests plus the step probe; once.
void ensureStepProbe();

// A routine item {"UUID", "Settings"} as JSON text.
std::string item(const std::string& uuid, const std::string& settings);
std::string probeItem(const std::string& name);
// A routine key record with the items (JSON texts).
std::string routineKey(const std::vector<std::string>& items, const std::string& title = "routine");

// A keypad under the model manager, with a private page store.
class PadTest : public simkeypad::SimKeypadTest
{
protected:
    static const std::string kDevice;

    void SetUp() override;
    void TearDown() override;

    // Writes the pages (uuid, "Actions" JSON) and loads them.
    void addPages(const std::vector<std::pair<std::string, std::string>>& pages);
    // Shows the page and waits until all 15 keys arrived.
    void show(const std::string& uuid);
    void tap(int column, int row);
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);
    // Lets events run for the time.
    static void settle(int ms);
    bool idle() const;

    // What the keypad shows at the key.
    QImage panel(int column, int row) const;
    bool showsAlert(int column, int row) const;
    bool showsSuccess(int column, int row) const;

    KTXAction* actionAt(int column, int row) const;

    std::shared_ptr<simkeypad::SimKeypad> pad;
    KTXDeviceManager* devices = nullptr;
    KTXMultiDevicesModelManager* manager = nullptr;
    KTXActionsGridViewModel* model = nullptr;
    std::unique_ptr<actionstest::Store> store;

private:
    struct Private;
    std::shared_ptr<Private> d;
};

// A private folder of small programs, put in front of "PATH" while it
// exists. Each program writes its arguments (one a line) to
// "<name>.args" and its working folder to "<name>.pwd" in the folder.
class ProgramFolder
{
public:
    ProgramFolder();
    ~ProgramFolder();
    QString path() const { return mDir.path(); }
    // Writes an executable program that records its start; returns its path.
    QString addProgram(const QString& name);
    // Writes a file with the content and mode; returns its path.
    QString addFile(const QString& name, const QByteArray& content, bool executable);
    // Whether the program ran (its records are complete) and its records.
    bool ran(const QString& name) const;
    QStringList argumentsOf(const QString& name) const;
    QString workingFolderOf(const QString& name) const;
    // Waits until the program ran.
    bool waitForRun(const QString& name, int timeoutMs = 10000) const;

private:
    QTemporaryDir mDir;
    QByteArray mOldPath;
};

} // namespace routinestest
