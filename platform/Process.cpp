#include "platform/Process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <unistd.h>

namespace platform {
namespace {

const char kDeletedMark[] = " (deleted)";

std::string readLink(const std::string& path)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = readlink(path.c_str(), &buffer[0], buffer.size());
        if (length < 0)
            return std::string();
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            return buffer;
        }
        if (buffer.size() >= 65536)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

// The real uid from /proc/<pid>/status; false when it cannot be read.
bool readRealUid(const std::string& procDir, uid_t* uid)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen((procDir + "/status").c_str(), "re"), fclose);
    if (!file)
        return false;
    char line[256];
    while (fgets(line, sizeof line, file.get())) {
        if (strncmp(line, "Uid:", 4) == 0) {
            char* end = nullptr;
            const unsigned long value = strtoul(line + 4, &end, 10);
            if (end == line + 4)
                return false;
            *uid = static_cast<uid_t>(value);
            return true;
        }
    }
    return false;
}

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool parsePid(const char* name, pid_t* pid)
{
    if (*name < '1' || *name > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const long value = strtol(name, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0)
        return false;
    *pid = static_cast<pid_t>(value);
    return true;
}

} // namespace

std::string processExecutablePath(pid_t pid)
{
    std::string path = readLink("/proc/" + std::to_string(pid) + "/exe");
    const size_t markLength = sizeof kDeletedMark - 1;
    if (path.size() > markLength && path.compare(path.size() - markLength, markLength, kDeletedMark) == 0)
        path.resize(path.size() - markLength);
    return path;
}

unsigned long long processStartTime(pid_t pid)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re"), fclose);
    if (!file)
        return 0;
    char buffer[1024];
    const size_t length = fread(buffer, 1, sizeof buffer - 1, file.get());
    buffer[length] = '\0';
    // The command name in parentheses may hold spaces and ')': the fields
    // follow the last ')'. "starttime" is the 20th field after it.
    const char* field = strrchr(buffer, ')');
    if (!field)
        return 0;
    ++field;
    for (int skipped = 0; skipped < 19; ++skipped) {
        field = strchr(field + 1, ' ');
        if (!field)
            return 0;
    }
    char* end = nullptr;
    const unsigned long long ticks = strtoull(field + 1, &end, 10);
    return end == field + 1 ? 0 : ticks;
}

bool findUserProcessByName(const std::string& baseName, pid_t excludedPid, std::string* outPath, std::string* errorText)
{
    if (errorText)
        errorText->clear();
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) {
        if (errorText)
            *errorText = std::string("cannot read /proc: ") + strerror(errno);
        return false;
    }
    const uid_t ownUid = getuid();
    while (const dirent* entry = readdir(proc.get())) {
        pid_t pid = 0;
        if (!parsePid(entry->d_name, &pid) || pid == excludedPid)
            continue;
        // Kernel threads, zombies, processes that ended meanwhile and (for
        // anyone but root) other users' processes have no readable executable
        // link. The name is compared first: it costs one call, the owner's
        // status file is read only for a process of the name.
        const std::string path = processExecutablePath(pid);
        if (path.empty() || fileNameOf(path) != baseName)
            continue;
        uid_t uid = 0;
        if (!readRealUid(std::string("/proc/") + entry->d_name, &uid) || uid != ownUid)
            continue;
        if (outPath)
            *outPath = path;
        return true;
    }
    return false;
}

} // namespace platform
