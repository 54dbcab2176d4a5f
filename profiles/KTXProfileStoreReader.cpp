#include "profiles/KTXProfileStoreReader.h"

#include "foundation/DebugLog.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfileManagerTesting.h"
#include "profiles/KTXProfileParser.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <thread>
#include <utility>

ORV_DBG_MODULE("KTXProfileStoreReader")

namespace {

constexpr char kSubProfilesFolderName[] = "Profiles";

// Whether anything, a dangling symlink included, bears the name.
bool entryExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// A folder that is not reached through a symlink.
bool isRealFolder(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string subProfileFolderOf(const std::string& pageFolder)
{
    return OrvFile_JoinPath(pageFolder, kSubProfilesFolderName);
}

// Removes a folder that the read found to be superfluous.
void removeFolder(const std::string& folder)
{
    if (!folder.empty() && OrvFile_DirectoryExists(folder) && !OrvFile_RemoveDirectory(folder))
        KTXLOG("Could not remove the folder %s", folder.c_str());
}

// --- What cut-short copies and saves left -------------------------------------

// Whether name is that of the temporary folder in which the profile manager
// copies a page folder (copyFolderIntoPlace): "<UUID>.tyProfile.part-XXXXXX",
// the UUID as NewProfileUUID makes it and six letters or digits.
bool isStagingFolderName(const std::string& name)
{
    const std::string suffix = ProfileFolderExtension() + ".part-";
    constexpr size_t kUUIDLength = 36;
    constexpr size_t kRandomLength = 6;
    if (name.size() != kUUIDLength + suffix.size() + kRandomLength ||
        name.compare(kUUIDLength, suffix.size(), suffix) != 0)
        return false;
    for (size_t i = 0; i < kUUIDLength; ++i) {
        const char c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return std::all_of(name.end() - kRandomLength, name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes a copy's staging folder (a folder, not a link to one).
void removeStagingLeftover(const std::string& entry)
{
    if (!isRealFolder(entry))
        return;
    KTXLOG("Removing %s: left over from a copy that did not finish", entry.c_str());
    if (!OrvFile_RemoveDirectory(entry))
        KTXLOG("Could not remove the folder %s", entry.c_str());
}

// Whether name is that of the new manifest a save writes beside the old one
// before it takes its place: "manifest.json." and six letters or digits.
bool isManifestSaveName(const std::string& name)
{
    const std::string prefix = OrvFile_GetFileName(ManifestPath("p")) + ".";
    constexpr size_t kRandomLength = 6;
    return name.size() == prefix.size() + kRandomLength && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.end() - kRandomLength, name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// What one listing of a page folder showed.
struct PageFolderLook
{
    bool listed = false;          // a real folder, and it could be read
    bool subProfiles = false;     // it has an entry "Profiles"
    bool subProfilesReal = false; // which is a real folder
};

// Removes the new manifests that saves cut short (by a crash) left in a page
// folder; the manifest beside them is the one that counts. Only one instance
// runs per user and loading never runs during a save, so none of them is
// still being written. The same listing tells the caller whether the page
// has a folder of sub-profiles, which spares it a look of its own.
PageFolderLook removeManifestLeftovers(const std::string& pageFolder)
{
    PageFolderLook look;
    std::vector<OrvDirectoryEntry> entries;
    if (!OrvFile_ListDirectoryEntries(pageFolder, entries, true))
        return look;
    look.listed = true;
    for (const OrvDirectoryEntry& entry : entries) {
        if (entry.name == kSubProfilesFolderName) {
            look.subProfiles = true;
            look.subProfilesReal = entry.kind == OrvDirectoryEntry::kFolder;
            continue;
        }
        if (entry.kind != OrvDirectoryEntry::kFile || !isManifestSaveName(entry.name))
            continue;
        const std::string path = OrvFile_JoinPath(pageFolder, entry.name);
        KTXLOG("Removing %s: left over from a save that did not finish", path.c_str());
        if (!OrvFile_DeleteFile(path))
            KTXLOG("Could not remove the file %s", path.c_str());
    }
    return look;
}

// What one listing of a folder of sub-profiles showed.
struct SubProfilesLook
{
    // False only when the folder was read and held no page.
    bool mayHoldPages = true;
    // Whether a page in it may have sub-profile folders of its own, which
    // flattening moves up (a page reached through a symlink is not looked
    // into here, so it counts).
    bool nested = false;
};

// Removes what cut-short copies and saves left in a folder of sub-profiles,
// read once: the staging folders of copies, and in each page folder the new
// manifests of saves. With pages given, the names of the page folders in it
// go there.
SubProfilesLook removeLeftoversOfSubProfiles(const std::string& folder, std::vector<std::string>* pages = nullptr)
{
    SubProfilesLook look;
    std::vector<OrvDirectoryEntry> entries;
    if (!OrvFile_ListDirectoryEntries(folder, entries, false))
        return look;
    look.mayHoldPages = false;
    for (const OrvDirectoryEntry& entry : entries) {
        std::string page;
        if (isStagingFolderName(entry.name)) {
            removeStagingLeftover(OrvFile_JoinPath(folder, entry.name));
        } else if (HasProfileFolderExtension(entry.name)) {
            look.mayHoldPages = true;
            if (!OrvFile_JoinCheckedName(folder, entry.name, &page))
                continue;
            if (pages)
                pages->push_back(entry.name);
            const PageFolderLook inner = removeManifestLeftovers(page);
            if (entry.kind == OrvDirectoryEntry::kLinkToFolder ||
                (entry.kind == OrvDirectoryEntry::kFolder && (!inner.listed || inner.subProfilesReal)))
                look.nested = true;
        }
    }
    return look;
}

// --- What a read of the whole store looked at ------------------------------------

// The file systems with the coarsest times keep them in steps of two
// seconds: an entry changed less than that before a load may change again
// after it and keep its times.
constexpr int64_t kRecentChangeWindowNs = int64_t(2) * 1000 * 1000 * 1000;

int64_t& recentChangeWindowForTesting()
{
    static int64_t window = -1;
    return window;
}

int64_t recentChangeWindowNs()
{
    return recentChangeWindowForTesting() >= 0 ? recentChangeWindowForTesting() : kRecentChangeWindowNs;
}

int64_t nanosecondsOf(const timespec& time)
{
    return int64_t(time.tv_sec) * 1000 * 1000 * 1000 + time.tv_nsec;
}

// A folder open for looking up its entries by relative path (fstatat): a
// look-up walks those few components instead of the whole path.
struct OpenFolder
{
    int fd = -1;
    explicit OpenFolder(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder()
    {
        if (fd >= 0)
            close(fd);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
};

// One entry of the store as a load found it before reading it: its path
// relative to the store folder ("" for the store folder itself, looked up by
// its own path), whether it exists, and its identity, type, size and times.
struct StoreEntry
{
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
};

bool lookUp(const std::string& folder, int folderFd, const std::string& path, struct stat* info)
{
    if (path.empty())
        return stat(folder.c_str(), info) == 0;
    if (folderFd >= 0)
        return fstatat(folderFd, path.c_str(), info, 0) == 0;
    return stat(OrvFile_JoinPath(folder, path).c_str(), info) == 0;
}

// --- Reading top-level pages ---------------------------------------------------

// The lines of reading a page are those of KTXProfileManager::LoadProfileAtPath
// and of flattening those of KTXProfileManager::FlattenSubProfileFolders,
// whichever thread reads. A page that is read well writes none: a store of
// thousands of pages is read at every start.
#define PAGE_READ_LOG(...)                                                                                             \
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXProfileManager::LoadProfileAtPath", __VA_ARGS__)
#define FLATTEN_LOG(...)                                                                                               \
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXProfileManager::FlattenSubProfileFolders", __VA_ARGS__)

// A store of fewer pages per thread than this is read on the calling thread
// alone: starting threads would cost more than they save.
constexpr size_t kPagesPerReadThread = 64;
// An upper bound, so that a machine with many processors does not start
// dozens of threads for one load (eight read 4000 pages in a fifth of the
// time one takes).
constexpr int kMaxReadThreads = 8;

int& readThreadsForTesting()
{
    static int threads = 0;
    return threads;
}

std::function<void()>& workerStartForTesting()
{
    static std::function<void()> atStart;
    return atStart;
}

// The processors this process may run on.
int usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// The worker threads of a read: one per usable processor, at most eight, one
// for every 64 pages. A read in turns leaves one processor to the calling
// thread, which serves the user's input meanwhile, and has a worker however
// small the store.
int readThreadsFor(size_t pages, bool inTurns)
{
    if (readThreadsForTesting() > 0)
        return readThreadsForTesting();
    const size_t processors = size_t(usableProcessors());
    const int threads = int(std::min<size_t>(
        {inTurns ? processors - 1 : processors, size_t(kMaxReadThreads), pages / kPagesPerReadThread}));
    return inTurns ? std::max(threads, 1) : threads;
}

// How far a worker of a read in turns lowers its own priority (its nice
// value) below the calling thread's: the calling thread and the threads that
// bring it the keypads' presses then take a processor from a worker as soon
// as they wake, and the workers still get a share of a busy machine, so
// that a read that must end at once does not wait long for the pages they
// hold.
constexpr int kTurnWorkerNiceness = 10;

// Lowers the calling thread's priority (Linux gives each thread a nice value
// of its own); a thread cannot raise it again, so only a thread that ends
// with its work calls this.
void stepAsideForTheCallingThread()
{
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0)
        return;
    ::setpriority(PRIO_PROCESS, thread, std::min(nice + kTurnWorkerNiceness, 19));
}

} // namespace

// The entries of the store that a load reads, noted before it reads them.
// Any change of a file or folder after the note gives it a new time of change
// (a folder's entries added, removed or renamed, a file written or replaced),
// unless the noted time was so recent that the file system could give a
// further change the same time: such an entry makes the notes worthless. So
// as long as every entry is as noted, what the load read is what reading the
// store again would give. A page folder or a sub-profile folder that is
// replaced as a whole changes the folder that holds it.
struct KTXProfileStoreReader::Notes
{
    std::string folder;
    // The store folder open while the load notes (not owned); -1 otherwise.
    int folderFd = -1;
    // Changes from this time on (the load's start less the window) are
    // recent.
    int64_t recentFrom = 0;
    bool anyRecent = false;
    std::vector<StoreEntry> entries;

    // Notes of the store folder taken from now on.
    static Notes startingNow(const std::string& storeFolder)
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        Notes notes;
        notes.folder = storeFolder;
        notes.recentFrom = nanosecondsOf(now) - recentChangeWindowNs();
        return notes;
    }

    // Notes of a part of the same load.
    Notes part() const
    {
        Notes notes;
        notes.folder = folder;
        notes.folderFd = folderFd;
        notes.recentFrom = recentFrom;
        return notes;
    }

    // Notes the entry at path (relative to the store folder) as it is now;
    // true when it exists.
    bool note(const std::string& path)
    {
        StoreEntry entry;
        entry.path = path;
        struct stat info;
        if (lookUp(folder, folderFd, path, &info)) {
            entry.exists = true;
            entry.device = info.st_dev;
            entry.inode = info.st_ino;
            entry.mode = info.st_mode;
            entry.size = info.st_size;
            entry.modified = nanosecondsOf(info.st_mtim);
            entry.changed = nanosecondsOf(info.st_ctim);
            anyRecent = anyRecent || std::max(entry.modified, entry.changed) >= recentFrom;
        }
        entries.push_back(std::move(entry));
        return entries.back().exists;
    }

    // Notes the manifest of each page folder of the sub-profiles of the
    // store's entry name: those of pages when given (from a listing made
    // anyway), else those of a listing of its own.
    void noteSubProfileManifests(const std::string& name, const std::vector<std::string>* pages)
    {
        const std::string subProfileFolder = OrvFile_JoinPath(name, kSubProfilesFolderName);
        std::vector<std::string> listed;
        if (!pages) {
            std::vector<OrvDirectoryEntry> entries;
            if (!OrvFile_ListDirectoryEntries(OrvFile_JoinPath(folder, subProfileFolder), entries, false))
                return;
            for (const OrvDirectoryEntry& entry : entries)
                if (HasProfileFolderExtension(entry.name))
                    listed.push_back(entry.name);
            pages = &listed;
        }
        for (const std::string& entry : *pages) {
            std::string page;
            if (OrvFile_JoinCheckedName(subProfileFolder, entry, &page))
                note(ManifestPath(page));
        }
    }

    // Adds the notes of a part of the load.
    void take(Notes& part)
    {
        anyRecent = anyRecent || part.anyRecent;
        entries.insert(entries.end(), std::make_move_iterator(part.entries.begin()),
                       std::make_move_iterator(part.entries.end()));
        part.entries.clear();
    }

    // Whether every noted entry is still as noted.
    bool stillHold() const
    {
        const OpenFolder open(folder);
        return std::all_of(entries.begin(), entries.end(), [&](const StoreEntry& entry) {
            struct stat info;
            if (!lookUp(folder, open.fd, entry.path, &info))
                return !entry.exists;
            return entry.exists && info.st_dev == entry.device && info.st_ino == entry.inode &&
                   info.st_mode == entry.mode && info.st_size == entry.size &&
                   nanosecondsOf(info.st_mtim) == entry.modified && nanosecondsOf(info.st_ctim) == entry.changed;
        });
    }
};

void KTXProfileManager_SetRecentChangeWindowForTesting(int64_t nanoseconds)
{
    recentChangeWindowForTesting() = nanoseconds;
}

void KTXProfileManager_SetReadThreadsForTesting(int threads)
{
    readThreadsForTesting() = threads;
}

void KTXProfileManager_SetReadWorkerStartForTesting(std::function<void()> atStart)
{
    workerStartForTesting() = std::move(atStart);
}

// One top-level page folder being read: the page read (null when it could
// not be read) and, for a read of the whole store, the notes of what the
// read looked at.
struct KTXProfileStoreReader::PageRead
{
    std::string folder;
    std::string name; // the entry in the store
    std::unique_ptr<KTXProfile> page;
    Notes notes;
};

// --- Snapshot ------------------------------------------------------------------

KTXProfileStoreReader::Snapshot::Snapshot(std::unique_ptr<Notes> notes) : mNotes(std::move(notes)) {}

KTXProfileStoreReader::Snapshot::~Snapshot() = default;

const std::string& KTXProfileStoreReader::Snapshot::Folder() const
{
    return mNotes->folder;
}

bool KTXProfileStoreReader::Snapshot::StillHolds() const
{
    return mNotes->stillHold();
}

// --- Reader --------------------------------------------------------------------

KTXProfileStoreReader::KTXProfileStoreReader(const std::string& folder, bool flattenFirst)
    : mFolder(folder), mFlattenFirst(flattenFirst)
{
}

KTXProfileStoreReader::~KTXProfileStoreReader()
{
    endRest();
}

bool KTXProfileStoreReader::Read(const PageHandler& take)
{
    if (!List())
        return false;
    ReadRest(take);
    return true;
}

bool KTXProfileStoreReader::List()
{
    // Each entry is noted before it is read: what changes from then on,
    // during the read (its own repairs included) or after it, shows when the
    // notes are checked.
    auto notes = std::make_unique<Notes>(Notes::startingNow(mFolder));
    notes->note(std::string());
    // One listing serves the leftovers of copies cut short (by a crash) and
    // the pages. Only one instance runs per user, and loading never runs
    // during a copy, so no staging folder is still being written.
    std::vector<OrvDirectoryEntry> entries;
    if (!OrvFile_ListDirectoryEntries(mFolder, entries, false))
        return false;
    mNotes = std::move(notes);
    for (const OrvDirectoryEntry& entry : entries)
        if (isStagingFolderName(entry.name))
            removeStagingLeftover(OrvFile_JoinPath(mFolder, entry.name));
    // Each thread works in page folders of its own, and the pages come in on
    // this thread in the listing's order: a store whose page folders are
    // all real folders reads the same on several threads as on one. A page
    // folder reached through a link may be another page's folder.
    for (const OrvDirectoryEntry& entry : entries) {
        std::string page;
        if (HasProfileFolderExtension(entry.name) && OrvFile_JoinCheckedName(mFolder, entry.name, &page)) {
            mPositions.emplace(page, mReads.size());
            mReads.emplace_back();
            mReads.back().folder = page;
            mReads.back().name = entry.name;
            mReads.back().notes = mNotes->part();
            mOnlyRealFolders = mOnlyRealFolders && entry.kind == OrvDirectoryEntry::kFolder;
        }
    }
    mRest.resize(mReads.size());
    for (size_t i = 0; i < mRest.size(); ++i)
        mRest[i] = i;
    return true;
}

size_t KTXProfileStoreReader::ReadEntries(const std::vector<std::string>& names, const PageHandler& take)
{
    if (!mNotes)
        return 0;
    const size_t before = mPagesRead;
    std::vector<size_t> rest;
    const OpenFolder open(mFolder);
    mNotes->folderFd = open.fd;
    for (const size_t slot : mRest) {
        PageRead& read = mReads[slot];
        if (std::find(names.begin(), names.end(), read.name) == names.end()) {
            rest.push_back(slot);
            continue;
        }
        read.notes.folderFd = open.fd;
        readTopLevelPage(read, mFlattenFirst, true);
        read.notes.folderFd = -1;
        handOver(read, take);
    }
    mNotes->folderFd = -1;
    mRest = std::move(rest);
    return mPagesRead - before;
}

void KTXProfileStoreReader::ReadRest(const PageHandler& take)
{
    ReadRestUntil(take, std::chrono::steady_clock::time_point::max());
}

bool KTXProfileStoreReader::ReadRestUntil(const PageHandler& take, std::chrono::steady_clock::time_point deadline)
{
    if (!mNotes)
        return true;
    if (!mRestBegun) {
        // Read at once, a small store is read on the calling thread alone;
        // read in turns, the calling thread has other work: a worker reads.
        const bool inTurns = deadline != std::chrono::steady_clock::time_point::max();
        int threads = 0;
        if (mOnlyRealFolders && !mRest.empty()) {
            threads = readThreadsFor(mRest.size(), inTurns);
            if (!inTurns && threads <= 1)
                threads = 0;
        }
        beginRest(threads, inTurns);
    }
    if (!handOverRest(take, deadline))
        return false;
    endRest();
    mRest.clear();
    // One line for the whole store, however many pages it holds: each page
    // that could not be read has had lines of its own.
    if (mPagesFailed == 0)
        KTXLOG("Profiles loaded from %s: %zu, with %zu sub-profiles", mFolder.c_str(), mPagesRead, mSubProfilesRead);
    else
        KTXLOG("Profiles loaded from %s: %zu, with %zu sub-profiles; %zu could not be loaded", mFolder.c_str(),
               mPagesRead, mSubProfilesRead, mPagesFailed);
    return true;
}

bool KTXProfileStoreReader::ReadSoFarStillHolds() const
{
    return mNotes && !mNotes->anyRecent && mNotes->stillHold();
}

size_t KTXProfileStoreReader::PositionOf(const std::string& pageFolder) const
{
    const auto found = mPositions.find(pageFolder);
    return found != mPositions.end() ? found->second : mReads.size();
}

std::unique_ptr<KTXProfileStoreReader::Snapshot> KTXProfileStoreReader::TakeSnapshot()
{
    if (!mNotes || mNotes->anyRecent)
        return nullptr;
    return std::unique_ptr<Snapshot>(new Snapshot(std::move(mNotes)));
}

void KTXProfileStoreReader::beginRest(int threads, bool inTurns)
{
    mRestBegun = true;
    mRestHandedOver = 0;
    mRestFolderFd = open(mFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    mNotes->folderFd = mRestFolderFd;
    for (const size_t slot : mRest)
        mReads[slot].notes.folderFd = mRestFolderFd;
    if (threads <= 0)
        return;
    mDone.assign(mRest.size(), false);
    for (int t = 0; t < threads; ++t)
        mWorkers.emplace_back([this, inTurns, atStart = workerStartForTesting()] {
            if (inTurns)
                stepAsideForTheCallingThread();
            if (atStart)
                atStart();
            work();
        });
}

bool KTXProfileStoreReader::handOverRest(const PageHandler& take, std::chrono::steady_clock::time_point deadline)
{
    const bool atOnce = deadline == std::chrono::steady_clock::time_point::max();
    while (mRestHandedOver < mRest.size()) {
        const size_t i = mRestHandedOver;
        if (mWorkers.empty()) {
            readTopLevelPage(mReads[mRest[i]], mFlattenFirst, true);
        } else if (atOnce) {
            // At once the calling thread reads the pages no worker has taken
            // yet itself, and waits only for those the workers are reading:
            // the workers of a read in turns run at a lower priority.
            std::unique_lock<std::mutex> lock(mMutex);
            while (!mDone[i]) {
                lock.unlock();
                const bool readOne = readNextPage();
                lock.lock();
                if (!readOne)
                    mReadDone.wait(lock, [&] { return bool(mDone[i]); });
            }
        } else {
            // In turns the calling thread waits for the next page until the
            // deadline at most; the next turn takes it in then.
            std::unique_lock<std::mutex> lock(mMutex);
            if (!mReadDone.wait_until(lock, deadline, [&] { return bool(mDone[i]); }))
                return false;
        }
        ++mRestHandedOver;
        handOver(mReads[mRest[i]], take);
        if (!atOnce && mRestHandedOver < mRest.size() && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return true;
}

void KTXProfileStoreReader::endRest()
{
    // A worker still reading finishes its page and takes no other.
    mStopWorkers = true;
    for (std::thread& worker : mWorkers)
        worker.join();
    mWorkers.clear();
    if (mNotes)
        mNotes->folderFd = -1;
    if (mRestFolderFd >= 0) {
        close(mRestFolderFd);
        mRestFolderFd = -1;
    }
}

void KTXProfileStoreReader::work()
{
    while (!mStopWorkers && readNextPage()) {
    }
}

bool KTXProfileStoreReader::readNextPage()
{
    const size_t i = mNextRead++;
    if (i >= mRest.size())
        return false;
    readTopLevelPage(mReads[mRest[i]], mFlattenFirst, true);
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mDone[i] = true;
    }
    mReadDone.notify_one();
    return true;
}

void KTXProfileStoreReader::handOver(PageRead& read, const PageHandler& take)
{
    mNotes->take(read.notes);
    if (!read.page) {
        ++mPagesFailed;
    } else {
        ++mPagesRead;
        mSubProfilesRead += read.page->GetAllSubProfiles().size();
        take(std::move(read.page), read.folder);
    }
    // A slot handed over keeps nothing: what thousands of slots hold is
    // freed page by page as they come in, not all at once at the end.
    // (Moved out: an assignment would keep the strings' buffers.)
    mPositions.erase(read.folder);
    const PageRead spent = std::move(read);
}

std::unique_ptr<KTXProfile> KTXProfileStoreReader::ReadPage(const std::string& pageFolder)
{
    PAGE_READ_LOG("Loading profile at path %s", pageFolder.c_str());
    PageRead read;
    read.folder = pageFolder;
    readTopLevelPage(read, false, false);
    return std::move(read.page);
}

void KTXProfileStoreReader::readTopLevelPage(PageRead& read, bool flattenFirst, bool withNotes)
{
    const std::string& folder = read.folder;
    // What the reader reads is noted before: the manifest, the folder of
    // sub-profiles and each sub-profile's manifest (as the listing below
    // that looks for leftovers finds them).
    bool noteSubProfiles = false;
    if (withNotes) {
        read.notes.note(ManifestPath(read.name));
        noteSubProfiles = read.notes.note(OrvFile_JoinPath(read.name, kSubProfilesFolderName));
    }
    std::vector<std::string> subProfilePages;
    std::vector<std::string>* listing = noteSubProfiles ? &subProfilePages : nullptr;
    const std::string subProfileFolder = subProfileFolderOf(folder);
    // Sub-profiles no page links to are purged as the page loads; without a
    // folder of sub-profiles, or with one that holds no page, there is
    // nothing to purge. What the listing of the page folder showed spares a
    // look at each.
    bool purge = true;
    bool listed = false;
    const PageFolderLook look = removeManifestLeftovers(folder);
    if (!look.listed) {
        if (flattenFirst)
            FlattenSubProfileFolders(folder);
        if (isRealFolder(folder) && isRealFolder(subProfileFolder)) {
            purge = removeLeftoversOfSubProfiles(subProfileFolder, listing).mayHoldPages;
            listed = true;
        }
    } else if (look.subProfilesReal) {
        SubProfilesLook subProfiles = removeLeftoversOfSubProfiles(subProfileFolder, listing);
        if (flattenFirst && subProfiles.nested) {
            FlattenSubProfileFolders(folder);
            subProfilePages.clear();
            subProfiles = removeLeftoversOfSubProfiles(subProfileFolder, listing);
        }
        purge = subProfiles.mayHoldPages;
        listed = true;
    } else if (!look.subProfiles) {
        purge = false;
    }
    if (noteSubProfiles)
        read.notes.noteSubProfileManifests(read.name, listed ? &subProfilePages : nullptr);
    read.page = KTXProfileParser::LoadProfileFolder(folder, purge);
    if (!read.page)
        PAGE_READ_LOG("Profile at path %s could not be loaded", folder.c_str());
}

void KTXProfileStoreReader::FlattenSubProfileFolders(const std::string& pageFolder)
{
    const std::string folder = subProfileFolderOf(pageFolder);
    if (!isRealFolder(folder))
        return;
    bool moved = true;
    while (moved) {
        moved = false;
        for (const std::string& entry : ListProfileFolders(folder)) {
            const std::string nested = subProfileFolderOf(entry);
            if (!isRealFolder(nested))
                continue;
            bool keepNested = false;
            for (const std::string& inner : ListProfileFolders(nested)) {
                const std::string target = OrvFile_JoinPath(folder, OrvFile_GetFileName(inner));
                if (OrvFile_Rename(inner, target)) {
                    moved = true;
                } else if (!entryExists(target)) {
                    // Not a duplicate: keep it where it is rather than lose it.
                    FLATTEN_LOG("Could not move %s up to %s", inner.c_str(), target.c_str());
                    keepNested = true;
                }
            }
            if (!keepNested)
                removeFolder(nested);
        }
    }
}
