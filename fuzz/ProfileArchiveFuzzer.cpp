// Fuzzes the import of a profile archive: opening, the listing, the import
// rule and the extraction into a private temporary folder; archives the rule
// refuses are extracted as well, so that every input reaches the extraction.
// Whatever the input, nothing may appear beside the extraction folders.
#include "FuzzSupport.h"
#include "profiles/ProfileArchive.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

// The root holds the archive and the two extraction folders, nothing else.
void checkNothingEscaped()
{
    static const std::set<std::string> expected = {".", "..", "archive.zip", "import", "extract"};
    DIR* root = opendir(fuzzsupport::root().c_str());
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

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string archive = rootPath("archive.zip");
    writeInput(archive, data, size);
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
