// The folders the program takes from the system: the XDG base folders of the
// user, the per-user runtime folder, the temporary folder and the folders of
// the running executable. Paths are UTF-8 (the system's bytes), written with
// "/" and without a trailing separator (the root "/" excepted).
//
// Nothing here logs: every function returns the empty text when the folder
// cannot be had, and the functions that create or check a folder can also
// hand back a short reason for the caller's log.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

// The user's base data folder: $XDG_DATA_HOME when it is an absolute path,
// else $HOME/.local/share (the home folder from the password database when
// HOME is unset). The folder need not exist. Empty when no home is known.
std::string userDataBaseFolder();

// The user's base cache folder: $XDG_CACHE_HOME when it is an absolute path,
// else $HOME/.cache (the home folder from the password database when HOME is
// unset). The folder need not exist. Empty when no home is known.
std::string userCacheBaseFolder();

// Why $XDG_RUNTIME_DIR cannot serve as the runtime base folder: empty when
// it is an absolute path of an existing folder (a link to one counts as the
// folder) that belongs to the calling user, who may write to it and search
// it; otherwise a short reason that names the value ("XDG_RUNTIME_DIR is not
// set", "XDG_RUNTIME_DIR /run/user/1000 belongs to another user", ...). What
// `su` leaves behind, another user's folder, is such a case.
std::string xdgRuntimeDirProblem();

// The per-user runtime base folder: $XDG_RUNTIME_DIR when it can serve
// (xdgRuntimeDirProblem() is empty; when it is a link, the folder the link
// leads to, so that one folder serves every use, the sockets included), else
// <cache base folder>/tessalypad/runtime, whose missing folders are created
// with mode 0700 and whose last two are checked through
// ensurePrivateFolder(), else (a cache folder that cannot be written, say)
// "runtime" in userMachineFolder(), made private alike. passedOver, when
// given, receives why $XDG_RUNTIME_DIR was passed over (empty when it was
// used), and why the cache folder was too when the last folder serves.
// Empty (with a reason in error when given, naming the folders) when no
// fallback folder can be had.
std::string userRuntimeBaseFolder(std::string* error = nullptr, std::string* passedOver = nullptr);

// A folder that the user alone reaches on this machine, found from the user
// id alone: "tessalypad" in /run/user/<uid> when that is a folder of the
// user's that others may not use (the session's runtime folder, which only
// root makes), else /tmp/tessalypad-<uid>. It is made with mode 0700 when
// missing; one that is a link, another user's or no folder is refused
// (another account can make /tmp/tessalypad-<uid> first), and an existing
// one of the user's gets mode 0700. For the test suites only:
// with TESSALYPAD_TEST_INSTANCE_KEY naming a folder of the user's,
// "tessalypad-<uid>" in that folder instead. Empty, with a reason in error
// when given, when it cannot be had.
std::string userMachineFolder(std::string* error = nullptr);

// The folders that userMachineFolder() chooses from, in its order, none of
// them made: "tessalypad" in /run/user/<uid>, listed only while that folder
// is a private folder of the user's, and /tmp/tessalypad-<uid> (the test
// key's folder alone, for the test suites).
std::vector<std::string> userMachineFolderChoices();

// Makes userRuntimeBaseFolder() answer folder from now on, whatever the
// environment says then: the program decides its runtime folder once, at its
// start, and keeps it for the whole run without changing its own
// environment (which the programs it starts inherit). An empty folder ends
// that.
void keepRuntimeBaseFolder(const std::string& folder);

// Creates path as a folder of mode 0700 when it is missing; an existing one
// must be a real folder (not a symlink) owned by the calling user, and its
// mode is made 0700 when it is any other: others' rights taken away, the
// owner's given back (a folder of mode 0500, 0300 or 0000 would hold none
// of the files the program makes there; the owner needs no right on it for
// that). Only the last component is created. False (with a
// reason in error when given) otherwise.
bool ensurePrivateFolder(const std::string& path, std::string* error = nullptr);

// Removes the entry at path and, for a folder, everything in it (hidden
// entries, sockets and pipes included). No symbolic link is ever followed:
// a link is removed as a link, whatever it leads to, and path itself, when
// it is a link, is removed as one. A folder inside that its owner may not
// read, search or change is given its owner's rights first, by its name in
// its parent; no other entry's mode changes. True when nothing is left at
// path (also when nothing was there); otherwise false, with a reason in
// error when given, and whatever could be removed is gone.
bool removeTreeWithoutFollowingLinks(const std::string& path, std::string* error = nullptr);

// The temporary folder: $TMPDIR when it is an absolute path, else "/tmp".
std::string tempFolder();

// A start folder for choosers of programs: "/usr/bin".
std::string programFilesFolder();

// The resolved path of the running executable (/proc/self/exe); empty when
// it cannot be read.
std::string executablePath();

// The folder that holds the running executable; empty when unknown.
std::string executableFolder();

// The folder of the program's own data (Plugins, Translations, profile
// templates): <exe dir>/../share/tessalypad when that folder exists and
// trustedFolder() accepts it (an installed program), else the executable's
// folder (a build tree, or a program whose installed-layout folder others
// could change). passedOver, when given, receives why an existing
// installed-layout folder was passed over (empty when it was not).
std::string programDataFolder(std::string* passedOver = nullptr);

// The folder of the program's modules (the libraries it loads when first
// needed): <exe dir>/../lib/<architecture>/tessalypad when that folder
// exists and trustedFolder() accepts it (an installed program), else the
// executable's folder (a build tree). passedOver as for programDataFolder().
// Whether the program may run what the folder holds is trustedFolder()'s
// answer.
std::string programModuleFolder(std::string* passedOver = nullptr);

// What programModuleFolder() decides for an executable in executableFolder.
std::string programModuleFolderBeside(const std::string& executableFolder, std::string* passedOver = nullptr);

// What programDataFolder() decides for an executable in executableFolder.
std::string programDataFolderBeside(const std::string& executableFolder, std::string* passedOver = nullptr);

// Whether group is the calling user's private group, the one group that
// may write to a folder or file that only root and the user may change:
// the user's primary group, named as the user, that lists no member but the
// user and that no other account has as its primary group (so that a user
// whose files are made group-writable, umask 002, shares them with no one).
// The accounts are read once per process, and only for the user's primary
// group.
bool isUsersPrivateGroup(gid_t group);

// Whether others than the owner of an entry of that group and mode, root
// and the calling user may write to it: others may, or its group may and
// is not the user's private group.
bool othersMayWrite(gid_t group, mode_t mode);

// The real path of folder (its links resolved) when only root and the
// calling user can change what it holds: the folder and every folder above
// it belong to root or to the user, and neither others nor a group other
// than the user's private group may write to them; a folder above that
// others may write counts only when it is sticky (as /tmp is), where no one
// may rename or remove another's entries. Empty otherwise, with a reason in
// error when given that names every folder at fault, from the folder up,
// separated by "; " ("/tmp/lib/x: others than its owner may write to it;
// /tmp/lib: belongs to another user").
std::string trustedFolder(const std::string& folder, std::string* error = nullptr);

} // namespace platform
