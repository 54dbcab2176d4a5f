// The settings store: the one process-wide QSettings object and typed
// functions over it, one getter per key with a fixed default for an absent
// key and one setter for each key the program changes.
//
// The store is used from the GUI thread only. It takes no lock, and every
// change of the "Devices" map reads, changes and writes back the whole map.
//
// The object is opened on first use in user scope with the organisation
// "Korvain Systems GmbH" and the application "TessalyPad" (an INI file below
// $XDG_CONFIG_HOME), and saved and closed when the process ends. Any other
// QSettings opened on the same organisation and application sees the same
// store.
//
// A change is saved to the file when the event loop next runs, on the GUI
// thread, except the preferred profile, which every switch to another
// profile sets: SetPreferredProfile changes it in memory only (every getter
// and settings object of the store sees the new value at once), and a
// thread of the store saves it soon after (a burst of changes in one write),
// and at the latest when the process ends, before the object is closed.
// A save takes the lock of the settings file ("TessalyPad.conf.lock"), and
// the GUI thread never waits for it: while a lock is in the way (another
// process saves, or a lock cannot be judged left behind), the changes stay
// in memory and are saved once it is gone (looked at again, at most once a
// second); a lock that a save which is over left goes first (see
// PreferredProfileWriter::NoLockInTheWay).
//
// No function reports an error: an absent key gives the default of its
// getter; a value of the wrong type gives Qt's conversion result (0, false,
// an empty text or an empty map) and a log line.
#pragma once

#include <QMap>
#include <QString>

#include <string>
#include <vector>

class QSettings;

// The organisation and application that name the store.
inline constexpr char kSettingsOrganisation[] = "Korvain Systems GmbH";
inline constexpr char kSettingsApplication[] = "TessalyPad";

// The process-wide settings object, opened on first use:
//   g_settings->value(key, fallback), g_settings->beginReadArray(...), ...
class KTXSettingsStore
{
public:
    QSettings* operator->() const { return get(); }
    QSettings& operator*() const { return *get(); }
    operator QSettings*() const { return get(); }
    QSettings* get() const;
};
extern const KTXSettingsStore g_settings;

