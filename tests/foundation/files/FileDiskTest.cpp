// The file functions on disk, each on a private temporary tree: existence,
// creating, copying, listing, renaming and deleting, with symlinks, FIFOs
// and names already taken.
#include "FilesTestSupport.h"
#include "foundation/orv/OrvFile.h"

#include <QTemporaryDir>
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using filestest::LogCapture;
using filestest::readFile;
using filestest::writeFile;

class FileDisk : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mDir.isValid()); }

    std::string path(const std::string& name) const { return mDir.path().toStdString() + "/" + name; }

    void makeFolder(const std::string& name) const { ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0) << name; }
    void makeFifo(const std::string& name) const { ASSERT_EQ(mkfifo(path(name).c_str(), 0644), 0) << name; }
    void makeLink(const std::string& target, const std::string& name) const
    {
        ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0) << name;
    }

    static bool isLink(const std::string& p)
    {
        struct stat info;
        return lstat(p.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }
    static bool isFifo(const std::string& p)
    {
        struct stat info;
        return lstat(p.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    }
    static std::vector<std::string> sorted(std::vector<std::string> names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

    QTemporaryDir mDir;
};

TEST_F(FileDisk, ExistenceFollowsLinksAndCountsEveryNonFolderAsFile)
{
    writeFile(path("file"), "x");
    makeFolder("dir");
    makeLink(path("file"), "linkToFile");
    makeLink(path("dir"), "linkToDir");
    makeLink(path("missing"), "dangling");
    makeFifo("fifo");

    struct Case
    {
        std::string name;
        bool file, directory;
    };
    const Case cases[] = {
        {"file", true, false},      {"dir", false, true},  {"linkToFile", true, false}, {"linkToDir", false, true},
        {"dangling", false, false}, {"fifo", true, false}, {"missing", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OrvFile_FileExists(path(c.name)), c.file) << c.name;
        EXPECT_EQ(OrvFile_DirectoryExists(path(c.name)), c.directory) << c.name;
        EXPECT_EQ(OrvFile_Exists(path(c.name)), c.file || c.directory) << c.name;
    }
    EXPECT_FALSE(OrvFile_Exists(""));
}

TEST_F(FileDisk, MakeDirectoryCreatesParentsOnlyWhenAsked)
{
    const std::string deep = path("one/two/three");
    EXPECT_FALSE(OrvFile_MakeDirectory(deep, false));
    EXPECT_FALSE(OrvFile_Exists(path("one")));
    EXPECT_TRUE(OrvFile_MakeDirectory(deep + "/", true));
    EXPECT_TRUE(OrvFile_DirectoryExists(deep));
    EXPECT_TRUE(OrvFile_MakeDirectory(deep, false)); // exists already
    EXPECT_TRUE(OrvFile_MakeDirectory(deep, true));
    EXPECT_FALSE(OrvFile_MakeDirectory("", true));

    makeLink(deep, "linkToDeep");
    EXPECT_TRUE(OrvFile_MakeDirectory(path("linkToDeep"), false));
}

TEST_F(FileDisk, MakeDirectoryFailsWhereAFileBearsTheName)
{
    writeFile(path("taken"), "content");
    makeFifo("fifo");
    LogCapture log;
    EXPECT_FALSE(OrvFile_MakeDirectory(path("taken"), false));
    EXPECT_FALSE(OrvFile_MakeDirectory(path("taken"), true));
    EXPECT_FALSE(OrvFile_MakeDirectory(path("fifo"), true));
    EXPECT_FALSE(OrvFile_MakeDirectory(path("taken/sub/deeper"), true));
    EXPECT_EQ(readFile(path("taken")), "content");
    EXPECT_TRUE(isFifo(path("fifo")));
    EXPECT_TRUE(log.contains("taken"));
}

TEST_F(FileDisk, RemoveDirectoryDeletesTheWholeTree)
{
    makeFolder("tree");
    makeFolder("tree/sub");
    makeFolder("tree/sub/deeper");
    writeFile(path("tree/a.txt"), "a");
    writeFile(path("tree/sub/b.txt"), "b");
    writeFile(path("tree/sub/deeper/c.txt"), "c");
    makeFolder("tree/empty");

    EXPECT_TRUE(OrvFile_RemoveDirectory(path("tree")));
    EXPECT_FALSE(OrvFile_Exists(path("tree")));

    writeFile(path("plain"), "x");
    EXPECT_FALSE(OrvFile_RemoveDirectory(path("plain")));
    EXPECT_FALSE(OrvFile_RemoveDirectory(path("missing")));
    EXPECT_FALSE(OrvFile_RemoveDirectory(""));
    EXPECT_TRUE(OrvFile_FileExists(path("plain")));
}

TEST_F(FileDisk, RemoveDirectoryKeepsHiddenAndSystemEntriesAndSaysSo)
{
    makeFolder("hidden");
    writeFile(path("hidden/visible"), "v");
    writeFile(path("hidden/.secret"), "s");
    EXPECT_FALSE(OrvFile_RemoveDirectory(path("hidden")));
    EXPECT_FALSE(OrvFile_Exists(path("hidden/visible")));
    EXPECT_TRUE(OrvFile_FileExists(path("hidden/.secret")));

    // A FIFO is never opened (that would wait for a writer): it stays.
    makeFolder("withFifo");
    writeFile(path("withFifo/visible"), "v");
    makeFifo("withFifo/pipe");
    EXPECT_FALSE(OrvFile_RemoveDirectory(path("withFifo")));
    EXPECT_FALSE(OrvFile_Exists(path("withFifo/visible")));
    EXPECT_TRUE(isFifo(path("withFifo/pipe")));
}

TEST_F(FileDisk, RemoveDirectoryNeverFollowsSymlinks)
{
    makeFolder("outside");
    writeFile(path("outside/precious"), "keep me");
    writeFile(path("outsideFile"), "keep me too");

    makeFolder("tree");
    makeLink(path("outside"), "tree/linkToFolder");
    makeLink(path("outsideFile"), "tree/linkToFile");
    makeLink(path("nowhere"), "tree/dangling");
    EXPECT_TRUE(OrvFile_RemoveDirectory(path("tree")));
    EXPECT_FALSE(OrvFile_Exists(path("tree")));
    EXPECT_EQ(readFile(path("outside/precious")), "keep me");
    EXPECT_EQ(readFile(path("outsideFile")), "keep me too");

    // The folder named may not be a link either: the link and its target stay.
    makeLink(path("outside"), "linkAsRoot");
    LogCapture log;
    EXPECT_FALSE(OrvFile_RemoveDirectory(path("linkAsRoot")));
    EXPECT_TRUE(isLink(path("linkAsRoot")));
    EXPECT_EQ(readFile(path("outside/precious")), "keep me");
    EXPECT_TRUE(log.contains("symlink"));
}

TEST_F(FileDisk, CopyFileCopiesContentModeAndTime)
{
    writeFile(path("source"), std::string("bytes\0and more", 14));
    ASSERT_EQ(chmod(path("source").c_str(), 0640), 0);
    const timespec times[2] = {{1000000000, 0}, {1500000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("source").c_str(), times, 0), 0);
    writeFile(path("destination"), "older and longer content that must go");

    EXPECT_TRUE(OrvFile_CopyFile(path("source"), path("destination")));
    EXPECT_EQ(readFile(path("destination")), std::string("bytes\0and more", 14));
    struct stat info;
    ASSERT_EQ(stat(path("destination").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(OrvFile_GetModificationTime(path("destination")), 1500000000);

    EXPECT_FALSE(OrvFile_CopyFile(path("missing"), path("new")));
    EXPECT_FALSE(OrvFile_Exists(path("new")));
}

TEST_F(FileDisk, CopyFileRefusesFifosAndItselfWithoutHarm)
{
    writeFile(path("file"), "content");
    makeFifo("fifo");
    makeLink(path("file"), "linkToFile");
    LogCapture log;

    // Neither end may wait for a peer of the FIFO.
    EXPECT_FALSE(OrvFile_CopyFile(path("fifo"), path("copy")));
    EXPECT_FALSE(OrvFile_Exists(path("copy")));
    EXPECT_FALSE(OrvFile_CopyFile(path("file"), path("fifo")));
    EXPECT_TRUE(isFifo(path("fifo")));

    EXPECT_FALSE(OrvFile_CopyFile(path("file"), path("file")));
    EXPECT_FALSE(OrvFile_CopyFile(path("file"), path("linkToFile")));
    EXPECT_EQ(readFile(path("file")), "content");
    EXPECT_TRUE(log.contains("not a regular file"));
}

TEST_F(FileDisk, CopyDirectoryCopiesTheVisibleTreeAndLinksAsLinks)
{
    makeFolder("outside");
    writeFile(path("outside/far"), "far");
    makeFolder("src");
    makeFolder("src/sub");
    makeFolder("src/empty");
    writeFile(path("src/a.txt"), "a");
    writeFile(path("src/sub/b.txt"), "b");
    writeFile(path("src/.hidden"), "h");
    makeFifo("src/pipe");
    makeLink(path("outside"), "src/linkToOutside");
    makeLink("a.txt", "src/relativeLink");

    EXPECT_TRUE(OrvFile_CopyDirectory(path("src"), path("dst/nested")));
    EXPECT_EQ(readFile(path("dst/nested/a.txt")), "a");
    EXPECT_EQ(readFile(path("dst/nested/sub/b.txt")), "b");
    EXPECT_TRUE(OrvFile_DirectoryExists(path("dst/nested/empty")));
    EXPECT_FALSE(OrvFile_Exists(path("dst/nested/.hidden")));
    EXPECT_FALSE(OrvFile_Exists(path("dst/nested/pipe")));
    ASSERT_TRUE(isLink(path("dst/nested/linkToOutside")));
    ASSERT_TRUE(isLink(path("dst/nested/relativeLink")));
    char target[256] = {};
    ASSERT_GT(readlink(path("dst/nested/relativeLink").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "a.txt");
}

TEST_F(FileDisk, CopyDirectoryNeedsAFreshDestination)
{
    makeFolder("src");
    writeFile(path("src/a.txt"), "a");
    makeFolder("existing");
    writeFile(path("file"), "x");

    EXPECT_FALSE(OrvFile_CopyDirectory(path("src"), path("existing")));
    std::vector<std::string> names;
    ASSERT_TRUE(OrvFile_ListDirectory(path("existing"), names, true));
    EXPECT_TRUE(names.empty());

    EXPECT_FALSE(OrvFile_CopyDirectory(path("src"), path("file")));
    EXPECT_EQ(readFile(path("file")), "x");
    EXPECT_FALSE(OrvFile_CopyDirectory(path("missing"), path("dst")));
    EXPECT_FALSE(OrvFile_CopyDirectory(path("file"), path("dst")));
    EXPECT_FALSE(OrvFile_Exists(path("dst")));
}

TEST_F(FileDisk, CopyDirectoryIntoItselfEnds)
{
    makeFolder("src");
    makeFolder("src/sub");
    writeFile(path("src/sub/b.txt"), "b");

    EXPECT_TRUE(OrvFile_CopyDirectory(path("src"), path("src/sub/copy")));
    EXPECT_EQ(readFile(path("src/sub/copy/sub/b.txt")), "b");
    EXPECT_FALSE(OrvFile_Exists(path("src/sub/copy/sub/copy")));
}

TEST_F(FileDisk, DeleteFileLeavesFoldersAndLinkTargets)
{
    makeFolder("dir");
    writeFile(path("file"), "x");
    writeFile(path("target"), "t");
    makeLink(path("target"), "linkToFile");
    makeLink(path("dir"), "linkToDir");
    makeFifo("fifo");

    EXPECT_TRUE(OrvFile_DeleteFile(path("missing")));
    EXPECT_TRUE(OrvFile_DeleteFile(path("dir")));
    EXPECT_TRUE(OrvFile_DirectoryExists(path("dir")));
    EXPECT_TRUE(OrvFile_DeleteFile(path("file")));
    EXPECT_FALSE(OrvFile_Exists(path("file")));
    EXPECT_TRUE(OrvFile_DeleteFile(path("linkToFile")));
    EXPECT_TRUE(OrvFile_DeleteFile(path("linkToDir")));
    EXPECT_FALSE(isLink(path("linkToFile")) || isLink(path("linkToDir")));
    EXPECT_EQ(readFile(path("target")), "t");
    EXPECT_TRUE(OrvFile_DirectoryExists(path("dir")));
    EXPECT_TRUE(OrvFile_DeleteFile(path("fifo")));
    EXPECT_FALSE(isFifo(path("fifo")));
}

TEST_F(FileDisk, RenameNeverReplacesATarget)
{
    writeFile(path("a"), "a");
    writeFile(path("b"), "b");
    makeFolder("dirA");
    makeFolder("dirB");
    writeFile(path("dirA/inside"), "i");

    LogCapture log;
    EXPECT_FALSE(OrvFile_Rename(path("a"), path("b")));
    EXPECT_FALSE(OrvFile_Rename(path("dirA"), path("dirB")));
    EXPECT_FALSE(OrvFile_Rename(path("a"), path("dirB")));
    EXPECT_EQ(readFile(path("a")), "a");
    EXPECT_EQ(readFile(path("b")), "b");
    EXPECT_EQ(readFile(path("dirA/inside")), "i");
    EXPECT_TRUE(log.contains("exists already"));

    EXPECT_TRUE(OrvFile_Rename(path("a"), path("c")));
    EXPECT_EQ(readFile(path("c")), "a");
    EXPECT_FALSE(OrvFile_Exists(path("a")));
    EXPECT_TRUE(OrvFile_Rename(path("dirA"), path("dirC")));
    EXPECT_EQ(readFile(path("dirC/inside")), "i");
    EXPECT_FALSE(OrvFile_Rename(path("missing"), path("d")));
}

TEST_F(FileDisk, ListDirectorySkipsHiddenAndSystemEntries)
{
    writeFile(path("file"), "x");
    makeFolder("dir");
    writeFile(path(".hidden"), "h");
    makeFolder(".hiddenDir");
    makeFifo("fifo");
    makeLink(path("dir"), "linkToDir");
    makeLink(path("file"), "linkToFile");
    makeLink(path("missing"), "dangling");

    std::vector<std::string> names = {"kept"};
    ASSERT_TRUE(OrvFile_ListDirectory(mDir.path().toStdString(), names, false));
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"dangling", "file", "kept", "linkToFile"}));

    names.clear();
    ASSERT_TRUE(OrvFile_ListDirectory(mDir.path().toStdString() + "/", names, true));
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"dangling", "dir", "file", "linkToDir", "linkToFile"}));

    names = {"untouched"};
    EXPECT_FALSE(OrvFile_ListDirectory(path("missing"), names, true));
    EXPECT_FALSE(OrvFile_ListDirectory(path("file"), names, true));
    EXPECT_FALSE(OrvFile_ListDirectory("", names, true));
    EXPECT_EQ(names, std::vector<std::string>{"untouched"});
}

