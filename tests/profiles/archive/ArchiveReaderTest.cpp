// Reading archives: foreign zips with "/" names, the import rule, hostile
// and damaged archives, and links already lying in the destination. Every
// refusal must leave the folders around the destination untouched.
#include "ArchiveFixtures.h"
#include "profiles/ProfileArchive.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace archivetest;

// Gives each test a fresh temporary folder holding dest, the extraction target, and outside, its
// sibling. The archive lies beside them under one fixed name. An entry that climbs out of dest
// therefore lands where a snapshot of the temporary folder shows it.
class ArchiveReader : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on both
    // folders being there and empty.
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        ASSERT_EQ(mkdir(dest().c_str(), 0700), 0);
        ASSERT_EQ(mkdir(outside().c_str(), 0700), 0);
    }
    std::string path(const std::string& name) const { return mDir.path().toStdString() + "/" + name; }
    std::string dest() const { return path("dest"); }
    std::string outside() const { return path("outside"); }
    std::string archive() const { return path("in.tessalyPadProfile"); }

    // Empties the destination again between cases.
    void resetDestination() const
    {
        // unpackProfile refuses a destination that holds anything, so leftovers of one case would
        // make the next one fail for the wrong reason. A failed assertion in this helper leaves
        // only the helper and does not stop the calling test.
        QDir(QString::fromStdString(dest())).removeRecursively();
        ASSERT_EQ(mkdir(dest().c_str(), 0700), 0);
    }

    // Its destructor removes the folder with all that the test left in it.
    QTemporaryDir mDir;
};

TEST_F(ArchiveReader, ForeignZipWithSlashNamesAndNoFolderEntriesImports)
{
    // Only the top folder has an entry of its own. The folders "0,0" and "CustomImages" appear
    // just as parts of the image's name, so extraction has to create them.
    ASSERT_TRUE(writeZip(archive(), {folderEntry("p.tyProfile/"), fileEntry("p.tyProfile/manifest.json", "{}"),
                                     fileEntry("p.tyProfile/0,0/CustomImages/state0.png", "png")}));
    ProfileArchive::Reader reader = ProfileArchive::openReader(archive());
    ASSERT_TRUE(reader.isOpen());
    EXPECT_EQ(ProfileArchive::listEntries(reader, false),
              (std::vector<std::string>{"p.tyProfile/", "p.tyProfile/manifest.json",
                                        "p.tyProfile/0,0/CustomImages/state0.png"}));
    // The flag changes how names are reported, not the archive: the same entries come back in the
    // same order with "\" for "/". The import rule reads this form.
    EXPECT_EQ(ProfileArchive::listEntries(reader, true),
              (std::vector<std::string>{"p.tyProfile\\", "p.tyProfile\\manifest.json",
                                        "p.tyProfile\\0,0\\CustomImages\\state0.png"}));
    ProfileArchive::closeReader(reader);

    EXPECT_EQ(ProfileArchive::unpackProfile(archive(), dest()), dest() + "/p.tyProfile");
    EXPECT_EQ(snapshot(dest()), (std::map<std::string, std::string>{
                                    {"p.tyProfile", "<folder>"},
                                    {"p.tyProfile/manifest.json", "{}"},
                                    {"p.tyProfile/0,0", "<folder>"},
                                    {"p.tyProfile/0,0/CustomImages", "<folder>"},
                                    {"p.tyProfile/0,0/CustomImages/state0.png", "png"},
                                }));
}

TEST_F(ArchiveReader, ExtractionReplacesAnExistingFile)
{
    ASSERT_TRUE(writeZip(archive(), {fileEntry("dir\\f.txt", "new")}));
    ASSERT_EQ(mkdir((dest() + "/dir").c_str(), 0700), 0);
    // The old content is longer on purpose. Overwriting without truncation would leave "new older
    // and longer content".
    writeFile(dest() + "/dir/f.txt", "the older and longer content");
    EXPECT_TRUE(ProfileArchive::unzipTo(archive(), dest()));
    EXPECT_EQ(readFile(dest() + "/dir/f.txt"), "new");
}

