// The applications the desktop knows: the ".desktop" entries of the XDG data
// folders ($XDG_DATA_HOME, then $XDG_DATA_DIRS, each with "applications"),
// found by the executable they start, and the folders where the icons their
// "Icon=" keys name are found.
//
// Entries are only read: nothing a ".desktop" file names is ever run. Files
// that are not regular files are never opened, so a FIFO cannot block.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platform {

// What a ".desktop" entry tells about its application.
struct DesktopApplication
{
    std::string name; // "Name=" (untranslated)
    std::string icon; // "Icon=": an absolute file path or an icon name; may be empty
};

class DesktopApplicationIndex
{
public:
    // Reads every entry of the data folders. An entry of a folder earlier in
    // the search order hides an entry with the same identifier further on;
    // "Hidden=true" removes the identifier. Malformed files are skipped.
    static DesktopApplicationIndex load();

    // The entry whose "TryExec", else first "Exec" token, resolves (through
    // $PATH, symlinks followed) to the canonical path of executable; null
    // when none does. The first entry in search order wins.
    const DesktopApplication* find(const std::string& executable) const;

    bool empty() const { return mByExecutable.empty(); }

private:
    std::map<std::string, DesktopApplication> mByExecutable;
};

// The folders of icon themes, in order: ~/.icons, then the "icons" folder
// of every data folder.
std::vector<std::string> iconThemeFolders();

// Whether the "Icon=" value is a plain icon name (no path, no "." or "..").
bool isPlainIconName(const std::string& icon);

// The files of a plain icon name in the "pixmaps" folders of the data
// folders ("<folder>/pixmaps/<icon>.png", ".xpm", ".svg"), in search order.
// Only regular files are listed.
std::vector<std::string> pixmapIconFiles(const std::string& icon);

// Reads the regular file at path, of at most maxBytes, without blocking on
// special files; false for anything else.
bool readRegularFile(const std::string& path, size_t maxBytes, std::string* contents);

// The canonical form of path (symlinks resolved); empty when it does not
// exist.
std::string canonicalPath(const std::string& path);

} // namespace platform
