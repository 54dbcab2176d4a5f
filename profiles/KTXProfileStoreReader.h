// One read of the profile store for KTXProfileManager, which makes the
// reader, keeps the pages it hands over and does every operation on them.
//
// Read lists the store folder once: the temporary folders that copies cut
// short (by a crash) left there are removed, and each "*.tyProfile" entry is
// read as a top-level page: the new manifests and copy folders that cut-short
// saves and copies left in the page folder are removed, nested sub-profile
// folders are flattened first when asked, and the page is read with the
// sub-profiles that no page links to purged. A store of real page folders
// (no links) with enough pages is read by worker threads (one per usable
// processor, at most eight, one for every 64 pages), each page folder by one
// of them; the pages still come in one by one, in the listing's order, on
// the calling thread, as soon as each and those before it are read.
//
// Before it reads an entry, the read notes its identity, type, size and
// times: the Snapshot it leaves tells later whether reading the store again
// would give what this read gave.
//
// Read may also be taken in steps: List lists the store (and removes the
// leftovers of copies), ReadEntries reads the named pages among those listed
// first, and ReadRest reads every page not read yet, later; Read is List and
// ReadRest at once. ReadRestUntil reads the rest in turns, so that the
// calling thread can serve other work between them: the pages are read on
// worker threads meanwhile, and each turn hands over those read by then.
// Those workers leave a processor to the calling thread and run at a lower
// priority than it, so that the user's input it serves between turns does
// not wait for them; a read in turns that must end at once (ReadRest) has
// the calling thread read the pages no worker has taken yet.
//
// Threads: Read runs on the caller's thread (the GUI thread) and calls the
// page handler there; the worker threads it starts touch nothing but their
// own page folders and the slots of the pages they read, and end before the
// read of the rest returns its last page (or with the reader). The static
// functions may run on any thread, each on a folder of its own. A Snapshot
// belongs to whoever took it and is asked on its thread.
#pragma once

