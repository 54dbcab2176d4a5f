/*
 * Keeps the live actions of the page a device shows, turns key events into calls on them and sends
 * the resulting pictures to the keypad. A page switch deletes the old grid, builds a new one from
 * the stored page, then prepares, renders and caches its occupied keys. A press leaves a token in
 * mPressTokens that the release must match before the action hears of it. Placing, moving,
 * swapping and removing a key change its image folder first, then the grid, then save the page.
 * The key handlers check that an action is still displayed before they touch it again, because
 * running it may replace the page.
 */
#include "actions/KTXActionsGridViewModel.h"

#include "actions/KA_SwitchProfile.h"
#include "actions/KTXAction.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXKeyImageRenderer.h"
#include "actions/KTXProfileToActions.h"
#include "actions/integrations/KA_XSplit.h"
#include "bridges/xsplit/XSplitQt.h"
#include "device/KTXDeviceManager.h"
#include "foundation/DebugLog.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileActionSettings.h"
#include "profiles/KTXProfileManager.h"
#include "updates/KTXUsageTracking.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

ORV_DBG_MODULE("KTXActionsGridViewModel")

namespace {

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// 64-bit FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^64 as
// unsigned arithmetic defines. An empty input returns the offset basis.
uint64_t fnv1a(const unsigned char* bytes, size_t length)
{
    uint64_t hash = kFnvOffsetBasis;
    for (size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
    return hash;
}

constexpr int kKeyCount = KTXActionGrid::columns * KTXActionGrid::rows;

} // namespace

// The resolution is asked for once and used for every later rendering. The grid stays empty until
// a page is set.
KTXActionsGridViewModel::KTXActionsGridViewModel(const std::string& deviceId)
    : mDeviceId(deviceId), mHighResolution(KTXDeviceManager::GetInstance()->IsHighResolutionDevice(deviceId))
{
}

KTXActionsGridViewModel::~KTXActionsGridViewModel()
{
    KTXProfileToActions::DeleteActionGrid(&mGrid);
}

// --- Positions and queries ---------------------------------------------------

KTXKeyPosition KTXActionsGridViewModel::PositionOfKeyIndex(int keyIndex)
{
    // (-1,-1) stands for "no key" throughout this class, which is why callers test only column < 0
    // afterwards. Index 7 gives (2,1), index 14 gives (4,2).
    if (keyIndex < 0 || keyIndex >= kKeyCount)
        return KTXKeyPosition{-1, -1};
    return KTXKeyPosition{keyIndex % KTXActionGrid::columns, keyIndex / KTXActionGrid::columns};
}

int KTXActionsGridViewModel::KeyIndexOfPosition(KTXKeyPosition position)
{
    // Only negative coordinates give -1. The upper bounds are up to the caller: (5,0) would come
    // out as 5, the index of (0,1).
    if (position.column < 0 || position.row < 0)
        return -1;
    return position.column + position.row * KTXActionGrid::columns;
}

KTXAction* KTXActionsGridViewModel::GetActionInGrid(const KTXActionGrid& grid, KTXKeyPosition position)
{
    // The "no key" position is answered with null here, while a position beyond the right or lower
    // edge makes At throw.
    if (position.column < 0 || position.row < 0)
        return nullptr;
    return grid.At(position);
}

KTXAction* KTXActionsGridViewModel::GetActionAtPosition(KTXKeyPosition position) const
{
    return GetActionInGrid(mGrid, position);
}

KTXAction* KTXActionsGridViewModel::GetActionAtIndex(int keyIndex) const
{
    return GetActionAtPosition(PositionOfKeyIndex(keyIndex));
}

KTXKeyPosition KTXActionsGridViewModel::GetPositionOfAction(const KTXAction* action) const
{
    // Without the null test, a null action would match the first empty key. The pointer is only
    // compared and never followed, so the search also serves to find out whether an action
    // survived a call.
    if (action)
        for (int index = 0; index < kKeyCount; ++index)
            if (mGrid.cells[static_cast<size_t>(index)] == action)
                return PositionOfKeyIndex(index);
    return KTXKeyPosition{-1, -1};
}

int KTXActionsGridViewModel::GetKeyIndexOfAction(const KTXAction* action) const
{
    return KeyIndexOfPosition(GetPositionOfAction(action));
}

bool KTXActionsGridViewModel::IsActionDisplayed(const KTXAction* action) const
{
    return GetKeyIndexOfAction(action) >= 0;
}

std::string KTXActionsGridViewModel::GetActionUUIDAtIndex(int keyIndex) const
{
    const KTXAction* action = GetActionAtIndex(keyIndex);
    return action ? action->GetUUID() : std::string();
}

// Looked up by UUID on each call instead of being kept as a pointer, so a page that has been
// deleted meanwhile shows up as null.
KTXProfile* KTXActionsGridViewModel::GetDisplayedProfile() const
{
    return KTXProfileManager::GetInstance()->FindProfile(mShownUUID);
}

std::string KTXActionsGridViewModel::GetDisplayedRootProfileUUID() const
{
    const KTXProfile* top = KTXProfileManager::GetInstance()->FindTopLevelProfile(mShownUUID);
    return top ? top->UUID : std::string();
}

QPixmap KTXActionsGridViewModel::GetCachedKeyImage(KTXKeyPosition position) const
{
    // PrepareAll calls this while it holds mMutex itself, so the mutex has to let the same thread
    // lock it again. A key without an entry gives a null pixmap, and the lookup adds no entry.
    COrvThreadMutexLock lock(mMutex);
    auto it = mKeyImages.find({position.column, position.row});
    return it == mKeyImages.end() ? QPixmap() : it->second;
}

void KTXActionsGridViewModel::SetCachedKeyImage(KTXKeyPosition position, const QPixmap& image)
{
    COrvThreadMutexLock lock(mMutex);
    mKeyImages[{position.column, position.row}] = image;
}

// --- Helpers -------------------------------------------------------------------

uint64_t KTXActionsGridViewModel::PressToken(const KTXAction* action) const
{
    // The token ties a press to both the action's address and the shown page. It is compared only
    // with tokens of this run, since addresses mean nothing beyond it.
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(action));
    unsigned char bytes[8];
    // The address is laid out lowest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(address >> (8 * i));
    const uint64_t a = fnv1a(bytes, sizeof bytes);
    const uint64_t b = fnv1a(reinterpret_cast<const unsigned char*>(mShownUUID.data()), mShownUUID.size());
    // The shift makes the two hashes count differently: a plain xor would give 0, the value for
    // "no press", whenever they were equal.
    return a ^ (b << 1);
}

