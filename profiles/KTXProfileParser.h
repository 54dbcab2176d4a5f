// The profile folder on disk and its "manifest.json".
//
// A top-level page lies in "<UUID>.tyProfile" with its manifest, one folder
// "<column>,<row>/CustomImages" per key with custom images, and "Profiles",
// which holds every sub-profile of the whole tree side by side, each as
// "<UUID>.tyProfile" with its own manifest and key folders.
//
// The manifest is one compact JSON object, members of every object in byte
// order of their names:
//   "Actions"          {"<column>,<row>": key, ...}, always written
//   "AppIdentifier"    string, written when not empty
//   "DeviceSynthUUID"  string, written when not empty
//   "DeviceUUID"       string, written when not empty
//   "Name"             string
//   "Version"          "1.0"
// key:   {"Name": s, "Settings": any, "State": n, "States": [state...], "UUID": s}
// state: {"Image": s, "Title": s, "TitleAlignment": s}
// A folder key ("com.korvain.tessalypad.profile.openchild") names in
// "Settings"."ProfileUUID" the sub-profile it opens.
//
// Reading takes absent members and members of the wrong type as their
// defaults. A manifest that cannot be read or parsed, is larger than
// kMaxManifestBytes or would take its tree beyond kMaxManifestBytesPerTree,
// and a key name that is not a position inside the grid, fail the whole page
// (logged).
#pragma once

#include "profiles/KTXProfile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The action identifier of folder keys and their setting naming the
// sub-profile.
inline constexpr char kOpenChildActionUUID[] = "com.korvain.tessalypad.profile.openchild";
inline constexpr char kProfileUUIDSetting[] = "ProfileUUID";

// The most pages that one profile tree loads; folder keys beyond it are
// dropped, so that links that fan out again and again cannot make a load
// explode.
inline constexpr int kMaxPagesPerProfileTree = 1000;
// The deepest nesting of JSON values that a manifest may have.
inline constexpr int kMaxManifestNesting = 200;
// The largest manifest that is read: a page holds 15 keys with small
// settings, far below it. A larger one counts as unreadable.
inline constexpr int64_t kMaxManifestBytes = int64_t(4) * 1024 * 1024;
// The most manifest bytes one load of a profile tree reads, a sub-profile
// read again for every folder key that opens it counted each time. Pages
// beyond it count as unreadable, so that a small tree of links that fan out
// cannot make a load read without end.
inline constexpr int64_t kMaxManifestBytesPerTree = int64_t(64) * 1024 * 1024;

class KTXProfileParser
{
public:
    // Reads the page in pageFolder and, through its folder keys, its
    // sub-profiles from subProfileFolder (the same folder at every depth).
    // Null, logged, when the page cannot be read. A folder key whose
    // sub-profile cannot be read, or that leads back to a page being read,
    // is dropped (logged) and the page loads without it. Two folder keys
    // that name the same sub-profile load it twice, as two pages.
    static std::unique_ptr<KTXProfile> CreateProfileWithPath(const std::string& pageFolder,
                                                             const std::string& subProfileFolder);

    // Reads a top-level page with the sub-profiles of its "Profiles" folder.
    // With purge, entries "*.tyProfile" of that folder that are no page of
    // the tree are deleted afterwards (a symlink as a link); nothing is
    // deleted while a linked sub-profile could not be read, nor when the
    // folder or its "Profiles" is a symlink (logged). Null when the page
    // cannot be read.
    static std::unique_ptr<KTXProfile> LoadProfileFolder(const std::string& folder, bool purge);

    // The manifest text of the page, as Save writes it. Text that is not
    // valid UTF-8 is written with replacement characters.
    static std::string ManifestText(const KTXProfile& page);
};

// ".tyProfile".
std::string ProfileFolderExtension();
// Whether text ends in ".tyProfile" (case-sensitive), as the name of a page
// folder does.
bool HasProfileFolderExtension(const std::string& text);

// The folder joined with "manifest.json".
std::string ManifestPath(const std::string& folder);

// The UUID a profile folder's name gives: for a path ending in ".tyProfile"
// (case-sensitive) the last component ("/" or "\" separated) without its
// extension; "" otherwise.
std::string ProfileUUIDFromFolderName(const std::string& path);

// The full paths of the folder's entries whose names end in ".tyProfile"
// (folders and files alike, hidden ones left out), in the listing's order;
// empty when the folder cannot be listed.
std::vector<std::string> ListProfileFolders(const std::string& folder);
