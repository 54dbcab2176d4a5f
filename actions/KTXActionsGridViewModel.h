// The live actions of the profile page one keypad shows: builds them from
// the page, renders and caches every key's image, turns key presses and
// releases into action calls with feedback on the key, switches the shown
// page and starts the streaming-software bridges its actions need.
//
// One model per device id, created by the program for a device and kept
// until the process ends; it owns the actions of its shown page (a page
// switch deletes them all). Everything runs on the GUI thread; the recursive
// mutex guards the key-image cache, which the key editor shares.
//
// Keys are addressed by index (column + row * 5, the keypad's numbering) or
// by position; the grid is 5 x 3 for every model, a keypad with fewer keys
// uses the cells its indexes address.
#pragma once

#include "actions/KTXAction.h"
#include "actions/KTXActionGrid.h"
#include "foundation/orv/OrvThread.h"
#include "profiles/KTXKeyPosition.h"

#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class KTXAction;
class KTXProfile;

class KTXActionsGridViewModel : public QObject
{
    Q_OBJECT

public:
    // Upload flags of the key feedback (mode 2 ranks ahead of refreshes).
    enum : unsigned
    {
        kUploadPressed = 0x20004,  // the pressed look of a configured action
        kUploadAlert = 0x20002,    // the alert mark
        kUploadSuccess = 0x20001,  // the success mark
        kUploadDelayed = 0x20008,  // the plain image after the extra value in seconds
        kUploadReleased = 0x20000, // the plain image after a release
        kUploadRefresh = 0,        // a refreshed key image
    };

    // Reads the device's resolution once; shows no page yet.
    explicit KTXActionsGridViewModel(const std::string& deviceId);
    ~KTXActionsGridViewModel() override;

    // --- Queries ------------------------------------------------------------

    const std::string& GetDeviceId() const { return mDeviceId; }
    // The UUID of the page shown; "" before the first page.
    const std::string& GetDisplayedProfileUUID() const { return mShownUUID; }
    // Columns and rows of the grid (5 x 3).
    QSize GetGridSize() const { return QSize(KTXActionGrid::columns, KTXActionGrid::rows); }

    // The action in the cell; null for an empty key or a negative coordinate.
    KTXAction* GetActionAtPosition(KTXKeyPosition position) const;
    static KTXAction* GetActionInGrid(const KTXActionGrid& grid, KTXKeyPosition position);
    // The action at a key index; null for an empty key or an index outside
    // 0..14.
    KTXAction* GetActionAtIndex(int keyIndex) const;
    KTXAction* GetAction(int keyIndex) const { return GetActionAtIndex(keyIndex); }
    KTXAction* GetActionForKey(int keyIndex) const { return GetActionAtIndex(keyIndex); }
    // The first cell, row by row, holding the action; (-1, -1) when absent.
    KTXKeyPosition GetPositionOfAction(const KTXAction* action) const;
    int GetKeyIndexOfAction(const KTXAction* action) const;
    bool IsActionDisplayed(const KTXAction* action) const;
    // The identifier of the key's action; "" for an empty key.
    std::string GetActionUUIDAtIndex(int keyIndex) const;
    // The shown page; null when the profile manager has no page of that UUID.
    KTXProfile* GetDisplayedProfile() const;
    // The top-level profile that is or contains the shown page; "" for none.
    std::string GetDisplayedRootProfileUUID() const;
    // A copy of the key's cached image; null when it has none.
    QPixmap GetCachedKeyImage(KTXKeyPosition position) const;
    void SetCachedKeyImage(KTXKeyPosition position, const QPixmap& image);

    // Position of a key index, (-1, -1) outside 0..14; and back (-1 for a
    // negative coordinate).
    static KTXKeyPosition PositionOfKeyIndex(int keyIndex);
    static int KeyIndexOfPosition(KTXKeyPosition position);

    // --- Display and feedback -----------------------------------------------

    // Shows the page (a top-level profile or a sub-profile): without force
    // nothing when it is shown already. Makes the page's top-level profile
    // the device's preferred one, stops key repeats, drops queued uploads,
    // rebuilds the actions and sends every key. A UUID that names no page
    // shows the empty page.
    void SetDisplayedProfile(const std::string& profileUUID, bool force);
    // Rebuilds the actions of the shown page from the profile.
    void ReloadFromProfile();
    // Prepares every action for display, renders every key into the cache
    // and starts the bridges the actions need.
    void PrepareAllForDisplay();
    // Renders the key into the cache and sends it, in place of the plain
    // image still due after a success or alert mark; nothing for a negative
    // index.
    void RefreshKeyAtIndex(int keyIndex);
    // Renders the key into the cache without sending it.
    void RefreshKeyAtPosition(KTXKeyPosition position);
    // RefreshKeyAtIndex for every key, row by row.
    void RefreshAllKeys();
    void StopAllKeyRepeats();
    // prepareForDisplay on every action but the one at position.
    void NotifyAccountsChanged(KTXKeyPosition position);
    // The success or alert mark on the key, the plain image after
    // alertSeconds.
    void ShowResultAtPosition(KTXKeyPosition position, int alertSeconds, bool failed);
    // Sets the action's state (modulo its state count); on the shown page the
    // page is saved (unless it holds the key as it is then already) and
    // ModelUpdateUIForActionSignal emitted.
    void SetActionState(KTXAction* action, unsigned int state);
    // Puts the action (owned from now on) on the key, deleting the one there.
    // Nothing for a negative coordinate.
    void SetActionAtPosition(KTXAction* action, KTXKeyPosition position);

