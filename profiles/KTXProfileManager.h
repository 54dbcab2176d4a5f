// The profile store: the loaded top-level profile pages, the lookups made by
// UUID, by device and by application, and every operation that adds, copies,
// imports or deletes profile folders on disk.
//
// The store folder is the per-user data folder's "ProfilesV2"; each top-level
// page lies there as "<UUID>.tyProfile", with all sub-profiles of its tree in
// its "Profiles" folder. The manager owns the top-level pages it loaded, in
// load order; lookups hand out pointers it owns, or null. Text results are
// UUIDs, "" meaning none.
//
// The operations that create a top-level folder write it to disk only: the
// new page is in no list until TakeInNewProfile takes it in (or the store is
// loaded again). Every new folder
// appears whole or not at all: it is copied into a temporary sibling first
// and renamed into place, and a copy that cannot be read or saved is removed
// again. Symlinks in a folder being copied are left out (logged): a save
// would write through them. New UUIDs are never those of a loaded page or of
// a folder on disk.
//
// The start may read the store in two steps (LoadProfilesInFolderFirst): the
// pages it needs first, then the rest. Until the rest is read, the manager
// answers from the pages read so far only what they settle (a page found by
// its UUID, a device's saved preferred page, a device that has pages); every
// other call reads the rest first, so that no caller sees a part of the
// store as the whole. Pages read first keep their place in the load order
// that reading the store in one go gives, and their pointers stay valid.
//
// A change of one top-level page (taken in, renamed, deleted, moved in a
// display order) changes the lists it kept in place: a display order by one
// step that the lists showing it follow (GetDisplayOrderSteps), without a
// look at the other pages.
//
// Everything here runs on the GUI thread (a load may read page folders on
// worker threads of its own meanwhile: see KTXProfileStoreReader).
#pragma once

#include "profiles/KTXKeyPosition.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileActionSettings.h"
#include "profiles/KTXProfileStoreReader.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// A new UUID for a profile page: upper-case hexadecimal, 8-4-4-4-12, without
// braces; "" when none could be made.
std::string NewProfileUUID();

// One step by which a device's display order changed in place, from one
// version of it to the next: a profile put in at a place, taken out of one,
// or taken out of one and put in at another (the same place when only its
// name changed). Places count in the order before the step for the place it
// leaves and in the order after it for the place it takes.
struct DisplayOrderStep
{
    enum class Kind
    {
        Insert,
        Remove,
        Move,
    };
    Kind kind = Kind::Insert;
    uint64_t before = 0; // the version the step leads from
    uint64_t after = 0;  // and the one it leads to
    std::string uuid;
    std::string name; // the profile's Name after the step
    size_t from = 0;  // Remove, Move
    size_t to = 0;    // Insert, Move
};

// The token of a saved display order that stands for the profiles the order
// does not name: they stand there, by Name. Without it they follow the
// profiles it names.
inline constexpr char kUnnamedProfilesMarker[] = "*";

class KTXProfileManager
{
public:
    KTXProfileManager();
    // Destroys the pages still loaded (the foreground hook is left as it is).
    virtual ~KTXProfileManager();
    KTXProfileManager(const KTXProfileManager&) = delete;
    KTXProfileManager& operator=(const KTXProfileManager&) = delete;

    // The process-wide manager, created on first use.
    static KTXProfileManager* GetInstance();

    // --- Loading ---------------------------------------------------------

