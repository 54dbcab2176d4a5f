// Where the capture application Rekordo Vue keeps its interface library, and
// whether that file may be loaded into this program.
//
// The capture application records its install folder in its own settings:
// organisation "Korvain Systems GmbH", application "RekordoVue", value
// "ExePath" (QSettings in user scope: the INI file
// $XDG_CONFIG_HOME/Korvain Systems GmbH/RekordoVue.conf here, the registry key
// "Software\Korvain Systems GmbH\RekordoVue" on Windows). The library in that
// folder is "libKRDAPILite.so". There is no fixed install folder to fall back
// to: without a usable "ExePath" the library is not found.
//
// Code is only loaded from a place that no other user can change: the path
// must be absolute, the library a regular file owned by the user or by root,
// and neither the file nor its folder writable by group or others (for a
// symbolic link: the link's folder, the file it leads to and that file's
// folder). Nothing here logs: the caller logs the reason.
#pragma once

#include <string>

namespace platform {

// The file name of the interface library in the capture application's folder.
inline constexpr char kCaptureAppLibraryName[] = "libKRDAPILite.so";

struct CaptureAppLibraryLookup
{
    // The path looked at: "ExePath" joined with the library name ("" when
    // the settings hold no "ExePath").
    std::string path;
    // The resolved path to load when the library was found and is safe to
    // load; empty otherwise.
    std::string loadPath;
    // Why there is nothing to load (empty when loadPath is set).
    std::string problem;
};

// Reads "ExePath" from the capture application's settings and checks the
// library it leads to.
CaptureAppLibraryLookup findCaptureAppLibrary();

// Whether the file at path may be loaded as code: see above. On success the
// resolved path (symbolic links followed) goes to resolvedPath; otherwise the
// reason goes to problem. "No such file" is told apart by missing = true.
bool isTrustedLibraryFile(const std::string& path, std::string* resolvedPath, std::string* problem,
                          bool* missing = nullptr);

} // namespace platform