TEST_F(FileDisk, ModificationTimeAndVersion)
{
    writeFile(path("file"), "x");
    const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("file").c_str(), times, 0), 0);
    EXPECT_EQ(OrvFile_GetModificationTime(path("file")), 1234567890);
    makeFolder("dir");
    EXPECT_EQ(OrvFile_GetModificationTime(path("dir")), 0);
    EXPECT_EQ(OrvFile_GetModificationTime(path("missing")), 0);

    std::string version = "unchanged";
    EXPECT_FALSE(OrvFile_GetFileVersion(path("file"), version));
    EXPECT_EQ(version, "unchanged");
}

TEST_F(FileDisk, OpenFilesReportTheirSizeAndKeepTheirPosition)
{
    int fd = OrvFile_Open(path("raw"), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    EXPECT_EQ(OrvFile_Seek(fd, 4, SEEK_SET), 4);
    EXPECT_EQ(OrvFile_GetDescriptorSize(fd), 10);
    EXPECT_EQ(OrvFile_Seek(fd, 0, SEEK_CUR), 4);
    close(fd);
    EXPECT_EQ(OrvFile_GetDescriptorSize(0), 0);
    EXPECT_EQ(OrvFile_GetDescriptorSize(-1), 0);
    EXPECT_EQ(OrvFile_Open(path("missing/raw"), O_RDONLY, 0), -1);

    FILE* file = OrvFile_FOpen(path("raw"), "r", false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(OrvFile_FSeek(file, 3, SEEK_SET), 0);
    EXPECT_EQ(OrvFile_GetBufferedFileSize(file), 10);
    EXPECT_EQ(fgetc(file), '3');
    fclose(file);
    EXPECT_EQ(OrvFile_GetBufferedFileSize(nullptr), 0);
    EXPECT_EQ(OrvFile_FOpen(path("missing/raw"), "r", true), nullptr);

    OrvFile_AppendBytes(path("appended"), "abc", 3);
    OrvFile_AppendBytes(path("appended"), "de", 2);
    EXPECT_EQ(readFile(path("appended")), "abcde");
    OrvFile_AppendBytes(path("missing/appended"), "abc", 3); // skipped silently
    EXPECT_FALSE(OrvFile_Exists(path("missing")));
}

} // namespace