QPixmap KTXActionsGridViewModel::RenderKey(KTXKeyPosition position) const
{
    // Draws from the live action and its current state and stores nothing; the caller decides
    // whether the picture goes into the cache.
    return renderActionKeyImageForCurrentState(GetDisplayedProfile(), position, GetActionAtPosition(position),
                                               mHighResolution, true);
}

void KTXActionsGridViewModel::Upload(int keyIndex, const QPixmap& image, unsigned flags, int extra)
{
    // An empty callback is passed, so the outcome of an upload is not reported back to this class.
    KTXDeviceManager::GetInstance()->UploadKeyImage(mDeviceId, keyIndex, image, flags, extra, KTXCommCallback());
}

// --- Key events ----------------------------------------------------------------

void KTXActionsGridViewModel::onKeyPressed(int keyIndex)
{
    KTXLOG("emit keyPressed idx: %d", keyIndex);
    const KTXKeyPosition position = PositionOfKeyIndex(keyIndex);
    if (position.column < 0)
        return;
    KTXAction* action = GetActionAtPosition(position);
    // Noted before the action runs, because ProcessKeyDown may switch the page. Reload then clears
    // the tokens, and the release of this press finds no match on the new page. Set afterwards,
    // the token would outlive the switch.
    mPressTokens[static_cast<size_t>(keyIndex)] = PressToken(action);
    if (!action)
        return;
    // Pictures still queued from an earlier press or alert would otherwise arrive after the
    // pressed picture and cover it.
    KTXDeviceManager::GetInstance()->CancelIconUploads(mDeviceId, keyIndex);
    // Copied before the action runs, since a page switch empties the cache. The uploads of this
    // press all use this copy.
    const QPixmap image = GetCachedKeyImage(position);
    if (action->isBusy())
        return;
    if (action->isConfigured()) {
        // Sent ahead of ProcessKeyDown, so that the key answers the finger even if the action
        // takes its time.
        Upload(keyIndex, image, kUploadPressed, 0);
        KTXUsageTracking::instance()->RecordAction(action->GetUUID());
        // True ends the press here; false falls through to the alert, as an action that is not
        // configured does.
        if (action->ProcessKeyDown())
            return;
    } else {
        // A folder whose page is gone, a rotation without a second profile,
        // a key the user has not set up.
        KTXLOG("Key %d: %s is not configured", keyIndex, action->GetUUID().c_str());
    }
    // The press may have changed the page and taken the action with it.
    const int alertSeconds = IsActionDisplayed(action) ? action->alertDurationSeconds() : 0;
    // The alert goes out at once and the plain picture is queued to replace it after alertSeconds.
    // An action that is no longer displayed is not asked for its duration, which then is 0.
    Upload(keyIndex, image, kUploadAlert, 0);
    Upload(keyIndex, image, kUploadDelayed, alertSeconds);
}

