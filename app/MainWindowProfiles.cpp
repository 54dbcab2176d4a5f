// The main window's profile rules: loading the profile store again (with the
// migration of older stores on the first load of a run; later loads leave a
// store that has not changed since it was read as it is), switching every
// keypad to the profile of the foreground application, and setting up a
// keypad that has just been opened (brightness, redraw, channel speed, and
// the profiles it gets: its own, those it had under another id, the unbound
// ones, or copies of another keypad's after asking the user).
//
// The start reads the store in two steps: the preferred profiles of the
// keypads it shows first, then, once the window has painted (at once when
// it starts hidden), the rest in turns between events, so that the keypads
// light up and serve presses from the pages read first meanwhile, and after
// it the start's steps that need the whole store and the lists that show it,
// each in a turn of its own, those that go over every profile in slices of
// turns (ReadStoreInTurns, FinishReadingStore). A later read of the whole
// store for the lists alone (the keypad shown changed, and the store with
// it) reads the same way. The profile store reads the rest at once itself
// for any question that needs it.
//
// A change the preferences make to a profile is made in place: the store
// is not read again, and the lists follow it by the profiles that changed
// (ShowProfileChanges).
//
// Every profile pointer may die when the store is loaded again, and the
// question and the message box run nested event loops in which other device
// events may load it again: only UUIDs and device ids are kept across such
// calls. GUI thread only.
#include "app/MainWindow.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/MainWindowTesting.h"
#include "bridges/ipc/IPC_TessalyPad_Thread.h"
#include "bridges/obs/IPC_Thread.h"
#include "device/KTXDeviceManager.h"
#include "editor/KeyItemGridView.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/StyledMessageBox.h"
#include "preferences/Preference.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileLegacyParser.h"
#include "profiles/KTXProfileManager.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kStoreSuffix[] = "V2";
// The inter-instance channel keeps this pace whatever the keypads do: a
// second start's request lives 1500 ms, and the idle divisor (up to 10)
// stretches a slower poll past that.
constexpr int kInstanceChannelIntervalMs = 25;
// Set on the window once it has told the user that there is no data folder.
constexpr char kDataFolderReportedProperty[] = "tpMissingDataFolderReported";
// The profiles a turn of the steps that end the read handles at most; 0:
// MainWindow::kEndStepSlice (MainWindow_SetEndStepSliceForTesting).
size_t endStepSliceForTesting = 0;

size_t endStepSlice()
{
    return endStepSliceForTesting ? endStepSliceForTesting : MainWindow::kEndStepSlice;
}

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The profile store, "ProfilesV2" in the per-user data folder; empty when
// there is no data folder (the path would then be relative, i.e. in the
// working folder, where nothing must be copied or created).
std::string profileStoreFolder()
{
    if (GetAppDataFolder().empty())
        return std::string();
    const std::string folder = KTXApplicationInformation::GetProfilesFolder(kStoreSuffix);
    return !folder.empty() && folder[0] == '/' ? folder : std::string();
}

// Copies the older store into place as the new one, whole or not at all.
bool copyPreviousStore(const std::string& previous, const std::string& store)
{
    QTemporaryDir staging(QString::fromStdString(store) + QStringLiteral(".part-XXXXXX"));
    if (!staging.isValid()) {
        KTXLOG("Could not make a folder to copy %s into", previous.c_str());
        return false;
    }
    const std::string copy = OrvFile_JoinPath(staging.path().toStdString(), "Profiles");
    if (!OrvFile_CopyDirectory(previous, copy)) {
        KTXLOG("Could not copy the profiles of the previous version from %s", previous.c_str());
        return false;
    }
    if (!QDir().rename(QString::fromStdString(copy), QString::fromStdString(store))) {
        KTXLOG("Could not move the copied profiles to %s", store.c_str());
        return false;
    }
    return true;
}

