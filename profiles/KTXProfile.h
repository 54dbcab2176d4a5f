// One profile page: its identity, its device and application bindings, its
// 5-by-3 grid of key records and the sub-profiles that its folder keys open.
//
// A page lives in a folder "<UUID>.tyProfile" with its "manifest.json"
// (KTXProfileParser reads it, Save writes it) and, for every key with custom
// images, "<column>,<row>/CustomImages/state<N>.png".
//
// A page owns its key records and its sub-profiles; destroying it destroys
// them. It has no pointer to its parent. Everything here runs on the GUI
// thread.
#pragma once

#include "profiles/KTXKeyPosition.h"
#include "profiles/KTXProfileActionSettings.h"
#include "profiles/KTXProfileKeyGrid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The folder of a key's custom images inside the key's folder.
inline constexpr char kCustomImagesFolderName[] = "CustomImages";

class KTXProfile
{
public:
    // Takes over the records of grid. DeviceUUID and DeviceSynthUUID start
    // empty; there are no sub-profiles yet.
    KTXProfile(const std::string& uuid, const std::string& folder, const std::string& name, const std::string& version,
               const std::string& appIdentifier, const KTXProfileKeyGrid& grid);
    ~KTXProfile();
    KTXProfile(const KTXProfile&) = delete;
    KTXProfile& operator=(const KTXProfile&) = delete;

    // "<column>,<row>"; "" for a negative coordinate.
    static std::string KeyCoordinateString(KTXKeyPosition position);

    // The key's record, owned by the page; null for an empty key. Raises
    // std::out_of_range outside the grid.
    KTXProfileActionSettings* GetActionSettingsAt(KTXKeyPosition position) const;
    // Stores a copy of record (null empties the key) and destroys the record
    // the key held. Raises std::out_of_range outside the grid.
    void SetActionSettingsAt(const KTXProfileActionSettings* record, KTXKeyPosition position);

    // Appends page to the sub-profiles; the page owns it from now on. Null is
    // ignored.
    void AddSubProfile(std::unique_ptr<KTXProfile> page);
    // The same without a log line, for a sub-profile read along with its
    // page: a store of thousands of pages is read at every start.
    void AddSubProfileWhileReading(std::unique_ptr<KTXProfile> page);
    // Unlinks page from the sub-profiles without destroying it and hands it
    // back; null when it is not a sub-profile of this page (or is null).
    std::unique_ptr<KTXProfile> RemoveSubProfile(KTXProfile* page);
    // Puts page in the place of the sub-profile old and hands old back,
    // unlinked. When old is not a sub-profile of this page, or page is null,
    // nothing changes: the result is null and page stays with the caller.
    std::unique_ptr<KTXProfile> ReplaceSubProfile(KTXProfile* old, std::unique_ptr<KTXProfile>& page);
    // This page's own sub-profiles, in the order they were added.
    const std::vector<KTXProfile*>& GetSubProfiles() const { return mSubProfiles; }
    // Depth first: each sub-profile in order, else what searching inside it
    // finds; null when none has the UUID.
    KTXProfile* FindSubProfile(const std::string& uuid) const;
    // This page's sub-profiles in order, then, for each of them in order, its
    // own list built the same way.
    std::vector<KTXProfile*> GetAllSubProfiles() const;

    // Names the page. A page's Name and DeviceUUID change through SetName,
    // SetDeviceUUID and ClearDeviceUUID alone, which count every change
    // (ChangesInPlace): the profile store keeps the lists it sorted and
    // counted by them until a change is counted.
    void SetName(const std::string& name);
    // Binds the page and every sub-profile at every depth to the device:
    // DeviceUUID := deviceId; DeviceSynthUUID := persistentId, or "" when
    // that is empty or equal to deviceId.
    void SetDeviceUUID(const std::string& deviceId, const std::string& persistentId);
    // Empties both device ids of the page and of every sub-profile.
    void ClearDeviceUUID();
    // How many times the Name or DeviceUUID of a page, any page, has
    // changed since the program started (pages read on worker threads
    // count too).
    static uint64_t ChangesInPlace();
    // How many times a page's list of sub-profiles, any page's, has changed
    // (added to, taken from, replaced in) since the program started.
    static uint64_t TreeChanges();

    // Rewrites the page's "manifest.json" atomically (the old manifest stays
    // whole until the new one is complete). False, logged, when the page has
    // no UUID or folder or the file cannot be written; a file that cannot be
    // written is also passed to the save-failure listener.
    bool Save() const;

    // Hears of every manifest that could not be written (a full disk, say):
    // the page's UUID and name. The program's listener tells the user and
    // loads the pages again from what is stored. Called on the thread that
    // saved; null (the default) logs only. Set it before saves run.
    using SaveFailureListener = void (*)(const std::string& uuid, const std::string& name);
    static void SetSaveFailureListener(SaveFailureListener listener);