void KTXActionsGridViewModel::onKeyReleased(int keyIndex)
{
    KTXLOG("emit keyReleased idx: %d", keyIndex);
    const KTXKeyPosition position = PositionOfKeyIndex(keyIndex);
    if (position.column < 0)
        return;
    uint64_t& token = mPressTokens[static_cast<size_t>(keyIndex)];
    KTXAction* action = GetActionAtPosition(position);
    // A release counts only if the same action on the same page took the press. A key that was
    // filled, replaced or reloaded while held down fails the token test and its new action hears
    // nothing.
    if (action && action->isConfigured() && token == PressToken(action)) {
        const bool released = action->ProcessKeyUp();
        // The release may have changed the page and taken the action with it.
        if (IsActionDisplayed(action)) {
            // With several states the picture changes through SetActionState, which wraps: for two
            // states, state 1 advances to 2 % 2 = 0. An action that does not advance on key-up is
            // left as it is. A single-state action or a failed release takes the other branch.
            if (released && action->GetStatesCount() > 1) {
                if (action->advancesStateOnKeyUp())
                    SetActionState(action, static_cast<unsigned int>(action->GetCurrentStateIndex()) + 1);
            } else if (!action->isBusy() &&
                       !KTXDeviceManager::GetInstance()->HasPendingIconUpload(mDeviceId, keyIndex, true)) {
                // Drawn afresh because the release may have changed what the key shows. The branch
                // is skipped while an upload is pending, so that it does not cut an alert short.
                const QPixmap image = RenderKey(position);
                SetCachedKeyImage(position, image);
                Upload(keyIndex, image, kUploadReleased, 0);
            }
        }
    }
    // Cleared on every path past the range check, so that a second release without a press between
    // finds nothing to match.
    mPressTokens[static_cast<size_t>(keyIndex)] = 0;
}

void KTXActionsGridViewModel::onKeyReleasedDummy(int keyIndex)
{
    KTXLOG("emit keyReleased on locked screen idx: %d", keyIndex);
    const KTXKeyPosition position = PositionOfKeyIndex(keyIndex);
    if (position.column < 0)
        return;
    KTXAction* action = GetActionAtPosition(position);
    // A key held when the session locked must not stay down or keep
    // repeating, even though its action is not called.
    if (action)
        action->stopKeyRepeat();
    // The same test as in onKeyReleased, but ProcessKeyUp is left out: only the look of the key
    // and its state follow the release.
    if (action && action->isConfigured() && mPressTokens[static_cast<size_t>(keyIndex)] == PressToken(action)) {
        if (action->GetStatesCount() < 2) {
            // The cached picture is enough here, as the action has not run and has nothing new to
            // draw.
            if (!KTXDeviceManager::GetInstance()->HasPendingIconUpload(mDeviceId, keyIndex, true))
                Upload(keyIndex, GetCachedKeyImage(position), kUploadReleased, 0);
        } else if (action->advancesStateOnKeyUp()) {
            SetActionState(action, static_cast<unsigned int>(action->GetCurrentStateIndex()) + 1);
        }
    }
    mPressTokens[static_cast<size_t>(keyIndex)] = 0;
}

// --- Display -------------------------------------------------------------------

void KTXActionsGridViewModel::SetActionState(KTXAction* action, unsigned int state)
{
    if (!action)
        return;
    // A count of 0 would make the modulo below divide by zero.
    unsigned int count = action->GetStatesCount();
    if (count == 0)
        count = 1;
    // Callers may pass the current index plus one without knowing the count: state 3 of 3 becomes
    // 0.
    action->SetCurrentStateIndex(static_cast<int>(state % count));
    // Only a displayed action can be saved through the grid. Any other merely updates its own
    // record, and whoever holds it has to save it.
    if (IsActionDisplayed(action)) {
        // A key that the page holds as it is now is not written again: the
        // bridges tell their keys' states at every page switch, mostly the
        // same, and writing the page each time would hold the window (and
        // the next key press) until the disk has it.
        if (!IsStoredAsItIs(action))
            KTXProfileToActions::SaveActionGrid(mGrid, mShownUUID);
        emit ModelUpdateUIForActionSignal(action);
    } else {
        action->StoreSettingsInProfileRecord();
    }
}

bool KTXActionsGridViewModel::IsStoredAsItIs(KTXAction* action) const
{
    const KTXProfile* page = GetDisplayedProfile();
    const KTXKeyPosition position = GetPositionOfAction(action);
    // False makes the caller save, which is the choice when there is nothing to compare with.
    if (!page || position.column < 0)
        return false;
    const KTXProfileActionSettings* stored = page->GetActionSettingsAt(position);
    // The live action's state has to reach its record before the comparison, or the record would
    // still tell the old state and a change would pass for stored. This alters the record even
    // though the method is const.
    action->StoreSettingsInProfileRecord();
    const KTXProfileActionSettings* record = action->GetSettingsRecord();
    // UUID, State and Settings decide; a difference in any other field of the record does not lead
    // to a save.
    return stored && record && stored->UUID == record->UUID && stored->State == record->State &&
           stored->Settings == record->Settings;
}

void KTXActionsGridViewModel::ShowResultAtPosition(KTXKeyPosition position, int alertSeconds, bool failed)
{
    if (position.column < 0 || position.row < 0 || position.column >= KTXActionGrid::columns ||
        position.row >= KTXActionGrid::rows)
        return;
    const int keyIndex = KeyIndexOfPosition(position);
    // A plain picture queued by an earlier result would end the new mark too soon.
    KTXDeviceManager::GetInstance()->CancelIconUploads(mDeviceId, keyIndex);
    QPixmap image;
    // An occupied key is drawn anew, as the result may have changed its look. An empty key has
    // nothing to render and uses what the cache holds, possibly a null pixmap.
    if (GetActionAtPosition(position)) {
        image = RenderKey(position);
        SetCachedKeyImage(position, image);
    } else {
        image = GetCachedKeyImage(position);
    }
    Upload(keyIndex, image, failed ? kUploadAlert : kUploadSuccess, 0);
    // Queued behind the mark, this brings the plain picture back after alertSeconds.
    Upload(keyIndex, image, kUploadDelayed, alertSeconds);
}

