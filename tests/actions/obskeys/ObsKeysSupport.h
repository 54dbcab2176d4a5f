// Shared by the OBS key suites: a private runtime folder for the whole test
// process (where the OBS channel's mailbox lies), the fake OBS plugin as a
// child process, and a simulated 15-key keypad that shows a page of the five
// OBS keys through the real grid models.
#pragma once

#include "ActionsTestSupport.h"
#include "bridges/peers/obs/ObsPeerProcess.h"

#include "actions/integrations/KA_OBS.h"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

class KTXActionsGridViewModel;
class KTXMultiDevicesModelManager;
class KTXProfileActionSettings;

namespace obskeys {

inline constexpr char kScene[] = "com.korvain.tessalypad.obs.scene";
inline constexpr char kSource[] = "com.korvain.tessalypad.obs.source";
inline constexpr char kMixer[] = "com.korvain.tessalypad.obs.mixeraudio";
inline constexpr char kStream[] = "com.korvain.tessalypad.obs.stream";
inline constexpr char kRecord[] = "com.korvain.tessalypad.obs.record";

// The settings of an OBS key.
nlohmann::json obsSettings(const std::string& collection, const std::string& scene, const std::string& source = "",
                           const std::string& type = "");

// A KA_OBS on no page, with a record of its own in the given state.
std::unique_ptr<KA_OBS> makeKey(const std::string& identifier, const nlohmann::json& settings, int state = 0);

// One record the fake plugin took: its command and payload (hex).
struct Take
{
    int cmd = 0;
    std::string payload;
    bool operator==(const Take& other) const { return cmd == other.cmd && payload == other.payload; }
};
std::ostream& operator<<(std::ostream& out, const Take& take);
std::vector<Take> parseTakes(const std::vector<std::string>& lines);

// What the plugin sends: a notification (command 12), the current scene
// (command 5) and a source's state (command 6).
ObsPayload notification(const QStringList& words);
ObsPayload currentScene(const QString& collection, const QString& scene);
ObsPayload sourceState(bool mixer, const QString& collection, const QString& scene, const QString& source,
                       const QString& type, int visible);
// The payloads of the program's requests 6, 8 and 9, and of 14 and 15.
ObsPayload sourceRequest(bool mixer, const QString& collection, const QString& scene, const QString& source,
                         const QString& type);
ObsPayload sceneRequest(const QString& collection, const QString& scene);
ObsPayload toggleRequest();

// The keypad with the page "OBS": (0,0) scene "Main"/"Intro"; (1,0) source
// "Camera" ("dshow_input") of that scene; (2,0) mixer "Mic"
// ("pulse_input_capture") stored with the scene "Desk"; (3,0) stream;
// (4,0) record. The page "P" holds a probe. The fake plugin frees what it
// takes unless the test sets another mode.
class ObsKeypadTest : public actionstest::KeypadsTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline)
    {
        return KeypadsTest::waitFor(condition, deadline);
    }
    bool idle() const { return KeypadsTest::idle(kDevice); }

    // Shows the page and waits until its 15 keys are on the keypad.
    void show(const std::string& uuid);
    // Presses and releases the key; returns once the release is handled.
    void tap(int column, int row);
    KA_OBS* keyAt(int column, int row) const;
    int stateAt(int column, int row) const;
    // The renderer's picture of the key in a state, as the keypad shows it.
    QImage rendered(int column, int row, int state) const;
    // The key is in the state and the keypad shows the renderer's picture
    // of it.
    bool shows(int column, int row, int state) const;
    // Waits until every key of the row of five is in its state and shown so.
    bool showStates(const std::vector<int>& states);
    // The records the plugin took since the last call.
    std::vector<Take> newTakes();
    // Waits until count more records were taken; they are returned.
    std::vector<Take> waitForTakes(size_t count);

    static const std::string kDevice;
    std::unique_ptr<ObsPeerProcess> peer;
    simkeypad::SimKeypad* pad = nullptr;
    KTXMultiDevicesModelManager* models = nullptr;
    KTXActionsGridViewModel* model = nullptr;
    std::unique_ptr<actionstest::Store> store;

private:
    size_t mTakesSeen = 0;
    int mReleases = 0;
};

} // namespace obskeys