// Binds a top-level profile (with its sub-profiles) to the device and saves
// it; a profile that is no longer loaded is skipped.
bool bindProfileToDevice(const std::string& uuid, const std::string& deviceId)
{
    KTXProfile* profile = KTXProfileManager::GetInstance()->FindProfile(uuid);
    if (!profile)
        return false;
    profile->SetDeviceUUID(deviceId, std::string());
    bool saved = profile->Save();
    for (const KTXProfile* page : profile->GetAllSubProfiles())
        saved = page->Save() && saved;
    if (!saved)
        KTXLOG("Could not save profile %s bound to %s", uuid.c_str(), deviceId.c_str());
    return true;
}

// The default profile of the oldest settings format, put into the store; true
// when the store then loads anything.
bool importLegacyDefaultProfile(const std::string& store)
{
    const QVariant inst = QSettings(QSettings::UserScope, QStringLiteral("korvain"), QStringLiteral("TessalyPad"))
                              .value(QStringLiteral("inst"));
    if (inst.type() != QVariant::Map || inst.toMap().isEmpty())
        return false;
    KTXLOG("Found legacy profiles in settings");
    if (store.empty())
        return false;
    const QTemporaryDir temporary(KTXApplicationInformation::TemporaryTemplate(QStringLiteral("legacy")));
    if (!temporary.isValid()) {
        KTXLOG("Could not make a temporary folder for the legacy profiles");
        return false;
    }
    KTXLegacyProfileData data = KTXProfileLegacyParser::ReadLegacyDefaultProfile(inst.toMap());
    const std::unique_ptr<KTXProfile> page =
        KTXProfileLegacyParser::ConvertToProfile(data, temporary.path().toStdString());
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    if (!page || profiles->InstallProfile(page.get(), std::string()).empty())
        return false;
    const bool loaded = profiles->LoadProfilesInFolder(store);
    if (loaded)
        KTXLOG("Legacy profiles has been loaded");
    return loaded;
}

} // namespace

void MainWindow_SetEndStepSliceForTesting(size_t profiles)
{
    endStepSliceForTesting = profiles;
}

void MainWindow::AdoptUnboundProfiles(const std::string& store)
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    const std::vector<std::string> known = KTXMultiDevicesModelManager::GetInstance()->GetDeviceUUIDs();
    if (known.empty() || known.front().empty())
        return;
    std::map<std::string, std::vector<std::string>> assigned;
    // The unbound pages first: the copies made below join the store.
    std::vector<std::string> unbound;
    for (const KTXProfile* profile : profiles->GetProfilesForDevice(std::string()))
        if (profile->DeviceUUID.empty())
            unbound.push_back(profile->UUID);
    for (const std::string& uuid : unbound) {
        assigned[known.front()].push_back(uuid);
        for (size_t i = 1; i < known.size(); ++i) {
            const std::string copy = profiles->DuplicateProfile(uuid, std::string());
            if (!copy.empty())
                assigned[known[i]].push_back(copy);
        }
    }
    if (assigned.empty())
        return;
    profiles->UnloadProfiles();
    if (profiles->LoadProfilesInFolder(store))
        KTXLOG("some orphan profile(s) have been adopted and being distributed across known devices");
    for (const auto& entry : assigned)
        for (const std::string& uuid : entry.second)
            bindProfileToDevice(uuid, entry.first);
    profiles->UnloadProfiles();
    if (profiles->LoadProfilesInFolder(store))
        KTXLOG("some orphan profile(s) have been adopted and had distributed across known devices");
}

namespace {

// The pages the start reads before the rest of the store: the preferred
// profile of the preferred keypad and of each keypad open already, the pages
// the window and the keypads show first.
std::vector<std::string> pagesShownFirst()
{
    std::vector<std::string> devices = KTXDeviceManager::GetInstance()->GetConnectedDeviceIds();
    devices.insert(devices.begin(), Settings::GetPreferredDevice());
    std::vector<std::string> pages;
    for (const std::string& device : devices) {
        const std::string page = device.empty() ? std::string() : Settings::GetPreferredProfile(device);
        if (!page.empty() && !contains(pages, page))
            pages.push_back(page);
    }
    return pages;
}

} // namespace

// ---------------------------------------------------------------------------
// Loading the store