    // LoadProfileAtPath for every "*.tyProfile" entry of folder, in the
    // listing's order; true when at least one page loaded. Temporary folders
    // "<UUID>.tyProfile.part-XXXXXX" that a copy cut short (by a crash) left
    // in folder are removed first, logged. With flattenFirst, each page
    // folder is flattened (FlattenSubProfileFolders) just before its page
    // loads: the start flattens the store in the same pass as it loads it.
    // A large store of real page folders (no links) is read by worker
    // threads (each page folder by one of them: leftovers, flattening, the
    // reader), while the pages come in on the calling thread in the
    // listing's order; the log lines of reading may interleave.
    bool LoadProfilesInFolder(const std::string& folder, bool flattenFirst = false);
    // LoadProfilesInFolder in two steps: lists folder (removing the leftovers
    // of copies) and reads only the pages of the UUIDs in first (entries
    // "<UUID>.tyProfile"), leaving the rest of the store to ReadRestOfStore
    // or to the first call that needs it. When none of them loads, the
    // whole store is read at once. True when at least one page loaded.
    bool LoadProfilesInFolderFirst(const std::string& folder, bool flattenFirst, const std::vector<std::string>& first);
    // Reads the pages that LoadProfilesInFolderFirst left (nothing when none
    // are left), logging what asked for them.
    void ReadRestOfStore(const char* askedBy);
    // Reads some more of those pages: worker threads read them meanwhile,
    // and this takes in, for about budget, those read meanwhile (waiting
    // for the next no longer), so that the caller serves its events between
    // turns. What ends the read once every page is in (the pages put in the
    // listing's order, what the read kept freed) takes a call of its own.
    // True once the store is read whole. The store stays in two steps until
    // then: every call that needs the rest reads it at once
    // (ReadRestOfStore), and pages taken in keep their pointers. The first
    // turn logs what asked for the rest.
    bool ReadMoreOfStore(const char* askedBy, std::chrono::milliseconds budget);
    // Whether every page of the last load has been read.
    bool IsStoreReadWhole() const { return !mPendingRead; }
    // Reads the top-level page in folder (purging unlinked entries of its
    // "Profiles" folder, the temporary folders of copies cut short there and
    // the new manifests of saves cut short in every page folder), gives its
    // sub-profiles new UUIDs where a loaded page has theirs already, and
    // appends it to the list. A page bound to an
    // application starts the foreground hook; a load of the store starts it
    // once every page is read. Null, logged, when the folder
    // cannot be read. A folder already loaded is appended again: callers
    // unload first.
    KTXProfile* LoadProfileAtPath(const std::string& folder);
    // Stops the foreground hook and destroys every page; all page pointers
    // become invalid.
    void UnloadProfiles();
    // Whether reading folder again (UnloadProfiles, then LoadProfilesInFolder)
    // would load what is loaded now, so that the read can be left out: the
    // loaded pages are those that the last LoadProfilesInFolder of folder
    // loaded into an empty manager (at least one page), no operation of the
    // manager has changed them or the store since, and nothing that load
    // read has changed on disk: the store folder, each page's manifest, its
    // folder of sub-profiles and every sub-profile manifest in that keep the
    // identity, size and times they had before the load (a page or
    // sub-profile folder replaced as a whole changes the folder holding it). False when the load found an entry changed
    // less than two seconds before it (a further change could keep its times), and when the load changed the store as
    // it read it (leftovers removed, sub-profiles purged or re-keyed, folders flattened): the next reload reads the
    // store.
    // While the rest of the store is left to read, the pages read so far
    // and the store folder are checked instead: the rest is read as it is
    // when it is read.
    bool IsLoadedStoreUnchanged(const std::string& folder) const;
    // Reads the top-level profile of uuid (a page of its tree will do) again
    // from its folder, with its sub-profiles, in place of the loaded one: what
    // is in memory becomes what is stored. Nothing is purged or renamed on
    // disk. The pointers to the old tree's pages become invalid. False when
    // the profile is not loaded or its folder cannot be read (it then stays).
    bool ReloadProfileTree(const std::string& uuid);

    // FlattenSubProfileFolders for every "*.tyProfile" entry of folder.
    void FlattenSubProfileFoldersIn(const std::string& folder);
    // Moves the sub-profile folders found in nested "Profiles" folders of the
    // page folder's "Profiles" up into it, pass after pass, and removes the
    // nested folders. An entry whose name exists there already goes with its
    // nested folder; a nested folder holding an entry that could not be
    // moved for another reason stays. Symlinks are not followed.
    void FlattenSubProfileFolders(const std::string& pageFolder);

