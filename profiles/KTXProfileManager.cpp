#include "profiles/KTXProfileManager.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "foundation/orv/OrvGuid.h"
#include "gui/ForegroundWatch.h"
#include "profiles/KTXProfileManagerTesting.h"
#include "profiles/KTXProfileParser.h"
#include "profiles/KTXProfileStoreReader.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

ORV_DBG_MODULE("KTXProfileManager")

namespace {

constexpr char kSubProfilesFolderName[] = "Profiles";
constexpr char kStoreFolderSuffix[] = "V2";
constexpr char kAnyApplication[] = "*";

// How often a new UUID is drawn before giving up: a random UUID that is
// taken already points at a broken random source, not at bad luck.
constexpr int kMaxUUIDDraws = 100;

std::vector<std::string> uuidsOf(const std::vector<const KTXProfile*>& pages)
{
    std::vector<std::string> uuids;
    uuids.reserve(pages.size());
    for (const KTXProfile* page : pages)
        uuids.push_back(page->UUID);
    return uuids;
}

std::function<std::string()>& uuidSource()
{
    static std::function<std::string()> source;
    return source;
}

QString toQPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string fromQPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Whether anything, a dangling symlink included, bears the name.
bool entryExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The store folder: the per-user data folder's "ProfilesV2". Without a data
// folder the path would be relative to wherever the program runs: "" then.
std::string storeFolder()
{
    const std::string folder = KTXApplicationInformation::GetProfilesFolder(kStoreFolderSuffix);
    if (folder.empty() || folder[0] != '/') {
        KTXLOG("There is no profiles folder: the data folder cannot be had");
        return std::string();
    }
    return folder;
}

std::string subProfileFolderOf(const std::string& pageFolder)
{
    return OrvFile_JoinPath(pageFolder, kSubProfilesFolderName);
}

// A UUID for a new page folder in folder: no loaded page has it, nothing in
// folder bears its folder name, and it makes a plain folder name. "" (logged)
// when none turns up.
template <typename Used> std::string drawFolderUUID(const Used& used, const std::string& folder)
{
    for (int draw = 0; draw < kMaxUUIDDraws; ++draw) {
        const std::string uuid = NewProfileUUID();
        std::string path;
        if (uuid.empty() || used.count(uuid) ||
            !OrvFile_JoinCheckedName(folder, uuid + ProfileFolderExtension(), &path) || entryExists(path))
            continue;
        return uuid;
    }
    KTXLOG("Could not find an unused profile UUID for a new folder in %s", folder.c_str());
    return std::string();
}

// Removes the symlinks that a copy of source made in copied (a link is
// copied as a link): a manifest or image saved through one would land
// wherever it leads. One log line per link.
bool dropLinks(const std::string& copied, const std::string& source)
{
    std::vector<std::string> names;
    if (!OrvFile_ListDirectory(copied, names, true))
        return false;
    for (const std::string& name : names) {
        const std::string entry = OrvFile_JoinPath(copied, name);
        struct stat info;
        if (lstat(entry.c_str(), &info) != 0)
            return false;
        if (S_ISLNK(info.st_mode)) {
            KTXLOG("Skipped %s: it is a symlink", OrvFile_JoinPath(source, name).c_str());
            if (unlink(entry.c_str()) != 0)
                return false;
        } else if (S_ISDIR(info.st_mode) && !dropLinks(entry, OrvFile_JoinPath(source, name))) {
            return false;
        }
    }
    return true;
}

// Copies the folder source to target, which must not exist yet, so that
// target appears whole or not at all: the copy is made inside a temporary
// sibling (whose name does not end in ".tyProfile") and renamed into place.
// Whatever was copied is removed again on failure.
bool copyFolderIntoPlace(const std::string& source, const std::string& target)
{
    if (entryExists(target)) {
        KTXLOG("Not copying %s: %s exists already", source.c_str(), target.c_str());
        return false;
    }
    const std::string parent = OrvFile_GetParentFolder(target);
    if (!OrvFile_DirectoryExists(parent) && !OrvFile_MakeDirectory(parent, true)) {
        KTXLOG("Could not create the folder %s", parent.c_str());
        return false;
    }
    QTemporaryDir staging(toQPath(target + ".part-XXXXXX"));
    if (!staging.isValid()) {
        KTXLOG("Could not create a temporary folder beside %s: %s", target.c_str(),
               staging.errorString().toUtf8().constData());
        return false;
    }
    const std::string staged = OrvFile_JoinPath(fromQPath(staging.path()), OrvFile_GetFileName(target));
    if (!OrvFile_CopyDirectory(source, staged) || !dropLinks(staged, source)) {
        KTXLOG("Could not copy %s to %s", source.c_str(), target.c_str());
        return false;
    }
    if (!OrvFile_Rename(staged, target)) {
        KTXLOG("Could not move the copy of %s into place at %s", source.c_str(), target.c_str());
        return false;
    }
    return true;
}

// Removes a folder that this manager made or was asked to delete.
void removeFolder(const std::string& folder)
{
    if (!folder.empty() && OrvFile_DirectoryExists(folder) && !OrvFile_RemoveDirectory(folder))
        KTXLOG("Could not remove the folder %s", folder.c_str());
}

// The sub-profile UUID a folder key links to; "" for any other key.
std::string linkOf(const KTXProfileActionSettings* record)
{
    if (!record || record->UUID != kOpenChildActionUUID || !record->Settings.is_object())
        return std::string();
    const auto link = record->Settings.find(kProfileUUIDSetting);
    return link != record->Settings.end() && link->is_string() ? link->get<std::string>() : std::string();
}

// Every key position in row order.
std::vector<KTXKeyPosition> keyPositions()
{
    std::vector<KTXKeyPosition> positions;
    for (int32_t row = 0; row < KTXProfileKeyGrid::rows; ++row)
        for (int32_t column = 0; column < KTXProfileKeyGrid::columns; ++column)
            positions.push_back({column, row});
    return positions;
}

// The value of text when it is a decimal number written exactly as
// converting the number back gives it: digits only, no sign, no leading
// zero, at most INT_MAX.
bool canonicalNumber(const std::string& text, int64_t* value)
{
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0'))
        return false;
    int64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    if (number > INT_MAX)
        return false;
    *value = number;
    return true;
}

// The texts of copy names, translated.
std::string copySuffixText()
{
    return QObject::tr(" copy").toStdString();
}

std::string copyWordText()
{
    return QObject::tr("copy").toStdString();
}

std::string copyPatternText(int number)
{
    return QObject::tr("copy %1").arg(number).toStdString();
}

std::string twoSuffixText()
{
    return QObject::tr(" 2").toStdString();
}

} // namespace

// What one copy of a profile tree keeps track of.
struct KTXProfileManager::TreeCopy
{
    // The UUIDs of the pages being copied, from the top down: a link back to
    // one of them would never end.
    UUIDSet chain;
    // Pages copied so far.
    int pages = 0;
    // The folders made so far, and whether a copied page could not be saved:
    // then the whole copy is removed again, since a copy that was not saved
    // still opens the source's own sub-profiles.
    std::vector<std::string> folders;
    bool failed = false;
};

std::string NewProfileUUID()
{
    if (uuidSource())
        return uuidSource()();
    return OrvGuid_CreateString();
}

void KTXProfileManager_SetUUIDSourceForTesting(std::function<std::string()> source)
{
    uuidSource() = std::move(source);
}

KTXProfileManager::KTXProfileManager() = default;

KTXProfileManager::~KTXProfileManager()
{
    for (KTXProfile* page : mProfiles)
        delete page;
}

KTXProfileManager* KTXProfileManager::GetInstance()
{
    static KTXProfileManager* instance = nullptr;
    if (!instance)
        instance = new KTXProfileManager();
    return instance;
}

class KTXProfileManager::UsedUUIDs
{
public:
    // Those of the loaded pages as the manager's indexes hold them (made
    // current here), and those given out since.
    explicit UsedUUIDs(const KTXProfileManager& manager)
        : mTops(&manager.mTopLevelByUUID), mSubProfiles(&manager.currentSubProfileIndex())
    {
    }
    // Those collected (while a store is loaded), and those given out since.
    explicit UsedUUIDs(UUIDSet collected) : mGiven(std::move(collected)) {}

    size_t count(const std::string& uuid) const
    {
        return mGiven.count(uuid) || (mTops && mTops->count(uuid)) || (mSubProfiles && mSubProfiles->count(uuid));
    }
    void insert(const std::string& uuid) { mGiven.insert(uuid); }

private:
    const std::unordered_map<std::string, KTXProfile*>* mTops = nullptr;
    const std::unordered_map<std::string, KTXProfile*>* mSubProfiles = nullptr;
    UUIDSet mGiven;
};

// --- Loading -----------------------------------------------------------------