void MainWindow::ReloadProfiles(bool inInitialization, bool inRefreshUI, std::string inAffectedDeviceUUID)
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    // Whatever the load brings, the tray menu looks at it when it opens next.
    markTraySectionsStale();

    // Without a data folder nothing can be loaded or saved; the user hears
    // of it once.
    std::string store = profileStoreFolder();
    // After the first load of the run, a store that has not changed since it
    // was read is not read again (with a keypad the start would read it
    // twice): the pages in memory are what reading it would give.
    const bool unchanged = !inInitialization && !store.empty() && profiles->IsLoadedStoreUnchanged(store);
    if (!unchanged)
        profiles->UnloadProfiles();
    if (store.empty()) {
        KTXLOG("TY: died due to missing file hierarchy (unable to get Profiles folder)");
        if (!property(kDataFolderReportedProperty).toBool()) {
            setProperty(kDataFolderReportedProperty, true);
            // After the slot, so that no caller runs inside the box's loop.
            QTimer::singleShot(0, this, [] {
                showStyledMessageBox(tr("Tessaly Pad has no folder for its data."),
                                     tr("Profiles can be neither loaded nor saved until the folder "
                                        "Korvain/TessalyPad can be created in your data folder "
                                        "($XDG_DATA_HOME, else ~/.local/share)."),
                                     tr("OK"), QString(), false, QString(), nullptr, false);
            });
        }
    }
    // At the start, before anything is read: what an import, an export
    // or a copy cut short by a crash left in the program's temporary folder
    // (only while this instance holds the instance lock).
    if (inInitialization)
        KTXApplicationInformation::RemoveTemporaryLeftovers();
    // At the start, a store missing under its current name is copied from
    // the previous one (else made empty), and sub-profile folders are
    // flattened, each page's just before it loads.
    if (inInitialization) {
        if (store.empty()) {
            KTXLOG("TY: died due to missing file hierarchy (unable to create Profiles folder)");
        } else if (!OrvFile_DirectoryExists(store)) {
            const std::string previous = KTXApplicationInformation::GetProfilesFolder(std::string());
            const bool copied = OrvFile_DirectoryExists(previous) && copyPreviousStore(previous, store);
            if (!copied)
                store = KTXApplicationInformation::GetOrCreateProfilesFolder(kStoreSuffix);
            if (store.empty())
                KTXLOG("TY: died due to missing file hierarchy (unable to create Profiles folder)");
        }
        KTXLOG("Flattening profiles in %s", store.c_str());
    }
    KTXLOG("Loading profiles from %s", store.c_str());
    bool loaded = unchanged;
    if (unchanged)
        KTXLOG("The profiles in %s have not changed since they were read: not read again", store.c_str());
    else if (inInitialization)
        loaded = !store.empty() && profiles->LoadProfilesInFolderFirst(store, true, pagesShownFirst());
    else if (inAffectedDeviceUUID.empty())
        loaded = !store.empty() && profiles->LoadProfilesInFolderFirst(store, false, pagesShownFirst());
    else
        loaded = !store.empty() && profiles->LoadProfilesInFolder(store);
    // An empty store at the start takes the default profile of an older
    // installation.
    if (!loaded && inInitialization)
        loaded = importLegacyDefaultProfile(store);
    const bool loadedFromStore = loaded;
    // Still nothing: a default profile is made.
    bool createdDefault = false;
    if (!loaded && !store.empty()) {
        profiles->CreateDefaultProfile(std::string());
        loaded = profiles->LoadProfilesInFolder(store);
        if (loaded) {
            createdDefault = true;
            KTXLOG("Default profile has been created");
        }
    }
    // A keypad this reload is for that has no profile gets a default one.
    if (loadedFromStore && !inAffectedDeviceUUID.empty() &&
        profiles->GetProfileUUIDsForDevice(inAffectedDeviceUUID).empty()) {
        profiles->UnloadProfiles();
        const std::string uuid = profiles->CreateDefaultProfile(std::string());
        if (profiles->LoadProfilesInFolder(store))
            KTXLOG("some default profile have been created and being attached to %s device",
                   inAffectedDeviceUUID.c_str());
        if (!uuid.empty())
            bindProfileToDevice(uuid, inAffectedDeviceUUID);
    }
    // Profiles bound to no known keypad are spread over the known ones; at
    // the start that needs the whole store, and waits for its rest.
    if (inInitialization && !profiles->IsStoreReadWhole()) {
        mStoreEndStep = StoreEndStep::AdoptUnbound;
    } else if (!profiles->IsStoreReadWhole()) {
        // A read again after the start: the rest in turns from the next turn
        // on, then the lists that need the whole store (after any step of the
        // start's read still to run).
        if (mStoreEndStep == StoreEndStep::Done || mStoreEndStep > StoreEndStep::SortForDisplay)
            mStoreEndStep = StoreEndStep::SortForDisplay;
        if (!mStoreReadOnPaint)
            queueStoreTurn();
    } else if (!store.empty() && (inInitialization || (createdDefault && !inAffectedDeviceUUID.empty()))) {
        AdoptUnboundProfiles(store);
    }
    if (inRefreshUI)
        showPreferredDeviceAndProfile();
}