    // --- Lookups ---------------------------------------------------------

    // The page with the UUID at any depth: each top-level page in load
    // order, then its tree depth first. A page read already is answered
    // without reading the rest of the store (UUIDs are unique: sub-profiles
    // are re-keyed as their pages load); so is the parent within its tree.
    // Top-level pages are found in an index kept with the list, sub-profiles
    // in an index made again after a change of the pages or their trees: a
    // lookup walks no tree but the one that holds the page.
    KTXProfile* FindProfile(const std::string& uuid) const;
    // The first top-level page that is or contains the UUID.
    KTXProfile* FindTopLevelProfile(const std::string& uuid) const;
    // The page whose own sub-profile list holds the UUID; null also for a
    // top-level page.
    KTXProfile* FindParentProfile(const std::string& uuid) const;

    // The UUIDs of the top-level pages bound to the device, in load order;
    // every top-level page for an empty id.
    std::vector<std::string> GetProfileUUIDsForDevice(const std::string& deviceId) const;
    // The same UUIDs in display order: those of the device's saved order in
    // that order, and the others by Name (byte order, equal ones in load
    // order) where the saved order has its marker (kUnnamedProfilesMarker),
    // else after those it names. The order is sorted once and kept until
    // what it was sorted from changes: the device's pages (added, removed,
    // renamed or bound elsewhere, in place or by an operation of the
    // manager) or the saved order; an ask in between only checks that. A
    // change made through the manager's changes in place keeps it in step
    // instead (see GetDisplayOrderSteps).
    std::vector<std::string> GetSortedProfileUUIDsForDevice(const std::string& deviceId) const;
    // The pages themselves, in the same orders (no look-up by UUID for each,
    // which a store of thousands of pages cannot afford).
    std::vector<const KTXProfile*> GetProfilesForDevice(const std::string& deviceId) const;
    std::vector<const KTXProfile*> GetSortedProfilesForDevice(const std::string& deviceId) const;
    // Makes the device's display order over several calls, so that the
    // caller serves its events between them: each call handles at most
    // entries entries (the saved order's UUIDs, the store's pages, the pages
    // compared with the order listed before and those listed anew, each
    // counting one), and the sort of the pages taken takes a call of its
    // own. True when the order is made and still holds (nothing was done);
    // false when the call did some of it, also the last part. What the order
    // is made from changing between calls starts it again; an ask for the
    // order in between makes it at once, as always, and this then answers
    // true. The order made is the one an ask makes, with the same version.
    bool SortForDisplayInSlices(const std::string& deviceId, size_t entries) const;
    // Each distinct DeviceUUID of the top-level pages once, in first-seen
    // order ("" included when a page is unbound). Kept with the counts of
    // pages (CountProfilesForDevice).
    std::vector<std::string> GetProfileDeviceUUIDs() const;
    // Whether a top-level page is bound to the device (one of
    // GetProfileDeviceUUIDs); a page read already that is bound to it
    // answers without reading the rest of the store.
    bool HasProfilesForDevice(const std::string& deviceId) const;
    // The device's saved preferred page when it is one of its pages, else the
    // first in display order; "" when the device has none. A saved page read
    // already answers without reading the rest of the store.
    std::string GetPreferredProfileUUID(const std::string& deviceId) const;
    // Among the device's pages in display order, the first bound to exactly
    // that path (case-sensitive); else the first bound to "*"; else "". With
    // ambiguous given, it is set when a second page is bound to the path.
    std::string FindProfileForApplication(const std::string& deviceId, const std::string& appPath,
                                          bool* ambiguous = nullptr) const;
    // Whether a top-level page has exactly that Name and, for a non-empty id,
    // is bound to the device.
    bool ProfileNameExists(const std::string& name, const std::string& deviceId) const;
    // A name for a copy that no page of the device bears: "Foo" gives
    // "Foo copy", then "Foo copy 2", "Foo copy 3"; "" gives "copy", "copy 2".
    std::string MakeUniqueProfileName(const std::string& name, const std::string& deviceId) const;
    // The number of the device's top-level pages (all pages for an empty id).
    // Counted for every device in one go and kept until ChangeCount changes.
    int CountProfilesForDevice(const std::string& deviceId) const;
    // A number that changes with every change of the loaded top-level pages
    // or of what they are listed by: a page taken in, read again or deleted,
    // the pages put in the listing's order, the store unloaded, and a page's
    // Name or DeviceUUID changed in place (which KTXProfile counts). What is
    // kept from the store's answers holds while it stays the same, so that
    // nothing needs a walk over the pages to see that they are unchanged.
    uint64_t ChangeCount() const { return mChanges + KTXProfile::ChangesInPlace(); }
    // The version of the device's display order (GetSortedProfilesForDevice):
    // it stays the same while the order lists the same UUIDs under the same
    // names, also across a change of other pages or a read of the store, and
    // an order that lists anything else gets a version no earlier order had.
    // A list made from the order (UUIDs and names) is right while the
    // version is.
    uint64_t GetDisplayOrderVersion(const std::string& deviceId) const;
    // The steps that lead the device's display order from the version since
    // to the version it has now, in their order (none when it has that
    // version); false when they are not all known: the order was sorted
    // anew since, or the version is too old (the last 64 steps are kept).
    // A list made from the order of version since and changed by the steps
    // in their order is the order now.
    bool GetDisplayOrderSteps(const std::string& deviceId, uint64_t since, std::vector<DisplayOrderStep>* steps) const;
    // Whether a top-level page is bound to an application.
    bool HasApplicationBoundProfiles() const;

