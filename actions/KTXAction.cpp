/*
 * Gives live actions their common ground: a catalogue definition for identity, an owned record for
 * state, title and stored settings, and default answers for the virtual methods that subclasses
 * override. Either pointer may be null, and the accessors then return fixed fallbacks. Settings
 * live twice, in the subclass's fields and in the record's JSON, and a changed field reaches the
 * record when StoreSettingsInProfileRecord is called. Results of a key press travel the other way,
 * from the action to the grid model that shows it.
 */
#include "actions/KTXAction.h"

#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "bridges/capture/RekordoVueSync.h"
#include "bridges/obs/OBS_Sync.h"
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "foundation/DebugLog.h"
#include "profiles/KTXPluginAction.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileActionSettings.h"

ORV_DBG_MODULE("KTXAction")

KTXAction::KTXAction(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : mDefinition(definition), mRecord(record)
{
}

KTXAction::~KTXAction()
{
    delete mRecord;
}

// Builds the copy through the creator with a fresh record, so the two actions share no record and
// each destructor deletes its own. State, title, images and alignments are then carried over one
// by one, and the settings come last.
KTXAction* KTXAction::Clone() const
{
    const std::string uuid = GetUUID();
    const unsigned int stateCount = KTXPluginManager::GetInstance()->GetActionStateCount(uuid);
    KTXAction* copy = KTXActionCreator::CreateNewAction(
        uuid, KTXProfileActionSettings::Create(uuid, GetName(), stateCount).release());
    copy->SetCurrentStateIndex(mRecord ? GetCurrentStateIndex() : 0);
    copy->SetTitle(GetTitle());
    // The flag survives only if the copy's class allows routine steps, which the base class
    // refuses by default.
    copy->isRoutineStep = isRoutineStep && copy->canRunInRoutine();
    if (KTXProfileActionSettings* record = copy->GetSettingsRecord()) {
        // The count is 0 without a definition, so an action of unknown kind passes on no images or
        // alignments.
        for (unsigned int state = 0; state < copy->GetStatesCount(); ++state) {
            const int index = static_cast<int>(state);
            record->SetStateImage(index, mRecord ? mRecord->GetStateImage(index) : std::string());
            record->SetTitleAlignment(index, GetTitleAlignment(index));
        }
    }
    // Passes the live fields, not the stored JSON, so edits not yet stored are copied too.
    copy->setSettings(getSettings());
    // setSettings may fill just the fields, as KA_Text does. Without this step the copy's record
    // would still hold the settings it was created with.
    copy->StoreSettingsInProfileRecord();
    return copy;
}

std::string KTXAction::stateImageName(int state) const
{
    return mDefinition ? mDefinition->GetStateImage(state) : std::string();
}

std::string KTXAction::stateImagePath(int state, bool highResolution) const
{
    if (!mDefinition)
        return std::string();
    // Goes through the virtual stateImageName, so a subclass that overrides the name also changes
    // the path.
    const std::string name = stateImageName(state);
    if (name.empty())
        return std::string();
    return KTXPluginManager::GetInstance()->GetImagePath(mDefinition->GetUUID(), name, highResolution);
}

bool KTXAction::advancesStateOnKeyUp() const
{
    return true;
}

void KTXAction::prepareForDisplay(KTXBridgeMask&) {}

void KTXAction::prepareForRemoval() {}

void KTXAction::stopKeyRepeat() {}

bool KTXAction::ProcessKeyDown()
{
    return true;
}

bool KTXAction::ProcessKeyUp()
{
    return true;
}

bool KTXAction::customTitle(std::string&, bool) const
{
    return false;
}

bool KTXAction::customImage(QPixmap&, bool) const
{
    return false;
}

int KTXAction::alertDurationSeconds() const
{
    return -1;
}

bool KTXAction::isConfigured() const
{
    return false;
}

bool KTXAction::canRunInRoutine() const
{
    return false;
}

bool KTXAction::isBusy() const
{
    return false;
}

bool KTXAction::awaitsResult() const
{
    return false;
}

void KTXAction::setSettings(const nlohmann::json&) {}

nlohmann::json KTXAction::getSettings() const
{
    return nlohmann::json();
}

std::string KTXAction::GetUUID() const
{
    return mDefinition ? mDefinition->GetUUID() : std::string(kUnknownActionUUID);
}

std::string KTXAction::GetName() const
{
    if (mDefinition)
        return mDefinition->GetName();
    return mRecord ? mRecord->Name : std::string();
}

unsigned int KTXAction::GetStatesCount() const
{
    return mDefinition ? KTXPluginManager::GetInstance()->GetActionStateCount(mDefinition->GetUUID()) : 0;
}

int KTXAction::GetCurrentStateIndex() const
{
    return mRecord ? static_cast<int>(mRecord->State) : 0;
}

void KTXAction::SetCurrentStateIndex(int state)
{
    // A negative state wraps in the cast: -1 becomes 4294967295, which lies beyond the record's
    // state count and is refused like other states out of range.
    if (mRecord)
        mRecord->SetStateIndex(static_cast<uint32_t>(state));
}

std::string KTXAction::GetTitle() const
{
    return mRecord ? mRecord->GetTitle() : std::string();
}

void KTXAction::SetTitle(const std::string& title)
{
    if (mRecord)
        mRecord->SetTitle(title);
}

int KTXAction::GetTitleAlignment(int state) const
{
    return mRecord ? mRecord->GetTitleAlignment(state) : 0;
}

void KTXAction::SetTitleAlignment(int state, int alignment)
{
    if (mRecord)
        mRecord->SetTitleAlignment(state, alignment);
}

void KTXAction::StoreSettingsInProfileRecord()
{
    if (mRecord)
        mRecord->Settings = getSettings();
}

void KTXAction::CreateSettingsRecord(const KTXProfileActionSettings* source)
{
    if (!source)
        return;
    // The copy is made before the old record is deleted, so source may be this action's own
    // record.
    KTXProfileActionSettings* copy = source->Clone().release();
    delete mRecord;
    mRecord = copy;
}

void KTXAction::ShowResultOnKey(bool failed)
{
    // A routine step sits on no key of its own, so there is nowhere to draw the mark.
    if (isRoutineStep && canRunInRoutine())
        return;
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this);
    if (!model)
        return;
    // A negative column or row means the model does not have the action on a key.
    const KTXKeyPosition position = model->GetPositionOfAction(this);
    if (position.column < 0 || position.row < 0)
        return;
    model->ShowResultAtPosition(position, alertDurationSeconds(), failed);
}

void KTXAction::StartSharedBridges(KTXBridgeMask mask)
{
    // The bits are tested independently, so a mask of 0x3 asks both the capture application and
    // OBS for their state, while 0x4 alone starts nothing here. An absent bridge instance is
    // skipped.
    if (mask & kKTXBridgeRekordoVue)
        if (RekordoVueSync* bridge = RekordoVueSync::GetInstance())
            bridge->reportCurrentState();
    if (mask & kKTXBridgeOBS)
        if (OBS_Sync* bridge = OBS_Sync::GetInstance()) {
            bridge->reqCurrentCollectionAndSceneName(true);
            bridge->reportRecordingAndStreamingState(true);
        }
    if (mask & kKTXBridgeStreamlabsOBS)
        if (KTXStreamlabsOBSConnectionManager* bridge = KTXStreamlabsOBSConnectionManager::GetInstance())
            bridge->ReconnectIfNeeded();
}
