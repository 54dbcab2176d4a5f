// The base of every live action: an action that sits on a key of a shown
// profile page or runs as a step of a multi-action routine.
//
// An action knows its kind through the catalogue's definition of its
// identifier (null when the catalogue does not know it) and owns the key's
// action record (KTXProfileActionSettings), which its destructor deletes.
// Actions are made only by KTXActionCreator and by Clone; whoever removes
// one deletes it (the grid model for the actions of its shown page, a
// routine for its steps), or hands one that awaits a result to the request
// keeper (KTXKeyRequestKeeper). They are not copied by assignment.
//
// GUI thread only.
#pragma once

#include <QMetaType>
#include <QPixmap>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

class KTXPluginAction;
class KTXProfileActionSettings;

// The streaming-software bridges an action needs; prepareForDisplay ORs the
// bits in, and whoever prepares a page or a routine starts the bridges
// named afterwards (KTXAction::StartSharedBridges, and the XSplit keys one
// by one).
using KTXBridgeMask = uint64_t;
enum : KTXBridgeMask
{
    kKTXBridgeRekordoVue = 0x1,
    kKTXBridgeOBS = 0x2,
    kKTXBridgeXSplit = 0x4,
    kKTXBridgeStreamlabsOBS = 0x80,
};

// The identifier of an action without a catalogue definition.
inline constexpr char kUnknownActionUUID[] = "com.korvain.tessalypad.unknown";

class KTXAction
{
public:
    // Takes over record (may be null); definition may be null.
    KTXAction(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    virtual ~KTXAction();
    KTXAction(const KTXAction&) = delete;
    KTXAction& operator=(const KTXAction&) = delete;

    // A new action of the same identifier with this one's state, title,
    // per-state images and alignments, routine-step flag (where the copy can
    // run in a routine) and settings. Owned by the caller.
    virtual KTXAction* Clone() const;
    // The definition's image name of the state; "" without definition.
    virtual std::string stateImageName(int state) const;
    // The catalogue's path of that image ("@2x" with highResolution); ""
    // without definition or image name.
    virtual std::string stateImagePath(int state, bool highResolution) const;
    // Whether a successful release moves a multi-state action to its next
    // state.
    virtual bool advancesStateOnKeyUp() const;
    // Called when the action's page is shown; ORs the bridges it needs into
    // mask and may subscribe to its bridge or service.
    virtual void prepareForDisplay(KTXBridgeMask& mask);
    // Called before the action leaves its key.
    virtual void prepareForRemoval();
    // Releases whatever key the action holds down and stops its repeats.
    virtual void stopKeyRepeat();
    // The key-down and key-up behaviour; false means failed (the key then
    // shows the alert).
    virtual bool ProcessKeyDown();
    virtual bool ProcessKeyUp();
    // A live title or picture in place of the stored one; true when given.
    // forDevice: drawn for the keypad, not for the key editor.
    virtual bool customTitle(std::string& title, bool forDevice) const;
    virtual bool customImage(QPixmap& image, bool forDevice) const;
    // Seconds a success or alert mark stays on the key; 0 or less means 3.
    virtual int alertDurationSeconds() const;
    virtual bool isConfigured() const;
    virtual bool canRunInRoutine() const;
    virtual bool isBusy() const;
    // Whether a request of the key still waits for its result, which the
    // action itself handles (a retry, a new sign-in, what it remembers of
    // the answer): the page that goes then hands the action to the request
    // keeper (KTXKeyRequestKeeper) instead of deleting it.
    virtual bool awaitsResult() const;
    // The action's own settings, read from and written into the record's
    // "Settings".
    virtual void setSettings(const nlohmann::json& settings);
    virtual nlohmann::json getSettings() const;

    // The definition's identifier; kUnknownActionUUID without definition.
    std::string GetUUID() const;
    // The definition's name, else the record's, else "".
    std::string GetName() const;
    // The catalogue's state count of the identifier; 0 without definition.
    unsigned int GetStatesCount() const;
    // The record's current state; 0 without record.
    int GetCurrentStateIndex() const;
    // Sets the record's state; a state at or beyond the record's state count
    // is refused (and logged by the record). Nothing without record.
    void SetCurrentStateIndex(int state);
    // The title (kept with state 0); "" without record.
    std::string GetTitle() const;
    void SetTitle(const std::string& title);
    // 0 bottom, 1 top, 2 middle; 0 without record.
    int GetTitleAlignment(int state) const;
    void SetTitleAlignment(int state, int alignment);
    // The record's "Settings" become a copy of getSettings().
    void StoreSettingsInProfileRecord();
    // The record becomes a deep copy of source (the old one is deleted);
    // nothing for null.
    void CreateSettingsRecord(const KTXProfileActionSettings* source);
    // Shows the outcome of a key press on the key that holds the action: the
    // success mark, or the alert mark when failed, then the plain image
    // after the alert time. Nothing for a routine step or an action that is
    // on no shown page.
    void ShowResultOnKey(bool failed);
    // Starts what the bridges named in mask need of the whole program, once
    // for every action prepared: the capture application and OBS asked for
    // their state (OBS for its collection, scene, streaming and recording),
    // the Streamlabs OBS connection made again where it is lost. The XSplit
    // bit is the XSplit keys' own (KA_XSplit::SubscribeToXSplitState).
    static void StartSharedBridges(KTXBridgeMask mask);

    const KTXPluginAction* GetDefinition() const { return mDefinition; }
    // The action's own record; null when it has none.
    KTXProfileActionSettings* GetSettingsRecord() const { return mRecord; }

    // Set when the action becomes a step of a multi-action routine.
    bool isRoutineStep = false;

protected:
    const KTXPluginAction* mDefinition; // not owned; null for an unknown identifier
    KTXProfileActionSettings* mRecord;  // owned; may be null
};

Q_DECLARE_METATYPE(KTXAction*)
Q_DECLARE_METATYPE(const KTXAction*)
