// Streamlabs OBS keys on a simulated 15-key keypad under the real grid
// models, against a local JSON-RPC server that plays Streamlabs OBS from a
// model (StreamlabsOBSPeer) on the port of "streamlabs_obs_port": what a
// press sends, how Streamlabs OBS's reports and refusals reach the keys, the
// state rule by both paths, when a key counts as configured, and bad input.
// Whether Streamlabs OBS runs is a seam here; StreamlabsOBSKeysPresenceTest.cpp
// asks real processes.
#include "ActionsTestSupport.h"
#include "StreamlabsOBSPeer.h"

#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXKeyImageRenderer.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/integrations/KA_StreamlabsOBS.h"
#include "actions/integrations/KA_StreamlabsOBSTesting.h"
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/slobs/KTXStreamlabsOBSTesting.h"
#include "device/KTXDeviceManager.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/Settings.h"
#include "gui/PixmapOverlay.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileActionSettings.h"
#include "profiles/KTXProfileManager.h"

#include <QSettings>
#include <QTcpSocket>
#include <nlohmann/json.hpp>

#include <memory>
#include <set>

using namespace actionstest;
using json = nlohmann::json;

namespace {

const std::string kSerial = "TPK000000051";
const std::string kDevice = "@(1)[4617/1/" + kSerial + "]";
const std::string kPrefix = "com.korvain.tessalypad.streamlabsobs.";
const std::string kScene = kPrefix + "scene";
const std::string kSource = kPrefix + "source";
const std::string kMixer = kPrefix + "mixeraudio";
const std::string kStream = kPrefix + "stream";
const std::string kRecord = kPrefix + "record";

std::string ids(const std::string& collection, const std::string& scene = "", const std::string& item = "",
                const std::string& source = "")
{
    return json{{"sceneCollection", collection}, {"sceneId", scene}, {"sceneItemId", item}, {"sourceId", source}}
        .dump();
}

// The page: every kind, in and out of the active collection. Each key starts
// in state 0, so that the states the keys take are their own doing.
struct PageKey
{
    int column;
    int row;
    std::string uuid;
    std::string settings;
};
const std::vector<PageKey> kPage = {
    {0, 0, kScene, ids("c1", "s1")},                // the active scene
    {1, 0, kScene, ids("c1", "s2")},                // another scene of the active collection
    {2, 0, kScene, ids("c2", "s3")},                // a scene of the other collection
    {3, 0, kSource, ids("c1", "s1", "i1", "src1")}, // a visible item
    {4, 0, kSource, ids("c1", "s1", "i2", "src2")}, // a hidden item
    {0, 1, kMixer, ids("c1", "", "", "src1")},      // unmuted
    {1, 1, kMixer, ids("c1", "", "", "src2")},      // muted
    {2, 1, kStream, "{}"},                          //
    {3, 1, kRecord, "{}"},                          //
    {4, 1, kMixer, ids("c2", "", "", "src4")},      // unmuted, in the other collection
    {0, 2, kSource, ids("c2", "s3", "i4", "src4")}, // visible, in the other collection
    {1, 2, kMixer, ids("c1", "", "", "unknown")},   // a source Streamlabs OBS does not have
};

std::string page()
{
    std::string actions = "{";
    for (const PageKey& entry : kPage) {
        if (actions.size() > 1)
            actions += ",";
        actions += "\"" + std::to_string(entry.column) + "," + std::to_string(entry.row) +
                   "\":" + key(entry.uuid, "", entry.settings);
    }
    return actions + "}";
}

void setPort(quint16 port)
{
    QSettings(kSettingsOrganisation, kSettingsApplication).setValue(QStringLiteral("streamlabs_obs_port"), port);
}

// A live action outside any page, from a key record with these settings.
std::unique_ptr<KTXAction> looseAction(const std::string& uuid, const std::string& settings)
{
    auto record =
        KTXProfileActionSettings::Create(uuid, "", KTXPluginManager::GetInstance()->GetActionStateCount(uuid));
    record->Settings = json::parse(settings);
    return std::unique_ptr<KTXAction>(KTXActionCreator::CreateNewAction(uuid, record.release()));
}

class StreamlabsOBSKeysTest : public KeypadsTest
{
protected:
    void SetUp() override
    {
        KeypadsTest::SetUp();
        pad = plug(kSerial);
        startDevices();
        ASSERT_TRUE(waitFor([&] { return devices->IsDeviceReady(kDevice); }));

        running = {GetStreamlabsObsExeName()};
        KA_StreamlabsOBS_SetProcessLookupForTesting(
            [this](const std::string& name) { return running.count(name) > 0; });
        // The connection's own timer never connects behind the test's back.
        KTXStreamlabsOBS_SetProcessLookupForTesting([](const std::string&) { return false; });

        // Every test starts with the process-wide connection unconnected:
        // its attempt on the port meets no listener.
        setPort(server.port());
        server.stopListening();
        slobs = KTXStreamlabsOBSConnectionManager::GetInstance();
        slobs->ReconnectIfNeeded();
        ASSERT_TRUE(waitFor([&] { return !KTXStreamlabsOBSTestAccess::Socket(slobs); }));
        ASSERT_TRUE(server.listen());
        KTXStreamlabsOBSTestAccess::SetMessageObserver(slobs, [this](const json& message) {
            if (message.is_object() && message.contains("id") && message["id"].is_number_integer())
                answered.push_back(message["id"].get<int>());
        });

        store = std::make_unique<Store>();
        store->addPage("P", kDevice, page());
        store->load();

        models = connectKeysToModels();
        model = models->GetModelForDevice(kDevice, false);
        // What the key grid does in the program: a key whose state changed
        // is drawn and sent again.
        track(QObject::connect(
            models, &KTXMultiDevicesModelManager::ModelUpdateUIForActionSignal, models, [](const KTXAction* action) {
                KTXActionsGridViewModel* owner = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(action);
                if (owner)
                    owner->RefreshKeyAtIndex(owner->GetKeyIndexOfAction(action));
            }));
    }

