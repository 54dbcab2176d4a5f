#include "platform/Folders.h"

#include "platform/FoldersTesting.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Removes trailing "/" but keeps the root.
std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The value of an environment variable when it is an absolute path. Relative
// values are ignored, as the XDG base folder rules ask.
std::string absoluteFromEnvironment(const char* name)
{
    const char* value = getenv(name);
    if (!value || value[0] != '/')
        return std::string();
    return withoutTrailingSlash(value);
}

std::string homeFolder()
{
    std::string home = absoluteFromEnvironment("HOME");
    if (!home.empty())
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::string();
    return withoutTrailingSlash(found->pw_dir);
}

std::string parentOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Deeper folders than this are not followed into (each level holds a
// descriptor open).
constexpr int kRemoveDepthLimit = 256;

bool removeEntryAt(int parent, const std::string& name, const std::string& shown, int depth, std::string* error);

// Removes everything in the open folder; shown is its path for messages.
bool removeFolderContent(int folder, const std::string& shown, int depth, std::string* error)
{
    const int listing = dup(folder);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            close(listing);
        setError(error, shown + ": " + strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(entries)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(entries);
    bool ok = true;
    for (const std::string& name : names)
        ok = removeEntryAt(folder, name, shown + "/" + name, depth + 1, error) && ok;
    return ok;
}

// Removes the entry name of the folder parent without following a link.
bool removeEntryAt(int parent, const std::string& name, const std::string& shown, int depth, std::string* error)
{
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true; // gone meanwhile
        setError(error, shown + ": " + strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        // Files, links, sockets, pipes and devices alike: the entry goes,
        // whatever a link leads to stays as it is.
        if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT)
            return true;
        setError(error, shown + ": " + strerror(errno));
        return false;
    }
    if (depth > kRemoveDepthLimit) {
        setError(error, shown + ": too deep");
        return false;
    }
    // A folder its owner may not read, search or change is opened up first:
    // by its name in its parent, never through a link (a link put in its
    // place meanwhile is refused), and no other entry's mode is touched.
    if ((info.st_mode & S_IRWXU) != S_IRWXU &&
        fchmodat(parent, name.c_str(), (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) {
        setError(error, shown + ": cannot open it up for removal: " + strerror(errno));
        return false;
    }
    const int folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        setError(error, shown + ": " + strerror(errno));
        return false;
    }
    struct stat opened;
    bool ok = fstat(folder, &opened) == 0 && opened.st_dev == info.st_dev && opened.st_ino == info.st_ino;
    if (!ok)
        setError(error, shown + ": replaced while it was being removed");
    else
        ok = removeFolderContent(folder, shown, depth, error);
    close(folder);
    if (ok && unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        setError(error, shown + ": " + strerror(errno));
        ok = false;
    }
    return ok;
}

// Creates the folder and its missing parents with mode 0700; folders that
// exist already are left as they are.
bool makeMissingFolders(const std::string& path, std::string* error)
{
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string built = path.substr(0, end);
        if (end > start && mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            setError(error, built + ": " + strerror(errno));
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

bool removeTreeWithoutFollowingLinks(const std::string& path, std::string* error)
{
    if (path.empty() || path == "/") {
        setError(error, "no path to remove");
        return false;
    }
    const std::string clean = withoutTrailingSlash(path);
    const size_t slash = clean.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "." : (slash == 0 ? "/" : clean.substr(0, slash));
    const std::string name = slash == std::string::npos ? clean : clean.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        setError(error, path + ": not a removable name");
        return false;
    }
    const int parent = open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        if (errno == ENOENT)
            return true;
        setError(error, parentPath + ": " + strerror(errno));
        return false;
    }
    const bool ok = removeEntryAt(parent, name, clean, 0, error);
    close(parent);
    return ok;
}

std::string userDataBaseFolder()
{
    std::string data = absoluteFromEnvironment("XDG_DATA_HOME");
    if (!data.empty())
        return data;
    std::string home = homeFolder();
    if (home.empty())
        return std::string();
    return (home == "/" ? std::string() : home) + "/.local/share";
}

std::string userCacheBaseFolder()
{
    std::string cache = absoluteFromEnvironment("XDG_CACHE_HOME");
    if (!cache.empty())
        return cache;
    std::string home = homeFolder();
    if (home.empty())
        return std::string();
    return (home == "/" ? std::string() : home) + "/.cache";
}

bool ensurePrivateFolder(const std::string& path, std::string* error)
{
    if (path.empty()) {
        setError(error, "empty path");
        return false;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, path + ": " + strerror(errno));
        return false;
    }
    // Checked through a descriptor of the folder itself, so that a symlink
    // put in its place is never followed and the checks and the mode change
    // concern the same folder. The descriptor only names the folder
    // (O_PATH): opening it for reading would need the very rights that a
    // folder of mode 0000 or 0300 lacks and that this is to give back.
    int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int code = errno;
        setError(error, path + (code == ELOOP || code == ENOTDIR ? ": not a real folder (a symlink or a file)"
                                                                 : std::string(": ") + strerror(code)));
        return false;
    }
    struct stat info;
    bool ok = fstat(fd, &info) == 0;
    if (!ok)
        setError(error, path + ": " + strerror(errno));
    else if (!S_ISDIR(info.st_mode)) {
        setError(error, path + ": not a real folder (a symlink or a file)");
        ok = false;
    } else if (info.st_uid != getuid()) {
        setError(error, path + ": belongs to another user");
        ok = false;
    } else if ((info.st_mode & 0777) != 0700) {
        // Others' rights taken away, the owner's given back: a folder the
        // user cannot write to would hold no mailbox. A descriptor that only
        // names the folder takes no fchmod; its entry in /proc/self/fd leads
        // to the very folder it names.
        const std::string named = "/proc/self/fd/" + std::to_string(fd);
        if (chmod(named.c_str(), 0700) != 0) {
            setError(error, path + ": cannot give it mode 0700: " + strerror(errno));
            ok = false;
        }
    }
    close(fd);
    return ok;
}

