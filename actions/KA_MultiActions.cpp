/*
 * Runs a list of other actions one after another from a single key. The JSON in mRoutine is the
 * routine as stored and edited, mSteps holds the actions built from it, and mBuilt tells whether
 * the steps are up to date. Editing a step changes only the JSON; BuildRoutine, called for display
 * and before an import, makes the steps anew. A key release starts the run, onRoutineNextStep does
 * one step and sets the timer for the next, and a press meanwhile cancels it.
 */
#include "actions/KA_MultiActions.h"

#include "actions/KA_MultiActionsDelay.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/KTXProfileToActions.h"
#include "device/KTXDeviceManager.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "profiles/KTXProfileActionSettings.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

ORV_DBG_MODULE("KA_MultiActions")

namespace {

// The shortest pause between two steps, also after a delay step: a delay of 0 or 50 waits 100 ms,
// one of 250 waits 250.
constexpr int kMinimumStepWaitMs = 100;
constexpr unsigned kUploadPartialSuccess = 0x10;

nlohmann::json itemOf(const KTXProfileActionSettings* record)
{
    return nlohmann::json{{"UUID", record->UUID}, {"Settings", record->Settings}};
}

} // namespace

KA_MultiActions::KA_MultiActions(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record)
{
    // Single shot, because the wait differs from step to step and onRoutineNextStep starts the
    // timer anew each time.
    mTimer.setSingleShot(true);
    // A wait is a lower bound: a coarse timer may fire 5 % early.
    mTimer.setTimerType(Qt::PreciseTimer);
    KTXSafeConnect::Connect(&mTimer, &QTimer::timeout, this, &KA_MultiActions::onRoutineNextStep);
}

KA_MultiActions::~KA_MultiActions()
{
    mTimer.stop();
    DeleteSteps();
}

void KA_MultiActions::DeleteSteps()
{
    // Swapping first leaves mSteps empty before the first delete, so code reached from a step's
    // destructor finds no pointers to deleted steps.
    std::vector<KTXAction*> steps;
    steps.swap(mSteps);
    for (KTXAction* step : steps)
        delete step;
}

void KA_MultiActions::setSettings(const nlohmann::json& settings)
{
    mRoutine = nlohmann::json();
    if (settings.is_object() && settings.contains("Routine"))
        mRoutine = settings["Routine"];
    // The old steps stay, and a run goes on with them, until the next BuildRoutine.
    mBuilt = false;
}

nlohmann::json KA_MultiActions::getSettings() const
{
    return nlohmann::json{{"Routine", mRoutine}};
}

void KA_MultiActions::prepareForDisplay(KTXBridgeMask&)
{
    BuildRoutine();
}

void KA_MultiActions::BuildRoutine()
{
    if (mBuilt)
        return;
    // The steps are about to be deleted, so a run must end first. The new generation also makes an
    // onRoutineNextStep still in progress give up once its step returns.
    mTimer.stop();
    mState = kIdle;
    mStepIndex = 0;
    ++mRunGeneration;
    DeleteSteps();
    KTXBridgeMask mask = 0;
    if (mRoutine.is_array()) {
        int position = 0;
        for (const nlohmann::json& item : mRoutine) {
            ++position;
            if (!item.is_object() || !item.contains("Settings")) {
                KTXLOG("routine step %d has no settings; skipped", position);
                continue;
            }
            const auto uuid = item.find("UUID");
            // An identifier that is no string counts as missing, and the item is skipped below.
            const std::string identifier =
                uuid != item.end() && uuid->is_string() ? uuid->get<std::string>() : std::string();
            if (identifier.empty()) {
                KTXLOG("routine step %d has no identifier; skipped", position);
                continue;
            }
            const nlohmann::json& settings = item["Settings"];
            KTXAction* step = KTXActionCreator::CreateNewAction(
                identifier, new KTXProfileActionSettings(identifier, std::string(), 0, 0, {}, settings));
            // Only the action itself can answer this, so it is created first and deleted again
            // when it may not be a step.
            if (!step->canRunInRoutine()) {
                KTXLOG("routine step %d (%s) cannot run in a routine; skipped", position, identifier.c_str());
                delete step;
                continue;
            }
            step->isRoutineStep = true;
            step->setSettings(settings);
            mSteps.push_back(step);
            // All steps get the same mask, which goes to StartSharedBridges once after the loop.
            step->prepareForDisplay(mask);
        }
    } else if (!mRoutine.is_null()) {
        KTXLOG("the routine is no list; no steps");
    }
    StartSharedBridges(mask);
    // Set even when items were skipped or no step came out, so they are not tried again until an
    // edit or new settings clear the flag.
    mBuilt = true;
}