// A load that LoadProfilesInFolderFirst began: its reader, the UUIDs in use
// so far, and, when some pages were read first, the place in the listing of
// each page it loaded, in the order they came in (that of the pages from
// mProfiles[before] on, which only the load adds to while it is pending).
struct KTXProfileManager::PendingRead
{
    std::string folder;
    std::unique_ptr<KTXProfileStoreReader> reader;
    std::unique_ptr<UsedUUIDs> used;
    bool intoEmpty = false;
    bool loaded = false;
    // Whether the rest is being read in turns (ReadMoreOfStore), and
    // whether every page of it is in (the read is completed next).
    bool inTurns = false;
    bool handedOver = false;
    // The pages loaded before the load began.
    size_t before = 0;
    std::vector<size_t> positions;
};

namespace {

bool& readInTurnsHeld()
{
    static bool held = false;
    return held;
}

} // namespace

void KTXProfileManager_HoldReadInTurnsForTesting(bool hold)
{
    readInTurnsHeld() = hold;
}

bool KTXProfileManager::LoadProfilesInFolder(const std::string& folder, bool flattenFirst)
{
    return LoadProfilesInFolderFirst(folder, flattenFirst, {});
}

bool KTXProfileManager::LoadProfilesInFolderFirst(const std::string& folder, bool flattenFirst,
                                                  const std::vector<std::string>& first)
{
    forgetLoadedStore(__func__);
    auto pending = std::make_unique<PendingRead>();
    pending->folder = folder;
    pending->intoEmpty = mProfiles.empty();
    pending->before = mProfiles.size();
    pending->used = std::make_unique<UsedUUIDs>(CollectUsedUUIDs());
    pending->reader = std::make_unique<KTXProfileStoreReader>(folder, flattenFirst);
    if (!pending->reader->List())
        return false;
    std::vector<std::string> names;
    for (const std::string& uuid : first)
        if (!uuid.empty())
            names.push_back(uuid + ProfileFolderExtension());
    PendingRead& read = *pending;
    if (!names.empty() &&
        read.reader->ReadEntries(names, [&](std::unique_ptr<KTXProfile> page, const std::string& pageFolder) {
            const size_t position = read.reader->PositionOf(pageFolder);
            adoptTopLevelPage(std::move(page), pageFolder, *read.used);
            read.positions.push_back(position);
            read.loaded = true;
        }) > 0) {
        mPendingRead = std::move(pending);
        KTXLOG("Profiles read first from %s: %zu; the rest is read later", folder.c_str(),
               mProfiles.size() - read.before);
        return true;
    }
    return finishRead(read);
}

void KTXProfileManager::ReadRestOfStore(const char* askedBy)
{
    if (!mPendingRead)
        return;
    // Taken out first: nothing that the read calls finds it still pending.
    const std::unique_ptr<PendingRead> pending = std::move(mPendingRead);
    KTXLOG(pending->inTurns ? "Reading the rest of the profiles in %s at once (asked for by %s)"
                            : "Reading the rest of the profiles in %s (asked for by %s)",
           pending->folder.c_str(), askedBy ? askedBy : "the program");
    finishRead(*pending);
}

bool KTXProfileManager::ReadMoreOfStore(const char* askedBy, std::chrono::milliseconds budget)
{
    if (!mPendingRead)
        return true;
    PendingRead& read = *mPendingRead;
    if (!read.inTurns) {
        read.inTurns = true;
        KTXLOG("Reading the rest of the profiles in %s (asked for by %s)", read.folder.c_str(),
               askedBy ? askedBy : "the program");
    }
    if (readInTurnsHeld())
        return false;
    // The pages come in on this thread; the handler calls nothing that asks
    // the manager, so the read stays pending until its last page is in.
    if (!read.handedOver) {
        const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + budget;
        if (!read.reader->ReadRestUntil(restHandler(read), deadline))
            return false;
        // What completes the read (the pages put in the listing's order,
        // what the read kept freed) takes a turn of its own.
        read.handedOver = true;
        return false;
    }
    const std::unique_ptr<PendingRead> pending = std::move(mPendingRead);
    completeRead(*pending);
    return true;
}

KTXProfileStoreReader::PageHandler KTXProfileManager::restHandler(PendingRead& read)
{
    // Only pages read first are out of the listing's order; a read in one go
    // adds its pages in that order already.
    const bool readFirst = !read.positions.empty();
    return [this, &read, readFirst](std::unique_ptr<KTXProfile> page, const std::string& pageFolder) {
        adoptTopLevelPage(std::move(page), pageFolder, *read.used);
        if (readFirst)
            read.positions.push_back(read.reader->PositionOf(pageFolder));
        read.loaded = true;
    };
}

bool KTXProfileManager::finishRead(PendingRead& read)
{
    if (!read.handedOver)
        read.reader->ReadRest(restHandler(read));
    return completeRead(read);
}

bool KTXProfileManager::completeRead(PendingRead& read)
{
    // The pages read first go back to their places in the listing's order.
    if (!read.positions.empty()) {
        std::vector<std::pair<size_t, KTXProfile*>> placed;
        placed.reserve(mProfiles.size() - read.before);
        for (size_t i = read.before; i < mProfiles.size(); ++i)
            placed.emplace_back(read.positions[i - read.before], mProfiles[i]);
        std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < placed.size(); ++i)
            mProfiles[read.before + i] = placed[i].second;
    }
    // The index of top-level pages was kept as they came in; the new order
    // changes which page of a UUID comes first only where a UUID is there
    // more than once (the index then holds fewer UUIDs than there are
    // pages).
    if (!read.positions.empty() && mTopLevelByUUID.size() != mProfiles.size())
        indexTopLevelPages();
    else
        noteChange();
    if (read.loaded && read.intoEmpty)
        mLoadedStore = read.reader->TakeSnapshot();
    // The foreground program is followed once the whole store can answer
    // for it: a change reported while pages were still coming in would be
    // matched against a part of the store.
    if (std::any_of(mProfiles.begin(), mProfiles.end(),
                    [](const KTXProfile* page) { return !page->AppIdentifier.empty(); }))
        StartForegroundWindowHook(KTXForegroundWindowWatchdog::GetInstance());
    return read.loaded;
}

void KTXProfileManager::readRestOfStore(const char* askedBy) const
{
    // Reading more of the store changes what the manager holds, not what it
    // stands for: the whole store.
    if (mPendingRead)
        const_cast<KTXProfileManager*>(this)->ReadRestOfStore(askedBy);
}

KTXProfile* KTXProfileManager::LoadProfileAtPath(const std::string& folder)
{
    forgetLoadedStore(__func__);
    UsedUUIDs used(*this);
    std::unique_ptr<KTXProfile> page = KTXProfileStoreReader::ReadPage(folder);
    KTXProfile* loaded = page ? adoptTopLevelPage(std::move(page), folder, used) : nullptr;
    if (loaded && !loaded->AppIdentifier.empty())
        StartForegroundWindowHook(KTXForegroundWindowWatchdog::GetInstance());
    return loaded;
}

KTXProfile* KTXProfileManager::adoptTopLevelPage(std::unique_ptr<KTXProfile> page, const std::string& folder,
                                                 UsedUUIDs& used)
{
    MakeSubProfileUUIDsUnique(page.get(), subProfileFolderOf(folder), used);
    addTreeUUIDs(page.get(), used);
    KTXProfile* loaded = page.release();
    mProfiles.push_back(loaded);
    mTopLevelByUUID.emplace(loaded->UUID, loaded);
    noteChange();
    return loaded;
}

void KTXProfileManager::UnloadProfiles()
{
    // The pages not read yet are not read at all, and no display order
    // being made goes on with pages that go.
    mPendingRead.reset();
    mSlicedSort.reset();
    forgetLoadedStore(__func__);
    StopForegroundWindowHook(KTXForegroundWindowWatchdog::GetInstance());
    for (KTXProfile* page : mProfiles)
        delete page;
    mProfiles.clear();
    mTopLevelByUUID.clear();
    noteChange();
}

void KTXProfileManager::indexTopLevelPages()
{
    noteChange();
    mTopLevelByUUID.clear();
    for (KTXProfile* page : mProfiles)
        mTopLevelByUUID.emplace(page->UUID, page);
}

bool KTXProfileManager::IsLoadedStoreUnchanged(const std::string& folder) const
{
    if (mPendingRead)
        return mPendingRead->intoEmpty && mPendingRead->folder == folder && mPendingRead->reader->ReadSoFarStillHolds();
    return mLoadedStore && mLoadedStore->Folder() == folder && mLoadedStore->StillHolds();
}

void KTXProfileManager::forgetLoadedStore(const char* askedBy)
{
    readRestOfStore(askedBy);
    mLoadedStore.reset();
    // The display orders stay with their versions: every change of the pages
    // counts (ChangeCount), and the next ask sorts again.
    noteChange();
}