std::string xdgRuntimeDirProblem()
{
    const char* value = getenv("XDG_RUNTIME_DIR");
    if (!value || !*value)
        return "XDG_RUNTIME_DIR is not set";
    const std::string shown = std::string("XDG_RUNTIME_DIR ") + value;
    if (value[0] != '/')
        return shown + " is not an absolute path";
    // The session's own folder may be reached through a link: it is
    // followed, and what it leads to is checked.
    struct stat info;
    if (stat(value, &info) != 0)
        return shown + ": " + strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return shown + " is not a folder";
    if (info.st_uid != getuid())
        return shown + " belongs to another user";
    if (access(value, W_OK | X_OK) != 0)
        return shown + " is not writable and searchable: " + strerror(errno);
    return std::string();
}

namespace {

std::mutex gKeptRuntimeFolderLock;
std::string gKeptRuntimeFolder;

} // namespace

void keepRuntimeBaseFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(gKeptRuntimeFolderLock);
    gKeptRuntimeFolder = folder;
}

namespace {

// "tessalypad/runtime" in the cache base folder, made private; empty, with
// the reason, when it cannot be had.
std::string runtimeFolderInCache(std::string* problem)
{
    const std::string cache = userCacheBaseFolder();
    if (cache.empty()) {
        *problem = "no home folder is known";
        return std::string();
    }
    if (!makeMissingFolders(cache, problem))
        return std::string();
    std::string fallback = cache == "/" ? std::string() : cache;
    for (const char* level : {"tessalypad", "runtime"}) {
        fallback += "/";
        fallback += level;
        if (!ensurePrivateFolder(fallback, problem))
            return std::string();
    }
    return fallback;
}

} // namespace