void MainWindow::FinishReadingStore()
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    if (!profiles->IsStoreReadWhole()) {
        profiles->ReadRestOfStore("the main window");
        // The lists that showed what was read first fill in.
        if (mStoreEndStep == StoreEndStep::Done)
            mStoreEndStep = StoreEndStep::ShowPreferred;
    }
    while (mStoreEndStep != StoreEndStep::Done)
        runStoreEndStep(false);
}

void MainWindow::queueStoreTurn()
{
    if (mStoreTurnQueued)
        return;
    mStoreTurnQueued = true;
    QTimer::singleShot(0, this, &MainWindow::ReadStoreInTurns);
}

void MainWindow::ReadStoreInTurns()
{
    mStoreTurnQueued = false;
    if (mIsDestroying)
        return;
    // The turn that takes in the last page ends there, and so does each
    // step after it: each holds the GUI thread for one part alone.
    if (!KTXProfileManager::GetInstance()->IsStoreReadWhole()) {
        if (!KTXProfileManager::GetInstance()->ReadMoreOfStore("the main window", MainWindow::kStoreReadTurn)) {
            queueStoreTurn();
            return;
        }
    } else if (mStoreEndStep != StoreEndStep::Done) {
        runStoreEndStep(true);
    }
    if (mStoreEndStep != StoreEndStep::Done)
        queueStoreTurn();
}

bool MainWindow::SortForDisplayInSlice(size_t entries)
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    for (const std::string& deviceId : KTXMultiDevicesModelManager::GetInstance()->GetSortedDeviceUUIDs())
        if (!profiles->SortForDisplayInSlices(deviceId, entries))
            return false;
    return true;
}

void MainWindow::runStoreEndStep(bool inSlices)
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    // Taken first: a step that loads the store again, or whatever runs
    // inside it, finds the step done.
    const StoreEndStep step = mStoreEndStep;
    const StoreEndStep next = StoreEndStep(int(step) + 1);
    mStoreEndStep = next;
    // A step of which a slice was done stays for the next turn.
    const auto stay = [&] {
        if (mStoreEndStep == next)
            mStoreEndStep = step;
    };
    switch (step) {
    case StoreEndStep::AdoptUnbound: {
        const std::string store = profileStoreFolder();
        if (!store.empty())
            AdoptUnboundProfiles(store);
        break;
    }
    case StoreEndStep::SortForDisplay:
        // The lists below ask for the sorted profiles of the keypads; the
        // sort is kept until the profiles or their saved order change.
        if (inSlices) {
            if (!SortForDisplayInSlice(endStepSlice()))
                stay();
            break;
        }
        for (const std::string& deviceId : models->GetSortedDeviceUUIDs())
            profiles->GetSortedProfilesForDevice(deviceId);
        break;
    case StoreEndStep::ShowPreferred:
        choosePreferredDeviceAndProfile();
        break;
    case StoreEndStep::ListProfiles:
        // The key grid's profile list, made aside in slices, then the menus
        // with it in place.
        if (inSlices && mKeyGridView && !mKeyGridView->ListProfilesInSlices(endStepSlice())) {
            stay();
            break;
        }
        UpdateProfileMenus();
        // The preferences' table, which waited for the whole store.
        if (Preference* preferences = Preference::GetInstance(); preferences && preferences->isVisible())
            preferences->FillProfilesTable();
        break;
    case StoreEndStep::FillTrayMenu:
        UpdateTrayMenu();
        break;
    case StoreEndStep::ListDevices:
        if (mKeyGridView)
            mKeyGridView->UpdateDevicesComboBox();
        break;
    case StoreEndStep::Done:
        mStoreEndStep = StoreEndStep::Done;
        break;
    }
}