namespace Settings {

// Whether the program ran before for this user ("hasBeenLaunchedBefore",
// false); the first start notes it.
bool GetHasBeenLaunchedBefore();
void SetHasBeenLaunchedBefore();

// Preferences that only the store sets (no setter in the program).
bool GetAllowChooseFirmware();           // "hd_update_allow_choose_firmware", false
bool GetAlwaysNewVersion();              // "sw_update_always_new_version", false
std::string GetPreferredLanguage();      // "preferred_localized_language", ""
std::string GetReleaseNotesLocalPath();  // "sw_update_release_notes_local_path", ""
int GetUpdateCheckTime();                // "sw_update_set_time_for_check" in minutes, -1
bool GetBackgroundUpdateCheckDisabled(); // "background_check_for_update_disabled", false
std::string GetSoundboardPlayingGif();   // "soundboard_playing_gif", ""
int GetTextCharactersLimit();            // "text_characters_limit", 0
int GetStreamlabsObsPort();              // "streamlabs_obs_port", 28194

// The version the user chose to skip ("sw_update_skip_this_ver", "").
std::string GetSkipThisVersion();
void SetSkipThisVersion(const std::string& version);
void RemoveSkipThisVersion();

// Answers of the "Don't ask me again" check boxes (all false by default).
bool GetDontShowDeleteItemMessage(); // "msg_box_delete_item_dont_show_again"
void SetDontShowDeleteItemMessage(bool dontShow);
bool GetDontAskBeforeReplacingKeys(); // "KVXDontAskBeforeReplacingKeys"
void SetDontAskBeforeReplacingKeys(bool dontAsk);
bool GetDontShowQuitMessage(); // "msg_box_quit_dont_show_again"
void SetDontShowQuitMessage(bool dontShow);

// A collapsed category of the action list ("action_list_collapse_" + category).
bool GetActionListCollapsed(const std::string& category);
void SetActionListCollapsed(const std::string& category, bool collapsed);

// Last-used folders and files (all "" by default).
std::string GetCustomActionImagesLastPath(); // "KTXCustomActionImagesLastPath"
void SetCustomActionImagesLastPath(const std::string& path);
std::string GetProfilesLastPath(); // "KTXProfilesLastPath"
void SetProfilesLastPath(const std::string& path);
std::string GetLastSelectedFirmwarePath(); // "KTXLastSelectedFirmwarePath"
void SetLastSelectedFirmwarePath(const std::string& path);
std::string GetTwitterAttachmentsLastPath(); // "KTXTwitterAttachmentsLastPath"
void SetTwitterAttachmentsLastPath(const std::string& path);
std::string GetLastUsedSmartProfileAppPath(); // "KVXLastUsedSmartProfileAppPath"
void SetLastUsedSmartProfileAppPath(const std::string& path);

// The OBS Studio executable last seen ("last_known_obs_path"). The getter
// remembers what it read; the setter stores a path only when it is not empty
// and differs from the remembered one.
QString GetLastKnownObsPath();
void SetLastKnownObsPath(const QString& path);

// Per-device values in the map "Devices", keyed by device id.
std::string GetDeviceName(const std::string& deviceId); // "DeviceName", ""
void SetDeviceName(const std::string& deviceId, const std::string& name);
int GetDeviceBrightness(const std::string& deviceId); // "map_dev_brightness" in percent, 80
void SetDeviceBrightness(const std::string& deviceId, int brightness);
// "KTXProfilesInfo" / "KTXProfilesPreferred", "".
std::string GetPreferredProfile(const std::string& deviceId);
void SetPreferredProfile(const std::string& deviceId, const std::string& profileUuid);
// "KTXProfilesInfo" / "KTXProfilesSorting": the UUIDs joined with ",". The
// getter splits at every "," and keeps empty pieces: no order gives one
// empty text.
std::vector<std::string> GetProfilesSorting(const std::string& deviceId);
// The same order as stored, not split: a text that shares its data with the
// settings while they are unchanged, so that a caller that keeps the one it
// read sees whether the order changed without splitting thousands of UUIDs.
QString GetProfilesSortingText(const std::string& deviceId);
void SetProfilesSorting(const std::string& deviceId, const std::vector<std::string>& profileUuids);
void RemoveDevice(const std::string& deviceId);

// Entries of the "Devices" map beside the device ids.
std::string GetPreferredDevice(); // "PreferredDevice", ""
void SetPreferredDevice(const std::string& deviceId);
int GetLastUsedNameIndex(); // "LastUsedNameIndex", 0
void SetLastUsedNameIndex(int index);

// Data shared by all actions of one kind: the group "KTXActionGlobalData/"
// + action identifier, one text per key. The setter keeps keys that are not
// in the map.
QMap<QString, QString> GetActionGlobalData(const std::string& actionId);
void SetActionGlobalData(const std::string& actionId, const QMap<QString, QString>& data);

// Forgets the skipped version, the answers of the quit and delete questions
// and the application last chosen for a profile.
void ResetRememberedChoices();

// Moves the top-level "KTXProfilesInfo" of older versions into "Devices"
// under the empty device id, unless "Devices" exists already. Called once at
// start-up.
void MigrateProfilesInfo();

// Removes the new files that the program's saves of the settings file cut
// short (the program killed during a save) left beside it,
// "TessalyPad.conf.tessalypad-save-" and six letters or digits, regular
// files only, and the lock "TessalyPad.conf.lock" such a save left (one
// that names this program and a holder that is gone; see
// PreferredProfileWriter::RemoveLeftovers): only in the process that holds
// the instance lock, before anything of it saves the settings. Returns how
// many it removed; each is logged.
int RemoveSaveLeftovers();

// Writes what is still pending (the preferred profiles the writer holds,
// the settings object's changes) to the settings file now: an instance that
// is ending calls it before it lets the next one start, so that no save of
// its own is still under way when the next instance reads the file and
// removes what saves cut short left there. A lock of the settings file that
// stays in the way is waited for at most 10 s (logged); what is not saved
// then is saved when the process ends, once the lock is gone.
void SaveNow();

// Gives a connected device the entry of the empty device id when it has none
// of its own, and removes the entry of the empty id.
void AdoptUnnamedDeviceSettings(const std::string& deviceId);

} // namespace Settings
