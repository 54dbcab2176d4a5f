/*
 * Finds the library by reading one settings value, joining it with the fixed file name and running
 * the result through a chain of ownership and permission checks. Each check reports through a
 * problem text, and the first one that fails ends the chain, so the caller gets either a resolved
 * path or one reason.
 */
#include "platform/CaptureAppLibrary.h"

#include <QSettings>
#include <QString>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

const char kOrganisation[] = "Korvain Systems GmbH";
const char kApplication[] = "RekordoVue";
const char kExePathKey[] = "ExePath";

// "/opt/app/lib.so" gives "/opt/app", "/lib.so" gives "/", and a name without a slash gives an
// empty text.
std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool resolve(const std::string& path, std::string* resolved)
{
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer))
        return false;
    *resolved = buffer;
    return true;
}

// Owned by the user or by root, and not writable by group or others.
bool ownedSafely(const struct stat& info, const std::string& what, const std::string& path, std::string* problem)
{
    if (info.st_uid != geteuid() && info.st_uid != 0) {
        *problem = what + " belongs to another user (uid " + std::to_string(info.st_uid) + "): " + path;
        return false;
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        *problem = what + " is writable by group or others: " + path;
        return false;
    }
    return true;
}

bool trustedFolder(const std::string& folder, std::string* problem)
{
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *problem = "the library's folder cannot be read: " + folder;
        return false;
    }
    return ownedSafely(info, "the library's folder", folder, problem);
}

} // namespace

bool isTrustedLibraryFile(const std::string& path, std::string* resolvedPath, std::string* problem, bool* missing)
{
    std::string reason;
    // An empty reason at the end means success, so every branch that refuses the file has to fill
    // it.
    bool absent = false;
    std::string folder;
    std::string resolved;
    struct stat info;
    if (path.empty() || path[0] != '/') {
        reason = "the library path is not absolute: " + path;
    } else if (lstat(path.c_str(), &info) != 0) {
        // lstat looks at a link itself, so a dangling link does not count as missing; it fails in
        // the next branch, where its target cannot be resolved.
        absent = errno == ENOENT || errno == ENOTDIR;
        reason = (absent ? "no library at " : "the library cannot be read: ") + path;
    } else if (!resolve(parentOf(path), &folder) || !resolve(path, &resolved)) {
        reason = "the library's path cannot be resolved: " + path;
    } else if (trustedFolder(folder, &reason)) {
        // From here info describes the link's target. The target's folder is checked only when it
        // differs from the first: for /opt/a/x.so leading to /opt/b/x.so, both /opt/a and /opt/b
        // are examined.
        if (stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            reason = "the library is not a regular file: " + resolved;
        else if (ownedSafely(info, "the library", resolved, &reason) && parentOf(resolved) != folder)
            trustedFolder(parentOf(resolved), &reason);
    }
    if (missing)
        *missing = absent;
    if (!reason.empty()) {
        if (problem)
            *problem = reason;
        return false;
    }
    if (resolvedPath)
        *resolvedPath = resolved;
    return true;
}

CaptureAppLibraryLookup findCaptureAppLibrary()
{
    CaptureAppLibraryLookup lookup;
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(kOrganisation),
                             QLatin1String(kApplication));
    std::string folder = settings.value(QLatin1String(kExePathKey)).toString().toStdString();
    if (folder.empty()) {
        lookup.problem = "no \"ExePath\" in " + settings.fileName().toStdString();
        return lookup;
    }
    // "/opt/app//" becomes "/opt/app"; a lone "/" stays and gets no second slash in the join
    // below.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    lookup.path = (folder == "/" ? folder : folder + "/") + kCaptureAppLibraryName;
    if (folder[0] != '/') {
        lookup.problem = "\"ExePath\" is not an absolute path: " + folder;
        return lookup;
    }
    // The result can be ignored because the call fills exactly one of loadPath and problem.
    isTrustedLibraryFile(lookup.path, &lookup.loadPath, &lookup.problem);
    return lookup;
}

} // namespace platform