    // --- Creating, copying and importing -----------------------------------

    // Copies the built-in default profile into the store under a new UUID and,
    // when name is not empty, names it so, bound to the device when an id is
    // given. "" (logged) when the template is missing or unreadable or the
    // copy fails; nothing is left behind then.
    std::string CreateDefaultProfile(const std::string& name, const std::string& deviceId = std::string());
    // Copies the built-in default sub-profile into folder under a new UUID and
    // reads it; with a record given, a copy of it goes on the first empty key
    // (in row order), whose position is written to position when given. The
    // page takes the device of the parent page when that is loaded. Null
    // (logged) on failure, with nothing left behind; the caller adds the page
    // to its parent.
    std::unique_ptr<KTXProfile> CreateNewSubProfileAtPath(const std::string& folder, const std::string& parentUUID,
                                                          const KTXProfileActionSettings* record = nullptr,
                                                          KTXKeyPosition* position = nullptr);
    // Copies the top-level page's folder under a new UUID with new UUIDs for
    // its sub-profiles and a name unique for the target device (the source's
    // device for an empty id), bound to the device when an id is given.
    // The UUID of the copy; "" for an unknown UUID or a failure.
    std::string DuplicateProfile(const std::string& uuid, const std::string& deviceId);
    // Copies the page with the UUID and the sub-profiles it links to into the
    // "Profiles" folder of parent's top-level page, under new UUIDs, and adds
    // the copy to parent, bound to parent's device. The copy's UUID, or "";
    // a copied page that cannot be saved fails the whole copy, whose folders
    // are removed again.
    std::string CopyProfileAsSubProfile(const std::string& uuid, KTXProfile* parent);
    // Copies the folder of page (which stays the caller's) into the store
    // under its own name, points page at the copy, binds it to the device
    // when an id is given, gives its sub-profiles new UUIDs where loaded pages
    // have theirs, and saves it. Its UUID, or "" when page is null, the name
    // is taken or the copy fails.
    std::string InstallProfile(KTXProfile* page, const std::string& deviceId);
    // Flattens the folder in place and copies it into the store under a new
    // UUID, with sub-profiles re-keyed against the loaded pages, a name made
    // unique for the device when it is taken, and the device binding when an
    // id is given. The new UUID, or "" (nothing left behind) when the folder
    // cannot be copied or the copy cannot be read or saved.
    std::string ImportProfileFolder(const std::string& folder, const std::string& deviceId);