std::string userRuntimeBaseFolder(std::string* error, std::string* passedOver)
{
    {
        std::lock_guard<std::mutex> guard(gKeptRuntimeFolderLock);
        if (!gKeptRuntimeFolder.empty()) {
            if (passedOver)
                passedOver->clear();
            return gKeptRuntimeFolder;
        }
    }
    const std::string problem = xdgRuntimeDirProblem();
    if (passedOver)
        *passedOver = problem;
    if (problem.empty()) {
        const std::string value = absoluteFromEnvironment("XDG_RUNTIME_DIR");
        // A link to the user's folder stands for the folder it leads to:
        // everything the program keeps there (its lock's answer, the
        // mailboxes, the sockets, which are never made through a link)
        // goes into that folder, where a peer reaches it through the link
        // as well.
        struct stat info;
        if (lstat(value.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            char* resolved = realpath(value.c_str(), nullptr);
            const std::string folder = resolved ? std::string(resolved) : std::string();
            free(resolved);
            if (!folder.empty())
                return folder;
        }
        return value;
    }
    // The cache folder first: a folder in a place others may write to, such
    // as /tmp, can be made first by another user, and the program's
    // mailboxes and sockets would then have no folder at all.
    std::string cacheProblem;
    const std::string inCache = runtimeFolderInCache(&cacheProblem);
    if (!inCache.empty())
        return inCache;
    // A cache that cannot be written (a read-only home): the folder that
    // the user alone reaches on this machine, where the user's lock file
    // lies as well.
    std::string machineProblem;
    const std::string machine = userMachineFolder(&machineProblem);
    const std::string fallback = machine + "/runtime";
    if (machine.empty() || !ensurePrivateFolder(fallback, &machineProblem)) {
        setError(error, cacheProblem + "; " + machineProblem);
        return std::string();
    }
    if (passedOver)
        *passedOver = problem + "; " + cacheProblem;
    return fallback;
}

namespace {

std::string& runUserBase()
{
    static auto* base = new std::string("/run/user");
    return *base;
}

std::string& temporaryBase()
{
    static auto* base = new std::string("/tmp");
    return *base;
}

} // namespace

void setUserMachineFolderBasesForTesting(const std::string& runUser, const std::string& temporary)
{
    runUserBase() = runUser.empty() ? std::string("/run/user") : runUser;
    temporaryBase() = temporary.empty() ? std::string("/tmp") : temporary;
}

std::vector<std::string> userMachineFolderChoices()
{
    const std::string uid = std::to_string(getuid());
    struct stat info;
    const char* key = getenv("TESSALYPAD_TEST_INSTANCE_KEY");
    if (key && key[0] == '/' && lstat(key, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid())
        return {std::string(key) + "/tessalypad-" + uid};
    std::vector<std::string> choices;
    // The session's runtime folder is made by root alone: whatever is there
    // is the user's. It serves only while it is private.
    const std::string runUser = runUserBase() + "/" + uid;
    if (lstat(runUser.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
        (info.st_mode & 0077) == 0)
        choices.push_back(runUser + "/tessalypad");
    choices.push_back(temporaryBase() + "/tessalypad-" + uid);
    return choices;
}

std::string userMachineFolder(std::string* error)
{
    const std::string folder = userMachineFolderChoices().front();
    if (!ensurePrivateFolder(folder, error))
        return std::string();
    return folder;
}

std::string tempFolder()
{
    std::string temp = absoluteFromEnvironment("TMPDIR");
    return temp.empty() ? std::string("/tmp") : temp;
}

std::string programFilesFolder()
{
    return "/usr/bin";
}

std::string executablePath()
{
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return std::string();
        if (size_t(length) < buffer.size())
            return std::string(buffer.data(), size_t(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string executableFolder()
{
    return parentOf(executablePath());
}

namespace {

// <exe dir>/../<below> when it is a folder that trustedFolder() accepts,
// else the executable's folder.
std::string installedOrExecutableFolder(const std::string& folder, const char* below, std::string* passedOver)
{
    if (passedOver)
        passedOver->clear();
    if (folder.empty())
        return std::string();
    std::string prefix = parentOf(folder);
    std::string installed = (prefix == "/" ? std::string() : prefix) + below;
    struct stat info;
    if (prefix.empty() || stat(installed.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return folder;
    // A folder of that name that others could change (one another account
    // made beside a program kept in /tmp, say) is not the program's.
    std::string problem;
    if (trustedFolder(installed, &problem).empty()) {
        setError(passedOver, installed + " is not safe (" + problem + ")");
        return folder;
    }
    return installed;
}

// The calling user's private group, decided once (see isUsersPrivateGroup).
struct PrivateGroup
{
    bool known = false;
    gid_t group = 0;
};

// Whether some account other than user has group as its primary group.
// The accounts are walked once; a walk the system does not offer (no
// enumeration) finds none but the local ones.
bool anotherAccountHasPrimaryGroup(gid_t group, uid_t user)
{
    bool found = false;
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* next = nullptr;
    setpwent();
    for (;;) {
        const int result = getpwent_r(&entry, buffer.data(), buffer.size(), &next);
        if (result == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (result != 0 || !next)
            break;
        if (next->pw_gid == group && next->pw_uid != user) {
            found = true;
            break;
        }
    }
    endpwent();
    return found;
}

PrivateGroup findPrivateGroup()
{
    PrivateGroup answer;
    const uid_t user = getuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> accountBuffer(size > 0 ? size_t(size) : 16384);
    passwd account;
    passwd* foundAccount = nullptr;
    if (getpwuid_r(user, &account, accountBuffer.data(), accountBuffer.size(), &foundAccount) != 0 || !foundAccount ||
        !foundAccount->pw_name)
        return answer;
    const std::string name = foundAccount->pw_name;
    const gid_t primary = foundAccount->pw_gid;
    // A group's entry lists its members, and may be long.
    std::vector<char> groupBuffer(65536);
    group entry;
    struct group* foundGroup = nullptr;
    int result;
    while ((result = getgrgid_r(primary, &entry, groupBuffer.data(), groupBuffer.size(), &foundGroup)) == ERANGE &&
           groupBuffer.size() < (1u << 24))
        groupBuffer.resize(groupBuffer.size() * 2);
    if (result != 0 || !foundGroup || !foundGroup->gr_name || name != foundGroup->gr_name)
        return answer;
    for (char** member = foundGroup->gr_mem; member && *member; ++member) {
        if (name != *member)
            return answer;
    }
    if (anotherAccountHasPrimaryGroup(primary, user))
        return answer;
    answer.known = true;
    answer.group = primary;
    return answer;
}

} // namespace

std::string programDataFolderBeside(const std::string& executableFolder, std::string* passedOver)
{
    return installedOrExecutableFolder(executableFolder, "/share/tessalypad", passedOver);
}

std::string programModuleFolderBeside(const std::string& executableFolder, std::string* passedOver)
{
    return installedOrExecutableFolder(executableFolder, "/" TP_MODULE_INSTALL_DIR, passedOver);
}

std::string programDataFolder(std::string* passedOver)
{
    return programDataFolderBeside(executableFolder(), passedOver);
}

std::string programModuleFolder(std::string* passedOver)
{
    return programModuleFolderBeside(executableFolder(), passedOver);
}

bool isUsersPrivateGroup(gid_t group)
{
    static const PrivateGroup privateGroup = findPrivateGroup();
    return privateGroup.known && privateGroup.group == group;
}

bool othersMayWrite(gid_t group, mode_t mode)
{
    return (mode & S_IWOTH) != 0 || ((mode & S_IWGRP) != 0 && !isUsersPrivateGroup(group));
}

std::string trustedFolder(const std::string& folder, std::string* error)
{
    if (folder.empty() || folder[0] != '/') {
        setError(error, "\"" + folder + "\" is not an absolute path");
        return std::string();
    }
    char* resolved = realpath(folder.c_str(), nullptr);
    if (!resolved) {
        setError(error, folder + ": " + strerror(errno));
        return std::string();
    }
    const std::string real = resolved;
    free(resolved);
    // From the folder up to the root, naming every folder at fault at once;
    // the folder itself may not be sticky and writable by others (anyone
    // could add a file of the name looked for).
    const uid_t user = getuid();
    std::string problems;
    auto fault = [&](const std::string& path, const std::string& what) {
        problems += (problems.empty() ? "" : "; ") + path + ": " + what;
    };
    for (std::string path = real;; path = parentOf(path)) {
        struct stat info;
        if (stat(path.c_str(), &info) != 0) {
            fault(path, strerror(errno));
            break;
        }
        if (!S_ISDIR(info.st_mode)) {
            fault(path, "not a folder");
            break;
        }
        if (info.st_uid != 0 && info.st_uid != user)
            fault(path, "belongs to another user");
        else if (othersMayWrite(info.st_gid, info.st_mode) && (path == real || (info.st_mode & S_ISVTX) == 0))
            fault(path, "others than its owner may write to it");
        if (path == "/")
            break;
    }
    if (!problems.empty()) {
        setError(error, problems);
        return std::string();
    }
    return real;
}

} // namespace platform