bool KA_MultiActions::isConfigured() const
{
    // Looks at the built steps and not at mRoutine, so before the first build the action counts as
    // not configured, whatever the settings hold.
    return !mSteps.empty();
}

bool KA_MultiActions::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    switch (mState) {
    case kIdle:
        // A press only announces the run, which starts on release. After an edit mBuilt is false,
        // as mSteps still stands for the old list.
        return mBuilt;
    case kRunning:
        mTimer.stop();
        // This state absorbs the release of the cancelling press: ProcessKeyUp turns it into idle,
        // where it would otherwise start the routine again at once.
        mState = kCancelled;
        mStepIndex = 0;
        ++mRunGeneration;
        KTXLOG("routine cancelled");
        return false;
    default:
        return false;
    }
}

bool KA_MultiActions::ProcessKeyUp()
{
    if (!isConfigured())
        return false;
    if (mState == kIdle) {
        mState = kRunning;
        mStepIndex = 0;
        ++mRunGeneration;
        // The first step runs within this call; waits come only between steps.
        onRoutineNextStep();
    } else if (mState == kCancelled) {
        mState = kIdle;
    }
    return true;
}

void KA_MultiActions::onRoutineNextStep()
{
    if (mState != kRunning || mStepIndex < 0 || mStepIndex >= static_cast<int>(mSteps.size()))
        return;
    KTXAction* step = mSteps[static_cast<size_t>(mStepIndex)];
    int wait = 0;
    if (step->GetUUID() == kMultiActionsDelayUUID) {
        // A delay step is not pressed; its time becomes the wait before the following step. As the
        // last step it adds nothing, since the run ends below before the timer is set.
        if (auto* delay = dynamic_cast<KA_MultiActionsDelay*>(step))
            wait = delay->GetDelay();
    } else {
        // A step may show a window or process events; the routine may be
        // deleted, rebuilt or stopped meanwhile.
        const QPointer<KA_MultiActions> self(this);
        // The pointer reveals a deletion, the number everything else. mState alone would not do: a
        // run stopped and started again meanwhile is kRunning too, but under another generation.
        const unsigned generation = mRunGeneration;
        step->ProcessKeyDown();
        if (!self || generation != mRunGeneration)
            return;
        step->ProcessKeyUp();
        if (!self || generation != mRunGeneration)
            return;
    }
    ++mStepIndex;
    const int count = static_cast<int>(mSteps.size());
    if (mStepIndex >= count) {
        mState = kIdle;
        mStepIndex = 0;
        ShowResultOnKey(false);
        return;
    }
    if (KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this)) {
        const KTXKeyPosition position = model->GetPositionOfAction(this);
        if (position.column >= 0 && position.row >= 0) {
            // The share of steps done, rounded up: after one of three steps 33.3 becomes 34, after
            // two 66.7 becomes 67.
            const int percent = static_cast<int>(std::ceil(mStepIndex * 100.0 / count));
            KTXDeviceManager::GetInstance()->UploadKeyImage(
                model->GetDeviceId(), KTXActionsGridViewModel::KeyIndexOfPosition(position),
                model->GetCachedKeyImage(position), kUploadPartialSuccess, percent, KTXCommCallback());
        }
    }
    mTimer.start(std::max(wait, kMinimumStepWaitMs));
}

nlohmann::json KA_MultiActions::RoutineToJson() const
{
    nlohmann::json routine = nlohmann::json::array();
    for (const KTXAction* step : mSteps)
        routine.push_back(nlohmann::json{{"UUID", step->GetUUID()}, {"Settings", step->getSettings()}});
    return routine;
}