bool KTXProfileManager::ReloadProfileTree(const std::string& uuid)
{
    forgetLoadedStore(__func__);
    KTXProfile* top = FindTopLevelProfile(uuid);
    const auto place = std::find(mProfiles.begin(), mProfiles.end(), top);
    if (!top || place == mProfiles.end())
        return false;
    std::unique_ptr<KTXProfile> stored = KTXProfileParser::LoadProfileFolder(top->Folder, false);
    if (!stored) {
        KTXLOG("Profile %s could not be read again from %s", top->UUID.c_str(), top->Folder.c_str());
        return false;
    }
    KTXLOG("Profile %s read again from %s", top->UUID.c_str(), top->Folder.c_str());
    delete top;
    *place = stored.release();
    indexTopLevelPages();
    if (!(*place)->AppIdentifier.empty())
        StartForegroundWindowHook(KTXForegroundWindowWatchdog::GetInstance());
    return true;
}

void KTXProfileManager::FlattenSubProfileFoldersIn(const std::string& folder)
{
    forgetLoadedStore(__func__);
    for (const std::string& entry : ListProfileFolders(folder))
        FlattenSubProfileFolders(entry);
}

void KTXProfileManager::FlattenSubProfileFolders(const std::string& pageFolder)
{
    forgetLoadedStore(__func__);
    KTXProfileStoreReader::FlattenSubProfileFolders(pageFolder);
}

// --- Lookups -------------------------------------------------------------------

namespace {

int treeSearches = 0;
// Sub-profiles given a new UUID in place (relink), which the index of
// sub-profiles follows.
uint64_t subProfilesRenamed = 0;

} // namespace

int KTXProfileManager_TreeSearchesForTesting()
{
    return treeSearches;
}

KTXProfile* KTXProfileManager::findLoaded(const std::string& uuid, KTXProfile** top) const
{
    // A top-level page (what a profile switch asks for) without a walk over
    // the store; a sub-profile is looked for in each tree.
    const auto indexed = mTopLevelByUUID.find(uuid);
    if (indexed != mTopLevelByUUID.end()) {
        *top = indexed->second;
        return indexed->second;
    }
    // A sub-profile: the first top-level page whose tree holds its UUID, from
    // an index made by one walk over the trees after each change of them,
    // then that tree searched.
    const std::unordered_map<std::string, KTXProfile*>& index = currentSubProfileIndex();
    const auto indexedTop = index.find(uuid);
    KTXProfile* found = indexedTop != index.end() ? indexedTop->second->FindSubProfile(uuid) : nullptr;
    *top = found ? indexedTop->second : nullptr;
    return found;
}

uint64_t KTXProfileManager::subProfileStamp() const
{
    return ChangeCount() + KTXProfile::TreeChanges() + subProfilesRenamed;
}

const std::unordered_map<std::string, KTXProfile*>& KTXProfileManager::currentSubProfileIndex() const
{
    const uint64_t changes = subProfileStamp();
    if (!mSubProfileIndex.made || mSubProfileIndex.changes != changes) {
        ++treeSearches;
        mSubProfileIndex.tops.clear();
        for (KTXProfile* page : mProfiles)
            for (const KTXProfile* subProfile : page->GetAllSubProfiles())
                mSubProfileIndex.tops.emplace(subProfile->UUID, page);
        mSubProfileIndex.changes = changes;
        mSubProfileIndex.made = true;
    }
    return mSubProfileIndex.tops;
}

KTXProfile* KTXProfileManager::FindProfile(const std::string& uuid) const
{
    KTXProfile* top = nullptr;
    KTXProfile* found = findLoaded(uuid, &top);
    if (!found && mPendingRead) {
        readRestOfStore(__func__);
        found = findLoaded(uuid, &top);
    }
    return found;
}

KTXProfile* KTXProfileManager::FindTopLevelProfile(const std::string& uuid) const
{
    KTXProfile* top = nullptr;
    if (!findLoaded(uuid, &top) && mPendingRead) {
        readRestOfStore(__func__);
        findLoaded(uuid, &top);
    }
    return top;
}

KTXProfile* KTXProfileManager::FindParentInTree(KTXProfile* page, const std::string& uuid)
{
    for (const KTXProfile* subProfile : page->GetSubProfiles())
        if (subProfile->UUID == uuid)
            return page;
    for (KTXProfile* subProfile : page->GetSubProfiles())
        if (KTXProfile* found = FindParentInTree(subProfile, uuid))
            return found;
    return nullptr;
}

KTXProfile* KTXProfileManager::FindParentProfile(const std::string& uuid) const
{
    KTXProfile* top = FindTopLevelProfile(uuid);
    return top ? FindParentInTree(top, uuid) : nullptr;
}

std::vector<std::string> KTXProfileManager::GetProfileUUIDsForDevice(const std::string& deviceId) const
{
    return uuidsOf(GetProfilesForDevice(deviceId));
}

std::vector<std::string> KTXProfileManager::GetSortedProfileUUIDsForDevice(const std::string& deviceId) const
{
    return uuidsOf(GetSortedProfilesForDevice(deviceId));
}

std::vector<const KTXProfile*> KTXProfileManager::GetProfilesForDevice(const std::string& deviceId) const
{
    readRestOfStore(__func__);
    std::vector<const KTXProfile*> pages;
    for (const KTXProfile* page : mProfiles)
        if (deviceId.empty() || page->DeviceUUID == deviceId)
            pages.push_back(page);
    return pages;
}

namespace {

int displayOrderSorts = 0;
// The most entries one call of SortForDisplayInSlices handled since the
// last look (KTXProfileManager_TakeLargestDisplaySortSliceForTesting).
size_t largestDisplaySortSlice = 0;

// As many entries as there are: a display order made in one go.
constexpr size_t kWholeOrder = SIZE_MAX;

} // namespace

int KTXProfileManager_DisplayOrderSortsForTesting()
{
    return displayOrderSorts;
}

size_t KTXProfileManager_TakeLargestDisplaySortSliceForTesting()
{
    return std::exchange(largestDisplaySortSlice, 0);
}

// The display order: those of the saved order in that order, the others by
// Name (byte order) where its marker stands (after every saved one without
// a marker); equal ones keep their load order. Every page gets its place in
// the saved order once (the first place of its UUID there; the pages not in
// it the marker's place), and the pages are sorted by it.
struct KTXProfileManager::DisplaySort
{
    enum class Stage
    {
        Saved,   // the saved order's UUIDs taken into savedPlace
        Rank,    // the device's pages given their places
        Sort,    // the pages sorted
        Compare, // the pages compared with what the order listed before
        List,    // the UUIDs and names listed anew
        Done,
    };

    DisplaySort(const std::string& id, uint64_t at, QString text, std::vector<std::string> order)
        : deviceId(id), changes(at), savedText(std::move(text)), saved(std::move(order))
    {
    }

    const std::string deviceId;
    // What the order is made from: the pages as they were (ChangeCount) and
    // the saved order, as text and as the UUIDs it holds.
    const uint64_t changes;
    const QString savedText;
    const std::vector<std::string> saved;
    Stage stage = Stage::Saved;
    size_t next = 0;   // the next entry of the stage
    size_t inCall = 0; // the entries the last call handled
    std::unordered_map<std::string, size_t> savedPlace;
    // The place of the saved order's first marker (unset: none yet), and
    // the pages ranked before it and at it.
    size_t markerPlace = SIZE_MAX;
    size_t beforeUnnamed = 0;
    size_t unnamed = 0;
    std::vector<std::pair<size_t, const KTXProfile*>> ranked;
    std::vector<const KTXProfile*> sorted;
    // The version of the order compared with, and whether the order is
    // listed anew (with a new version).
    uint64_t comparedWith = 0;
    bool anew = false;
    std::vector<std::pair<std::string, std::string>> listed;
};