    // --- Changing the loaded store in place ----------------------------------

    // Takes the top-level page of the UUID that an operation above has just
    // made in the store into the list, as reading the store again would: read
    // from its folder, its sub-profiles re-keyed against the loaded pages,
    // and put in every display order of it where the order puts it. The
    // page; the loaded one when it is loaded already; null (logged) when it
    // cannot be read.
    KTXProfile* TakeInNewProfile(const std::string& uuid);
    // Names the top-level page of the UUID and saves it; false, with the
    // name it had, when no such page is loaded or it cannot be saved.
    bool RenameProfile(const std::string& uuid, const std::string& name);
    // Moves the device's top-level pages of the UUIDs, in that order, so
    // that they stand just before the page of the UUID before in the
    // device's display order (at its end for "" or a page that is moved or
    // not the device's), and saves the device's order in its short form:
    // the pages before and after the longest part of it that is in Name
    // order, the marker standing for that part, or without the marker those
    // before it alone when it is the end of the order. UUIDs that name no
    // page of the device are left out.
    void MoveProfilesInDisplayOrder(const std::string& deviceId, const std::vector<std::string>& uuids,
                                    const std::string& before);

    // --- Deleting --------------------------------------------------------

    // Removes the folders of the page and of every page of its tree and
    // destroys the page, taking it out of the list (and out of every display
    // order of it, in place) or of its parent's sub-profiles. A folder key of
    // the parent that linked to it is left as it is. Nothing for an unknown
    // UUID.
    void DeleteProfile(const std::string& uuid);
    // DeleteProfile for every top-level page of the device; nothing for an
    // empty id.
    void DeleteProfilesOfDevice(const std::string& deviceId);

private:
    using UUIDSet = std::unordered_set<std::string>;
    struct TreeCopy;
    // The UUIDs in use while pages are made or taken in: those of the loaded
    // pages at every depth (looked up in the manager's indexes, or collected
    // while a store is loaded) and those given out since.
    class UsedUUIDs;

    // Every operation that changes the loaded pages or the store reads the
    // rest of the store first, then forgets what the last load of the store
    // read, and the display orders.
    void forgetLoadedStore(const char* askedBy);
    // Every answer that needs the whole store reads the rest of it first.
    void readRestOfStore(const char* askedBy) const;
    // Reads the pages the load left and puts every page of it in the
    // listing's order; whether the load loaded at least one page.
    struct PendingRead;
    bool finishRead(PendingRead& read);
    // What a read does once every page is in: the pages in the listing's
    // order, the note of what was read, the foreground hook.
    bool completeRead(PendingRead& read);
    // Takes in a page of the rest of the read.
    KTXProfileStoreReader::PageHandler restHandler(PendingRead& read);
    // A page read already with the UUID at any depth, and its top-level page.
    KTXProfile* findLoaded(const std::string& uuid, KTXProfile** top) const;
    // Builds mTopLevelByUUID again from mProfiles.
    void indexTopLevelPages();