void KTXActionsGridViewModel::SetDisplayedProfile(const std::string& profileUUID, bool force)
{
    // With force, the same page is loaded again from its stored form.
    if (!force && profileUUID == mShownUUID)
        return;
    // No page of that UUID (the shell passes "" for a device without
    // profiles): there is no preferred profile to note, but the old page's
    // actions must still leave the keys.
    // Noted only when it changes (a folder's page or the same profile again
    // changes nothing): the store keeps it in memory at once and saves it
    // to the disk off this thread.
    if (const KTXProfile* top = KTXProfileManager::GetInstance()->FindTopLevelProfile(profileUUID))
        if (Settings::GetPreferredProfile(top->DeviceUUID) != top->UUID)
            Settings::SetPreferredProfile(top->DeviceUUID, top->UUID);
    // The repeats are stopped while the old actions still exist, and the queue is emptied before
    // Reload fills it: cancelled later, the new page's pictures would be lost as well.
    StopAllKeyRepeats();
    KTXDeviceManager::GetInstance()->CancelAllIconUploads(mDeviceId);
    // Emitted before the old actions are deleted, so that a receiver can let go of them in time.
    emit ModelDeleteDetailViewFormIfNeededSignal(nullptr);
    // Reload builds the grid from mShownUUID, so it has to be set first.
    mShownUUID = profileUUID;
    // Every key goes to the keypad as soon as it is rendered, so that the
    // keypad is busy while the rest of the page is drawn. The keys are sent
    // once more after the bridges have told the actions their states; the
    // keypad only takes what differs from what it shows.
    Reload(true);
}

void KTXActionsGridViewModel::ReloadFromProfile()
{
    // The grid is rebuilt from the stored page, so changes not yet saved are lost, and so are
    // pointers to the old actions.
    Reload(false);
}

void KTXActionsGridViewModel::Reload(bool sendKeys)
{
    // The assignment below only overwrites pointers; without this call the old actions would leak.
    KTXProfileToActions::DeleteActionGrid(&mGrid);
    mGrid = KTXProfileToActions::CreateActionGrid(mShownUUID);
    // A new action can get the address of a deleted one, and on the same page its token would then
    // equal the old one. Clearing the tokens keeps a key held across the reload from releasing an
    // action it never pressed.
    mPressTokens.fill(0);
    PrepareAll(sendKeys);
    emit ModelUpdateAllUISignal(QString::fromStdString(mDeviceId));
}

void KTXActionsGridViewModel::PrepareAllForDisplay()
{
    PrepareAll(false);
}

void KTXActionsGridViewModel::PrepareAll(bool sendKeys)
{
    // Held for the whole pass, so that another thread asking for a picture waits instead of
    // finding a half-filled cache.
    COrvThreadMutexLock lock(mMutex);
    mKeyImages.clear();
    // Gathers the bridges that the page's actions ask for, so that they are started together once
    // the keys are drawn.
    KTXBridgeMask mask = 0;
    for (int index = 0; index < kKeyCount; ++index) {
        KTXAction* action = mGrid.cells[static_cast<size_t>(index)];
        const KTXKeyPosition position = PositionOfKeyIndex(index);
        if (action) {
            // Preparation comes before rendering, so that the picture shows whatever it changes in
            // the action.
            action->prepareForDisplay(mask);
            SetCachedKeyImage(position, RenderKey(position));
        }
        // Empty keys are sent too, as a null pixmap; otherwise the previous page's picture would
        // stay on them.
        if (sendKeys)
            Upload(index, GetCachedKeyImage(position), kUploadRefresh, 0);
    }
    StartBridges(mask);
}

void KTXActionsGridViewModel::StartBridges(KTXBridgeMask mask)
{
    // The shared bridges need one start for the page, whereas each XSplit action has to subscribe
    // by itself. That is done only if some action asked for the bridge and its instance exists.
    KTXAction::StartSharedBridges(mask);
    if ((mask & kKTXBridgeXSplit) && XSplitQt::GetInstance())
        for (KTXAction* action : mGrid.cells)
            if (auto* xsplit = dynamic_cast<KA_XSplit*>(action))
                xsplit->SubscribeToXSplitState();
}

void KTXActionsGridViewModel::RefreshKeyAtIndex(int keyIndex)
{
    const KTXKeyPosition position = PositionOfKeyIndex(keyIndex);
    if (position.column < 0)
        return;
    // Renews the cache and the keypad, unlike RefreshKeyAtPosition, which renews the cache alone
    // and leaves the keypad to its callers or the signals they emit.
    const QPixmap image = RenderKey(position);
    SetCachedKeyImage(position, image);
    // The plain image that an alert or a success mark left queued is older
    // than this one and must not follow it.
    KTXDeviceManager::GetInstance()->CancelDelayedIconUploads(mDeviceId, keyIndex);
    Upload(keyIndex, image, kUploadRefresh, 0);
}