    // --- Editing ------------------------------------------------------------
    //
    // Every operation writes the page to its profile at once and carries the
    // keys' custom image folders along; a folder key's sub-profile follows
    // the key. Missing profiles, empty UUIDs and negative positions are
    // refused (null or false) and change nothing.

    // Puts a copy of the action on the key with the given custom images;
    // a folder copy without keepSubProfile gets its own copy of the
    // sub-profile tree. The copy, owned by the model; null when refused.
    KTXAction* PlaceActionCopy(const KTXAction* action, const std::vector<std::string>& imagePaths,
                               KTXKeyPosition position, bool keepSubProfile);
    // A new folder key with a new sub-profile; null when refused.
    KTXAction* CreateFolderAtKey(KTXKeyPosition position);
    // Makes the key a new folder whose page holds the key's action, with its
    // custom images, at (1,0).
    bool MoveActionIntoNewFolder(int keyIndex);
    // Moves the key at from of the page sourceUUID (the shown one or another)
    // to the key to of the shown page. A given action is the moved key's
    // copy, which the model takes over; without one the key's action is
    // taken from the source page (false, nothing changed, when it has none).
    bool MoveAction(const std::string& sourceUUID, KTXAction* action, KTXKeyPosition from, KTXKeyPosition to);
    // Empties the key of the page and clears its custom images.
    void RemoveActionAtPosition(const std::string& profileUUID, KTXKeyPosition position);
    // Exchanges the key at from with the key of target on the shown page.
    bool SwapActions(const std::string& sourceUUID, const KTXAction* dragged, KTXKeyPosition from,
                     const KTXAction* target);
    void SaveToProfile();
    // Empties every key of the shown page with its custom images.
    void ClearAllKeys();
    void ClearImageCache();
    // Renders the action's key anew and reports the change.
    void RefreshAction(KTXAction* action);
    // The actions of the shown page, row by row.
    std::vector<KTXAction*> GetAllActions() const;
    void DeleteActionAtPosition(KTXKeyPosition position);
    void DeleteAllActions();

public slots:
    // Key events of the keypad, by key index.
    void onKeyPressed(int keyIndex);
    void onKeyReleased(int keyIndex);
    // A release while the session is locked: the key is let go (its repeats
    // stopped) without calling its action.
    void onKeyReleasedDummy(int keyIndex);

signals:
    void ModelDeleteDetailViewFormIfNeededSignal(const KTXAction* inAction);
    void ModelUpdateAllUISignal(QString inDeviceId);
    void ModelUpdateUIForActionSignal(const KTXAction* inAction);

private:
    // The press token of an action on the shown page.
    uint64_t PressToken(const KTXAction* action) const;
    QPixmap RenderKey(KTXKeyPosition position) const;
    // Whether the shown page holds the action's key as the action has it
    // (identifier, state and settings): saving the page would change
    // nothing.
    bool IsStoredAsItIs(KTXAction* action) const;
    void Upload(int keyIndex, const QPixmap& image, unsigned flags, int extra);
    // The shared bridges of the mask (KTXAction::StartSharedBridges), and
    // with its XSplit bit every XSplit key of the page subscribed.
    void StartBridges(KTXBridgeMask mask);
    static bool InGrid(KTXKeyPosition position);
    // ReloadFromProfile and PrepareAllForDisplay; with sendKeys every key
    // (an empty one too) is also sent as soon as it is rendered.
    void Reload(bool sendKeys);
    void PrepareAll(bool sendKeys);

    const std::string mDeviceId;
    const bool mHighResolution;
    std::string mShownUUID;
    KTXActionGrid mGrid; // owns the actions
    std::array<uint64_t, KTXActionGrid::columns * KTXActionGrid::rows> mPressTokens{};

    mutable COrvThreadMutex mMutex;                            // recursive; guards mKeyImages
    std::map<std::pair<int32_t, int32_t>, QPixmap> mKeyImages; // (column, row)
};
