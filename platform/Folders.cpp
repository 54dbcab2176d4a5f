#include "platform/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

} // namespace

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
    // Check the folder through a descriptor of the folder itself, so that a
    // symlink put in its place is never followed and the checks and the mode
    // change concern the same folder.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    else if (info.st_uid != getuid()) {
        setError(error, path + ": belongs to another user");
        ok = false;
    } else if ((info.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        setError(error, path + ": cannot make it private: " + strerror(errno));
        ok = false;
    }
    close(fd);
    return ok;
}

std::string userRuntimeBaseFolder(std::string* error)
{
    std::string runtime = absoluteFromEnvironment("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        return runtime;
    std::string fallback = "/tmp/tessalypad-" + std::to_string(getuid());
    if (!ensurePrivateFolder(fallback, error))
        return std::string();
    return fallback;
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

std::string programDataFolder()
{
    std::string folder = executableFolder();
    if (folder.empty())
        return std::string();
    std::string prefix = parentOf(folder);
    std::string installed = (prefix == "/" ? std::string() : prefix) + "/share/tessalypad";
    struct stat info;
    if (!prefix.empty() && stat(installed.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return installed;
    return folder;
}

} // namespace platform