TEST_F(ArchiveReader, ImportRuleWantsOneProfileFolderFirst)
{
    struct Case
    {
        std::vector<std::string> listing;
        std::string folder;
    };
    // An empty folder means that the listing is refused. The first name alone decides: it must be
    // a single component ending in ".tyProfile" and then one backslash, which the result drops. A
    // profile folder further down the list does not help.
    const Case cases[] = {
        {{"A.tyProfile\\", "A.tyProfile\\manifest.json"}, "A.tyProfile"},
        {{"A.tyProfile\\"}, "A.tyProfile"},
        {{}, ""},
        {{""}, ""},
        {{"A.tyProfile", "A.tyProfile\\manifest.json"}, ""}, // a file first
        {{"A.other\\"}, ""},
        {{"A.typrofile\\"}, ""}, // the extension is compared case-sensitively
        {{"x\\A.tyProfile\\"}, ""},
        {{"\\A.tyProfile\\"}, ""},
        {{"A.tyProfile\\\\"}, ""},
        {{"A.tyProfile/"}, ""}, // the rule reads a listing with backslashes
        {{"manifest.json", "A.tyProfile\\"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProfileArchive::profileFolderName(c.listing), c.folder) << ::testing::PrintToString(c.listing);
}

// A hand-made archive may hold more than the one profile folder: the first
// is the profile, the other profile folders are named for the user to be
// told, and everything beside the profile is logged as left out.
TEST_F(ArchiveReader, WhatAnArchiveHoldsBesideItsProfileIsNamedAndLogged)
{
    // B has a folder entry and a file but must be named once. C has no folder entry and uses "/",
    // yet still counts as a profile folder. The last entry belongs to A although others stand
    // between, so A's entries need not be adjacent.
    ASSERT_TRUE(writeZip(archive(), {folderEntry("A.tyProfile\\"), fileEntry("A.tyProfile\\manifest.json", "a"),
                                     folderEntry("B.tyProfile\\"), fileEntry("B.tyProfile\\manifest.json", "b"),
                                     fileEntry("readme.txt", "r"), fileEntry("C.tyProfile/manifest.json", "c"),
                                     fileEntry("A.tyProfile\\0,0\\CustomImages\\state0.png", "png")}));
    LogCapture log;
    // The old element shows that the call replaces the list and does not append to it.
    std::vector<std::string> others = {"stale"};
    EXPECT_EQ(ProfileArchive::unpackProfile(archive(), dest(), &others), dest() + "/A.tyProfile");
    EXPECT_EQ(others, (std::vector<std::string>{"B.tyProfile", "C.tyProfile"}));
    EXPECT_TRUE(log.contains("holds 2 more profile folders beside A.tyProfile, which are not imported (an archive "
                             "carries one profile): B.tyProfile, C.tyProfile"));
    EXPECT_TRUE(log.contains("holds entries beside the profile folder A.tyProfile, which are left out: readme.txt"));

    // An archive of one profile names none and logs nothing of the kind.
    resetDestination();
    ASSERT_TRUE(writeZip(archive(), {folderEntry("A.tyProfile\\"), fileEntry("A.tyProfile\\manifest.json", "a")}));
    // This capture starts after the first import, whose messages contain the word that must be
    // absent below.
    LogCapture single;
    EXPECT_EQ(ProfileArchive::unpackProfile(archive(), dest(), &others), dest() + "/A.tyProfile");
    // The list still held two names from the first import, so the call has to clear it even when
    // it finds nothing to report.
    EXPECT_TRUE(others.empty());
    EXPECT_FALSE(single.contains("beside"));
}

TEST_F(ArchiveReader, ArchivesRefusedByTheImportRuleStillExtract)
{
    // The profile folder comes second, which the import rule refuses. unzipTo does not apply that
    // rule and extracts the same file.
    ASSERT_TRUE(writeZip(archive(), {fileEntry("manifest.json", "{}"), folderEntry("p.tyProfile\\")}));
    EXPECT_EQ(ProfileArchive::unpackProfile(archive(), dest()), "");
    // The destination must stay empty after the refusal, and the unzipTo call below uses it
    // without a reset.
    EXPECT_TRUE(snapshot(dest()).empty());
    EXPECT_TRUE(ProfileArchive::unzipTo(archive(), dest()));
    EXPECT_EQ(readFile(dest() + "/manifest.json"), "{}");
}

TEST_F(ArchiveReader, HostileArchivesAreRefusedBeforeAnythingIsWritten)
{
    // Taken before the first archive is written, and from the temporary folder, so it covers dest,
    // outside and the space around them.
    const std::map<std::string, std::string> before = snapshot(path(""));
    for (const HostileArchive& hostile : hostileArchives(outside())) {
        SCOPED_TRACE(hostile.label);
        ASSERT_TRUE(writeZip(archive(), hostile.entries));
        LogCapture log;
        EXPECT_EQ(ProfileArchive::unpackProfile(archive(), dest()), "");
        // The second attempt goes to extractAll directly. The refusal must therefore also hold
        // without the checks that unpackProfile makes around it.
        ProfileArchive::Reader reader = ProfileArchive::openReader(archive());
        // Opening succeeds even for these archives, so the refusal has to come at extraction.
        ASSERT_TRUE(reader.isOpen());
        EXPECT_FALSE(ProfileArchive::extractAll(reader, dest()));
        ProfileArchive::closeReader(reader);
        EXPECT_TRUE(log.contains(archive()));

        std::map<std::string, std::string> after = snapshot(path(""));
        // The archive is the one expected difference. It did not exist when the first snapshot was
        // taken.
        after.erase("in.tessalyPadProfile");
        EXPECT_EQ(after, before);
        resetDestination();
    }
}

TEST_F(ArchiveReader, NameOfAtMost1023BytesExtracts)
{
    // Components of 200 bytes keep each below the system's limit.
    std::string name = "p.tyProfile";
    // Five rounds of 201 bytes bring the 11 to 1016 and the sixth to 1217. Cut to 1023, the name
    // ends in a separator and six letters. This is the counterpart of the refused name of 1024
    // bytes.
    while (name.size() < 1023)
        name += "\\" + std::string(200, 'b');
    name.resize(1023);
    ASSERT_TRUE(writeZip(archive(), {folderEntry("p.tyProfile\\"), fileEntry(name, "deep")}));
    ASSERT_FALSE(ProfileArchive::unpackProfile(archive(), dest()).empty());
    // The separators in the archive become real folder levels on disk, so the path to look up
    // needs slashes.
    std::string onDisk = name;
    for (char& c : onDisk) {
        if (c == '\\')
            c = '/';
    }
    EXPECT_EQ(readFile(dest() + "/" + onDisk), "deep");
}

TEST_F(ArchiveReader, LinksInTheDestinationAreNeverFollowed)
{
    // The content serves as a marker: a write through the file link would replace it.
    writeFile(outside() + "/target.txt", "keep");
    // Both links lead out of the destination, one to a folder and one to a file. They are made
    // once and serve the three cases, since the destination is not reset in between.
    ASSERT_EQ(symlink(outside().c_str(), (dest() + "/sub").c_str()), 0);
    ASSERT_EQ(symlink((outside() + "/target.txt").c_str(), (dest() + "/file.txt").c_str()), 0);
    const std::pair<const char*, const char*> entries[] = {
        {"sub\\new.txt", "through a folder link"},
        {"sub\\", "a folder entry on a link"},
        {"file.txt", "through a file link"},
    };
    for (const auto& [name, label] : entries) {
        ASSERT_TRUE(writeZip(archive(), {fileEntry(name, "written")}));
        // unzipTo is used because unpackProfile would refuse this destination for not being empty,
        // before any link came into play.
        EXPECT_FALSE(ProfileArchive::unzipTo(archive(), dest())) << label;
        // Comparing the whole folder catches both a new file made through the folder link and a
        // changed target.
        EXPECT_EQ(snapshot(outside()), (std::map<std::string, std::string>{{"target.txt", "keep"}})) << label;
    }
}

TEST_F(ArchiveReader, DamagedArchivesFailCleanly)
{
    const std::string content(20000, 'c');
    ZipEntry stored = fileEntry("p.tyProfile\\data.bin", content);
    // Stored data appears in the archive byte for byte, which lets the test find it and damage it
    // at a known place.
    stored.method = 0;
    ASSERT_TRUE(writeZip(path("good.zip"), {folderEntry("p.tyProfile\\"), stored}));
    const std::string good = readFile(path("good.zip"));

    // The stored data with one byte changed no longer matches its checksum.
    std::string flipped = good;
    // The offset of 5000 falls well inside the 20000 data bytes, so the headers stay intact and
    // only the checksum can tell.
    flipped[flipped.find(content) + 5000] = 'X';
    // A size that claims less than the data: the data is cut short and its
    // checksum fails.
    ZipEntry liar = fileEntry("p.tyProfile\\data.bin", "");
    liar.raw = true;
    // The packed stream and its checksum are genuine. Only the size is false: 100 in place of
    // 20000.
    liar.data = deflateRaw(content);
    liar.declaredSize = 100;
    liar.declaredCrc = crcOf(content);
    ASSERT_TRUE(writeZip(path("liar.zip"), {folderEntry("p.tyProfile\\"), liar}));
    // Data shorter than its size.
    ZipEntry shorter = liar;
    // Ten bytes more than the stream yields, 20010 against 20000, so the data ends too early.
    shorter.declaredSize = content.size() + 10;
    ASSERT_TRUE(writeZip(path("shorter.zip"), {folderEntry("p.tyProfile\\"), shorter}));

    // A damaged header of the second entry: in the directory, and before its
    // data.
    auto damageSecond = [&good](const std::string& signature) {
        std::string bytes = good;
        // The first match belongs to the profile folder and the second to the data file. Starting
        // one byte after the first match skips it. The run of equal letters in the data cannot
        // contain a signature.
        const size_t second = bytes.find(signature, bytes.find(signature) + 1);
        // This overwrites the third byte of the four-byte signature in a copy, so the good archive
        // stays usable for the other cases.
        bytes[second + 2] = 'X';
        return bytes;
    };

    // The end record of a zip without a comment is 22 bytes long. Cutting off 30 bytes removes it
    // together with the last 8 bytes of the directory, while keeping only the last 22 leaves a
    // record that points to a directory that is gone.
    const std::pair<std::string, std::string> cases[] = {
        {"directory entry damaged", damageSecond(std::string("PK\x01\x02", 4))},
        {"local header damaged", damageSecond(std::string("PK\x03\x04", 4))},
        {"checksum mismatch", flipped},
        {"size too small", readFile(path("liar.zip"))},
        {"size too large", readFile(path("shorter.zip"))},
        {"cut in the data", good.substr(0, good.size() / 2)},
        {"cut in the directory", good.substr(0, good.size() - 30)},
        {"end record only", good.substr(good.size() - 22)},
        {"not a zip", "{\"Actions\":{},\"Name\":\"x\"}"},
        {"empty", ""},
    };
    for (const auto& [label, bytes] : cases) {
        writeFile(archive(), bytes);
        EXPECT_EQ(ProfileArchive::unpackProfile(archive(), dest()), "") << label;
        // Only the folder outside is checked. What a failed unpack may leave in the destination is
        // not tested here, and the reset clears it.
        EXPECT_TRUE(snapshot(outside()).empty()) << label;
        resetDestination();
    }

    // Neither a missing file, a folder nor a FIFO opens (the FIFO without
    // blocking).
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    for (const char* name : {"missing", "outside", "fifo"})
        EXPECT_FALSE(ProfileArchive::openReader(path(name)).isOpen()) << name;
}

TEST_F(ArchiveReader, UnpackWantsAnEmptyDestination)
{
    ASSERT_TRUE(writeZip(archive(), {folderEntry("p.tyProfile\\"), fileEntry("p.tyProfile\\manifest.json", "{}")}));
    // A hidden file counts as content too, even when it is empty.
    writeFile(dest() + "/.hidden", "");
    EXPECT_EQ(ProfileArchive::unpackProfile(archive(), dest()), "");
    EXPECT_EQ(ProfileArchive::unpackProfile(archive(), path("missing")), "");
    // The refused call must not have created the missing destination.
    EXPECT_EQ(access(path("missing").c_str(), F_OK), -1);
}

TEST_F(ArchiveReader, NamedEntryExtractsAlone)
{
    ASSERT_TRUE(writeZip(archive(), {fileEntry("a\\one.txt", "1"), fileEntry("b\\two.txt", "2")}));
    ProfileArchive::Reader reader = ProfileArchive::openReader(archive());
    // The archive has no entry for folder "b", so extracting the file has to create it.
    EXPECT_TRUE(ProfileArchive::extractNamedEntry(reader, "b\\two.txt", dest()));
    EXPECT_FALSE(ProfileArchive::extractNamedEntry(reader, "c\\three.txt", dest()));
    ProfileArchive::closeReader(reader);
    // Folder "a" must be absent: extracting one entry leaves the others alone, and the failed
    // lookup of "c\three.txt" creates nothing.
    EXPECT_EQ(snapshot(dest()), (std::map<std::string, std::string>{{"b", "<folder>"}, {"b/two.txt", "2"}}));
}

} // namespace
