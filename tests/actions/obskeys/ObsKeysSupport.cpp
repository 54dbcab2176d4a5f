/*
 * Builds single OBS keys and request payloads for tests, and runs a simulated keypad whose key
 * presses travel through the IPC channel to a separate plugin process. The fixture starts that
 * process and empties the channel, then plugs in the device, loads the profiles and connects the
 * models. After that a test shows a page, taps keys and compares the panel's pictures and the
 * requests the process reports taking. A running count of takes already handed out ties the
 * waiting helpers together, so a test sees a request once.
 */
#include "ObsKeysSupport.h"

#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXKeyImageRenderer.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "bridges/ipc/IPC_Thread_BaseTesting.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/obs/OBS_Sync.h"
#include "device/KTXDeviceManager.h"
#include "profiles/KTXProfileActionSettings.h"

#include <QCoreApplication>

#include <ostream>
#include <regex>

namespace obskeys {

namespace {

// The settings go in as dumped JSON text, a string inside the key's own JSON.
std::string keyJson(const char* identifier, const nlohmann::json& settings, int state = 0)
{
    return actionstest::key(identifier, "", settings.dump(), state);
}

} // namespace

// Ends in the serial that SetUp plugs in. The two must agree, or the wait for the device to be
// ready runs out.
const std::string ObsKeypadTest::kDevice = "@(1)[4617/1/TPK000000051]";

nlohmann::json obsSettings(const std::string& collection, const std::string& scene, const std::string& source,
                           const std::string& type)
{
    return {{"sceneCollectionName", collection}, {"sceneName", scene}, {"sourceName", source}, {"sourceIdStr", type}};
}

// The caller owns the key. An identifier that creates some other kind of action, or none, gives
// null, and the unwanted action is deleted here.
std::unique_ptr<KA_OBS> makeKey(const std::string& identifier, const nlohmann::json& settings, int state)
{
    actionstest::ensureCatalogue();
    auto record = KTXProfileActionSettings::Create(identifier, "", 2);
    record->Settings = settings;
    record->SetStateIndex(static_cast<uint32_t>(state));
    KTXAction* action = KTXActionCreator::CreateNewAction(identifier, record.release());
    auto* obs = dynamic_cast<KA_OBS*>(action);
    if (!obs) {
        delete action;
        return nullptr;
    }
    obs->setSettings(settings);
    return std::unique_ptr<KA_OBS>(obs);
}

std::ostream& operator<<(std::ostream& out, const Take& take)
{
    return out << "cmd " << take.cmd << " payload " << take.payload;
}

// A line ending in " cmd=5 n=0 payload=" becomes {5, "-"}, the dash standing for an empty payload.
// Lines that do not match, such as those with upper-case hex digits, are skipped.
std::vector<Take> parseTakes(const std::vector<std::string>& lines)
{
    static const std::regex pattern(" cmd=([0-9]+) .* payload=([0-9a-f]*)$");
    std::vector<Take> takes;
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_search(line, match, pattern))
            takes.push_back({std::stoi(match[1]), match[2].str().empty() ? "-" : match[2].str()});
    }
    return takes;
}

// The word count leads: two words give count 2 and then both texts.
ObsPayload notification(const QStringList& words)
{
    return ObsPayload().count(words.size()).texts(words);
}

ObsPayload currentScene(const QString& collection, const QString& scene)
{
    return ObsPayload().count(0).text(collection).text(scene);
}

// The mixer flag and the visibility travel as decimal text here, while sourceRequest writes its
// flag with flag().
ObsPayload sourceState(bool mixer, const QString& collection, const QString& scene, const QString& source,
                       const QString& type, int visible)
{
    return ObsPayload().count(0).texts({mixer ? "1" : "0", collection, scene, source, type, QString::number(visible)});
}

ObsPayload sourceRequest(bool mixer, const QString& collection, const QString& scene, const QString& source,
                         const QString& type)
{
    return ObsPayload().flag(mixer).texts({collection, scene, source, type});
}

ObsPayload sceneRequest(const QString& collection, const QString& scene)
{
    return ObsPayload().texts({collection, scene});
}

ObsPayload toggleRequest()
{
    return ObsPayload().raw(QByteArray(4, '\0'));
}

