// Import of profiles of the older generation of the program: the ".iic"
// files its export wrote and the default profile it kept in its settings
// (the value of "inst" in the older settings store).
//
// Both hold a key model of nested variant maps:
//   top-level model  "KeyCnt" (an integer type), "keyMap_<n>" for n from 0
//   folder model     "childListCnt",             "childMap_<n>"
//   key entry        "keyIdx" (0 to 14, row by row over 5 columns),
//                    "actionTypeString" (the old action kind),
//                    "keyRenderMap_0", "keyRenderMap_1" (look of state 0 and 1:
//                    "userImg" pixmap, "text", "textAlign" Qt alignment flags),
//                    "keyActionMap_0", "keyActionMap_1" (the action's settings;
//                    the second only after a hotkey)
// An ".iic" file is one variant map written with QDataStream at Qt's default
// stream version; its "KeyItemModel" is the key model.
//
// The conversion writes a new top-level profile folder (manifest, one level
// of sub-profiles, key images) below a folder that the caller names, usually a
// fresh temporary one, and hands the page to the caller, who installs it. It
// does not register anything with the profile manager.
//
// An ".iic" file is outside input: it is read by a bounded reader (size,
// nesting, counts and image sizes limited; only plain value types accepted),
// and a file that is truncated or damaged anywhere fails as a whole, logged,
// without a partial profile. Everything here runs on the GUI thread.
#pragma once

#include "profiles/KTXProfile.h"

#include <QMap>
#include <QPixmap>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <string>

// The largest ".iic" file that is read.
inline constexpr int64_t kMaxLegacyFileSize = 64 * 1024 * 1024;
// The deepest nesting of maps and lists in an ".iic" file.
inline constexpr int kMaxLegacyNesting = 32;
// The largest key image in an ".iic" file, per side and in pixels, and the
// pixels of all its images together.
inline constexpr int kMaxLegacyImageSide = 4096;
inline constexpr int64_t kMaxLegacyImagePixels = 4096 * 4096;
inline constexpr int64_t kMaxLegacyTotalImagePixels = 4 * kMaxLegacyImagePixels;

// A profile of the older generation on its way into the store.
struct KTXLegacyProfile
{
    std::string Name;              // of the new top-level profile
    QVariantMap Folders;           // folder paths to create (values unused), filled by the conversion
    QMap<QString, QPixmap> Images; // image file path -> picture, filled by the conversion
    QVariantMap KeyModel;          // the top-level key model; empty when there is nothing to convert
};
using KTXLegacyProfileData = KTXLegacyProfile;

class KTXProfileLegacyParser
{
public:
    // The older settings' default profile: named "Default Profile"
    // (translated, not made unique), its key model the map's "KeyItemModel"
    // when that is a map.
    static KTXLegacyProfile ReadLegacyDefaultProfile(const QVariantMap& settingsValue);

    // An ".iic" file. The name is the file name without its last extension
    // ("Unknown", translated, when that is empty), made unique among the
    // loaded profiles of every device when a profile bears it already. A file
    // that cannot be opened, is not a regular file, is too large, is
    // truncated or damaged, or holds no "KeyItemModel" map gives an empty
    // record (logged).
    static KTXLegacyProfile ReadLegacyProfileFile(const std::string& path);

    // Converts the record into a new top-level profile folder below
    // destination (its folders and images are filled anew) and returns the
    // page with its sub-profiles; the caller owns it. Null (logged) when the
    // key model gives no profile or anything cannot be written; nothing of
    // the new folder is left behind then.
    static std::unique_ptr<KTXProfile> ConvertToProfile(KTXLegacyProfile& record, const std::string& destination);

    // Converts one key model into a page (not saved) whose folder lies in
    // folder, recording the key images it needs in the record. countKey and
    // entryPattern are "KeyCnt" and "keyMap_%1" for the top-level model,
    // "childListCnt" and "childMap_%1" for a folder; parentUUID is empty for
    // a top-level page. Null when the model is empty or its count is missing
    // or not an integer. Entries that cannot be converted are skipped; folder
    // keys of a top-level page bring their sub-profiles along (one level).
    static std::unique_ptr<KTXProfile> ConvertKeyModel(KTXLegacyProfile& record, const QVariantMap& model,
                                                       const QString& countKey, const QString& entryPattern,
                                                       const std::string& parentUUID, const std::string& folder);

    // The number 0 to 40 of an old action kind name (case-sensitive); -1 for
    // an unknown name.
    static int LegacyActionTypeFromString(const std::string& name);

    // The action identifier of an old action kind; "" when the kind no longer
    // exists or the number is unknown.
    static std::string ActionUUIDForLegacyType(int type);
};
