// File and path functions of the platform library.
//
// Paths are UTF-8 std::strings. The functions write "/" as the separator and
// accept "\" as a separator on input, so paths written on another system
// still split and join. There is no long-path prefix on this system.
//
// The functions keep no state and take no lock; any thread may call them.
// Success is a boolean, a missing value the empty text. The disk functions
// pass a path to the system as it is; only the text functions treat "\" as
// a separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// --- Path text -------------------------------------------------------------

// Returns path unchanged: this system needs no long-path prefix.
std::string OrvFile_LongPath(const std::string& path);

// Joins base and part with exactly one separator between them (none added
// when either side already has one; both sides having one keeps one). An
// empty base returns part unchanged. Every "\" of the result becomes "/".
std::string OrvFile_JoinPath(const std::string& base, const std::string& part);

// OrvFile_JoinPath applied from base over parts in list order.
std::string OrvFile_JoinPaths(const std::vector<std::string>& parts, const std::string& base);

// The components of path, the root first: "/a/b" gives "/", "a", "b";
// "a\b" gives "a", "b".
std::vector<std::string> OrvFile_SplitPath(const std::string& path);

// The last component of path, trailing separators ignored: "/dir/sub/" gives
// "sub", "/" gives "/", a text without separator is returned whole.
std::string OrvFile_GetFileName(const std::string& path);

// The extension of the last component, dot included: "x/a.tar.gz" gives
// ".gz", "x/.settings" gives ".settings", "x/name." and "x/name" give "".
std::string OrvFile_GetExtension(const std::string& path);

// The parent folder of path: "/a/b" gives "/a", "/a" and "/" give "/", a bare
// name gives "" and so does "\x" (a root that this system does not have).
std::string OrvFile_GetParentFolder(const std::string& path);

// Makes text usable as a file name, in place. With allCharacters clear only
// "/" becomes "-". With it set "/" and "\" become "-"; ":", "*", "?" and "|"
// become "_"; '"' becomes "'"; "<" becomes "{" and ">" becomes "}".
void OrvFile_SanitizeFileName(std::string& text, bool allCharacters);

// --- Names from outside input ----------------------------------------------

// Joins a relative name that comes from outside input (a manifest link, an
// archive entry, an image name) below base. "/" and "\" both separate its
// components; "." components are dropped. Refused, with false and a log line:
// an empty base, an empty name, a name that is "." or has nothing left, any
// ".." component, an absolute name, a drive prefix ("C:"), a NUL byte, or a
// result that does not stay below base. On success *out holds the joined path
// written with "/".
bool OrvFile_JoinChecked(const std::string& base, const std::string& name, std::string* out);

// As OrvFile_JoinChecked for exactly one component (a plugin folder name, a
// file name): a name holding "/" or "\" is refused as well.
bool OrvFile_JoinCheckedName(const std::string& base, const std::string& name, std::string* out);

// --- Tests and changes on disk ---------------------------------------------

// True when path names an existing entry (symlinks followed) that is not a
// folder.
bool OrvFile_FileExists(const std::string& path);

// True when path names an existing folder (symlinks followed); false for "".
bool OrvFile_DirectoryExists(const std::string& path);

// OrvFile_FileExists or OrvFile_DirectoryExists.
bool OrvFile_Exists(const std::string& path);

// Creates the folder (mode 0777 less the umask), with its missing parents
// when recursive is set. True when path is an existing folder afterwards;
// false for an empty path and when another kind of entry bears the name.
bool OrvFile_MakeDirectory(const std::string& path, bool recursive);

// Deletes the folder's listed entries depth-first and then the folder. Hidden
// and system entries are not listed, so a folder that holds one stays and the
// result is false. Symlinks are removed as links and never followed; path
// itself must be a real folder, not a link to one.
bool OrvFile_RemoveDirectory(const std::string& path);

// Copies the content of the regular file source (symlinks followed) to
// destination, replacing an existing file; the mode bits and the time of
// last change go along. A source or destination that is not a regular file
// (a FIFO, a device) is refused without being opened for blocking.
bool OrvFile_CopyFile(const std::string& source, const std::string& destination);