void KTXActionsGridViewModel::RefreshKeyAtPosition(KTXKeyPosition position)
{
    if (position.column < 0 || position.row < 0)
        return;
    SetCachedKeyImage(position, RenderKey(position));
}

void KTXActionsGridViewModel::RefreshAllKeys()
{
    for (int index = 0; index < kKeyCount; ++index)
        RefreshKeyAtIndex(index);
}

void KTXActionsGridViewModel::StopAllKeyRepeats()
{
    for (KTXAction* action : mGrid.cells)
        if (action)
            action->stopKeyRepeat();
}

void KTXActionsGridViewModel::NotifyAccountsChanged(KTXKeyPosition position)
{
    // The mask is dropped: these actions are on the page already, and PrepareAll started the
    // bridges they asked for.
    KTXBridgeMask scratch = 0;
    for (int index = 0; index < kKeyCount; ++index) {
        KTXAction* action = mGrid.cells[static_cast<size_t>(index)];
        // The key at position is passed over. With (-1,-1) the index is -1, which matches no key,
        // and the whole page is prepared.
        if (action && index != KeyIndexOfPosition(position))
            action->prepareForDisplay(scratch);
    }
}

void KTXActionsGridViewModel::SetActionAtPosition(KTXAction* action, KTXKeyPosition position)
{
    if (position.column < 0 || position.row < 0)
        return;
    // Takes ownership of action and deletes what the cell held, so pointers to the former action
    // are invalid afterwards. Nothing is redrawn or saved here. A position beyond the grid throws.
    KTXAction*& cell = mGrid.At(position);
    // Placing the action that is already there must not delete it, or the cell would be left
    // dangling.
    if (cell != action)
        delete cell;
    cell = action;
}

// --- Editing -------------------------------------------------------------------

bool KTXActionsGridViewModel::InGrid(KTXKeyPosition position)
{
    // The full range test. Editing methods use it before calling At, so that a bad position is
    // refused with a log line and not by an exception.
    return position.column >= 0 && position.row >= 0 && position.column < KTXActionGrid::columns &&
           position.row < KTXActionGrid::rows;
}

// The caller keeps action; the grid owns the copy that is returned. Null means that nothing was
// placed. keepSubProfile is for a folder whose page was just made for this key and has no other
// owner.
KTXAction* KTXActionsGridViewModel::PlaceActionCopy(const KTXAction* action, const std::vector<std::string>& imagePaths,
                                                    KTXKeyPosition position, bool keepSubProfile)
{
    if (!action || !InGrid(position)) {
        KTXLOG("Refused: no action or the key (%d,%d) is not on the grid", position.column, position.row);
        return nullptr;
    }
    KTXAction* copy = action->Clone();
    if (KTXProfile* profile = GetDisplayedProfile()) {
        auto* folder = dynamic_cast<KA_SwitchProfile*>(copy);
        // Cloning copies only the UUID of the folder's page. The page is therefore duplicated as a
        // sub-profile of the shown one, and the copy is pointed at the duplicate.
        if (folder && !keepSubProfile && copy->GetUUID() == kOpenChildActionUUID) {
            const std::string duplicate =
                KTXProfileManager::GetInstance()->CopyProfileAsSubProfile(folder->ProfileUUID, profile);
            if (!duplicate.empty()) {
                folder->ProfileUUID = duplicate;
                // Without this the copy's record would go on naming the original page.
                folder->StoreSettingsInProfileRecord();
            } else if (!folder->ProfileUUID.empty()) {
                // Two folder keys must never share one page: deleting either
                // would take the other's page with it.
                KTXLOG("The folder's page %s could not be copied: nothing is placed", folder->ProfileUUID.c_str());
                delete copy;
                return nullptr;
            }
        }
        KTXProfile::CopyImagesToKeyFolder(imagePaths, profile->Folder, position);
        // The image files have just changed, so pictures remembered from before must go before
        // RefreshKeyAtPosition draws the key.
        forgetCachedKeyPictures();
    }
    SetActionAtPosition(copy, position);
    // The bridges that the copy asks for are not started here; the mask only satisfies the call.
    KTXBridgeMask scratch = 0;
    copy->prepareForDisplay(scratch);
    RefreshKeyAtPosition(position);
    KTXProfileToActions::SaveActionGrid(mGrid, mShownUUID);
    return copy;
}

