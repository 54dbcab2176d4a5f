#include "foundation/Modules.h"

#include "foundation/DebugLog.h"
#include "foundation/ModulesTesting.h"
#include "platform/Folders.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

ORV_DBG_MODULE("Modules")

namespace {

enum class State
{
    kLoaded,
    kUnavailable,
    kOtherBuild,
};

struct Module
{
    State state = State::kUnavailable;
    void* handle = nullptr; // only when loaded
};

struct Loader
{
    std::string folderForTesting;
    std::string executableFolderForTesting;
    // An installed module folder passed over is said once.
    bool reportedPassedOver = false;
    // Each module once: a failed load is not tried again.
    std::map<std::string, Module> modules;
    std::set<std::string> reportedSymbols;
};

Loader& loader()
{
    static Loader* instance = new Loader(); // never destroyed: modules stay loaded
    return *instance;
}

bool readAt(int fd, void* buffer, size_t size, uint64_t offset)
{
    char* at = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t read = pread(fd, at, size, off_t(offset));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        at += read;
        size -= size_t(read);
        offset += uint64_t(read);
    }
    return true;
}

// Whether count entries of size bytes from offset lie within a file of
// fileSize bytes (no sum or product overflows).
bool within(uint64_t offset, uint64_t count, uint64_t size, uint64_t fileSize)
{
    return offset <= fileSize && (size == 0 || count <= (fileSize - offset) / size);
}

// Why the open file of fileSize bytes cannot be given to the dynamic loader:
// empty when it is an ELF library of this process's class whose program
// headers, segments and section header table all lie within the file. The
// loader maps the segments without looking at the file's size, and touching
// a page past the end of a file cut short kills the process (SIGBUS); the
// section header table comes last in a library, so a cut anywhere shows.
std::string elfProblem(int fd, uint64_t fileSize)
{
    ElfW(Ehdr) header;
    if (fileSize < sizeof header || !readAt(fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "not a library (no ELF header)";
    const unsigned char ownClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    if (header.e_ident[EI_CLASS] != ownClass || header.e_type != ET_DYN)
        return "not a library of this architecture";
    const std::string cut = "cut short (" + std::to_string(fileSize) + " bytes)";
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(ElfW(Phdr)) ||
        !within(header.e_phoff, header.e_phnum, sizeof(ElfW(Phdr)), fileSize))
        return cut + ": its program headers are missing";
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        if (!readAt(fd, &segment, sizeof segment, header.e_phoff + uint64_t(i) * sizeof segment))
            return cut;
        if (!within(segment.p_offset, 1, segment.p_filesz, fileSize))
            return cut + ": a segment reaches past its end";
    }
    if (header.e_shoff != 0) {
        uint64_t sections = header.e_shnum;
        if (header.e_shentsize != sizeof(ElfW(Shdr)) || !within(header.e_shoff, 1, sizeof(ElfW(Shdr)), fileSize))
            return cut + ": its section headers are missing";
        if (sections == 0) { // more than 0xff00 sections: the count is in the first header
            ElfW(Shdr) first;
            if (!readAt(fd, &first, sizeof first, header.e_shoff))
                return cut;
            sections = first.sh_size;
        }
        if (!within(header.e_shoff, sections, sizeof(ElfW(Shdr)), fileSize))
            return cut + ": its section headers reach past its end";
    }
    return std::string();
}

// Why only root and the user may not change the file of that status
// (empty when they alone may).
std::string fileOwnershipProblem(const struct stat& info)
{
    if (info.st_uid != 0 && info.st_uid != getuid())
        return "the file belongs to another user";
    if (platform::othersMayWrite(info.st_gid, info.st_mode))
        return "others than its owner may write to the file";
    return std::string();
}

// Opens path for the loader: a regular file (not a link) that belongs to
// root or the user and that neither others nor a group other than the
// user's private group may change, and a whole library. The descriptor (-1
// with a reason in problem otherwise).
int openCheckedModule(const std::string& path, std::string* problem)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *problem = errno == ELOOP ? std::string("a symbolic link, not the module itself") : std::strerror(errno);
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0)
        *problem = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        *problem = "not a regular file";
    else if ((*problem = fileOwnershipProblem(info)).empty())
        *problem = elfProblem(fd, uint64_t(info.st_size));
    if (problem->empty())
        return fd;
    close(fd);
    return -1;
}