bool KTXProfileManager::advance(DisplaySort& sort, size_t entries) const
{
    using Stage = DisplaySort::Stage;
    size_t& done = sort.inCall;
    done = 0;
    const auto room = [&] { return done < entries; };
    for (;;) {
        switch (sort.stage) {
        case Stage::Saved:
            for (; sort.next < sort.saved.size() && room(); ++sort.next, ++done) {
                if (sort.saved[sort.next] != kUnnamedProfilesMarker)
                    sort.savedPlace.emplace(sort.saved[sort.next], sort.next);
                else if (sort.markerPlace == SIZE_MAX)
                    sort.markerPlace = sort.next;
            }
            if (sort.next < sort.saved.size())
                return false;
            if (sort.markerPlace == SIZE_MAX)
                sort.markerPlace = sort.saved.size();
            sort.stage = Stage::Rank;
            sort.next = 0;
            break;
        case Stage::Rank:
            for (; sort.next < mProfiles.size() && room(); ++sort.next, ++done) {
                const KTXProfile* page = mProfiles[sort.next];
                if (!sort.deviceId.empty() && page->DeviceUUID != sort.deviceId)
                    continue;
                const auto found = sort.savedPlace.find(page->UUID);
                const size_t place = found != sort.savedPlace.end() ? found->second : sort.markerPlace;
                if (place < sort.markerPlace)
                    ++sort.beforeUnnamed;
                else if (place == sort.markerPlace)
                    ++sort.unnamed;
                sort.ranked.emplace_back(place, page);
            }
            if (sort.next < mProfiles.size())
                return false;
            sort.stage = Stage::Sort;
            break;
        case Stage::Sort: {
            if (done > 0)
                return false; // a call of its own
            ++displayOrderSorts;
            const size_t unnamed = sort.markerPlace;
            std::stable_sort(sort.ranked.begin(), sort.ranked.end(), [unnamed](const auto& a, const auto& b) {
                if (a.first != b.first)
                    return a.first < b.first;
                return a.first == unnamed && a.second->Name < b.second->Name;
            });
            sort.sorted.reserve(sort.ranked.size());
            for (const auto& entry : sort.ranked)
                sort.sorted.push_back(entry.second);
            decltype(sort.ranked)().swap(sort.ranked);
            // The same UUIDs under the same names keep the version: a change
            // of another device's pages, or a read of an unchanged store,
            // makes no list that shows the order anew.
            const auto known = mDisplayOrders.find(sort.deviceId);
            sort.comparedWith = known != mDisplayOrders.end() ? known->second.version : 0;
            sort.stage = Stage::Compare;
            sort.next = 0;
            return false;
        }
        case Stage::Compare: {
            // Against the order made before, while it is the one it was.
            const auto known = mDisplayOrders.find(sort.deviceId);
            if (sort.comparedWith == 0 || known == mDisplayOrders.end() || known->second.version != sort.comparedWith ||
                known->second.listed.size() != sort.sorted.size()) {
                sort.stage = Stage::List;
                break;
            }
            const std::vector<std::pair<std::string, std::string>>& listed = known->second.listed;
            bool differs = false;
            for (; sort.next < sort.sorted.size() && room(); ++sort.next, ++done) {
                const KTXProfile* page = sort.sorted[sort.next];
                differs = page->UUID != listed[sort.next].first || page->Name != listed[sort.next].second;
                if (differs)
                    break;
            }
            if (differs)
                sort.stage = Stage::List;
            else if (sort.next == sort.sorted.size())
                sort.stage = Stage::Done;
            else
                return false;
            break;
        }
        case Stage::List:
            if (!sort.anew) {
                sort.anew = true;
                sort.next = 0;
                sort.listed.reserve(sort.sorted.size());
            }
            for (; sort.next < sort.sorted.size() && room(); ++sort.next, ++done)
                sort.listed.emplace_back(sort.sorted[sort.next]->UUID, sort.sorted[sort.next]->Name);
            if (sort.next < sort.sorted.size())
                return false;
            sort.stage = Stage::Done;
            break;
        case Stage::Done: {
            DisplayOrder& order = mDisplayOrders[sort.deviceId];
            order.changes = sort.changes;
            order.savedText = sort.savedText;
            order.sorted = std::move(sort.sorted);
            order.savedPlace = std::move(sort.savedPlace);
            order.markerPlace = sort.markerPlace;
            order.beforeUnnamed = sort.beforeUnnamed;
            order.unnamed = sort.unnamed;
            // An order listed anew is reached by no step from the one
            // before.
            if (sort.anew) {
                order.version = mNextOrderVersion++;
                order.listed = std::move(sort.listed);
                order.steps.clear();
            }
            return true;
        }
        }
    }
}

bool KTXProfileManager::stillHolds(const DisplayOrder& order, const QString& savedText) const
{
    // The pages, their names and devices as they were: told by the count
    // of changes, without a look at any page; the saved order as it was:
    // the same text, mostly the very text read before.
    return order.changes == ChangeCount() && savedText == order.savedText;
}

const KTXProfileManager::DisplayOrder& KTXProfileManager::displayOrderOf(const std::string& deviceId) const
{
    QString savedText = Settings::GetProfilesSortingText(deviceId);
    const auto known = mDisplayOrders.find(deviceId);
    if (known != mDisplayOrders.end() && stillHolds(known->second, savedText))
        return known->second;
    // Made here in one go: one being made in slices has nothing left to do.
    if (mSlicedSort && mSlicedSort->deviceId == deviceId)
        mSlicedSort.reset();
    DisplaySort sort(deviceId, ChangeCount(), std::move(savedText), Settings::GetProfilesSorting(deviceId));
    while (!advance(sort, kWholeOrder)) {
    }
    return mDisplayOrders[deviceId];
}

bool KTXProfileManager::SortForDisplayInSlices(const std::string& deviceId, size_t entries) const
{
    readRestOfStore(__func__);
    QString savedText = Settings::GetProfilesSortingText(deviceId);
    const auto known = mDisplayOrders.find(deviceId);
    if (known != mDisplayOrders.end() && stillHolds(known->second, savedText)) {
        if (mSlicedSort && mSlicedSort->deviceId == deviceId)
            mSlicedSort.reset();
        return true;
    }
    if (!mSlicedSort || mSlicedSort->deviceId != deviceId || mSlicedSort->changes != ChangeCount() ||
        mSlicedSort->savedText != savedText)
        mSlicedSort = std::make_unique<DisplaySort>(deviceId, ChangeCount(), std::move(savedText),
                                                    Settings::GetProfilesSorting(deviceId));
    const bool made = advance(*mSlicedSort, std::max<size_t>(entries, 1));
    largestDisplaySortSlice = std::max(largestDisplaySortSlice, mSlicedSort->inCall);
    if (made)
        mSlicedSort.reset();
    return false;
}

uint64_t KTXProfileManager::GetDisplayOrderVersion(const std::string& deviceId) const
{
    readRestOfStore(__func__);
    return displayOrderOf(deviceId).version;
}

bool KTXProfileManager::GetDisplayOrderSteps(const std::string& deviceId, uint64_t since,
                                             std::vector<DisplayOrderStep>* steps) const
{
    readRestOfStore(__func__);
    const DisplayOrder& order = displayOrderOf(deviceId);
    steps->clear();
    if (since == order.version)
        return true;
    // The steps kept follow each other from the oldest on.
    const auto first = std::find_if(order.steps.begin(), order.steps.end(),
                                    [since](const DisplayOrderStep& step) { return step.before == since; });
    if (since == 0 || first == order.steps.end())
        return false;
    steps->assign(first, order.steps.end());
    return true;
}

std::vector<const KTXProfile*> KTXProfileManager::GetSortedProfilesForDevice(const std::string& deviceId) const
{
    readRestOfStore(__func__);
    return displayOrderOf(deviceId).sorted;
}

std::vector<std::string> KTXProfileManager::GetProfileDeviceUUIDs() const
{
    readRestOfStore(__func__);
    return currentPageCounts().devices;
}

bool KTXProfileManager::HasProfilesForDevice(const std::string& deviceId) const
{
    const auto bound = [&](const KTXProfile* page) { return page->DeviceUUID == deviceId; };
    if (std::any_of(mProfiles.begin(), mProfiles.end(), bound))
        return true;
    readRestOfStore(__func__);
    return std::any_of(mProfiles.begin(), mProfiles.end(), bound);
}

std::string KTXProfileManager::GetPreferredProfileUUID(const std::string& deviceId) const
{
    if (mPendingRead) {
        const std::string saved = Settings::GetPreferredProfile(deviceId);
        KTXProfile* top = nullptr;
        if (!saved.empty() && findLoaded(saved, &top) == top && top && top->DeviceUUID == deviceId)
            return saved;
        readRestOfStore(__func__);
    }
    // The saved page is looked up by its UUID, not among the device's pages.
    const std::string preferred = Settings::GetPreferredProfile(deviceId);
    const auto saved = preferred.empty() ? mTopLevelByUUID.end() : mTopLevelByUUID.find(preferred);
    if (saved != mTopLevelByUUID.end() && saved->second->DeviceUUID == deviceId)
        return preferred;
    const std::vector<const KTXProfile*>& sorted = displayOrderOf(deviceId).sorted;
    return sorted.empty() ? std::string() : sorted.front()->UUID;
}

std::string KTXProfileManager::FindProfileForApplication(const std::string& deviceId, const std::string& appPath,
                                                         bool* ambiguous) const
{
    readRestOfStore(__func__);
    if (ambiguous)
        *ambiguous = false;
    std::string match;
    std::string anyApplication;
    // One walk over the pages in display order, none looked up by its UUID
    // (the foreground program changes often).
    for (const KTXProfile* page : displayOrderOf(deviceId).sorted) {
        const std::string& uuid = page->UUID;
        if (page->AppIdentifier == appPath) {
            if (match.empty()) {
                match = uuid;
                if (!ambiguous)
                    break;
            } else {
                *ambiguous = true;
                break;
            }
        }
        if (anyApplication.empty() && page->AppIdentifier == kAnyApplication)
            anyApplication = uuid;
    }
    return match.empty() ? anyApplication : match;
}