    void TearDown() override
    {
        if (model)
            model->SetDisplayedProfile("", true);
        store.reset();
        server.closeAll();
        waitFor([&] { return !slobs->IsConnected() && !KTXStreamlabsOBSTestAccess::Socket(slobs); });
        KTXStreamlabsOBSTestAccess::SetMessageObserver(slobs, nullptr);
        KA_StreamlabsOBS_SetProcessLookupForTesting(nullptr);
        KTXStreamlabsOBS_SetProcessLookupForTesting(nullptr);
        KeypadsTest::TearDown();
    }

    // Shows the page and waits until the keypad shows all 15 keys of it.
    void show()
    {
        model->SetDisplayedProfile("P", false);
        ASSERT_TRUE(waitFor([&] { return idle(kDevice); }));
    }
    // Waits until a new connection has learned the whole model: the active
    // scene is the last answer of the opening exchange.
    ::testing::AssertionResult synced()
    {
        if (!waitFor([&] { return answersTo(12) > mSyncs; }))
            return ::testing::AssertionFailure() << "Streamlabs OBS's active scene never arrived";
        mSyncs = answersTo(12);
        return ::testing::AssertionSuccess();
    }
    // Shows the page against the server and waits until the keys follow it.
    void showSynced()
    {
        show();
        ASSERT_TRUE(synced());
        ASSERT_TRUE(waitFor([&] { return idle(kDevice); }));
    }