KTXAction* KTXActionsGridViewModel::CreateFolderAtKey(KTXKeyPosition position)
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    KTXProfile* shown = GetDisplayedProfile();
    const KTXProfile* top = profiles->FindTopLevelProfile(mShownUUID);
    if (!shown || !top || !InGrid(position)) {
        KTXLOG("Refused: no shown profile or the key (%d,%d) is not on the grid", position.column, position.row);
        return nullptr;
    }
    const std::string name = KTXPluginManager::GetInstance()->GetActionName(kOpenChildActionUUID);
    // Serves as a template: PlaceActionCopy puts a clone on the key, and the template is deleted
    // at the end.
    KTXAction* folder = KTXActionCreator::CreateActionWithDefaultSettings(kOpenChildActionUUID, name);
    const std::string subFolder = OrvFile_JoinPath(top->Folder, "Profiles");
    // The directory for sub-profiles may not exist yet under the top-level profile.
    if (!QFileInfo(QString::fromStdString(subFolder)).isDir())
        OrvFile_MakeDirectory(subFolder, true);
    std::unique_ptr<KTXProfile> sub = profiles->CreateNewSubProfileAtPath(subFolder, mShownUUID);
    auto* switcher = dynamic_cast<KA_SwitchProfile*>(folder);
    // Up to this point the shown page is unchanged. On failure the template is deleted and the
    // unique_ptr disposes of the sub-profile object.
    if (!sub || !switcher) {
        KTXLOG("No sub-profile could be made for the folder at (%d,%d)", position.column, position.row);
        delete folder;
        return nullptr;
    }
    // The UUID has to be read before sub is moved into the shown page, which leaves the pointer
    // null.
    switcher->ProfileUUID = sub->UUID;
    switcher->StoreSettingsInProfileRecord();
    shown->AddSubProfile(std::move(sub));
    emit ModelDeleteDetailViewFormIfNeededSignal(nullptr);
    // With keepSubProfile true, the clone keeps the page just made; otherwise that page would be
    // duplicated and the first one left without a key.
    KTXAction* placed = PlaceActionCopy(folder, {}, position, true);
    emit ModelUpdateUIForActionSignal(placed);
    delete folder;
    return placed;
}

bool KTXActionsGridViewModel::MoveActionIntoNewFolder(int keyIndex)
{
    const KTXKeyPosition position = PositionOfKeyIndex(keyIndex);
    KTXAction* action = GetActionAtPosition(position);
    KTXProfile* shown = GetDisplayedProfile();
    if (position.column < 0 || !action || !shown) {
        KTXLOG("Refused: no action at key %d or no shown profile", keyIndex);
        return false;
    }
    const std::vector<std::string> images = shown->GetStateImagePaths(position);
    // Cloned because CreateFolderAtKey places the folder on this key, which deletes the action
    // that was there.
    std::unique_ptr<KTXAction> moved(action->Clone());
    // Copied aside first: the folder's sub-profile is made before the key's
    // own images are cleared, and CreateFolderAtKey puts the folder on the
    // key.
    QTemporaryDir aside;
    std::vector<std::string> kept;
    for (const std::string& image : images) {
        // A state without a picture of its own has an empty entry.
        if (image.empty())
            continue;
        // QFile::copy does not overwrite, so of two images with the same file name only the first
        // is kept.
        const QString target = aside.filePath(QString::fromStdString(OrvFile_GetFileName(image)));
        if (aside.isValid() && QFile::copy(QString::fromStdString(image), target))
            kept.push_back(target.toStdString());
    }
    KTXAction* folder = CreateFolderAtKey(position);
    if (!folder)
        return false;
    // The cast holds because CreateFolderAtKey returns a clone of an action it has already found
    // to be a KA_SwitchProfile.
    const std::string subUUID = static_cast<KA_SwitchProfile*>(folder)->ProfileUUID;
    if (KTXProfile* sub = KTXProfileManager::GetInstance()->FindProfile(subUUID)) {
        // A folder key moved into the new folder takes its page along, so
        // that the page's back key leads to the folder that now holds it.
        const auto* movedFolder = dynamic_cast<const KA_SwitchProfile*>(moved.get());
        // The sub-profile changes hands: RemoveSubProfile gives up ownership and AddSubProfile
        // takes it. An action without a page of its own skips this.
        if (movedFolder && moved->GetUUID() == kOpenChildActionUUID && !movedFolder->ProfileUUID.empty())
            if (KTXProfile* child = KTXProfileManager::GetInstance()->FindProfile(movedFolder->ProfileUUID))
                if (std::unique_ptr<KTXProfile> unlinked = shown->RemoveSubProfile(child))
                    sub->AddSubProfile(std::move(unlinked));
        const KTXKeyPosition inside{1, 0};
        // A temporary grid of the new page, apart from the shown one. It owns the moved action
        // after release() and frees it in DeleteActionGrid, once the page is saved.
        KTXActionGrid grid = KTXProfileToActions::CreateActionGrid(subUUID);
        KTXAction*& cell = grid.At(inside);
        delete cell;
        cell = moved.release();
        if (!kept.empty())
            KTXProfile::CopyImagesToKeyFolder(kept, sub->Folder, inside);
        // The key now belongs to the folder, which would otherwise be drawn with the moved
        // action's images.
        shown->ClearKeyImages(position);
        forgetCachedKeyPictures();
        KTXProfileToActions::SaveActionGrid(grid, subUUID);
        KTXProfileToActions::DeleteActionGrid(&grid);
    }
    // CreateFolderAtKey drew the folder while the old images were still in place, so the key has
    // to be drawn again.
    RefreshKeyAtPosition(position);
    KTXProfileToActions::SaveActionGrid(mGrid, mShownUUID);
    emit ModelUpdateUIForActionSignal(folder);
    return true;
}