bool KTXProfileManager::ProfileNameExists(const std::string& name, const std::string& deviceId) const
{
    readRestOfStore(__func__);
    return std::any_of(mProfiles.begin(), mProfiles.end(), [&](const KTXProfile* page) {
        return page->Name == name && (deviceId.empty() || page->DeviceUUID == deviceId);
    });
}

std::string KTXProfileManager::NextFreeCopyName(const std::string& name, const std::string& deviceId) const
{
    const std::string marker = copySuffixText() + " ";
    const size_t found = name.rfind(marker);
    int64_t number = 0;
    if (found == std::string::npos || !canonicalNumber(name.substr(found + marker.size()), &number))
        return name;
    const std::string base = name.substr(0, found + marker.size());
    // Only as many names can be taken as there are pages: this ends.
    for (;; ++number) {
        const std::string candidate = base + std::to_string(number);
        if (!ProfileNameExists(candidate, deviceId))
            return candidate;
    }
}

std::string KTXProfileManager::MakeUniqueProfileName(const std::string& name, const std::string& deviceId) const
{
    const std::string copySuffix = copySuffixText();
    const std::string twoSuffix = twoSuffixText();

    if (name.empty()) {
        std::string candidate = copyWordText();
        for (int number = 2; ProfileNameExists(candidate, deviceId); ++number)
            candidate = copyPatternText(number);
        return candidate;
    }
    const auto withCopySuffix = [&] {
        const std::string candidate = name + copySuffix;
        if (!ProfileNameExists(candidate, deviceId))
            return candidate;
        return NextFreeCopyName(candidate + twoSuffix, deviceId);
    };
    if (name.size() <= copySuffix.size())
        return withCopySuffix();
    if (name.compare(name.size() - copySuffix.size(), copySuffix.size(), copySuffix) == 0)
        return NextFreeCopyName(name + twoSuffix, deviceId);
    const std::string marker = copySuffix + " ";
    const size_t found = name.rfind(marker);
    int64_t number = 0;
    if (found != std::string::npos && canonicalNumber(name.substr(found + marker.size()), &number))
        return NextFreeCopyName(name, deviceId);
    return withCopySuffix();
}

int KTXProfileManager::CountProfilesForDevice(const std::string& deviceId) const
{
    readRestOfStore(__func__);
    const PageCounts& counts = currentPageCounts();
    if (deviceId.empty())
        return counts.all;
    const auto found = counts.byDevice.find(deviceId);
    return found != counts.byDevice.end() ? found->second : 0;
}

const KTXProfileManager::PageCounts& KTXProfileManager::currentPageCounts() const
{
    // A profile rotation key asks at every page it is shown on, the device
    // lists at every change: the pages are counted once per change.
    if (!mPageCounts.counted || mPageCounts.changes != ChangeCount()) {
        mPageCounts.byDevice.clear();
        mPageCounts.devices.clear();
        mPageCounts.firstPage.clear();
        for (const KTXProfile* page : mProfiles) {
            if (mPageCounts.byDevice[page->DeviceUUID]++ == 0) {
                mPageCounts.devices.push_back(page->DeviceUUID);
                mPageCounts.firstPage.emplace(page->DeviceUUID, page);
            }
        }
        mPageCounts.all = int(mProfiles.size());
        mPageCounts.changes = ChangeCount();
        mPageCounts.counted = true;
    }
    return mPageCounts;
}

bool KTXProfileManager::HasApplicationBoundProfiles() const
{
    readRestOfStore(__func__);
    return std::any_of(mProfiles.begin(), mProfiles.end(),
                       [](const KTXProfile* page) { return !page->AppIdentifier.empty(); });
}

KTXProfileManager::UUIDSet KTXProfileManager::CollectUsedUUIDs() const
{
    readRestOfStore(__func__);
    UUIDSet used;
    for (const KTXProfile* page : mProfiles) {
        used.insert(page->UUID);
        for (const KTXProfile* subProfile : page->GetAllSubProfiles())
            used.insert(subProfile->UUID);
    }
    return used;
}

void KTXProfileManager::addTreeUUIDs(const KTXProfile* page, UsedUUIDs& used)
{
    used.insert(page->UUID);
    for (const KTXProfile* subProfile : page->GetAllSubProfiles())
        used.insert(subProfile->UUID);
}

// --- Sub-profile UUIDs ------------------------------------------------------------

void KTXProfileManager::MakeSubProfileUUIDsUnique(KTXProfile* page, const std::string& subProfileFolder,
                                                  UsedUUIDs& used)
{
    Rekeying pass{subProfileFolder, used, {}, {}};
    RekeySubProfiles(page, pass);
}

void KTXProfileManager::RekeySubProfiles(KTXProfile* page, Rekeying& pass)
{
    // Two folder keys may open one sub-profile, loaded once for each: every
    // key takes a page of its own.
    std::unordered_set<const KTXProfile*> taken;
    for (const KTXKeyPosition position : keyPositions()) {
        const std::string link = linkOf(page->GetActionSettingsAt(position));
        if (link.empty())
            continue;
        const std::vector<KTXProfile*>& subProfiles = page->GetSubProfiles();
        const auto found = std::find_if(subProfiles.begin(), subProfiles.end(), [&](const KTXProfile* subProfile) {
            return subProfile->UUID == link && !taken.count(subProfile);
        });
        if (found == subProfiles.end())
            continue;
        KTXProfile* subProfile = *found;
        taken.insert(subProfile);

        const auto moved = pass.renamed.find(link);
        if (moved != pass.renamed.end()) {
            // The folder has a new name already: this page follows it.
            if (moved->second != link) {
                relink(page, link, moved->second, pass.folder);
                if (!page->Save())
                    KTXLOG("The folder keys of profile %s to %s could not be changed to %s: they are lost at the next "
                           "load",
                           page->UUID.c_str(), link.c_str(), moved->second.c_str());
            }
        } else if (pass.used.count(link) && !pass.made.count(link)) {
            pass.renamed[link] = RenameSubProfile(page, link, *subProfile, pass);
        }
        RekeySubProfiles(subProfile, pass);
    }
}

std::string KTXProfileManager::RenameSubProfile(KTXProfile* page, const std::string& link, const KTXProfile& subProfile,
                                                Rekeying& pass)
{
    const std::string uuid = drawFolderUUID(pass.used, pass.folder);
    if (uuid.empty())
        return link;
    const std::string oldFolder = subProfile.Folder;
    const std::string newFolder = OrvFile_JoinPath(pass.folder, uuid + ProfileFolderExtension());
    if (!OrvFile_Rename(oldFolder, newFolder)) {
        KTXLOG("Could not rename %s to %s to give it a UUID of its own", oldFolder.c_str(), newFolder.c_str());
        return link;
    }
    // The keys must name the new folder before anything else happens, or
    // they would name a folder that is gone.
    relink(page, link, uuid, pass.folder);
    if (!page->Save()) {
        KTXLOG("Profile %s could not be saved with the new UUID %s of its sub-profile %s: renaming it back",
               page->UUID.c_str(), uuid.c_str(), link.c_str());
        relink(page, uuid, link, pass.folder);
        if (!OrvFile_Rename(newFolder, oldFolder))
            KTXLOG("Could not rename %s back to %s", newFolder.c_str(), oldFolder.c_str());
        return link;
    }
    pass.used.insert(uuid);
    pass.made.insert(uuid);
    return uuid;
}

void KTXProfileManager::relink(KTXProfile* page, const std::string& from, const std::string& to,
                               const std::string& subProfileFolder)
{
    for (const KTXKeyPosition position : keyPositions()) {
        KTXProfileActionSettings* record = page->GetActionSettingsAt(position);
        if (linkOf(record) == from)
            record->Settings[kProfileUUIDSetting] = to;
    }
    for (KTXProfile* subProfile : page->GetSubProfiles()) {
        if (subProfile->UUID != from)
            continue;
        KTXLOG("Sub-profile %s of profile %s is %s now", from.c_str(), page->UUID.c_str(), to.c_str());
        subProfile->UUID = to;
        ++subProfilesRenamed;
        subProfile->Folder = OrvFile_JoinPath(subProfileFolder, to + ProfileFolderExtension());
    }
}

// Restamps, when it goes, the answers kept before an operation that changes
// no loaded page (only pages it makes, which bump the counts of changes in
// place all the same).
class KTXProfileManager::KeepingAnswers
{
public:
    explicit KeepingAnswers(KTXProfileManager& manager) : mManager(manager)
    {
        // Taken once the rest is read (reading it changes the store) and the
        // index of sub-profiles is current, which the operation looks its
        // new UUIDs up in.
        mManager.readRestOfStore("a change of the store");
        mManager.currentSubProfileIndex();
        mKept = mManager.keptAnswers();
    }
    ~KeepingAnswers() { mManager.stillKept(mKept); }
    KeepingAnswers(const KeepingAnswers&) = delete;
    KeepingAnswers& operator=(const KeepingAnswers&) = delete;

private:
    KTXProfileManager& mManager;
    KeptAnswers mKept;
};

// --- Creating, copying and importing ---------------------------------------------------