// Copies the folder source to destination, which must not exist yet and is
// created with its parents. Hidden and system entries are not copied;
// symlinks inside the tree are copied as links, never followed. False after
// the first failure; what was copied until then stays.
bool OrvFile_CopyDirectory(const std::string& source, const std::string& destination);

// Deletes the entry at path unless it is a folder. True when nothing is
// there (also for a folder, which stays), else the result of the deletion.
// A symlink is removed as a link.
bool OrvFile_DeleteFile(const std::string& path);

// Renames a file or folder. Never replaces an existing entry at newPath: an
// occupied target gives false.
bool OrvFile_Rename(const std::string& oldPath, const std::string& newPath);

// Appends to names (not cleared first) the names of the folder's entries in
// the order the system gives them. Hidden entries (names starting with ".",
// "." and ".." among them) and system entries (neither regular file, folder
// nor symlink) are always skipped; folders, and symlinks to folders, only
// when includeDirectories is clear. False when the folder cannot be read.
bool OrvFile_ListDirectory(const std::string& folder, std::vector<std::string>& names, bool includeDirectories);

// One entry of a listed folder: its name and what it is. A symlink is a link
// whatever it leads to; kLinkToFolder is one that leads to a folder.
struct OrvDirectoryEntry
{
    enum Kind
    {
        kFile,
        kFolder,
        kLinkToFolder,
        kLink,
    };
    std::string name;
    Kind kind;
};

// Appends to entries (not cleared first) the entries of the folder, in the
// order the system gives them, skipping hidden and system entries as
// OrvFile_ListDirectory does. With realFolderOnly, a folder reached through
// a symlink (as the last part of the path) is not read. False when the
// folder cannot be read or, with realFolderOnly, is not a real folder.
bool OrvFile_ListDirectoryEntries(const std::string& folder, std::vector<OrvDirectoryEntry>& entries,
                                  bool realFolderOnly);

// The time of last change of an existing file in seconds since 1970 (UTC);
// 0 when path is not an existing file.
int64_t OrvFile_GetModificationTime(const std::string& path);

// Executables carry no version resource on this system: always false, and
// version is left as it was.
bool OrvFile_GetFileVersion(const std::string& path, std::string& version);

// --- System folders (the empty text when unknown) --------------------------

// With common clear the user's base data folder ($XDG_DATA_HOME, default
// ~/.local/share); with common set the per-user runtime base folder of the
// run (platform::userRuntimeBaseFolder): the one the program chose at its
// start and keeps until it ends, $XDG_RUNTIME_DIR as the program was started
// when that is a folder of the user's (through a link, the folder it leads
// to), else a private ~/.cache/tessalypad/runtime ($XDG_CACHE_HOME/
// tessalypad/runtime); a second start uses the running instance's.
std::string OrvFile_GetApplicationDataFolder(bool common);

// "/usr/bin": a start folder for choosers of programs.
std::string OrvFile_GetProgramFilesFolder();

// $TMPDIR or "/tmp", without a trailing separator.
std::string OrvFile_GetTempFolder();

// --- Open files ------------------------------------------------------------

// open(2) with the given flags and permission mode; the descriptor or -1.
int OrvFile_Open(const std::string& path, int flags, int mode);

// lseek(2) with a 64-bit offset; the new position or -1.
int64_t OrvFile_Seek(int descriptor, int64_t offset, int origin);

// The size of an open file found by seeking to its end and back; 0 for a
// descriptor of 0 or less or one that cannot seek.
int64_t OrvFile_GetDescriptorSize(int descriptor);

// fopen(3). With textMode clear a "b" is appended to a mode that has none.
FILE* OrvFile_FOpen(const std::string& path, const char* mode, bool textMode);

// fseeko(3) with a 64-bit offset; 0 on success.
int OrvFile_FSeek(FILE* file, int64_t offset, int origin);

// The size of an open buffered file found by seeking to its end and back; 0
// for a null handle or one that cannot seek.
int64_t OrvFile_GetBufferedFileSize(FILE* file);

// Appends length bytes to the file at path (created when missing). A file
// that does not open is skipped silently.
void OrvFile_AppendBytes(const std::string& path, const void* bytes, size_t length);