// The order matters: leftovers are drained before the device is plugged in, and the profiles are
// loaded before the models connect to them.
void ObsKeypadTest::SetUp()
{
    KeypadsTest::SetUp();
    // The relay is process-wide: OBS counts as running, neither streaming
    // nor recording, when a test starts.
    OBS_Sync::GetInstance()->onNotify({"streaming_stopped"});
    OBS_Sync::GetInstance()->onNotify({"recording_stopped"});

    peer = std::make_unique<ObsPeerProcess>();
    ASSERT_TRUE(peer->start());
    IPC_Thread* channel = IPC_Thread::GetInstance();
    ASSERT_NE(channel, nullptr);
    // Every poll acts, so that the plugin's reports arrive within a poll.
    IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    channel->SetDeviceConnected(true);
    // Requests left by an earlier test of this process go to this plugin
    // first: they are not this test's.
    waitFor([&] { return channel->QueuedCount() == 0; });
    // The condition never holds, so this is a plain 100 ms pause. It gives the plugin time to
    // report the drained requests, which the next call then marks as seen.
    waitFor([] { return false; }, std::chrono::milliseconds(100));
    newTakes();

    startDevices();
    pad = plug("TPK000000051");
    ASSERT_TRUE(waitFor([&] { return devices->IsDeviceReady(kDevice); }));

    store = std::make_unique<actionstest::Store>();
    // Row 0 holds scene, source, mixer, stream and record in columns 0 to 4. The mixer key names
    // the scene Desk, the first two name Intro.
    store->addPage("OBS", kDevice,
                   std::string("{") + R"("0,0":)" + keyJson(kScene, obsSettings("Main", "Intro")) + R"(,"1,0":)" +
                       keyJson(kSource, obsSettings("Main", "Intro", "Camera", "dshow_input")) + R"(,"2,0":)" +
                       keyJson(kMixer, obsSettings("Main", "Desk", "Mic", "pulse_input_capture")) + R"(,"3,0":)" +
                       keyJson(kStream, obsSettings("", "")) + R"(,"4,0":)" + keyJson(kRecord, obsSettings("", "")) +
                       "}");
    store->addPage("P", kDevice, std::string("{") + R"("0,0":)" + actionstest::key(actionstest::kProbe, "p") + "}");
    store->load();

    models = connectKeysToModels();
    // Connected after the model manager: a release counted here is handled.
    track(QObject::connect(devices, &KTXDeviceManager::reportKeyReleased, models, [this] { ++mReleases; }));
    // The key grid's part: a key whose state changed is drawn and sent again.
    track(QObject::connect(models, &KTXMultiDevicesModelManager::ModelUpdateUIForActionSignal, models,
                           [this](const KTXAction* action) {
                               // An action that belongs to no model is passed over.
                               if (KTXActionsGridViewModel* owner = models->FindModelForAction(action))
                                   owner->RefreshKeyAtIndex(owner->GetKeyIndexOfAction(action));
                           }));
    model = models->GetModelForDevice(kDevice, false);
    ASSERT_NE(model, nullptr);
}

// The model can be null when an assertion ended SetUp early. The page is taken off display while
// the store still exists.
void ObsKeypadTest::TearDown()
{
    if (model)
        model->SetDisplayedProfile("", true);
    // Deferred deletions normally wait for the event loop, so they are delivered by hand before
    // the store goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    store.reset();
    peer.reset();
    KeypadsTest::TearDown();
}

void ObsKeypadTest::show(const std::string& uuid)
{
    model->SetDisplayedProfile(uuid, false);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
}

// The count is read before the press, so a release handled early still counts.
void ObsKeypadTest::tap(int column, int row)
{
    const int releases = mReleases;
    ASSERT_TRUE(pad->press(column, row));
    ASSERT_TRUE(pad->release(column, row));
    ASSERT_TRUE(waitFor([&] { return mReleases > releases; }));
}

// Null for an empty position as well as for a key of another kind, such as the probe on page P.
KA_OBS* ObsKeypadTest::keyAt(int column, int row) const
{
    return dynamic_cast<KA_OBS*>(model->GetActionAtPosition({column, row}));
}

// -1 matches no real state, so shows() fails for a position without an OBS key.
int ObsKeypadTest::stateAt(int column, int row) const
{
    const KA_OBS* key = keyAt(column, row);
    return key ? key->GetCurrentStateIndex() : -1;
}

// Converted because comparing QImages also compares their formats.
QImage ObsKeypadTest::rendered(int column, int row, int state) const
{
    return renderActionKeyImageForState(model->GetDisplayedProfile(), {column, row},
                                        model->GetActionAtPosition({column, row}), state, false, true)
        .toImage()
        .convertToFormat(QImage::Format_RGB888);
}

// The cheap checks come first; a picture is rendered only once the state fits and nothing is
// pending.
bool ObsKeypadTest::shows(int column, int row, int state) const
{
    return stateAt(column, row) == state && idle() && pad->panelImage(column, row) == rendered(column, row, state);
}

// {0, 0, 0, 1, 1} checks columns 0 to 4 of row 0, and all must hold in the same pass. Columns
// beyond the list are not checked.
bool ObsKeypadTest::showStates(const std::vector<int>& states)
{
    return waitFor([&] {
        for (size_t column = 0; column < states.size(); ++column)
            if (!shows(int(column), 0, states[column]))
                return false;
        return true;
    });
}

// With 2 takes seen and 5 reported, the last 3 are returned and a second call returns none. The
// minimum keeps the start within the list if it is ever shorter than the count.
std::vector<Take> ObsKeypadTest::newTakes()
{
    const std::vector<Take> all = parseTakes(peer->linesStarting("take "));
    std::vector<Take> fresh(all.begin() + std::min(mTakesSeen, all.size()), all.end());
    mTakesSeen = all.size();
    return fresh;
}

// A timeout is not reported here: the result then holds fewer takes than asked for, and it can
// hold more if extra ones arrived. Comparing the whole list catches both.
std::vector<Take> ObsKeypadTest::waitForTakes(size_t count)
{
    const size_t target = mTakesSeen + count;
    waitFor([&] { return peer->linesStarting("take ").size() >= target; });
    return newTakes();
}

} // namespace obskeys
