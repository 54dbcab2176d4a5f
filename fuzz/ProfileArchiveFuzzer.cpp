// Fuzzes the import of a profile archive: opening, the listing, the import
// rule and the extraction into a private temporary folder; archives the rule
// refuses are extracted as well, so that every input reaches the extraction.
// Whatever the input, nothing may appear beside the extraction folders.
#include "foundation/DebugLog.h"
#include "profiles/ProfileArchive.h"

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

// The root holds the archive and the two extraction folders, nothing else.
void checkNothingEscaped()
{
    static const std::set<std::string> expected = {".", "..", "archive.zip", "import", "extract"};
    DIR* root = opendir(gRoot->path().toLocal8Bit().constData());
    if (!root)
        abort();
    while (struct dirent* item = readdir(root)) {
        if (!expected.count(item->d_name)) {
            fprintf(stderr, "written outside the extraction folder: %s\n", item->d_name);
            abort();
        }
    }
    closedir(root);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dbgcommand("null");
    gRoot = new QTemporaryDir();
    if (!gRoot->isValid())
        abort();
    atexit([] { delete gRoot; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string archive = rootPath("archive.zip");
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const std::string import = rootPath("import");
    const std::string extract = rootPath("extract");
    mkdir(import.c_str(), 0700);
    mkdir(extract.c_str(), 0700);

    const std::string folder = ProfileArchive::unpackProfile(archive, import);
    if (folder.empty()) {
        ProfileArchive::Reader reader = ProfileArchive::openReader(archive);
        if (reader.isOpen()) {
            ProfileArchive::listEntries(reader, false);
            ProfileArchive::extractAll(reader, extract);
        }
        ProfileArchive::closeReader(reader);
    } else if (folder.compare(0, import.size() + 1, import + "/") != 0) {
        abort();
    }

    checkNothingEscaped();
    removeTree(import);
    removeTree(extract);
    return 0;
}
