// Writes the seed corpus of fuzz_profile_archive into the folder named by
// its argument: our own export of a small profile, foreign zips and the
// hostile archives of the archive tests (the large ones left out).
#include "profiles/ProfileArchive.h"
#include "tests/profiles/archive/ArchiveFixtures.h"

#include <QTemporaryDir>

#include <cstdio>
#include <string>

using namespace archivetest;

// A seed that cannot be written is reported and counted, and the rest are still made; the exit
// code is then 1, and 2 for wrong usage.
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const std::string base = work.path().toStdString();
    int failures = 0;
    auto check = [&failures](bool ok, const std::string& name) {
        if (!ok) {
            fprintf(stderr, "cannot write the seed %s\n", name.c_str());
            ++failures;
        }
    };

    // The profile is built in the temporary folder, which goes away when main returns; only the
    // zips land in the corpus folder.
    const std::string folder = makeProfileFolder(base, "1A2B3C4D-0000-4000-8000-000000000001");
    ProfileArchive::Writer writer = ProfileArchive::openWriter(out + "/own-export.zip", 0, 9);
    const bool added =
        ProfileArchive::addFolderTree(writer, folder, true, "1A2B3C4D-0000-4000-8000-000000000001.tyProfile");
    // closeWriter stands first so that && cannot skip it: the archive is closed even when adding
    // the tree failed.
    check(ProfileArchive::closeWriter(writer) && added, "own-export.zip");

    check(writeZip(out + "/foreign-slashes.zip",
                   {folderEntry("p.tyProfile/"), fileEntry("p.tyProfile/manifest.json", "{}"),
                    fileEntry("p.tyProfile/0,0/CustomImages/state0.png", "png")}),
          "foreign-slashes.zip");
    // This archive separates names with backslashes and has no entries for its folders, unlike the
    // one above. Method 0 means stored without compression in the zip format, so one archive
    // covers an entry set to that method as well.
    ZipEntry stored = fileEntry("p.tyProfile\\Profiles\\q.tyProfile\\manifest.json", "{\"Name\":\"q\"}");
    stored.method = 0;
    check(writeZip(out + "/no-folder-entries.zip", {fileEntry("p.tyProfile\\manifest.json", "{}"), stored}),
          "no-folder-entries.zip");

    int index = 0;
    for (const HostileArchive& hostile : hostileArchives(base + "/outside")) {
        if (hostile.large)
            continue;
        // The index moves only for archives that are written, so names stay consecutive: if the
        // second of three is large, the others become hostile-0.zip and hostile-1.zip.
        const std::string name = "hostile-" + std::to_string(index++) + ".zip";
        check(writeZip(out + "/" + name, hostile.entries), name);
    }
    return failures == 0 ? 0 : 1;
}