std::string KTXProfileManager::CreateDefaultProfile(const std::string& name, const std::string& deviceId)
{
    const KeepingAnswers keeping(*this);
    const UsedUUIDs used(*this);
    forgetLoadedStore(__func__);
    const std::string templateFolder = KTXApplicationInformation::GetBuiltinDefaultProfilePath();
    const std::string store = storeFolder();
    const std::string uuid = store.empty() ? std::string() : drawFolderUUID(used, store);
    const std::string folder = OrvFile_JoinPath(store, uuid + ProfileFolderExtension());
    if (templateFolder.empty() || uuid.empty() || !copyFolderIntoPlace(templateFolder, folder)) {
        KTXLOG("Could not copy the default profile to the profiles folder");
        return std::string();
    }
    const std::unique_ptr<KTXProfile> page = KTXProfileParser::LoadProfileFolder(folder, false);
    if (!page) {
        KTXLOG("The default profile template %s cannot be read: no profile created", templateFolder.c_str());
        removeFolder(folder);
        return std::string();
    }
    if (!name.empty())
        page->SetName(name);
    if (!deviceId.empty())
        page->SetDeviceUUID(deviceId, std::string());
    if ((!name.empty() || !deviceId.empty()) && !page->Save()) {
        removeFolder(folder);
        return std::string();
    }
    return uuid;
}

std::unique_ptr<KTXProfile> KTXProfileManager::CreateNewSubProfileAtPath(const std::string& folder,
                                                                         const std::string& parentUUID,
                                                                         const KTXProfileActionSettings* record,
                                                                         KTXKeyPosition* position)
{
    forgetLoadedStore(__func__);
    const std::string templateFolder = KTXApplicationInformation::GetBuiltinDefaultSubProfilePath();
    const std::string uuid = folder.empty() ? std::string() : drawFolderUUID(UsedUUIDs(*this), folder);
    const std::string pageFolder = OrvFile_JoinPath(folder, uuid + ProfileFolderExtension());
    if (templateFolder.empty() || uuid.empty() || !copyFolderIntoPlace(templateFolder, pageFolder)) {
        KTXLOG("Could not copy the default profile to the profiles folder");
        return nullptr;
    }
    std::unique_ptr<KTXProfile> page = KTXProfileParser::CreateProfileWithPath(pageFolder, folder);
    if (!page) {
        KTXLOG("The default sub-profile template %s cannot be read: no sub-profile created", templateFolder.c_str());
        removeFolder(pageFolder);
        return nullptr;
    }
    if (record) {
        for (const KTXKeyPosition key : keyPositions()) {
            if (page->GetActionSettingsAt(key))
                continue;
            page->SetActionSettingsAt(record, key);
            if (position)
                *position = key;
            break;
        }
    }
    if (const KTXProfile* parent = FindProfile(parentUUID))
        page->SetDeviceUUID(parent->DeviceUUID, std::string());
    if (!page->Save()) {
        removeFolder(pageFolder);
        return nullptr;
    }
    return page;
}

std::string KTXProfileManager::DuplicateProfile(const std::string& uuid, const std::string& deviceId)
{
    const KeepingAnswers keeping(*this);
    UsedUUIDs used(*this);
    forgetLoadedStore(__func__);
    const auto found =
        std::find_if(mProfiles.begin(), mProfiles.end(), [&](const KTXProfile* page) { return page->UUID == uuid; });
    if (found == mProfiles.end())
        return std::string();
    const KTXProfile* source = *found;
    const std::string store = storeFolder();
    if (store.empty())
        return std::string();
    const std::string copyUUID = drawFolderUUID(used, store);
    if (copyUUID.empty())
        return std::string();
    const std::string folder = OrvFile_JoinPath(store, copyUUID + ProfileFolderExtension());
    if (!copyFolderIntoPlace(source->Folder, folder))
        return std::string();
    const std::unique_ptr<KTXProfile> page = KTXProfileParser::LoadProfileFolder(folder, false);
    if (!page) {
        KTXLOG("The copy %s of profile %s cannot be read", folder.c_str(), uuid.c_str());
        removeFolder(folder);
        return std::string();
    }
    used.insert(copyUUID);
    MakeSubProfileUUIDsUnique(page.get(), subProfileFolderOf(folder), used);
    page->SetName(MakeUniqueProfileName(page->Name, deviceId.empty() ? source->DeviceUUID : deviceId));
    if (!deviceId.empty())
        page->SetDeviceUUID(deviceId, std::string());
    if (!page->Save()) {
        removeFolder(folder);
        return std::string();
    }
    return copyUUID;
}

std::unique_ptr<KTXProfile> KTXProfileManager::CopyProfileTree(const std::string& uuid,
                                                               const std::string& subProfileFolder, UsedUUIDs& used,
                                                               TreeCopy& copy)
{
    const KTXProfile* source = FindProfile(uuid);
    if (!source)
        return nullptr;
    if (copy.chain.count(uuid)) {
        KTXLOG("Not copying profile %s again: its folder keys lead back to it", uuid.c_str());
        return nullptr;
    }
    if (copy.pages >= kMaxPagesPerProfileTree) {
        KTXLOG("Not copying profile %s: the copy has reached its limit of %d pages", uuid.c_str(),
               kMaxPagesPerProfileTree);
        return nullptr;
    }
    const std::string copyUUID = drawFolderUUID(used, subProfileFolder);
    if (copyUUID.empty())
        return nullptr;
    const std::string folder = OrvFile_JoinPath(subProfileFolder, copyUUID + ProfileFolderExtension());
    if (!copyFolderIntoPlace(source->Folder, folder))
        return nullptr;
    used.insert(copyUUID);
    copy.folders.push_back(folder);
    ++copy.pages;
    std::unique_ptr<KTXProfile> page = KTXProfileParser::CreateProfileWithPath(folder, subProfileFolder);
    if (!page) {
        KTXLOG("The copy %s of profile %s cannot be read", folder.c_str(), uuid.c_str());
        removeFolder(folder);
        return nullptr;
    }
    // Those are the source's own sub-profiles; the copies take their place.
    const std::vector<KTXProfile*> readAlong = page->GetSubProfiles();
    for (KTXProfile* subProfile : readAlong)
        page->RemoveSubProfile(subProfile);

    copy.chain.insert(uuid);
    bool changed = false;
    for (const KTXKeyPosition position : keyPositions()) {
        KTXProfileActionSettings* record = page->GetActionSettingsAt(position);
        const std::string link = linkOf(record);
        if (link.empty())
            continue;
        std::unique_ptr<KTXProfile> subProfile = CopyProfileTree(link, subProfileFolder, used, copy);
        if (copy.failed)
            return nullptr;
        record->Settings[kProfileUUIDSetting] = subProfile ? subProfile->UUID : std::string();
        page->AddSubProfile(std::move(subProfile));
        changed = true;
    }
    copy.chain.erase(uuid);
    if (changed && !page->Save()) {
        KTXLOG("The copy %s of profile %s could not be saved", folder.c_str(), uuid.c_str());
        copy.failed = true;
        return nullptr;
    }
    return page;
}

std::string KTXProfileManager::CopyProfileAsSubProfile(const std::string& uuid, KTXProfile* parent)
{
    forgetLoadedStore(__func__);
    if (!parent || uuid.empty())
        return std::string();
    const KTXProfile* top = FindTopLevelProfile(parent->UUID);
    if (!top)
        return std::string();
    const std::string folder = subProfileFolderOf(top->Folder);
    if (!OrvFile_DirectoryExists(folder) && !OrvFile_MakeDirectory(folder, true)) {
        KTXLOG("Could not create the folder %s", folder.c_str());
        return std::string();
    }
    UsedUUIDs used(*this);
    TreeCopy copy;
    std::unique_ptr<KTXProfile> page = CopyProfileTree(uuid, folder, used, copy);
    if (!page || copy.failed) {
        if (copy.failed)
            for (const std::string& copied : copy.folders)
                removeFolder(copied);
        return std::string();
    }
    page->SetDeviceUUID(parent->DeviceUUID, std::string());
    const std::string copyUUID = page->UUID;
    parent->AddSubProfile(std::move(page));
    return copyUUID;
}

std::string KTXProfileManager::InstallProfile(KTXProfile* page, const std::string& deviceId)
{
    const KeepingAnswers keeping(*this);
    UsedUUIDs used(*this);
    forgetLoadedStore(__func__);
    if (!page)
        return std::string();
    const std::string name = OrvFile_GetFileName(page->Folder);
    const std::string store = storeFolder();
    std::string folder;
    if (store.empty() || ProfileUUIDFromFolderName(name).empty() || !OrvFile_JoinCheckedName(store, name, &folder)) {
        KTXLOG("Cannot install %s: it is no profile folder", page->Folder.c_str());
        return std::string();
    }
    const std::string sourceFolder = page->Folder;
    if (!copyFolderIntoPlace(sourceFolder, folder))
        return std::string();
    // From here on the page names the installed copy, its sub-profiles
    // included, so that nothing below touches the folder it came from.
    page->Folder = folder;
    const std::string subProfileFolder = subProfileFolderOf(folder);
    for (KTXProfile* subProfile : page->GetAllSubProfiles())
        subProfile->Folder = OrvFile_JoinPath(subProfileFolder, OrvFile_GetFileName(subProfile->Folder));
    if (!deviceId.empty())
        page->SetDeviceUUID(deviceId, std::string());
    MakeSubProfileUUIDsUnique(page, subProfileFolder, used);
    if (!page->Save()) {
        removeFolder(folder);
        return std::string();
    }
    return page->UUID;
}

