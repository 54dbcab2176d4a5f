#include "device/hid/IDHidInput.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

int IDHidDuplicateOnlyDescriptorOf(dev_t device)
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return -1;
    const int own = dirfd(folder);
    int found = -1;
    int count = 0;
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        struct stat status;
        if (fstat(static_cast<int>(fd), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == device) {
            found = static_cast<int>(fd);
            ++count;
        }
    }
    closedir(folder);
    if (count != 1)
        return -1;
    return fcntl(found, F_DUPFD_CLOEXEC, 0);
}