bool KTXActionsGridViewModel::MoveAction(const std::string& sourceUUID, KTXAction* action, KTXKeyPosition from,
                                         KTXKeyPosition to)
{
    // Ownership is taken first, so that each refusal below frees the action. It must not be an
    // object that the shown grid still holds, or both would delete it. Null means "take whatever
    // is on the from key".
    std::unique_ptr<KTXAction> given(action);
    if (!InGrid(from) || !InGrid(to) || sourceUUID.empty()) {
        KTXLOG("Refused: a key outside the grid or no source page");
        return false;
    }
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    KTXProfile* source = profiles->FindProfile(sourceUUID);
    KTXProfile* shown = GetDisplayedProfile();
    const bool fromShown = sourceUUID == mShownUUID;

    // The key's action is taken out of its page before anything is changed:
    // a key without action moves nothing.
    std::unique_ptr<KTXAction> moving = std::move(given);
    if (!moving) {
        if (fromShown) {
            // The cell is set to null along with the transfer, so that the grid and the unique_ptr
            // never own the action together.
            KTXAction*& cell = mGrid.At(from);
            moving.reset(cell);
            cell = nullptr;
        } else {
            // The source page is not on display, so its action is taken from a temporary grid
            // built from the stored page. Nulling the cell keeps the action out of the deletion of
            // that grid.
            KTXActionGrid page = KTXProfileToActions::CreateActionGrid(sourceUUID);
            KTXAction*& cell = page.At(from);
            moving.reset(cell);
            cell = nullptr;
            KTXProfileToActions::DeleteActionGrid(&page);
        }
        if (!moving) {
            KTXLOG("Refused: the key (%d,%d) of %s holds no action", from.column, from.row, sourceUUID.c_str());
            return false;
        }
    }
    // Moving a key onto itself leaves its images alone. Between two pages, the exchange puts the
    // target's former images on the source key, where RemoveActionAtPosition clears them below.
    if (source && shown && !(fromShown && from.column == to.column && from.row == to.row)) {
        KTXProfile::SwapKeyImageFolders(source->Folder, from, shown->Folder, to);
        forgetCachedKeyPictures();
    }
    // A folder's page has to hang under the page that holds its key, so it moves along when the
    // two pages differ. Within one page the link is right already.
    if (source && moving->GetUUID() == kOpenChildActionUUID && moving->GetSettingsRecord()) {
        const nlohmann::json& settings = moving->GetSettingsRecord()->Settings;
        std::string child;
        // The type is checked before get, which throws if the value is not a string.
        if (settings.is_object() && settings.contains("ProfileUUID") && settings["ProfileUUID"].is_string())
            child = settings["ProfileUUID"].get<std::string>();
        KTXProfile* childPage = child.empty() ? nullptr : profiles->FindProfile(child);
        if (childPage && shown && source != shown) {
            std::unique_ptr<KTXProfile> unlinked = source->RemoveSubProfile(childPage);
            if (unlinked)
                shown->AddSubProfile(std::move(unlinked));
        }
    }
    // The source is emptied before the target is filled. In the opposite order, a move onto the
    // same key would delete the action it has just placed.
    if (fromShown) {
        SetActionAtPosition(nullptr, from);
        RefreshKeyAtPosition(from);
    } else {
        RemoveActionAtPosition(sourceUUID, from);
    }
    KTXAction* placed = moving.release();
    // From here the grid owns the action, and the one that was on the target key is deleted.
    SetActionAtPosition(placed, to);
    KTXBridgeMask mask = 0;
    placed->prepareForDisplay(mask);
    RefreshKeyAtPosition(to);
    KTXProfileToActions::SaveActionGrid(mGrid, mShownUUID);
    // Unlike a placed copy, a moved action has its bridges started: coming from another page, it
    // may need one that the shown page has not asked for.
    KTXAction::StartSharedBridges(mask);
    if ((mask & kKTXBridgeXSplit) && XSplitQt::GetInstance())
        if (auto* xsplit = dynamic_cast<KA_XSplit*>(placed))
            xsplit->SubscribeToXSplitState();
    return true;
}

void KTXActionsGridViewModel::RemoveActionAtPosition(const std::string& profileUUID, KTXKeyPosition position)
{
    if (!InGrid(position) || profileUUID.empty()) {
        KTXLOG("Refused: the key (%d,%d) is not on the grid or no page is named", position.column, position.row);
        return;
    }
    KTXProfile* profile = KTXProfileManager::GetInstance()->FindProfile(profileUUID);
    if (!profile) {
        KTXLOG("No profile %s to remove a key from", profileUUID.c_str());
        return;
    }
    // Done before the key is redrawn and before the page is saved, for the shown page and for
    // others alike.
    profile->ClearKeyImages(position);
    forgetCachedKeyPictures();
    if (profileUUID == mShownUUID) {
        // On the shown page the live action goes first, and the save then carries the empty cell
        // into the page.
        SetActionAtPosition(nullptr, position);
        RefreshKeyAtPosition(position);
        KTXProfileToActions::SaveActionGrid(mGrid, mShownUUID);
    } else {
        // For a page that is not shown, the record is dropped from the profile. Building a grid
        // from what is left and saving it writes the page without the key.
        profile->SetActionSettingsAt(nullptr, position);
        KTXActionGrid page = KTXProfileToActions::CreateActionGrid(profileUUID);
        KTXProfileToActions::SaveActionGrid(page, profileUUID);
        KTXProfileToActions::DeleteActionGrid(&page);
    }
}

