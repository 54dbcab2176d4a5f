// Writing profile archives: entry names and order, folder entries, round
// trips through our own reader, and an export that fails without destroying
// the archive already at its path.
#include "ArchiveFixtures.h"
#include "profiles/ProfileArchive.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>

namespace {

using namespace archivetest;

// The name without its extension. makeProfileFolder appends ".tyProfile", and the expected entry
// names are built the same way.
const std::string kUuid = "1A2B3C4D-0000-4000-8000-000000000001";

// Gives each test a temporary folder that holds both the sources and the archives. The two static
// helpers cover the usual path: exportFolder writes a folder through openWriter, addFolderTree and
// closeWriter, and listing reads the entry names back. Tests of failures drive the writer step by
// step, so that they can check the result of each call.
class ArchiveWriter : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mDir.isValid()); }
    std::string path(const std::string& name) const { return mDir.path().toStdString() + "/" + name; }

    // Writes the folder as the profile export does: level 9, the folder's
    // own name as prefix.
    static bool exportFolder(const std::string& folder, const std::string& archive)
    {
        // The 0 starts a new archive that takes the place of any earlier one on closing. The
        // append test passes 2 here.
        ProfileArchive::Writer writer = ProfileArchive::openWriter(archive, 0, 9);
        // The prefix is the part after the last slash: "/tmp/a/X.tyProfile" gives "X.tyProfile".
        // Without a slash, npos + 1 wraps to 0 and the whole string is used.
        const bool added = ProfileArchive::addFolderTree(writer, folder, true, folder.substr(folder.rfind('/') + 1));
        // closeWriter stands first so that it runs even when adding failed. With the operands
        // swapped, a failed export would leave the writer open.
        return ProfileArchive::closeWriter(writer) && added;
    }

    // By default the names come back as they are stored, so a test can see which separator was
    // really written.
    static std::vector<std::string> listing(const std::string& archive, bool backslashes = false)
    {
        ProfileArchive::Reader reader = ProfileArchive::openReader(archive);
        std::vector<std::string> names = ProfileArchive::listEntries(reader, backslashes);
        ProfileArchive::closeReader(reader);
        return names;
    }

    QTemporaryDir mDir;
};

TEST_F(ArchiveWriter, ExportListsEveryFolderEntryAheadOfItsContentWithBackslashes)
{
    // path("") ends in a slash, so the folder's path contains a double one. The export looks for
    // the last slash and still finds the right name.
    const std::string folder = makeProfileFolder(path(""), kUuid);
    ASSERT_TRUE(exportFolder(folder, path("out.tessalyPadProfile")));

    const std::vector<std::string> names = listing(path("out.tessalyPadProfile"));
    const std::string top = kUuid + ".tyProfile\\";
    const std::string sub = top + "Profiles\\5D6E7F80-0000-4000-8000-000000000002.tyProfile\\";
    // 13 entries: the 8 folders and 5 files that makeProfileFolder creates. A change to that tree
    // has to be repeated here.
    std::vector<std::string> expected = {top,
                                         top + "manifest.json",
                                         top + "0,0\\",
                                         top + "0,0\\CustomImages\\",
                                         top + "0,0\\CustomImages\\state0.png",
                                         top + "1,2\\",
                                         top + "1,2\\CustomImages\\",
                                         top + "1,2\\CustomImages\\state1.png",
                                         top + "Profiles\\",
                                         sub,
                                         sub + "manifest.json",
                                         top + "empty.txt",
                                         top + "Empty\\"};
    // The import rule looks at the first entry, so the top folder must lead.
    ASSERT_EQ(names.front(), top);
    // The order in which a folder lists its content is up to the file system. The sorted copy
    // checks only which names exist, and the loop below checks the order that matters.
    std::vector<std::string> sortedNames = names;
    std::sort(sortedNames.begin(), sortedNames.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedNames, expected);

    // Written with "\" only, and each entry comes after its folder's entry.
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i].find('/'), std::string::npos) << names[i];
        std::string name = names[i];
        // A folder's own trailing separator has to go first, or the search below would find the
        // folder itself in place of its parent. "A\0,0\" becomes "A\0,0", whose parent entry is
        // "A\".
        if (name.back() == '\\')
            name.pop_back();
        const size_t cut = name.rfind('\\');
        // The top folder is the one name without a parent.
        if (cut == std::string::npos)
            continue;
        const auto parent = std::find(names.begin(), names.end(), name.substr(0, cut + 1));
        ASSERT_NE(parent, names.end()) << names[i];
        EXPECT_LT(size_t(parent - names.begin()), i) << names[i];
    }
}