std::string KTXProfileManager::ImportProfileFolder(const std::string& folder, const std::string& deviceId)
{
    const KeepingAnswers keeping(*this);
    UsedUUIDs used(*this);
    forgetLoadedStore(__func__);
    FlattenSubProfileFolders(folder);
    const std::string store = storeFolder();
    if (store.empty())
        return std::string();
    const std::string uuid = drawFolderUUID(used, store);
    if (uuid.empty())
        return std::string();
    const std::string target = OrvFile_JoinPath(store, uuid + ProfileFolderExtension());
    if (!copyFolderIntoPlace(folder, target))
        return std::string();
    const std::unique_ptr<KTXProfile> page = KTXProfileParser::LoadProfileFolder(target, false);
    if (!page) {
        KTXLOG("The profile imported from %s cannot be read: import cancelled", folder.c_str());
        removeFolder(target);
        return std::string();
    }
    used.insert(uuid);
    MakeSubProfileUUIDsUnique(page.get(), subProfileFolderOf(target), used);
    if (ProfileNameExists(page->Name, deviceId))
        page->SetName(MakeUniqueProfileName(page->Name, deviceId));
    if (!deviceId.empty())
        page->SetDeviceUUID(deviceId, std::string());
    if (!page->Save()) {
        removeFolder(target);
        return std::string();
    }
    return uuid;
}

// --- Changing the loaded store in place -----------------------------------------

namespace {

// The steps a display order keeps: a list that fell further behind is made
// anew.
constexpr size_t kKeptOrderSteps = 64;

// The short form of a display order to save: the pages before and after the
// longest run of it in strictly increasing Name order, the marker standing
// for that run, which the display order's rule gives back from the pages it
// does not name; without the marker the pages before the run alone, when
// the run ends the order (also when that costs no more than the marker).
std::vector<std::string> shortFormOf(const std::vector<const KTXProfile*>& order)
{
    const size_t count = order.size();
    // A run [start, start + length); an empty one at the end costs every
    // page.
    size_t bestStart = count;
    size_t bestLength = 0;
    const auto cost = [count](size_t start, size_t length) {
        return count - length + (start + length == count ? 0 : 1);
    };
    size_t runStart = 0;
    for (size_t i = 1; i <= count; ++i) {
        if (i < count && order[i - 1]->Name < order[i]->Name)
            continue;
        const size_t runCost = cost(runStart, i - runStart);
        const size_t bestCost = cost(bestStart, bestLength);
        if (runCost < bestCost || (runCost == bestCost && i == count)) {
            bestStart = runStart;
            bestLength = i - runStart;
        }
        runStart = i;
    }
    std::vector<std::string> saved;
    for (size_t i = 0; i < bestStart; ++i)
        saved.push_back(order[i]->UUID);
    if (bestStart + bestLength < count) {
        saved.push_back(kUnnamedProfilesMarker);
        for (size_t i = bestStart + bestLength; i < count; ++i)
            saved.push_back(order[i]->UUID);
    }
    return saved;
}

} // namespace

KTXProfileManager::KeptAnswers KTXProfileManager::keptAnswers() const
{
    // What a change the manager did not follow left behind (a page read
    // outside the store counts as a change in place too) is made current
    // first, so that the change to come is followed in place: a sort that
    // lists what it listed keeps its version and its steps.
    KeptAnswers kept;
    for (const auto& entry : mDisplayOrders)
        kept.orders.push_back(entry.first);
    for (const std::string& deviceId : kept.orders)
        displayOrderOf(deviceId);
    if (mPageCounts.counted)
        currentPageCounts();
    kept.changes = ChangeCount();
    kept.counts = mPageCounts.counted;
    kept.subProfiles = mSubProfileIndex.made && mSubProfileIndex.changes == subProfileStamp();
    return kept;
}

void KTXProfileManager::stillKept(const KeptAnswers& kept)
{
    const uint64_t now = ChangeCount();
    for (const std::string& deviceId : kept.orders) {
        const auto found = mDisplayOrders.find(deviceId);
        if (found != mDisplayOrders.end())
            found->second.changes = now;
    }
    if (kept.counts)
        mPageCounts.changes = now;
    if (kept.subProfiles)
        mSubProfileIndex.changes = subProfileStamp();
}

void KTXProfileManager::changeKeptOrders(KeptAnswers& kept, const KTXProfile* page,
                                         const std::function<bool(DisplayOrder& order)>& change)
{
    const auto cannot = [&](const std::string& deviceId) {
        if (!deviceId.empty() && deviceId != page->DeviceUUID)
            return false; // the order does not list the page: it holds as it is
        const auto found = mDisplayOrders.find(deviceId);
        return found == mDisplayOrders.end() || !change(found->second);
    };
    kept.orders.erase(std::remove_if(kept.orders.begin(), kept.orders.end(), cannot), kept.orders.end());
}

void KTXProfileManager::noteStep(DisplayOrder& order, DisplayOrderStep::Kind kind, const KTXProfile* page, size_t from,
                                 size_t to) const
{
    DisplayOrderStep step;
    step.kind = kind;
    step.uuid = page->UUID;
    step.name = page->Name;
    step.from = from;
    step.to = to;
    step.before = order.version;
    step.after = mNextOrderVersion++;
    order.version = step.after;
    order.steps.push_back(std::move(step));
    if (order.steps.size() > kKeptOrderSteps)
        order.steps.erase(order.steps.begin());
}

size_t KTXProfileManager::unnamedPlaceOf(const DisplayOrder& order, const KTXProfile* page) const
{
    const auto first = order.sorted.begin() + std::ptrdiff_t(order.beforeUnnamed);
    const auto last = first + std::ptrdiff_t(order.unnamed);
    const auto byName = [](const KTXProfile* a, const KTXProfile* b) { return a->Name < b->Name; };
    auto place = std::lower_bound(first, last, page, byName);
    const auto equalEnd = std::upper_bound(place, last, page, byName);
    // Equal names keep their load order: the page's place in the list
    // tells where it goes among them (they are seldom more than one).
    if (place != equalEnd) {
        const auto loadPlace = [this](const KTXProfile* loaded) {
            return std::find(mProfiles.begin(), mProfiles.end(), loaded) - mProfiles.begin();
        };
        const auto own = loadPlace(page);
        while (place != equalEnd && loadPlace(*place) < own)
            ++place;
    }
    return size_t(place - first);
}

bool KTXProfileManager::insertIntoOrder(DisplayOrder& order, const KTXProfile* page) const
{
    if (order.savedPlace.count(page->UUID))
        return false;
    const size_t place = order.beforeUnnamed + unnamedPlaceOf(order, page);
    order.sorted.insert(order.sorted.begin() + std::ptrdiff_t(place), page);
    order.listed.insert(order.listed.begin() + std::ptrdiff_t(place), {page->UUID, page->Name});
    ++order.unnamed;
    noteStep(order, DisplayOrderStep::Kind::Insert, page, 0, place);
    return true;
}

bool KTXProfileManager::removeFromOrder(DisplayOrder& order, const KTXProfile* page) const
{
    const auto found = std::find(order.sorted.begin(), order.sorted.end(), page);
    if (found == order.sorted.end())
        return false;
    const size_t place = size_t(found - order.sorted.begin());
    if (place < order.beforeUnnamed)
        --order.beforeUnnamed;
    else if (place < order.beforeUnnamed + order.unnamed)
        --order.unnamed;
    order.sorted.erase(found);
    order.listed.erase(order.listed.begin() + std::ptrdiff_t(place));
    noteStep(order, DisplayOrderStep::Kind::Remove, page, place, 0);
    return true;
}

bool KTXProfileManager::renameInOrder(DisplayOrder& order, const KTXProfile* page) const
{
    const auto found = std::find(order.sorted.begin(), order.sorted.end(), page);
    if (found == order.sorted.end())
        return false;
    const size_t from = size_t(found - order.sorted.begin());
    size_t to = from;
    // A page the saved order names keeps its place; an unnamed one goes
    // where its new Name puts it among the unnamed ones.
    if (from >= order.beforeUnnamed && from < order.beforeUnnamed + order.unnamed) {
        order.sorted.erase(found);
        order.listed.erase(order.listed.begin() + std::ptrdiff_t(from));
        --order.unnamed;
        to = order.beforeUnnamed + unnamedPlaceOf(order, page);
        order.sorted.insert(order.sorted.begin() + std::ptrdiff_t(to), page);
        order.listed.insert(order.listed.begin() + std::ptrdiff_t(to), {page->UUID, page->Name});
        ++order.unnamed;
    } else {
        order.listed[to].second = page->Name;
    }
    noteStep(order, DisplayOrderStep::Kind::Move, page, from, to);
    return true;
}