    // While one of these exists on a thread, the saves of that thread that
    // fail are not passed to the listener: its maker tells the user itself
    // (an import or export that fails as a whole).
    class SaveFailuresToldByCaller
    {
    public:
        SaveFailuresToldByCaller();
        ~SaveFailuresToldByCaller();
        SaveFailuresToldByCaller(const SaveFailuresToldByCaller&) = delete;
        SaveFailuresToldByCaller& operator=(const SaveFailuresToldByCaller&) = delete;
    };

    // The path of the state's custom image: <folder>/<column>,<row>/
    // CustomImages/<Image>, when the position is not negative, the key holds
    // a record, the page has a folder, the state's "Image" is a plain file
    // name and that file exists; "" otherwise. Raises std::out_of_range
    // outside the grid.
    std::string GetStateImagePath(KTXKeyPosition position, int32_t state) const;
    // GetStateImagePath of every state of the key's record, in state order;
    // empty for a negative position or an empty key.
    std::vector<std::string> GetStateImagePaths(KTXKeyPosition position) const;

    // The picture of the key in a state: its custom image when it has one
    // that exists, else the action's own image of the state
    // (action->stateImagePath(state, highResolution)). "" for a negative
    // position or a null action. *isCustom (when given) tells whether the
    // path is the key's own picture. The key image renderer draws what this
    // answers.
    template <typename Action>
    std::string GetKeyImagePath(KTXKeyPosition position, const Action* action, int32_t state, bool highResolution,
                                bool* isCustom = nullptr) const
    {
        if (isCustom)
            *isCustom = false;
        if (position.column < 0 || position.row < 0 || !action)
            return std::string();
        std::string custom = GetStateImagePath(position, state);
        if (!custom.empty()) {
            if (isCustom)
                *isCustom = true;
            return custom;
        }
        return action->stateImagePath(state, highResolution);
    }

    // Stores source as the key's custom image of the state, or clears it when
    // source is empty. The picture is drawn centred, scaled to fit keeping its
    // aspect ratio, on an opaque black square of 72 x 72 pixels (144 x 144 on
    // a high-resolution screen) and saved as "state<state>.png" in the key's
    // "CustomImages" folder; the state's "Image" names it. The previous image
    // file of the state is deleted only once the new one is written. A
    // picture that cannot be read (and an executable without an icon) leaves
    // image and files as they were. The caller saves the page. Nothing
    // happens for a negative position, an empty key or a page without
    // folder; raises std::out_of_range outside the grid.
    void SetStateImage(KTXKeyPosition position, int32_t state, const std::string& source);

    // Clears the custom image of every state of the key and removes its
    // "CustomImages" folder; the key's folder stays. Nothing for a negative
    // position; raises std::out_of_range outside the grid.
    void ClearKeyImages(KTXKeyPosition position);

    // Copies every listed file that exists into the "CustomImages" folder of
    // the key at position below folder (created when missing), under its own
    // file name, replacing what is there. Nothing for an empty list, a
    // negative position or an empty folder.
    static void CopyImagesToKeyFolder(const std::vector<std::string>& files, const std::string& folder,
                                      KTXKeyPosition position);

    // Exchanges the "CustomImages" folders of two keys, possibly of two pages.
    // Every rename is checked and undone when a later one fails, so no key
    // ever loses its images. True when the folders were exchanged (or there
    // was nothing to move); false, logged, when nothing was changed. Nothing
    // for a negative position or an empty folder.
    static bool SwapKeyImageFolders(const std::string& folderA, KTXKeyPosition positionA, const std::string& folderB,
                                    KTXKeyPosition positionB);

private:
    std::string mName;
    std::string mDeviceUUID;

public:
    std::string UUID;   // the name of the page's folder without ".tyProfile"
    std::string Folder; // full path of the page's folder
    // Read here, written through SetName (shown to the user) and
    // SetDeviceUUID (the device the page belongs to; "" when unbound).
    const std::string& Name = mName;
    const std::string& DeviceUUID = mDeviceUUID;
    std::string Version;         // the manifest's "Version" as read; never interpreted
    std::string DeviceSynthUUID; // the same device's persistent id; "" when equal to DeviceUUID
    std::string AppIdentifier;   // executable path the page is bound to; "*" every application; "" none

private:
    // <folder>/<column>,<row>/CustomImages of a non-negative position.
    static std::string CustomImagesFolder(const std::string& folder, KTXKeyPosition position);

    KTXProfileKeyGrid mGrid;
    std::vector<KTXProfile*> mSubProfiles; // owned
};