void MainWindow::ShowProfileChanges(std::string inAffectedDeviceUUID)
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    // A keypad the change left without a profile gets a default one, as a
    // read of the store for it gives one.
    if (!inAffectedDeviceUUID.empty() && !profileStoreFolder().empty() &&
        profiles->CountProfilesForDevice(inAffectedDeviceUUID) == 0) {
        const std::string uuid = profiles->CreateDefaultProfile(std::string(), inAffectedDeviceUUID);
        if (!uuid.empty() && profiles->TakeInNewProfile(uuid))
            KTXLOG("A default profile has been created for %s, which had none", inAffectedDeviceUUID.c_str());
    }
    choosePreferredDeviceAndProfile();
    // The lists change by the profiles that changed; the grid is drawn
    // again only by a switch to another page.
    markTraySectionsStale();
    RefreshTrayMenuChecks();
    if (mKeyGridView)
        mKeyGridView->UpdateProfilesComboBox();
}

void MainWindow::showPreferredDeviceAndProfile()
{
    choosePreferredDeviceAndProfile();
    UpdateProfileMenus();
}

void MainWindow::choosePreferredDeviceAndProfile()
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    // Asked device by device: the pages read first at the start may tell.
    auto hasProfiles = [profiles](const std::string& id) { return !id.empty() && profiles->HasProfilesForDevice(id); };
    if (!hasProfiles(models->GetDisplayedDeviceUUID())) {
        const std::string preferred = models->GetDefaultDeviceUUID();
        if (hasProfiles(preferred))
            models->SetDisplayedDeviceUUID(preferred); // answered by a nested reload first
    }
    const std::string displayed = models->GetDisplayedDeviceUUID();
    // Without a keypad of the user's choice, the one shown is the one the
    // next start shows (and reads) first.
    if (Settings::GetPreferredDevice().empty() && hasProfiles(displayed))
        Settings::SetPreferredDevice(displayed);
    if (KTXActionsGridViewModel* model = models->GetModelForDevice(displayed, false))
        model->SetDisplayedProfile(profiles->GetPreferredProfileUUID(displayed), false);
}

// ---------------------------------------------------------------------------
// Switching with the foreground application

void MainWindow::ForegroundAppDidChangeSlot(QString inAppIdentifier)
{
    // An application the watch could not name would match every profile
    // bound to no application.
    if (inAppIdentifier.isEmpty()) {
        KTXLOG("Foreground application without a path: the profiles stay");
        return;
    }
    FinishReadingStore();
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    const std::string path = inAppIdentifier.toUtf8().toStdString();
    for (const std::string& deviceId : models->GetSortedDeviceUUIDs()) {
        const std::string uuid = profiles->FindProfileForApplication(deviceId, path);
        if (uuid.empty())
            continue;
        KTXActionsGridViewModel* model = models->GetModelForDevice(deviceId, false);
        if (!model || model->GetDisplayedRootProfileUUID() == uuid)
            continue;
        model->SetDisplayedProfile(uuid, true);
        ShowSwitchedProfileInMenus();
    }
}

// ---------------------------------------------------------------------------
// A keypad opened or gone

namespace {

// Finds or makes the profiles of a keypad just opened and shows it: its own
// profiles, profiles it had under an earlier id, the unbound profiles, or
// for a new keypad copies of another keypad's profiles (else a default
// one). ask runs the new-device question and answers the device to copy
// from ("" for none).
void setUpProfilesForDevice(MainWindow* window, const std::string& id,
                            const std::function<std::string(const std::vector<std::string>&)>& ask)
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    // The keypads the profiles name: asked device by device for a keypad
    // that the pages read so far know (the start may not have read the rest
    // of the store yet), else listed from the whole store, with the start's
    // steps for it done first.
    const bool known = profiles->HasProfilesForDevice(id);
    if (!known)
        window->FinishReadingStore();
    const std::vector<std::string> listed = known ? std::vector<std::string>() : profiles->GetProfileDeviceUUIDs();
    auto named = [&](const std::string& device) {
        return known ? profiles->HasProfilesForDevice(device) : contains(listed, device);
    };