    // A device's display order, with what it was sorted from: the pages as
    // they were (ChangeCount) and the saved order; its version and the UUIDs
    // and names it lists, which a sort after a change is compared with. The
    // places the saved order gives the UUIDs it names, the place of its
    // marker (its length without one), and how many pages stand before the
    // unnamed ones and how many of those there are. The steps that led to
    // its version, the last of them.
    struct DisplayOrder
    {
        uint64_t changes = 0;
        QString savedText;
        std::vector<const KTXProfile*> sorted;
        uint64_t version = 0;
        std::vector<std::pair<std::string, std::string>> listed;
        std::unordered_map<std::string, size_t> savedPlace;
        size_t markerPlace = 0;
        size_t beforeUnnamed = 0;
        size_t unnamed = 0;
        std::vector<DisplayOrderStep> steps;
    };
    // What the manager keeps of the store's answers that still holds before
    // a change in place: the display orders (by device id), the page counts
    // and the index of sub-profiles, which the change then keeps in step.
    struct KeptAnswers
    {
        uint64_t changes = 0;
        std::vector<std::string> orders;
        bool counts = false;
        bool subProfiles = false;
    };
    KeptAnswers keptAnswers() const;
    // After a change in place: what was kept holds again (the change kept
    // it in step).
    void stillKept(const KeptAnswers& kept);
    // What an operation that changes no loaded page keeps: the answers kept
    // before it hold after it.
    class KeepingAnswers;
    // Applies a change of the page to the kept display orders that list it
    // (its device's, and the order of every page); one it cannot be applied
    // to is sorted anew when it is next asked for.
    void changeKeptOrders(KeptAnswers& kept, const KTXProfile* page,
                          const std::function<bool(DisplayOrder& order)>& change);
    // The steps of a change in place: the page put in by Name among the
    // unnamed ones (false when the saved order names it), taken out, or put
    // in again after a change of its Name.
    bool insertIntoOrder(DisplayOrder& order, const KTXProfile* page) const;
    bool removeFromOrder(DisplayOrder& order, const KTXProfile* page) const;
    bool renameInOrder(DisplayOrder& order, const KTXProfile* page) const;
    // Notes a step of the page (from and to as the kind uses them) that
    // changed the order to a new version.
    void noteStep(DisplayOrder& order, DisplayOrderStep::Kind kind, const KTXProfile* page, size_t from,
                  size_t to) const;
    // The place of an unnamed page that is not in the order among its
    // unnamed pages: by Name, equal names in load order.
    size_t unnamedPlaceOf(const DisplayOrder& order, const KTXProfile* page) const;
    // The places and counts of the order (savedPlace, markerPlace,
    // beforeUnnamed, unnamed) from the short form of it that was saved.
    static void placeByShortForm(DisplayOrder& order, const std::vector<std::string>& saved);
    // What the index of sub-profiles is made from (SubProfileIndex::changes).
    uint64_t subProfileStamp() const;
    // The index of sub-profiles (their UUIDs to their top-level pages), made
    // again first when a change has left it behind.
    const std::unordered_map<std::string, KTXProfile*>& currentSubProfileIndex() const;
    // The device's display order, sorted again only when what it was sorted
    // from has changed.
    const DisplayOrder& displayOrderOf(const std::string& deviceId) const;
    // The making of a display order, step by step (SortForDisplayInSlices);
    // displayOrderOf makes it in one go. Its pages stay valid while
    // ChangeCount stays what it was when it began.
    struct DisplaySort;
    // Takes the making on by at most entries entries (the sort of the pages
    // in a call of its own); true once the order is in mDisplayOrders.
    bool advance(DisplaySort& sort, size_t entries) const;
    bool stillHolds(const DisplayOrder& order, const QString& savedText) const;
    // Every change of mProfiles, or of a page in it other than in place,
    // counts (ChangeCount).
    void noteChange() { ++mChanges; }

    // The UUIDs of every loaded page at every depth.
    UUIDSet CollectUsedUUIDs() const;
    // The second half of LoadProfileAtPath, on the GUI thread, for a page
    // read from folder: its sub-profiles re-keyed against the UUIDs of every
    // page loaded so far, which gain those of the page (a store loads in
    // linear time), and the page appended to the list.
    KTXProfile* adoptTopLevelPage(std::unique_ptr<KTXProfile> page, const std::string& folder, UsedUUIDs& used);
    static void addTreeUUIDs(const KTXProfile* page, UsedUUIDs& used);
    // One pass of MakeSubProfileUUIDsUnique: the sub-profile folder, the
    // UUIDs in use, and the new UUID of every sub-profile renamed in the pass
    // (its old one where the rename failed).
    struct Rekeying
    {
        const std::string& folder;
        UsedUUIDs& used;
        std::unordered_map<std::string, std::string> renamed;
        UUIDSet made; // the new UUIDs of the pass
    };