void KTXProfileManager::placeByShortForm(DisplayOrder& order, const std::vector<std::string>& saved)
{
    // The short form names every page but the unnamed ones once, and them
    // not at all: the counts follow from its length and the marker's place.
    order.savedPlace.clear();
    order.markerPlace = saved.size();
    for (size_t place = 0; place < saved.size(); ++place) {
        if (saved[place] != kUnnamedProfilesMarker)
            order.savedPlace.emplace(saved[place], place);
        else if (order.markerPlace == saved.size())
            order.markerPlace = place;
    }
    const bool marked = order.markerPlace < saved.size();
    order.beforeUnnamed = order.markerPlace;
    order.unnamed = order.sorted.size() - (saved.size() - (marked ? 1 : 0));
}

KTXProfile* KTXProfileManager::TakeInNewProfile(const std::string& uuid)
{
    readRestOfStore(__func__);
    const auto loaded = mTopLevelByUUID.find(uuid);
    if (loaded != mTopLevelByUUID.end())
        return loaded->second;
    const std::string store = storeFolder();
    std::string folder;
    if (store.empty() || uuid.empty() || !OrvFile_JoinCheckedName(store, uuid + ProfileFolderExtension(), &folder)) {
        KTXLOG("No profile %s to take in", uuid.c_str());
        return nullptr;
    }
    // The index of sub-profiles current first: the page's UUIDs are looked
    // up in it, and the page's own go into it.
    UsedUUIDs used(*this);
    KeptAnswers kept = keptAnswers();
    std::unique_ptr<KTXProfile> page = KTXProfileStoreReader::ReadPage(folder);
    if (!page)
        return nullptr;
    forgetLoadedStore(__func__);
    KTXProfile* taken = adoptTopLevelPage(std::move(page), folder, used);
    changeKeptOrders(kept, taken, [&](DisplayOrder& order) { return insertIntoOrder(order, taken); });
    if (kept.counts) {
        // The last page of the list: its device comes last when it is new.
        if (mPageCounts.byDevice[taken->DeviceUUID]++ == 0) {
            mPageCounts.devices.push_back(taken->DeviceUUID);
            mPageCounts.firstPage[taken->DeviceUUID] = taken;
        }
        ++mPageCounts.all;
    }
    if (kept.subProfiles)
        for (const KTXProfile* subProfile : taken->GetAllSubProfiles())
            mSubProfileIndex.tops.emplace(subProfile->UUID, taken);
    stillKept(kept);
    if (!taken->AppIdentifier.empty())
        StartForegroundWindowHook(KTXForegroundWindowWatchdog::GetInstance());
    return taken;
}

bool KTXProfileManager::RenameProfile(const std::string& uuid, const std::string& name)
{
    readRestOfStore(__func__);
    const auto found = mTopLevelByUUID.find(uuid);
    if (found == mTopLevelByUUID.end())
        return false;
    KTXProfile* page = found->second;
    if (page->Name == name)
        return true;
    KeptAnswers kept = keptAnswers();
    const std::string before = page->Name;
    page->SetName(name);
    if (!page->Save()) {
        page->SetName(before);
        return false;
    }
    forgetLoadedStore(__func__);
    changeKeptOrders(kept, page, [&](DisplayOrder& order) { return renameInOrder(order, page); });
    stillKept(kept);
    return true;
}

void KTXProfileManager::MoveProfilesInDisplayOrder(const std::string& deviceId, const std::vector<std::string>& uuids,
                                                   const std::string& before)
{
    readRestOfStore(__func__);
    displayOrderOf(deviceId);
    DisplayOrder& order = mDisplayOrders[deviceId];
    const bool anchorMoves = std::find(uuids.begin(), uuids.end(), before) != uuids.end();
    const auto placeOf = [&](const std::string& uuid) {
        const auto page = mTopLevelByUUID.find(uuid);
        if (page == mTopLevelByUUID.end())
            return order.sorted.size();
        return size_t(std::find(order.sorted.begin(), order.sorted.end(), page->second) - order.sorted.begin());
    };
    for (const std::string& uuid : uuids) {
        const size_t from = placeOf(uuid);
        if (uuid.empty() || from == order.sorted.size())
            continue;
        const KTXProfile* page = order.sorted[from];
        const std::pair<std::string, std::string> listed = order.listed[from];
        order.sorted.erase(order.sorted.begin() + std::ptrdiff_t(from));
        order.listed.erase(order.listed.begin() + std::ptrdiff_t(from));
        const size_t to = before.empty() || anchorMoves ? order.sorted.size() : placeOf(before);
        order.sorted.insert(order.sorted.begin() + std::ptrdiff_t(to), page);
        order.listed.insert(order.listed.begin() + std::ptrdiff_t(to), listed);
        noteStep(order, DisplayOrderStep::Kind::Move, page, from, to);
    }
    // The order is what the user set: saved short, and read back as it is.
    const std::vector<std::string> saved = shortFormOf(order.sorted);
    Settings::SetProfilesSorting(deviceId, saved);
    order.savedText = Settings::GetProfilesSortingText(deviceId);
    placeByShortForm(order, saved);
}

// --- Deleting -------------------------------------------------------------------

void KTXProfileManager::DeleteProfile(const std::string& uuid)
{
    readRestOfStore(__func__);
    KeptAnswers kept = keptAnswers();
    forgetLoadedStore(__func__);
    const auto removeTreeFolders = [](const KTXProfile* page) {
        for (const KTXProfile* subProfile : page->GetAllSubProfiles())
            removeFolder(subProfile->Folder);
        removeFolder(page->Folder);
    };

    const auto found =
        std::find_if(mProfiles.begin(), mProfiles.end(), [&](const KTXProfile* page) { return page->UUID == uuid; });
    if (found != mProfiles.end()) {
        // A top-level page leaves the lists kept of the store in place.
        KTXProfile* page = *found;
        changeKeptOrders(kept, page, [&](DisplayOrder& order) { return removeFromOrder(order, page); });
        if (kept.counts) {
            // A device's place in the list of devices is that of its first
            // page: it goes with its last page, and is counted anew when its
            // first page goes before its others.
            const std::string& deviceId = page->DeviceUUID;
            --mPageCounts.all;
            if (--mPageCounts.byDevice[deviceId] == 0) {
                mPageCounts.byDevice.erase(deviceId);
                mPageCounts.firstPage.erase(deviceId);
                const auto listed = std::find(mPageCounts.devices.begin(), mPageCounts.devices.end(), deviceId);
                if (listed != mPageCounts.devices.end())
                    mPageCounts.devices.erase(listed);
            } else if (mPageCounts.firstPage[deviceId] == page) {
                kept.counts = false;
            }
        }
        if (kept.subProfiles) {
            for (const KTXProfile* subProfile : page->GetAllSubProfiles()) {
                const auto indexed = mSubProfileIndex.tops.find(subProfile->UUID);
                if (indexed != mSubProfileIndex.tops.end() && indexed->second == page)
                    mSubProfileIndex.tops.erase(indexed);
            }
        }
        removeTreeFolders(page);
        mProfiles.erase(found);
        // Another top-level page of the same UUID, if any, is found next.
        const auto indexed = mTopLevelByUUID.find(uuid);
        if (indexed != mTopLevelByUUID.end() && indexed->second == page) {
            mTopLevelByUUID.erase(indexed);
            const auto next = std::find_if(mProfiles.begin(), mProfiles.end(),
                                           [&](const KTXProfile* other) { return other->UUID == uuid; });
            if (next != mProfiles.end())
                mTopLevelByUUID.emplace(uuid, *next);
        }
        noteChange();
        delete page;
        stillKept(kept);
        return;
    }
    KTXProfile* top = FindTopLevelProfile(uuid);
    KTXProfile* parent = top ? FindParentInTree(top, uuid) : nullptr;
    if (!parent)
        return;
    const std::vector<KTXProfile*>& siblings = parent->GetSubProfiles();
    const auto sub = std::find_if(siblings.begin(), siblings.end(),
                                  [&](const KTXProfile* subProfile) { return subProfile->UUID == uuid; });
    if (sub == siblings.end())
        return;
    KTXProfile* page = *sub;
    removeTreeFolders(page);
    parent->RemoveSubProfile(page); // destroyed with the returned owner
}

void KTXProfileManager::DeleteProfilesOfDevice(const std::string& deviceId)
{
    if (deviceId.empty())
        return;
    for (const std::string& uuid : GetProfileUUIDsForDevice(deviceId))
        DeleteProfile(uuid);
}