    // The window keeps showing a keypad with profiles: the preferred one,
    // else this one.
    auto displayedDeviceRule = [&](bool withReload) {
        const std::string displayed = models->GetDisplayedDeviceUUID();
        if (displayed.empty() || !named(displayed)) {
            const std::string preferred = models->GetDefaultDeviceUUID();
            models->SetDisplayedDeviceUUID(!preferred.empty() && named(preferred) ? preferred : id);
        }
        if (withReload)
            window->ReloadProfiles(false, true);
    };
    // The device lists hear of it and the keypad shows its preferred profile.
    auto finalStep = [&] {
        emit models->displayedDevicesListChanged();
        if (KTXActionsGridViewModel* model = models->GetModelForDevice(id, false))
            model->SetDisplayedProfile(profiles->GetPreferredProfileUUID(id), true);
    };

    // A keypad the profiles know.
    if (known || named(id)) {
        displayedDeviceRule(false);
        finalStep();
        return;
    }
    // Back under another id after a firmware update.
    bool rekeyed = false;
    std::vector<std::string> formerlyBound;
    for (const KTXProfile* profile : profiles->GetProfilesForDevice(std::string()))
        if (!profile->DeviceUUID.empty() && profile->DeviceSynthUUID == id)
            formerlyBound.push_back(profile->UUID);
    for (const std::string& uuid : formerlyBound)
        rekeyed = bindProfileToDevice(uuid, id) || rekeyed;
    if (rekeyed) {
        KTXLOG("Profiles of device %s bound to it again", id.c_str());
        window->ReloadProfiles(false, false);
        displayedDeviceRule(true);
        finalStep();
        return;
    }
    // The unbound profiles go to it.
    std::vector<std::string> orphans;
    for (const KTXProfile* profile : profiles->GetProfilesForDevice(std::string()))
        if (profile->DeviceUUID.empty())
            orphans.push_back(profile->UUID);
    if (!orphans.empty()) {
        Settings::AdoptUnnamedDeviceSettings(id);
        for (const std::string& uuid : orphans)
            bindProfileToDevice(uuid, id);
        displayedDeviceRule(true);
        finalStep();
        return;
    }
    // A new keypad. With no profile at all there is nothing to ask.
    std::vector<std::string> sources;
    for (const std::string& other : listed)
        if (!other.empty())
            sources.push_back(other);
    const std::string source = sources.empty() ? std::string() : ask(sources);
    std::vector<std::string> noted;
    if (!source.empty())
        for (const std::string& uuid : profiles->GetProfileUUIDsForDevice(source)) {
            const std::string copy = profiles->DuplicateProfile(uuid, std::string());
            if (!copy.empty())
                noted.push_back(copy);
        }
    if (source.empty() || profiles->GetProfileUUIDsForDevice(source).empty()) {
        const std::string uuid = profiles->CreateDefaultProfile(std::string());
        if (!uuid.empty())
            noted.push_back(uuid);
    }
    window->ReloadProfiles(false, false);
    for (const std::string& uuid : noted)
        bindProfileToDevice(uuid, id);
    displayedDeviceRule(true);
    finalStep();
}