void KA_MultiActions::ImportRoutineFromProfile(const std::string& profileUUID)
{
    // The steps must stand for the whole routine before the page's actions
    // join them, or the items not yet built would be lost.
    BuildRoutine();
    KTXActionGrid grid = KTXProfileToActions::CreateActionGrid(profileUUID);
    KTXBridgeMask mask = 0;
    // Taken by reference so that each cell can be set to null once its action has moved to mSteps
    // or been deleted; the grid then keeps no pointer to it.
    for (KTXAction*& action : grid.cells) {
        if (!action)
            continue;
        if (action->canRunInRoutine()) {
            action->isRoutineStep = true;
            mSteps.push_back(action);
            action->prepareForDisplay(mask);
        } else {
            delete action;
        }
        action = nullptr;
    }
    StartSharedBridges(mask);
    // The JSON is written back from the steps, so that the imported ones are saved with the
    // settings and survive the next rebuild.
    mRoutine = RoutineToJson();
    mBuilt = true;
}

void KA_MultiActions::InsertRoutineStep(const KTXProfileActionSettings* record, int index)
{
    if (!record)
        return;
    if (!mRoutine.is_array())
        mRoutine = nlohmann::json::array();
    // An index outside the list appends: with three items, 1 inserts before the second, while 3
    // and -1 both add a fourth.
    if (index < 0 || index >= static_cast<int>(mRoutine.size()))
        mRoutine.push_back(itemOf(record));
    else
        mRoutine.insert(mRoutine.begin() + index, itemOf(record));
    mBuilt = false;
}

void KA_MultiActions::SetRoutineStep(const KTXProfileActionSettings* record, int index)
{
    if (!record || !mRoutine.is_array() || index < 0 || index >= static_cast<int>(mRoutine.size()))
        return;
    mRoutine[static_cast<size_t>(index)] = itemOf(record);
    mBuilt = false;
}

void KA_MultiActions::RemoveRoutineStep(int index)
{
    if (!mRoutine.is_array() || index < 0 || index >= static_cast<int>(mRoutine.size()))
        return;
    mRoutine.erase(static_cast<size_t>(index));
    mBuilt = false;
}

void KA_MultiActions::ClearRoutine()
{
    mRoutine = nlohmann::json::array();
    mBuilt = false;
}

// Returns a new record that the caller must delete, or null for an index outside the list and for
// an item without settings or identifier, which BuildRoutine would skip as well.
KTXProfileActionSettings* KA_MultiActions::GetRoutineStepRecord(int index) const
{
    if (!mRoutine.is_array() || index < 0 || index >= static_cast<int>(mRoutine.size()))
        return nullptr;
    const nlohmann::json& item = mRoutine[static_cast<size_t>(index)];
    if (!item.is_object() || !item.contains("Settings"))
        return nullptr;
    const auto uuid = item.find("UUID");
    if (uuid == item.end() || !uuid->is_string() || uuid->get<std::string>().empty())
        return nullptr;
    return new KTXProfileActionSettings(uuid->get<std::string>(), std::string(), 0, 0, {}, item["Settings"]);
}

std::vector<KTXProfileActionSettings*> KA_MultiActions::GetRoutineStepRecords() const
{
    // Unusable items stay in the result as null, so a position here equals the index that
    // SetRoutineStep and RemoveRoutineStep expect. DeleteRecords copes with them, since deleting
    // null does nothing.
    std::vector<KTXProfileActionSettings*> records;
    if (mRoutine.is_array())
        for (int index = 0; index < static_cast<int>(mRoutine.size()); ++index)
            records.push_back(GetRoutineStepRecord(index));
    return records;
}

void KA_MultiActions::DeleteRecords(std::vector<KTXProfileActionSettings*>& records)
{
    for (KTXProfileActionSettings* record : records)
        delete record;
    records.clear();
}

void KA_MultiActions::StopRoutine(bool cancelled)
{
    mTimer.stop();
    mStepIndex = 0;
    // After kCancelled the next key release only returns to idle; after kIdle the next release
    // starts the routine from its first step.
    mState = cancelled ? kCancelled : kIdle;
    ++mRunGeneration;
}
