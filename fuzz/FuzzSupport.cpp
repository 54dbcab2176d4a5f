/*
 * Gives a fuzzing process one temporary folder and, where asked for, one offscreen Qt application,
 * both kept for the life of the process. init() must run before root() and rootPath(), which read
 * the folder it creates. Broken properties and failed set-up end in abort().
 */
#include "FuzzSupport.h"

#include "foundation/DebugLog.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sys/stat.h>

namespace fuzzsupport {
namespace {

QTemporaryDir* gRoot = nullptr;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

} // namespace

void init()
{
    // Later calls keep the first folder, so paths already handed out stay valid.
    if (gRoot)
        return;
    dbgcommand("null");
    gRoot = new QTemporaryDir();
    if (!gRoot->isValid())
        abort();
    // Deleting the object also deletes the folder on a normal exit; abort() skips exit handlers,
    // so after a failure the folder stays.
    atexit([] { delete gRoot; });
}

void initWithApplication(const char* programName)
{
    init();
    if (QCoreApplication::instance())
        return;
    // Qt reads the platform name while the application is constructed, so it must be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps references to argc and argv as long as the application lives, hence the statics.
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(programName), nullptr};
    new QGuiApplication(argc, argv);
}

std::string root()
{
    return gRoot->path().toStdString();
}

std::string rootPath(const std::string& name)
{
    return root() + "/" + name;
}

void writeInput(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void removeTree(const std::string& path)
{
    // FTW_DEPTH visits a folder after its contents, since remove() only deletes empty folders;
    // FTW_PHYS hands over a link itself, not its target.
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        abort();
    while (struct dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.insert(name);
    }
    closedir(dir);
    return names;
}

void fail(const char* what)
{
    fprintf(stderr, "%s\n", what);
    abort();
}

} // namespace fuzzsupport

// The offscreen platform plugin never frees its screen.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n";
}