#include "profiles/KTXProfile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class KTXProfileStoreReader
{
    struct Notes;

public:
    // What a read of the whole store looked at.
    class Snapshot
    {
    public:
        ~Snapshot();
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

        // The store folder that was read.
        const std::string& Folder() const;
        // Whether every entry the read looked at keeps the identity, type,
        // size and times it had before the read: the store folder, each
        // page's manifest, its folder of sub-profiles and every sub-profile
        // manifest in that. Any change of one after it was noted (the read's
        // own repairs included) gives it a new time of change; a page or
        // sub-profile folder replaced as a whole changes the folder holding
        // it.
        bool StillHolds() const;

    private:
        friend class KTXProfileStoreReader;
        explicit Snapshot(std::unique_ptr<Notes> notes);
        std::unique_ptr<Notes> mNotes;
    };

    // Called with each page read, and with the page folder it was read from.
    using PageHandler = std::function<void(std::unique_ptr<KTXProfile> page, const std::string& pageFolder)>;

    // A reader of the store in folder; with flattenFirst, each page folder is
    // flattened (FlattenSubProfileFolders) just before its page is read.
    KTXProfileStoreReader(const std::string& folder, bool flattenFirst);
    ~KTXProfileStoreReader();
    KTXProfileStoreReader(const KTXProfileStoreReader&) = delete;
    KTXProfileStoreReader& operator=(const KTXProfileStoreReader&) = delete;

    // Reads the store as above (once per reader) and hands every page read
    // to take. A page that cannot be read is not handed over and writes
    // lines of its own; the store writes one line with the number of pages
    // loaded, whatever their number. False when the folder cannot be listed.
    bool Read(const PageHandler& take);
    // The steps of Read (each once per reader, in this order). List lists
    // the store and removes the leftovers of copies; false when the folder
    // cannot be listed. ReadEntries reads, in the listing's order, the
    // listed pages whose entry name ("<UUID>.tyProfile") is among names, and
    // answers how many it handed over. ReadRest reads the listed pages not
    // read yet as Read does and writes the store's one line, which counts
    // every page of the read.
    bool List();
    size_t ReadEntries(const std::vector<std::string>& names, const PageHandler& take);
    void ReadRest(const PageHandler& take);
    // ReadRest in turns: the first turn starts reading the rest on worker
    // threads, and each turn hands over, in the listing's order, the pages
    // read until the deadline (waiting for the next one until then at
    // most). True once every page is handed over and the store's line
    // written;
    // ReadRest finishes a read begun so. A store whose page folders are not
    // all real folders is read on the calling thread, page by page, until
    // the deadline.
    bool ReadRestUntil(const PageHandler& take, std::chrono::steady_clock::time_point deadline);
    // Whether what the read has looked at so far is still as it was (see
    // Snapshot::StillHolds); false before List, and when an entry it looked
    // at had changed less than two seconds before it began.
    bool ReadSoFarStillHolds() const;
    // The place of a listed page folder among the listed pages, until its
    // page is handed over (its handler may ask); the number of listed pages
    // for any other folder.
    size_t PositionOf(const std::string& pageFolder) const;
    // What Read looked at, handed over to the caller; null when Read did not
    // list the store, when an entry it looked at had changed less than two
    // seconds before it began (a further change could keep the same times),
    // and after the first call.
    std::unique_ptr<Snapshot> TakeSnapshot();

    // Reads the top-level page in pageFolder as Read reads each one (without
    // flattening or notes), with a line naming it; null (logged) when it
    // cannot be read.
    static std::unique_ptr<KTXProfile> ReadPage(const std::string& pageFolder);
    // Moves the sub-profile folders found in nested "Profiles" folders of the
    // page folder's "Profiles" up into it, pass after pass, and removes the
    // nested folders. An entry whose name exists there already goes with its
    // nested folder; a nested folder holding an entry that could not be
    // moved for another reason stays. Symlinks are not followed. It touches
    // nothing but the page folder.
    static void FlattenSubProfileFolders(const std::string& pageFolder);

private:
    struct PageRead;

    // Reads the top-level page of read.folder: the leftovers of cut-short
    // saves and copies removed, the folder flattened first when asked, the
    // page read with the sub-profiles no page links to purged. With notes,
    // what the read looks at is noted first. It touches nothing but the page
    // folder, so that pages may be read on several threads at once.
    static void readTopLevelPage(PageRead& read, bool flattenFirst, bool withNotes);
    // Opens the store folder for the notes of the rest and, unless the rest
    // is read on the calling thread, starts that many worker threads (at a
    // lower priority for a read in turns).
    void beginRest(int threads, bool inTurns);
    // Hands over the pages of the rest in order until the deadline: those
    // the workers have read, or each read on the calling thread without
    // workers. True when none is left.
    bool handOverRest(const PageHandler& take, std::chrono::steady_clock::time_point deadline);
    // Ends the workers of the rest (each finishes its page), and closes the
    // store folder.
    void endRest();
    void work();
    // Reads the next page of the rest that no thread has taken, and marks
    // it done; false when none is left.
    bool readNextPage();
    // Takes the notes of a slot read and hands its page over.
    void handOver(PageRead& read, const PageHandler& take);

    // Set before the read and not changed during it.
    const std::string mFolder;
    const bool mFlattenFirst;
    // One slot per page folder, in the listing's order: a worker's from the
    // moment it takes the index (mNextRead) until it marks the slot done,
    // then the calling thread's.
    std::vector<PageRead> mReads;
    // The slots ReadRest reads (those ReadEntries did not), in order; the
    // workers take them by their place here.
    std::vector<size_t> mRest;
    std::atomic<size_t> mNextRead{0};
    bool mOnlyRealFolders = true;
    // While the rest is read: the store folder open for its notes, the
    // workers (none when it is read on the calling thread), and how many of
    // its pages have been handed over.
    bool mRestBegun = false;
    int mRestFolderFd = -1;
    std::vector<std::thread> mWorkers;
    std::atomic<bool> mStopWorkers{false};
    size_t mRestHandedOver = 0;

    // Guarded by mMutex, waited for through mReadDone.
    std::mutex mMutex;
    std::condition_variable mReadDone;
    std::vector<bool> mDone;

    // The calling thread's.
    std::unique_ptr<Notes> mNotes;                      // null until the store folder is listed
    size_t mPagesRead = 0;                              // top-level pages handed over
    size_t mSubProfilesRead = 0;                        // their sub-profiles at every depth
    size_t mPagesFailed = 0;                            // pages that could not be read
    std::unordered_map<std::string, size_t> mPositions; // listed page folder -> slot
};