    // Gives the sub-profiles of page (and, recursively, theirs) whose UUIDs
    // are in used a new UUID: each folder in subProfileFolder is renamed and
    // the folder keys that open it are rewritten and saved at once. When that
    // save fails the folder is renamed back and the page stays as it was.
    // Later keys of the pass that open a renamed folder follow it. New UUIDs
    // are added to used.
    void MakeSubProfileUUIDsUnique(KTXProfile* page, const std::string& subProfileFolder, UsedUUIDs& used);
    void RekeySubProfiles(KTXProfile* page, Rekeying& pass);
    // Renames the folder of page's sub-profile link to a new UUID and saves
    // page with its keys following it; the new UUID, or link when the folder
    // keeps its name.
    std::string RenameSubProfile(KTXProfile* page, const std::string& link, const KTXProfile& subProfile,
                                 Rekeying& pass);
    // Points page's folder keys that open from at to, and its sub-profiles
    // named from at the folder of to, in memory.
    static void relink(KTXProfile* page, const std::string& from, const std::string& to,
                       const std::string& subProfileFolder);
    // Copies the page with the UUID into subProfileFolder under a new UUID
    // and, recursively, the pages its folder keys link to.
    std::unique_ptr<KTXProfile> CopyProfileTree(const std::string& uuid, const std::string& subProfileFolder,
                                                UsedUUIDs& used, TreeCopy& copy);
    std::string NextFreeCopyName(const std::string& name, const std::string& deviceId) const;
    static KTXProfile* FindParentInTree(KTXProfile* page, const std::string& uuid);

    std::vector<KTXProfile*> mProfiles; // owned, in load order
    // The first top-level page of each UUID in mProfiles, kept in step with
    // it wherever it changes (a top-level page's UUID is never changed in
    // place).
    std::unordered_map<std::string, KTXProfile*> mTopLevelByUUID;
    // The top-level page whose tree holds each sub-profile UUID (the first in
    // load order), made again after every change of the pages or of a tree.
    struct SubProfileIndex
    {
        bool made = false;
        uint64_t changes = 0;
        std::unordered_map<std::string, KTXProfile*> tops;
    };
    mutable SubProfileIndex mSubProfileIndex;
    // What the last LoadProfilesInFolder read, while the loaded pages are
    // what it loaded; null otherwise.
    std::unique_ptr<KTXProfileStoreReader::Snapshot> mLoadedStore;
    // The load that LoadProfilesInFolderFirst began, while pages of it are
    // left to read; null otherwise.
    std::unique_ptr<PendingRead> mPendingRead;
    // The display orders asked for, by device id (sorted again after a
    // change), and the version the next order that lists something new
    // gets.
    mutable std::unordered_map<std::string, DisplayOrder> mDisplayOrders;
    mutable uint64_t mNextOrderVersion = 1;
    // The display order being made in slices, while it is.
    mutable std::unique_ptr<DisplaySort> mSlicedSort;
    // The changes of the list counted by the manager itself (ChangeCount).
    uint64_t mChanges = 0;
    // The number of top-level pages of each device, of all of them, and the
    // ChangeCount they were counted at.
    struct PageCounts
    {
        bool counted = false;
        uint64_t changes = 0;
        int all = 0;
        std::unordered_map<std::string, int> byDevice;
        // Each device once, in the order its first page has in the list,
        // and that first page (GetProfileDeviceUUIDs).
        std::vector<std::string> devices;
        std::unordered_map<std::string, const KTXProfile*> firstPage;
    };
    mutable PageCounts mPageCounts;
    // The counts, made again first when a change has left them behind.
    const PageCounts& currentPageCounts() const;
};