// The new-device question about the keypad deviceId, with the devices named
// by profiles; the device to copy from, "" for none. openDialog and
// openDeviceId are the window's note of the open question, which a nested
// disconnection of that keypad clears after rejecting it.
std::string askForSourceDevice(QDialog*& openDialog, QString& openDeviceId, const QString& deviceId,
                               const std::vector<std::string>& sources)
{
    // One question at a time; a further new keypad copies without asking.
    if (openDialog)
        return sources.front();

    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    const QString product = QStringLiteral("Tessaly") + QChar(0x00A0) + QStringLiteral("Pad");
    QDialog dialog(nullptr);
    openDialog = &dialog;
    openDeviceId = deviceId;
    dialog.setWindowTitle(MainWindow::tr("New Tessaly Pad Detected"));
    dialog.setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    dialog.setFixedWidth(350);
    dialog.setModal(true);
    auto* layout = new QFormLayout(&dialog);
    auto* label = new QLabel(&dialog);
    label->setWordWrap(true);
    layout->addRow(label);
    QComboBox* choice = nullptr;
    if (sources.size() > 1) {
        label->setText(MainWindow::tr("Do you want to copy the profiles from another %1?").arg(product));
        choice = new QComboBox(&dialog);
        choice->setEditable(false);
        for (const std::string& source : sources)
            choice->addItem(QString::fromStdString(models->GetDeviceName(source)), QString::fromStdString(source));
        choice->setCurrentIndex(0);
        layout->addRow(choice);
    } else {
        QString name = QString::fromStdString(models->GetDeviceName(sources.front()));
        name.replace(QLatin1Char(' '), QChar(0x00A0));
        label->setText(
            MainWindow::tr("Do you want to copy the profiles from \"%1\" to your new %2?").arg(name, product));
    }
    auto* buttons = new QDialogButtonBox(Qt::Horizontal, &dialog);
    buttons->addButton(MainWindow::tr("Don't Copy"), QDialogButtonBox::RejectRole);
    buttons->addButton(MainWindow::tr("Copy"), QDialogButtonBox::AcceptRole);
    KTXSafeConnect::Connect(buttons, SIGNAL(accepted()), &dialog, SLOT(accept()));
    KTXSafeConnect::Connect(buttons, SIGNAL(rejected()), &dialog, SLOT(reject()));
    layout->addRow(buttons);
    // The loop lets other device events run; the disconnection of this
    // keypad rejects the question.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    std::string source;
    if (accepted)
        source = choice ? choice->currentData().toString().toStdString() : sources.front();
    // The note is cleared unless a nested disconnection did so.
    if (openDialog == &dialog) {
        openDialog = nullptr;
        openDeviceId.clear();
    }
    return source;
}

} // namespace

void MainWindow::onKeyboardStatusChange(QString deviceId, bool inDeviceConnected)
{
    const std::string id = deviceId.toUtf8().toStdString();
    KTXDeviceManager* devices = KTXDeviceManager::GetInstance();
    if (inDeviceConnected) {
        // The keypad's brightness and key pictures, and the channels that
        // poll faster while a keypad is there.
        KTXLOG("Firmware version in device(%s): %s", id.c_str(), devices->GetFirmwareVersion(id).c_str());
        const int brightness = std::clamp(Settings::GetDeviceBrightness(id), 0, 100);
        devices->SetBrightness(id, static_cast<unsigned>(brightness), nullptr);
        // The key grid is not drawn here: the page the keypad gets below
        // (its preferred profile) redraws it. Drawn now, it would send the
        // keys of the page shown before the keypad went away (a folder's
        // page, say), and the keypad would show those it took before the
        // switch.
        IPC_Thread::GetInstance()->SetDeviceConnected(true);
        IPC_TessalyPad_Thread::GetInstance()->StartPolling(kInstanceChannelIntervalMs);
    } else {
        // Only the OBS channel slows down.
        IPC_Thread::GetInstance()->SetDeviceConnected(false);
        // An open new-device question about this keypad is rejected.
        if (mNewDeviceDialog && mNewDeviceId == deviceId) {
            QDialog* question = mNewDeviceDialog;
            mNewDeviceId.clear();
            mNewDeviceDialog = nullptr;
            question->reject();
        }
    }
    RestartFirmwareRecoveryTimerIfArmed();
    if (inDeviceConnected && !id.empty())
        setUpProfilesForDevice(this, id, [this, deviceId](const std::vector<std::string>& sources) {
            return askForSourceDevice(mNewDeviceDialog, mNewDeviceId, deviceId, sources);
        });
    if (Preference* preferences = Preference::GetInstance())
        preferences->RefreshForDeviceIfDisplayed(id);
}