Module& moduleNamed(const std::string& name)
{
    Loader& state = loader();
    const auto found = state.modules.find(name);
    if (found != state.modules.end())
        return found->second;
    Module& module = state.modules[name];
    std::string folder = state.folderForTesting;
    if (folder.empty()) {
        std::string passedOver;
        folder = state.executableFolderForTesting.empty()
                     ? platform::programModuleFolder(&passedOver)
                     : platform::programModuleFolderBeside(state.executableFolderForTesting, &passedOver);
        if (!passedOver.empty() && !state.reportedPassedOver) {
            state.reportedPassedOver = true;
            KTXLOG("The installed-layout module folder %s: the modules are looked for beside the executable, in %s",
                   passedOver.c_str(), folder.c_str());
        }
    }
    const std::string file = "/tessalypad-" + name + ".so";
    if (folder.empty()) {
        KTXLOG("Cannot load the %s module: the program's folder is unknown", name.c_str());
        return module;
    }
    std::string problem;
    const std::string trusted = platform::trustedFolder(folder, &problem);
    if (trusted.empty()) {
        // Everything at fault in one line, the file's own rights too, so
        // that one start shows all that is to be mended.
        struct stat info;
        const std::string fileProblem = lstat((folder + file).c_str(), &info) == 0 && S_ISREG(info.st_mode)
                                            ? fileOwnershipProblem(info)
                                            : std::string();
        if (!fileProblem.empty())
            problem += "; " + fileProblem;
        KTXLOG("Cannot load the %s module %s: its folder is not safe: %s", name.c_str(), (folder + file).c_str(),
               problem.c_str());
        return module;
    }
    const std::string path = trusted + file;
    const int fd = openCheckedModule(path, &problem);
    if (fd < 0) {
        KTXLOG("Cannot load the %s module %s: %s", name.c_str(), path.c_str(), problem.c_str());
        return module;
    }
    // The loader opens the checked file itself, through its descriptor; the
    // process's number in the name (not "self") lets the debugger and the
    // sanitizers' symbolizer, processes of their own, read it too. The
    // descriptor stays open with the library, which keeps its name: a name
    // the loader knows already would give back that library.
    const std::string loaderPath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    void* handle = dlopen(loaderPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = dlerror();
        KTXLOG("Cannot load the %s module %s: %s", name.c_str(), path.c_str(), why ? why : "unknown error");
        close(fd);
        return module;
    }
    // The identity first: nothing else of a module of another build is
    // called. It stays mapped (a library cannot be taken out safely), unused.
    const auto identity = reinterpret_cast<KTXModuleIdentityFunction>(dlsym(handle, kKTXModuleIdentitySymbol));
    if (!identity) {
        KTXLOG("Cannot load the %s module %s: it has no %s, it is no module of this program", name.c_str(),
               path.c_str(), kKTXModuleIdentitySymbol);
        return module;
    }
    const char* itsBuild = identity();
    if (!itsBuild || std::strcmp(itsBuild, KTXBuildIdentity()) != 0) {
        module.state = State::kOtherBuild;
        KTXLOG("The %s module %s is of another build (%s; the program: %s): the program was updated while it "
               "ran and wants a restart",
               name.c_str(), path.c_str(), itsBuild ? itsBuild : "none", KTXBuildIdentity());
        return module;
    }
    KTXLOG("Loaded the %s module %s", name.c_str(), path.c_str());
    module.state = State::kLoaded;
    module.handle = handle;
    return module;
}

} // namespace

QFunctionPointer KTXModuleFunction(const char* name, const char* symbol)
{
    const Module& module = moduleNamed(name);
    if (module.state != State::kLoaded)
        return nullptr;
    dlerror();
    const auto function = reinterpret_cast<QFunctionPointer>(dlsym(module.handle, symbol));
    if (!function && loader().reportedSymbols.insert(std::string(name) + '/' + symbol).second) {
        const char* why = dlerror();
        KTXLOG("The %s module has no %s: %s", name, symbol, why ? why : "no such symbol");
    }
    return function;
}

bool KTXModuleLoaded(const char* name)
{
    const auto found = loader().modules.find(name);
    return found != loader().modules.end() && found->second.state == State::kLoaded;
}

std::string KTXModuleProblem(const char* name)
{
    const auto found = loader().modules.find(name);
    if (found != loader().modules.end() && found->second.state == State::kOtherBuild)
        return "the program was updated while it ran and wants a restart";
    return std::string("the ") + name + " module is not available";
}

void KTXModules_SetFolderForTesting(const std::string& folder)
{
    loader().folderForTesting = folder;
}

void KTXModules_SetExecutableFolderForTesting(const std::string& folder)
{
    loader().executableFolderForTesting = folder;
}
