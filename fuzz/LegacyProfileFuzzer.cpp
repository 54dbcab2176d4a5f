// Fuzzes the import of a legacy ".iic" file: the bounded reader and, for
// files it accepts, the conversion into a profile folder. A converted folder
// must lie in the conversion folder and read back as a profile; nothing may
// appear beside it.
#include "foundation/DebugLog.h"
#include "profiles/KTXProfileLegacyParser.h"
#include "profiles/KTXProfileParser.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

QTemporaryDir* gRoot = nullptr;

std::string rootPath(const std::string& name)
{
    return gRoot->path().toStdString() + "/" + name;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

void removeTree(const std::string& path)
{
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The names in folder other than "." and "..".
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dbgcommand("null");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_legacy_profile";
    static char* argv[] = {name, nullptr};
    // Key images are pixmaps: they need the application object.
    new QGuiApplication(argc, argv);
    gRoot = new QTemporaryDir();
    if (!gRoot->isValid())
        abort();
    atexit([] { delete gRoot; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = rootPath("input.iic");
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const std::string out = rootPath("out");
    mkdir(out.c_str(), 0700);

    KTXLegacyProfile record = KTXProfileLegacyParser::ReadLegacyProfileFile(input);
    const std::unique_ptr<KTXProfile> page = KTXProfileLegacyParser::ConvertToProfile(record, out);
    if (page) {
        if (page->Folder != out + "/" + page->UUID + ".tyProfile")
            fail("the converted profile lies outside the conversion folder");
        if (namesIn(out) != std::set<std::string>{page->UUID + ".tyProfile"})
            fail("the conversion wrote beside its profile folder");
        if (!KTXProfileParser::LoadProfileFolder(page->Folder, false))
            fail("the converted profile does not read back");
    } else if (!namesIn(out).empty()) {
        fail("a failed conversion left files behind");
    }
    if (namesIn(gRoot->path().toStdString()) != std::set<std::string>{"input.iic", "out"})
        fail("written outside the conversion folder");
    removeTree(out);
    return 0;
}

// The offscreen platform plugin never frees its screen.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n";
}