bool KTXActionsGridViewModel::SwapActions(const std::string& sourceUUID, const KTXAction* dragged, KTXKeyPosition from,
                                          const KTXAction* target)
{
    (void)sourceUUID;
    // The target is found by its address. If it is not displayed, the position is (-1,-1) and
    // InGrid refuses it. Both keys are taken to lie on the shown page.
    const KTXKeyPosition to = GetPositionOfAction(target);
    if (!InGrid(to) || !InGrid(from) || !dragged || !target) {
        KTXLOG("Refused: a key outside the grid or no action to swap");
        return false;
    }
    // Both copies first: nothing on disk changes for a swap that cannot
    // happen.
    std::unique_ptr<KTXAction> a(dragged->Clone());
    // Clones are needed because SetActionAtPosition deletes the former action of each key. After a
    // successful swap, pointers to the swapped originals in the grid are invalid.
    std::unique_ptr<KTXAction> b(target->Clone());
    if (!a || !b) {
        KTXLOG("Refused: the keys at (%d,%d) and (%d,%d) cannot be copied", from.column, from.row, to.column, to.row);
        return false;
    }
    // The images are exchanged before the grid is touched, so a failure leaves both actions where
    // they were.
    if (const KTXProfile* shown = GetDisplayedProfile())
        if (!KTXProfile::SwapKeyImageFolders(shown->Folder, from, shown->Folder, to)) {
            KTXLOG("The images of (%d,%d) and (%d,%d) could not be exchanged", from.column, from.row, to.column,
                   to.row);
            return false;
        }
    forgetCachedKeyPictures();
    KTXBridgeMask scratch = 0;
    // The old action is told while it still exists; SetActionAtPosition deletes it right after.
    if (KTXAction* old = GetActionAtPosition(from))
        old->prepareForRemoval();
    // The unique_ptr lets go only after the cell has the pointer, so the copy is not lost if the
    // call throws.
    SetActionAtPosition(b.get(), from);
    KTXAction* placedB = b.release();
    placedB->prepareForDisplay(scratch);
    RefreshKeyAtPosition(from);
    if (KTXAction* old = GetActionAtPosition(to))
        old->prepareForRemoval();
    SetActionAtPosition(a.get(), to);
    KTXAction* placedA = a.release();
    placedA->prepareForDisplay(scratch);
    RefreshKeyAtPosition(to);
    // One save for both keys, so the page is never written with the same action on both or with
    // one missing.
    KTXProfileToActions::SaveActionGrid(mGrid, mShownUUID);
    return true;
}

void KTXActionsGridViewModel::SaveToProfile()
{
    KTXProfileToActions::SaveActionGrid(mGrid, mShownUUID);
}

void KTXActionsGridViewModel::ClearAllKeys()
{
    emit ModelDeleteDetailViewFormIfNeededSignal(nullptr);
    // Image folders are cleared for empty keys as well, since a key without action may still have
    // pictures.
    if (KTXProfile* shown = GetDisplayedProfile())
        for (int index = 0; index < kKeyCount; ++index)
            shown->ClearKeyImages(PositionOfKeyIndex(index));
    forgetCachedKeyPictures();
    // The save below relies on the cells being null after this, which is how the page gets written
    // as empty.
    KTXProfileToActions::DeleteActionGrid(&mGrid);
    ClearImageCache();
    KTXProfileToActions::SaveActionGrid(mGrid, mShownUUID);
    emit ModelUpdateAllUISignal(QString::fromStdString(mDeviceId));
}

void KTXActionsGridViewModel::ClearImageCache()
{
    COrvThreadMutexLock lock(mMutex);
    mKeyImages.clear();
}

void KTXActionsGridViewModel::RefreshAction(KTXAction* action)
{
    const KTXKeyPosition position = GetPositionOfAction(action);
    // An action that is not on the page is ignored, and neither signal is emitted.
    if (position.column < 0)
        return;
    emit ModelDeleteDetailViewFormIfNeededSignal(action);
    RefreshKeyAtPosition(position);
    emit ModelUpdateUIForActionSignal(action);
}

std::vector<KTXAction*> KTXActionsGridViewModel::GetAllActions() const
{
    // In key order without the empty keys, so an index into the result is not a key index. The
    // grid still owns the actions, and the pointers end with the next reload or removal.
    std::vector<KTXAction*> actions;
    for (KTXAction* action : mGrid.cells)
        if (action)
            actions.push_back(action);
    return actions;
}

void KTXActionsGridViewModel::DeleteActionAtPosition(KTXKeyPosition position)
{
    // Changes the grid alone: images are not cleared, the key is not redrawn and the page is not
    // saved, unlike RemoveActionAtPosition.
    if (InGrid(position))
        KTXProfileToActions::DeleteGridAction(&mGrid, position);
}

void KTXActionsGridViewModel::DeleteAllActions()
{
    // The stored page keeps its keys unless the emptied grid is saved afterwards.
    KTXProfileToActions::DeleteActionGrid(&mGrid);
}
