// Helpers of the scene and source form tests: the property form tests'
// keypad and key grid, with a private runtime folder for the whole process
// (the OBS channel's mailbox), the fake OBS plugin as a child process that
// takes the form's requests and sends the replies the test writes, and
// Streamlabs OBS played from a model on a local JSON-RPC server. Whether
// OBS Studio runs is the form's and the keys' process-lookup seam.
#pragma once

#include "ActionFormsTestSupport.h"
#include "FormsTestSupport.h"
#include "StreamlabsOBSPeer.h"
#include "bridges/peers/obs/ObsPeerProcess.h"

#include "editor/forms/Form6.h"

#include <QStringList>
#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

class KTXStreamlabsOBSConnectionManager;

namespace sceneforms {

inline constexpr char kObsScene[] = "com.korvain.tessalypad.obs.scene";
inline constexpr char kObsSource[] = "com.korvain.tessalypad.obs.source";
inline constexpr char kSlobsScene[] = "com.korvain.tessalypad.streamlabsobs.scene";
inline constexpr char kSlobsSource[] = "com.korvain.tessalypad.streamlabsobs.source";
inline constexpr char kSlobsMixer[] = "com.korvain.tessalypad.streamlabsobs.mixeraudio";

// Key settings of both programs.
std::string obsSettings(const std::string& collection, const std::string& scene, const std::string& source = "",
                        const std::string& type = "");
std::string slobsSettings(const std::string& collection, const std::string& scene = "", const std::string& item = "",
                          const std::string& source = "");

// One record the fake plugin took.
struct Take
{
    int cmd = 0;
    std::string payload; // hex, "-" for none
};

// The texts of a list's entries, in order, as its menu shows them.
QStringList entries(KTXComboBox* box);

class SceneFormsTest : public formstest::FormsTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The page "A" with this key at (0,0) and, for OBS Studio, the plugin
    // started; the form of (0,0) opened.
    Form6* openObs(const std::string& identifier, const std::string& settings);
    Form6* openSlobs(const std::string& identifier, const std::string& settings);
    // The key's saved settings.
    nlohmann::json saved() const { return actionformstest::savedSettings(*store, "A", 0, 0); }

    // OBS Studio. Waits for the next record of the command the plugin takes
    // (others are skipped) and returns its payload; "" when none came.
    std::string nextTake(int cmd);
    // Waits for a record of the command with this payload (others skipped).
    bool took(int cmd, const ObsPayload& payload);
    // The commands the plugin takes until a marker request (a collection
    // request sent now) arrives: the channel keeps the order, so whatever
    // the form sent before is among them.
    std::vector<int> takesBeforeMarker();
    // Sends a reply to the program.
    void reply(int cmd, const ObsPayload& payload) { peer->send(cmd, 0, payload); }
    // OBS_Sync hears a notification of the plugin, as the channel hands it.
    void notify(const QStringList& words);
    // Whether the form's OBS process check finds OBS ("obs") and "obs32".
    std::set<std::string> running;

    // Streamlabs OBS: the server and its model; connect() opens the
    // process-wide connection and waits until it has learned the model.
    void connectSlobs();
    ::testing::AssertionResult synced();
    std::unique_ptr<FakeJsonRpcServer> server;
    std::unique_ptr<StreamlabsOBSPeer> slobs;
    KTXStreamlabsOBSConnectionManager* manager = nullptr;

    std::unique_ptr<ObsPeerProcess> peer;
    Form6* form = nullptr;

private:
    Form6* openForm(const std::string& identifier, const std::string& settings);

    std::unique_ptr<ObsTakeReader> takes;
    int mSyncs = 0;
    std::vector<int> mAnswered;
};

} // namespace sceneforms