    KA_StreamlabsOBS* at(int column, int row) const
    {
        return dynamic_cast<KA_StreamlabsOBS*>(model->GetActionAtIndex(column + row * 5));
    }
    // The key as the renderer draws it in that state, with the alert mark
    // over it when asked.
    QImage expected(int column, int row, int state, bool alert = false) const
    {
        const KTXProfile* profile = KTXProfileManager::GetInstance()->FindProfile("P");
        QImage image =
            renderActionKeyImageForState(profile, {column, row}, at(column, row), state, false, true).toImage();
        if (alert)
            image = overlayImage(image, QImage(QStringLiteral(":/images/alert_symbol.png")));
        return image.convertToFormat(QImage::Format_RGB888);
    }
    QImage shown(int column, int row) const
    {
        return pad->panelImage(column, row).convertToFormat(QImage::Format_RGB888);
    }
    // The key holds the state and the keypad shows it.
    ::testing::AssertionResult holds(int column, int row, int state)
    {
        KA_StreamlabsOBS* action = at(column, row);
        if (!action)
            return ::testing::AssertionFailure() << "no Streamlabs OBS key at " << column << "," << row;
        if (waitFor([&] {
                return action->GetCurrentStateIndex() == state && shown(column, row) == expected(column, row, state);
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "key " << column << "," << row << " is in state "
                                             << action->GetCurrentStateIndex() << ", not " << state;
    }
    ::testing::AssertionResult alerts(int column, int row)
    {
        const int state = at(column, row)->GetCurrentStateIndex();
        if (waitFor([&] { return shown(column, row) == expected(column, row, state, true); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "key " << column << "," << row << " shows no alert";
    }
    void tap(int column, int row)
    {
        ASSERT_TRUE(pad->press(column, row));
        ASSERT_TRUE(pad->release(column, row));
    }
    // Presses and releases the key and waits until the grid model has
    // handled the release.
    ::testing::AssertionResult tapHandled(int column, int row)
    {
        LogCapture log;
        if (!pad->press(column, row) || !pad->release(column, row))
            return ::testing::AssertionFailure() << "key " << column << "," << row << " cannot be pressed";
        const std::string line = "emit keyReleased idx: " + std::to_string(column + row * 5);
        if (waitFor([&] {
                for (const LogCapture::Line& entry : log.LinesOf("KTXActionsGridViewModel::onKeyReleased"))
                    if (entry.message == line)
                        return true;
                return false;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the release of " << column << "," << row << " was not handled";
    }
    // The key carries a success or alert mark (its plain image is due later).
    bool marked(int column, int row) const { return devices->HasPendingIconUpload(kDevice, column + row * 5, true); }
    size_t answersTo(int id) const { return static_cast<size_t>(std::count(answered.begin(), answered.end(), id)); }
    // Waits until the server has received a command (not a subscription)
    // since the index, and hands it over.
    ::testing::AssertionResult nextCommand(size_t& index, StreamlabsOBSPeer::Request& command)
    {
        if (!waitFor([&] { return !peer.commandsSince(index).empty(); }))
            return ::testing::AssertionFailure() << "no request arrived";
        command = peer.commandsSince(index).front();
        const std::vector<StreamlabsOBSPeer::Request> all = peer.requests();
        for (size_t i = index; i < all.size(); ++i)
            if (all[i].id == command.id && all[i].args == command.args) {
                index = i + 1;
                break;
            }
        return ::testing::AssertionSuccess();
    }

    FakeJsonRpcServer server;
    StreamlabsOBSPeer peer{server};
    std::set<std::string> running;
    std::vector<int> answered;
    KTXStreamlabsOBSConnectionManager* slobs = nullptr;
    simkeypad::SimKeypad* pad = nullptr;
    std::unique_ptr<Store> store;
    KTXMultiDevicesModelManager* models = nullptr;
    KTXActionsGridViewModel* model = nullptr;

private:
    size_t mSyncs = 0;
};

} // namespace

TEST_F(StreamlabsOBSKeysTest, ShowingThePageConnectsAndTheReportsSetTheKeys)
{
    ASSERT_EQ(server.connectionCount(), 0);
    show();
    ASSERT_TRUE(server.waitForConnections(1));
    ASSERT_TRUE(synced());
    EXPECT_TRUE(slobs->IsConnected());

    struct Expected
    {
        int column;
        int row;
        int state;
    };
    // The scene key of the other collection is inactive only because its
    // scene is not the active one; source and mixer keys of the other
    // collection, and a mixer key of an unknown source, are inactive.
    const Expected initial[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 1}, {3, 0, 0}, {4, 0, 1}, {0, 1, 0},
                                {1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}, {0, 2, 1}, {1, 2, 1}};
    for (const Expected& e : initial)
        EXPECT_TRUE(holds(e.column, e.row, e.state));

    // Streamlabs OBS changes on its own.
    peer.switchScene("s2");
    EXPECT_TRUE(holds(1, 0, 0));
    EXPECT_TRUE(holds(0, 0, 1));
    peer.setStreamingState(true, true);
    EXPECT_TRUE(holds(2, 1, 0));
    EXPECT_TRUE(holds(3, 1, 0));
    // Stream and record keys made now start from the learned flags.
    for (const std::string& uuid : {kStream, kRecord})
        EXPECT_EQ(looseAction(uuid, "{}")->GetCurrentStateIndex(), 0) << uuid;
    peer.setItemVisible("s1", "i1", false);
    peer.setItemVisible("s1", "i2", true);
    EXPECT_TRUE(holds(3, 0, 1));
    EXPECT_TRUE(holds(4, 0, 0));
    peer.setMuted("src1", true);
    peer.setMuted("src2", false);
    EXPECT_TRUE(holds(0, 1, 1));
    EXPECT_TRUE(holds(1, 1, 0));
    peer.setStreamingState(false, true);
    EXPECT_TRUE(holds(2, 1, 1));
    EXPECT_TRUE(holds(3, 1, 0));

    // A scene key follows the reported scene id whatever collection is
    // active.
    peer.switchScene("s3");
    EXPECT_TRUE(holds(2, 0, 0));
    EXPECT_TRUE(holds(1, 0, 1));

    // Every source and item report leaves the other collection's keys
    // inactive, though their source is unmuted and their item visible.
    const size_t scenes = answersTo(9);
    const size_t sources = answersTo(10);
    peer.setMuted("src4", false);
    peer.setItemVisible("s3", "i4", true);
    ASSERT_TRUE(waitFor([&] { return answersTo(9) >= scenes + 2 && answersTo(10) > sources && idle(kDevice); }));
    EXPECT_TRUE(holds(4, 1, 1));
    EXPECT_TRUE(holds(0, 2, 1));

    // Streamlabs OBS goes away: every key is inactive.
    server.closeConnection();
    for (const PageKey& entry : kPage)
        EXPECT_TRUE(holds(entry.column, entry.row, 1)) << entry.uuid;
    // The states were saved with the profile.
    const json manifest = json::parse(readFile(store->folderOf("P") + "/manifest.json"));
    EXPECT_EQ(manifest["Actions"]["2,1"]["State"], 1);
}

TEST_F(StreamlabsOBSKeysTest, EachKindSendsItsRequestAndThePressChangesNothingByItself)
{
    showSynced();
    struct Case
    {
        int column;
        int row;
        int id;
        std::string method;
        std::string resource;
        json args;
    };
    const Case cases[] = {
        {1, 0, 11, "makeSceneActive", "ScenesService", json::array({"s2"})},
        {3, 0, 15, "setVisibility", R"(SceneItem["s1","i1","src1"])", json::array({false})},
        {4, 0, 16, "setVisibility", R"(SceneItem["s1","i2","src2"])", json::array({true})},
        {0, 1, 13, "setMuted", R"(AudioSource["src1"])", json::array({true})},
        {1, 1, 14, "setMuted", R"(AudioSource["src2"])", json::array({false})},
        {2, 1, 1, "startStreaming", "StreamingService", json()},
        {3, 1, 3, "startRecording", "StreamingService", json()},
    };
    // Nothing is answered: the key stays as it was after its press.
    server.setSilent(true);
    size_t index = peer.requests().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.column) + "," + std::to_string(c.row));
        const int before = at(c.column, c.row)->GetCurrentStateIndex();
        ASSERT_TRUE(tapHandled(c.column, c.row));
        StreamlabsOBSPeer::Request command;
        ASSERT_TRUE(nextCommand(index, command));
        EXPECT_EQ(command.id, c.id);
        EXPECT_EQ(command.method, c.method);
        EXPECT_EQ(command.resource, c.resource);
        if (!c.args.is_null()) {
            EXPECT_EQ(command.args, c.args);
        }
        ASSERT_TRUE(waitFor([&] { return idle(kDevice); }));
        EXPECT_EQ(at(c.column, c.row)->GetCurrentStateIndex(), before);
        EXPECT_NE(shown(c.column, c.row), expected(c.column, c.row, 1 - before));
        EXPECT_FALSE(marked(c.column, c.row));
    }
    EXPECT_TRUE(peer.commandsSince(index).empty());

    // Served again, a press goes the whole way: the answer and events set
    // the key.
    server.setSilent(false);
    tap(2, 1);
    EXPECT_TRUE(holds(2, 1, 0));
    tap(2, 1);
    StreamlabsOBSPeer::Request command;
    ASSERT_TRUE(nextCommand(index, command));
    ASSERT_TRUE(nextCommand(index, command));
    EXPECT_EQ(command.method, "stopStreaming");
    EXPECT_TRUE(holds(2, 1, 1));
}

TEST_F(StreamlabsOBSKeysTest, ASceneOfAnotherCollectionLoadsThatCollectionFirst)
{
    showSynced();
    size_t index = peer.requests().size();
    tap(2, 0);
    StreamlabsOBSPeer::Request command;
    ASSERT_TRUE(nextCommand(index, command));
    EXPECT_EQ(command.method, "load");
    EXPECT_EQ(command.args, json::array({"c2"}));
    // Once Streamlabs OBS reports the switch, the scene is made active and
    // the keys follow: the scene key lights up, the first collection's keys
    // go out.
    ASSERT_TRUE(waitFor([&] {
        for (const StreamlabsOBSPeer::Request& request : peer.commandsSince(index))
            if (request.method == "makeSceneActive")
                return request.args == json::array({"s3"});
        return false;
    }));
    EXPECT_TRUE(holds(2, 0, 0));
    EXPECT_TRUE(holds(0, 0, 1));
    ASSERT_TRUE(waitFor([&] { return slobs->GetActiveSceneCollection() == "c2" && slobs->HasSource("src4"); }));
    peer.setMuted("src4", false);
    EXPECT_TRUE(holds(4, 1, 0));
    EXPECT_TRUE(holds(0, 1, 1));
}

TEST_F(StreamlabsOBSKeysTest, AnErrorAlertsOnlyTheKeysThatPressedAndStillWait)
{
    showSynced();
    // A scene key presses successfully: the scene switch ends its wait.
    tap(1, 0);
    ASSERT_TRUE(holds(1, 0, 0));

    // Each kind that waits: a refused request alerts the key that pressed,
    // never the other keys of the kind, nor the scene key whose switch came.
    struct Case
    {
        int column;
        int row;
        int refusedId;
        std::vector<std::pair<int, int>> others; // keys of the same kind that stay plain
    };
    const Case cases[] = {
        {0, 0, 11, {{1, 0}, {2, 0}}},
        {3, 0, 15, {{4, 0}, {0, 2}}},
        {1, 1, 14, {{0, 1}, {4, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusedId);
        peer.refuse(c.refusedId);
        const int state = at(c.column, c.row)->GetCurrentStateIndex();
        tap(c.column, c.row);
        EXPECT_TRUE(alerts(c.column, c.row));
        EXPECT_EQ(at(c.column, c.row)->GetCurrentStateIndex(), state);
        for (const auto& [column, row] : c.others) {
            EXPECT_FALSE(marked(column, row)) << column << "," << row;
            EXPECT_EQ(shown(column, row), expected(column, row, at(column, row)->GetCurrentStateIndex()))
                << column << "," << row;
        }
        peer.serve(c.refusedId);
    }

    // A key alerted once waits no more: a later refusal for another key of
    // its kind alerts that key alone.
    ASSERT_TRUE(waitFor([&] { return !marked(0, 0); }));
    peer.refuse(11);
    tap(1, 0);
    EXPECT_TRUE(alerts(1, 0));
    EXPECT_FALSE(marked(0, 0));
    EXPECT_FALSE(marked(2, 0));
    EXPECT_TRUE(holds(0, 0, 1));
}

TEST_F(StreamlabsOBSKeysTest, AFailedCollectionLoadAlertsTheSceneKey)
{
    showSynced();
    peer.refuse(6);
    tap(2, 0);
    EXPECT_TRUE(alerts(2, 0));
    EXPECT_EQ(at(2, 0)->GetCurrentStateIndex(), 1);
    EXPECT_EQ(slobs->GetActiveSceneCollection(), "c1");
}

TEST_F(StreamlabsOBSKeysTest, SetActiveStateOnAShownPageAndOffIt)
{
    showSynced();
    KA_StreamlabsOBS* action = at(2, 1);
    ASSERT_TRUE(holds(2, 1, 1));
    const std::string manifestPath = store->folderOf("P") + "/manifest.json";
    action->SetActiveState(true);
    EXPECT_TRUE(holds(2, 1, 0));
    EXPECT_EQ(json::parse(readFile(manifestPath))["Actions"]["2,1"]["State"], 0);

    // Off any shown page only the record changes.
    const std::string before = readFile(manifestPath);
    std::unique_ptr<KTXAction> loose = looseAction(kRecord, "{}");
    auto* record = dynamic_cast<KA_StreamlabsOBS*>(loose.get());
    ASSERT_NE(record, nullptr);
    for (bool active : {true, false, true}) {
        record->SetActiveState(active);
        EXPECT_EQ(record->GetCurrentStateIndex(), active ? 0 : 1);
    }
    EXPECT_EQ(record->GetSettingsRecord()->Settings, record->getSettings());
    EXPECT_EQ(readFile(manifestPath), before);
}

TEST_F(StreamlabsOBSKeysTest, ReleasingNeverChangesTheStateAndNoKeyIsARoutineStep)
{
    showSynced();
    // Every configured key (the others never reach their action) in both
    // states, pressed and released while Streamlabs OBS stays silent.
    std::vector<PageKey> keys;
    for (const PageKey& entry : kPage)
        if (at(entry.column, entry.row)->isConfigured())
            keys.push_back(entry);
    ASSERT_EQ(keys.size(), 9u);
    server.setSilent(true);
    for (int state : {0, 1}) {
        for (const PageKey& entry : keys) {
            SCOPED_TRACE(entry.uuid + " " + std::to_string(entry.column) + "," + std::to_string(entry.row));
            KA_StreamlabsOBS* action = at(entry.column, entry.row);
            action->SetActiveState(state == 0);
            ASSERT_TRUE(holds(entry.column, entry.row, state));
            ASSERT_TRUE(tapHandled(entry.column, entry.row));
            EXPECT_EQ(action->GetCurrentStateIndex(), state);
            EXPECT_NE(shown(entry.column, entry.row), expected(entry.column, entry.row, 1 - state));
            EXPECT_FALSE(action->advancesStateOnKeyUp());
            EXPECT_FALSE(action->canRunInRoutine());
        }
    }
    const json manifest = json::parse(readFile(store->folderOf("P") + "/manifest.json"));
    for (const PageKey& entry : keys)
        EXPECT_EQ(manifest["Actions"][std::to_string(entry.column) + "," + std::to_string(entry.row)]["State"], 1);
}

TEST_F(StreamlabsOBSKeysTest, ConfiguredPerKind)
{
    showSynced();
    struct Case
    {
        std::string uuid;
        std::string settings;
        bool configured;
    };
    const Case cases[] = {
        {kStream, "{}", true},
        {kRecord, "{}", true},
        {kScene, ids("c1", "s2"), true},
        {kScene, ids("c2", "s3"), true}, // a scene of a collection that is not active
        {kScene, ids("", "s1"), false},
        {kScene, ids("c1", ""), false},
        {kScene, ids("c1", "s3"), false}, // the scene of another collection
        {kScene, ids("c9", "s1"), false},
        {kSource, ids("c1", "s1", "i2", "src2"), true},
        {kSource, ids("c1", "s1", "", "src2"), false},
        {kSource, ids("c1", "s1", "i1", ""), false},
        {kSource, ids("c1", "s1", "i1", "src2"), false}, // the item holds another source
        {kSource, ids("c1", "s2", "i1", "src1"), false}, // the item is in another scene
        {kSource, ids("c2", "s3", "i4", "src4"), false}, // not the active collection
        {kMixer, ids("c1", "", "", "src2"), true},
        {kMixer, ids("c1", "s9", "x", "src3"), true}, // the scene and item do not matter
        {kMixer, ids("c1", "", "", "unknown"), false},
        {kMixer, ids("", "", "", "src1"), false},
        {kMixer, ids("c1", "", "", ""), false},
        {kMixer, ids("c2", "", "", "src4"), false}, // not the active collection
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uuid + " " + c.settings);
        std::unique_ptr<KTXAction> action = looseAction(c.uuid, c.settings);
        running = {GetStreamlabsObsExeName()};
        EXPECT_EQ(action->isConfigured(), c.configured);
        // The Preview alone counts as Streamlabs OBS.
        running = {GetStreamlabsObsPreviewExeName()};
        EXPECT_EQ(action->isConfigured(), c.configured);
        running.clear();
        EXPECT_FALSE(action->isConfigured());
    }

    // Without a connection the keys judge by what was learned, and ask for
    // the connection again: the other collection's source is configured.
    running = {GetStreamlabsObsExeName()};
    std::unique_ptr<KTXAction> other = looseAction(kSource, ids("c2", "s3", "i4", "src4"));
    server.closeConnection();
    ASSERT_TRUE(waitFor([&] { return !slobs->IsConnected() && !KTXStreamlabsOBSTestAccess::Socket(slobs); }));
    EXPECT_TRUE(other->isConfigured());
    EXPECT_TRUE(server.waitForConnections(2));
}

TEST_F(StreamlabsOBSKeysTest, WithoutStreamlabsOBSAPressAlertsAndSendsNothing)
{
    showSynced();
    running.clear();
    const size_t index = peer.requests().size();
    for (const PageKey& entry : kPage) {
        SCOPED_TRACE(entry.uuid);
        const int state = at(entry.column, entry.row)->GetCurrentStateIndex();
        tap(entry.column, entry.row);
        EXPECT_TRUE(alerts(entry.column, entry.row));
        EXPECT_EQ(at(entry.column, entry.row)->GetCurrentStateIndex(), state);
    }
    EXPECT_TRUE(peer.commandsSince(index).empty());
}

// A state Streamlabs OBS reports while the alert of a refused press is
// still on the key: the key shows the new state, also once the alert's time
// is over.
TEST_F(StreamlabsOBSKeysTest, AStateReportedDuringTheAlertStaysOnTheKey)
{
    showSynced();
    ASSERT_TRUE(holds(2, 1, 1));
    running.clear();
    tap(2, 1);
    ASSERT_TRUE(alerts(2, 1));
    // Streaming started from Streamlabs OBS itself.
    peer.setStreamingState(true, false);
    ASSERT_TRUE(waitFor([&] { return at(2, 1)->GetCurrentStateIndex() == 0; }));
    ASSERT_TRUE(waitFor([&] { return idle(kDevice); }));
    EXPECT_EQ(shown(2, 1), expected(2, 1, 0));
}

TEST_F(StreamlabsOBSKeysTest, BadSettingsReadAsEmptyAndAreLogged)
{
    struct Case
    {
        std::string settings;
        bool logged;
    };
    const Case cases[] = {
        {R"({"sceneCollection": 5, "sceneId": ["s1"], "sceneItemId": null, "sourceId": {"id": "src1"}})", true},
        {R"({"sceneCollection": true})", true},
        {R"(["c1", "s1"])", true},
        {R"("c1")", true},
        {"null", false},
        {"{}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        LogCapture log;
        std::unique_ptr<KTXAction> action = looseAction(kSource, c.settings);
        EXPECT_EQ(action->getSettings(), json::parse(ids("")));
        EXPECT_FALSE(action->isConfigured());
        EXPECT_EQ(log.contains("KA_StreamlabsOBS::"), c.logged);
    }
    // A key of wrong types on the page shows the alert at a press.
    store->addPage("P", kDevice, "{\"0,0\":" + key(kScene, "", R"({"sceneCollection": 1, "sceneId": 2})") + "}");
    store->load();
    show();
    tap(0, 0);
    EXPECT_TRUE(alerts(0, 0));
}

TEST_F(StreamlabsOBSKeysTest, AnIdentifierOfAnotherKindIsNeverConfigured)
{
    // The class built for an identifier it does not serve.
    const std::string uuid = "com.korvain.tessalypad.obs.scene";
    auto record = KTXProfileActionSettings::Create(uuid, "", 2);
    LogCapture log;
    KA_StreamlabsOBS action(KTXPluginManager::GetInstance()->FindAction(uuid), record.release());
    EXPECT_EQ(action.GetKind(), KA_StreamlabsOBS::Kind::Other);
    EXPECT_TRUE(log.contains("is no Streamlabs OBS action"));
    EXPECT_FALSE(action.isConfigured());
    EXPECT_FALSE(action.ProcessKeyDown());
}

TEST_F(StreamlabsOBSKeysTest, ARefusingServerLeavesTheKeysInactive)
{
    // Keys made without a connection start inactive, the stream and record
    // keys too while nothing was learned of them.
    server.stopListening();
    LogCapture log;
    show();
    ASSERT_TRUE(waitFor([&] { return !KTXStreamlabsOBSTestAccess::Socket(slobs); }));
    EXPECT_TRUE(log.contains("Streamlabs OBS returned error"));
    for (const PageKey& entry : kPage)
        EXPECT_TRUE(holds(entry.column, entry.row, 1)) << entry.uuid;
    // The stream key asks again, and still nothing breaks.
    tap(2, 1);
    ASSERT_TRUE(waitFor([&] { return !KTXStreamlabsOBSTestAccess::Socket(slobs) && idle(kDevice); }));
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(StreamlabsOBSKeysTest, TheFormSettersShowTheStateAtOnce)
{
    showSynced();
    KA_StreamlabsOBS* scene = at(1, 0);
    scene->SetSceneId("s1");
    EXPECT_TRUE(holds(1, 0, 0));
    scene->SetSceneId("s2");
    EXPECT_TRUE(holds(1, 0, 1));
    // No scene chosen is never the active scene, even before Streamlabs OBS
    // named one.
    scene->SetSceneId("");
    EXPECT_TRUE(holds(1, 0, 1));
    scene->onSceneChagned("");
    EXPECT_TRUE(holds(1, 0, 1));

    KA_StreamlabsOBS* source = at(4, 0);
    source->SetSource("src1", "i1");
    EXPECT_TRUE(holds(4, 0, 0));
    source->SetSource("", "");
    EXPECT_TRUE(holds(4, 0, 1));
    KA_StreamlabsOBS* mixer = at(1, 2);
    mixer->SetSource("src1", "");
    EXPECT_TRUE(holds(1, 2, 0));
    EXPECT_EQ(mixer->getSettings(), json::parse(ids("c1", "", "", "src1")));
}