TEST_F(ArchiveWriter, RoundTripKeepsContentSizesAndTimes)
{
    const std::string folder = makeProfileFolder(path(""), kUuid);
    // A known local time with even seconds: the zip format counts in 2 s.
    struct tm local = {};
    local.tm_year = 2022 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 7;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 30;
    // Lets mktime work out whether daylight saving time applies.
    local.tm_isdst = -1;
    // Zip times are local times without a zone. The same zone applies when packing and unpacking,
    // so the stamp must come back unchanged.
    const time_t stamp = mktime(&local);
    const std::string image = folder + "/1,2/CustomImages/state1.png";
    const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    // The time is set after the content is written, since a later write would change it again.
    ASSERT_EQ(utimensat(AT_FDCWD, image.c_str(), times, 0), 0);

    ASSERT_TRUE(exportFolder(folder, path("out.tessalyPadProfile")));
    // unpackProfile does not create its destination, so the folder has to exist and be empty.
    ASSERT_EQ(mkdir(path("unpacked").c_str(), 0700), 0);
    const std::string unpacked = ProfileArchive::unpackProfile(path("out.tessalyPadProfile"), path("unpacked"));
    ASSERT_EQ(unpacked, path("unpacked/" + kUuid + ".tyProfile"));

    // Keys are relative to each root, so the two trees compare equal although they lie in
    // different places. The empty folder is covered as well, because folders have keys of their
    // own.
    EXPECT_EQ(snapshot(unpacked), snapshot(folder));
    EXPECT_EQ(readFile(unpacked + "/empty.txt"), "");
    struct stat status;
    ASSERT_EQ(stat((unpacked + "/1,2/CustomImages/state1.png").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, stamp);

    // The empty file is an entry of size 0.
    ProfileArchive::Reader reader = ProfileArchive::openReader(path("out.tessalyPadProfile"));
    // This only confirms that the archive opens. The size is then read with minizip directly.
    ASSERT_TRUE(reader.isOpen());
    ProfileArchive::closeReader(reader);
    unzFile zip = unzOpen64(path("out.tessalyPadProfile").c_str());
    ASSERT_NE(zip, nullptr);
    // Locating the entry makes it the current one, and the call below reports on the current
    // entry. The order therefore matters.
    ASSERT_EQ(unzLocateFile(zip, (kUuid + ".tyProfile\\empty.txt").c_str(), 0), UNZ_OK);
    unz_file_info64 info;
    ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_EQ(info.uncompressed_size, 0u);
    unzClose(zip);
}

TEST_F(ArchiveWriter, EmptyFolderNeedsAPrefix)
{
    ASSERT_EQ(mkdir(path("empty").c_str(), 0700), 0);

    ProfileArchive::Writer bare = ProfileArchive::openWriter(path("bare.zip"), 0, 9);
    // Without a prefix the folder has no name to be stored under, and being empty it offers
    // nothing else, so nothing is added.
    EXPECT_FALSE(ProfileArchive::addFolderTree(bare, path("empty"), true, ""));
    // Adding nothing does not spoil the writer: closing succeeds and leaves a valid archive with
    // no entries. A missing file, in contrast, makes closing fail too.
    EXPECT_TRUE(ProfileArchive::closeWriter(bare));
    EXPECT_TRUE(listing(path("bare.zip")).empty());

    ProfileArchive::Writer named = ProfileArchive::openWriter(path("named.zip"), 0, 9);
    EXPECT_TRUE(ProfileArchive::addFolderTree(named, path("empty"), true, "empty"));
    EXPECT_TRUE(ProfileArchive::closeWriter(named));
    EXPECT_EQ(listing(path("named.zip")), std::vector<std::string>{"empty\\"});
}

TEST_F(ArchiveWriter, WalkDoesNotFollowLinksToFolders)
{
    ASSERT_EQ(mkdir(path("tree").c_str(), 0700), 0);
    writeFile(path("tree/file.txt"), "x");
    // The link points to the folder that contains it, so a walk that followed it would meet the
    // same file again at each level.
    ASSERT_EQ(symlink(path("tree").c_str(), path("tree/loop").c_str()), 0);

    ProfileArchive::Writer writer = ProfileArchive::openWriter(path("out.zip"), 0, 9);
    // Skipping the link counts as success, and the listing below shows that the link gets no entry
    // of its own either.
    EXPECT_TRUE(ProfileArchive::addFolderTree(writer, path("tree"), true, "tree"));
    EXPECT_TRUE(ProfileArchive::closeWriter(writer));
    EXPECT_EQ(listing(path("out.zip")), (std::vector<std::string>{"tree\\", "tree\\file.txt"}));
}

TEST_F(ArchiveWriter, FailedExportKeepsTheArchiveAtItsPath)
{
    const std::string folder = makeProfileFolder(path(""), kUuid);
    struct Case
    {
        const char* label;
        // The step that is expected to fail. It runs on a writer that has already opened
        // successfully.
        std::function<bool(ProfileArchive::Writer&)> add;
    };
    const Case cases[] = {
        {"missing file", [&](ProfileArchive::Writer& w) { return ProfileArchive::addFile(w, path("missing"), ""); }},
        {"missing folder",
         [&](ProfileArchive::Writer& w) { return ProfileArchive::addFolderTree(w, path("missing"), true, "x"); }},
        {"entry name too long",
         [&](ProfileArchive::Writer& w) {
             // The prefix and its separator take 1021 bytes, which still fits. "manifest.json"
             // brings the name to 1034, above the limit of 1023.
             return ProfileArchive::addFolderTree(w, folder, true, std::string(1020, 'n'));
         }},
        {"failure after good entries",
         [&](ProfileArchive::Writer& w) {
             // The tree is added without trouble first, so the later failure must discard entries
             // that were already written.
             return ProfileArchive::addFolderTree(w, folder, true, "good") &&
                    ProfileArchive::addFile(w, path("missing"), "");
         }},
    };
    for (const Case& c : cases) {
        const std::string archive = path("keep.tessalyPadProfile");
        // Plain text is enough here, as a new archive does not build on the old file, and any
        // change to it shows in the comparison.
        writeFile(archive, "the earlier archive");
        LogCapture log;
        ProfileArchive::Writer writer = ProfileArchive::openWriter(archive, 0, 9);
        ASSERT_TRUE(writer.isOpen()) << c.label;
        EXPECT_FALSE(c.add(writer)) << c.label;
        // Closing must report the failure of the earlier add, because this is the step that
        // decides whether the old archive is replaced.
        EXPECT_FALSE(ProfileArchive::closeWriter(writer)) << c.label;
        EXPECT_EQ(readFile(archive), "the earlier archive") << c.label;
        EXPECT_TRUE(log.contains("was not written")) << c.label;
        // No temporary file is left beside it.
        EXPECT_EQ(snapshot(path("")).size(), snapshot(folder).size() + 2) << c.label;
    }

    // A successful export replaces it.
    ASSERT_TRUE(exportFolder(folder, path("keep.tessalyPadProfile")));
    EXPECT_EQ(listing(path("keep.tessalyPadProfile")).front(), kUuid + ".tyProfile\\");
}

// An export cut short by the disk (here: files may not grow to the archive's
// full size) fails and keeps the earlier archive.
TEST_F(ArchiveWriter, ExportCutShortKeepsTheArchiveAtItsPath)
{
    const std::string folder = makeProfileFolder(path(""), kUuid);
    const std::string archive = path("keep.tessalyPadProfile");
    ASSERT_TRUE(exportFolder(folder, archive));
    // A first, complete export measures the size from which the limit below is derived.
    const size_t fullSize = readFile(archive).size();
    writeFile(archive, "the earlier archive");

    LogCapture log;
    // Starts as true, so the check further down passes only if the export really reported a
    // failure.
    bool exported = true;
    {
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with an error that the writer can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        // Only the last 16 bytes do not fit, so the export fails at the very end. Just the soft
        // limit is lowered, because an unprivileged process could not raise the hard one again.
        limit.rlim_cur = fullSize - 16;
        setrlimit(RLIMIT_FSIZE, &limit);
        exported = exportFolder(folder, archive);
        // The limit applies to the whole process, so it is lifted before any check can write
        // output. The signal handler comes back after it, so the low limit is never in force
        // together with the default action.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_FALSE(exported);
    EXPECT_TRUE(readFile(archive) == "the earlier archive");
    EXPECT_TRUE(log.contains("Cannot store the archive"));
    // The two extra entries are the profile folder itself and the archive. The tree has 12 entries
    // below its root, so 14 are expected.
    EXPECT_EQ(snapshot(path("")).size(), snapshot(folder).size() + 2); // no temporary file is left
}

TEST_F(ArchiveWriter, ArchiveThatCannotBeCreatedIsReported)
{
    // The folder "missing" does not exist, and opening a writer does not create it.
    ProfileArchive::Writer writer = ProfileArchive::openWriter(path("missing/out.zip"), 0, 9);
    EXPECT_FALSE(writer.isOpen());
    // Calls on a writer that never opened must simply return false, so a caller may check the
    // result only at the end.
    EXPECT_FALSE(ProfileArchive::addFile(writer, path("x"), ""));
    EXPECT_FALSE(ProfileArchive::closeWriter(writer));
    EXPECT_FALSE(ProfileArchive::zipPath(path(""), path("missing/out.zip")));
    EXPECT_EQ(access(path("missing").c_str(), F_OK), -1);
}

TEST_F(ArchiveWriter, PathsOutsideTheSystemCodePageWork)
{
    // Names from several scripts cannot all be expressed in one legacy code page. The listing must
    // return the same bytes that were used to create the files.
    const std::string folder = path("Prüfung ☃ 日本");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    writeFile(folder + "/größe.txt", "ü");
    const std::string archive = path("Архив ☃.tessalyPadProfile");
    // zipPath stores a folder under its own name, so the extraction below recreates that folder
    // inside "out".
    ASSERT_TRUE(ProfileArchive::zipPath(folder, archive));
    EXPECT_EQ(listing(archive), (std::vector<std::string>{"Prüfung ☃ 日本\\", "Prüfung ☃ 日本\\größe.txt"}));
    ASSERT_EQ(mkdir(path("out").c_str(), 0700), 0);
    ASSERT_TRUE(ProfileArchive::unzipTo(archive, path("out")));
    EXPECT_EQ(readFile(path("out/Prüfung ☃ 日本/größe.txt")), "ü");
}

TEST_F(ArchiveWriter, ZipPathsAddsFoldersUnderTheirNameAndFilesBare)
{
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    writeFile(path("dir/inner.txt"), "a");
    writeFile(path("loose.txt"), "b");
    ASSERT_TRUE(ProfileArchive::zipPaths({path("dir"), path("loose.txt")}, path("both.zip")));
    // The entries follow the order of the given paths. The folder holds a single file, so the
    // listing is fixed without sorting.
    EXPECT_EQ(listing(path("both.zip")), (std::vector<std::string>{"dir\\", "dir\\inner.txt", "loose.txt"}));

    // An empty list is refused and does not produce an empty archive.
    EXPECT_FALSE(ProfileArchive::zipPaths({}, path("none.zip")));
    // One missing path fails the whole call, although the other file could be added. The checks
    // below make sure that no partial archive stays behind.
    EXPECT_FALSE(ProfileArchive::zipPaths({path("loose.txt"), path("missing")}, path("partial.zip")));
    EXPECT_EQ(access(path("none.zip").c_str(), F_OK), -1);
    EXPECT_EQ(access(path("partial.zip").c_str(), F_OK), -1);
}

TEST_F(ArchiveWriter, AppendModeAddsToAnExistingArchiveInPlace)
{
    writeFile(path("a.txt"), "a");
    writeFile(path("b.txt"), "b");
    ASSERT_TRUE(ProfileArchive::zipPath(path("a.txt"), path("grow.zip")));
    // Mode 2 opens the existing archive for adding, where 0 would begin a new one.
    ProfileArchive::Writer writer = ProfileArchive::openWriter(path("grow.zip"), 2, 9);
    ASSERT_TRUE(writer.isOpen());
    // The last argument is the folder inside the archive: "more" gives "more\b.txt", while an
    // empty string would store the bare file name.
    EXPECT_TRUE(ProfileArchive::addFile(writer, path("b.txt"), "more"));
    EXPECT_TRUE(ProfileArchive::closeWriter(writer));
    // The entry that was there before stays and keeps its place ahead of the added one.
    EXPECT_EQ(listing(path("grow.zip")), (std::vector<std::string>{"a.txt", "more\\b.txt"}));
}

} // namespace
