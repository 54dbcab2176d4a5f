// The removal of a folder tree that never follows a link: everything at the
// path goes, hidden and special entries included, while whatever a link
// inside leads to stays as it was, its mode included. It runs with an
// ordinary user's rights (support/TestSupport.h), so that folders without
// write or search permission stand in its way as they would for a user.
#include "PlatformTestSupport.h"

#include "platform/Folders.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class RemoveTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mBase.isValid());
        // The ordinary user works in the folder.
        ASSERT_EQ(chown(base().c_str(), ordinaryUserId(), gid_t(-1)), 0) << strerror(errno);
    }

    std::string base() const { return mBase.path().toStdString(); }

    static void makeFolder(const std::string& path, mode_t mode = 0700)
    {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path << ": " << strerror(errno);
        if (mode != 0700) {
            ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
        }
    }

    static void makeFile(const std::string& path, const std::string& content, mode_t mode = 0600)
    {
        writeFile(path, content);
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }

    static void makeLink(const std::string& target, const std::string& path)
    {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    }

    static mode_t modeOf(const std::string& path)
    {
        struct stat info;
        return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
    }

    static bool exists(const std::string& path)
    {
        struct stat info;
        return lstat(path.c_str(), &info) == 0;
    }

private:
    QTemporaryDir mBase;
};

TEST_F(RemoveTree, EverythingGoesAndNothingALinkLeadsToChanges)
{
    const std::string outside = base() + "/outside";
    const std::string tree = base() + "/tree";
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        // What links inside the tree lead to.
        makeFolder(outside);
        makeFile(outside + "/read-only", "mine", 0400);
        makeFolder(outside + "/folder");
        makeFile(outside + "/folder/keep", "kept");
        makeFolder(outside + "/locked", 0500);

        makeFolder(tree);
        makeFile(tree + "/.hidden", "x");
        ASSERT_EQ(mkfifo((tree + "/pipe").c_str(), 0600), 0);
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = tree + "/socket";
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        strcpy(address.sun_path, socketPath.c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(listener);
        makeLink(outside + "/read-only", tree + "/to-file");
        makeLink(outside + "/folder", tree + "/to-folder");
        makeLink(outside + "/locked", tree + "/to-locked");
        makeLink("/nonexistent/entry", tree + "/dangling");
        // Folders that stand in the way of their own removal: no write
        // permission, none at all, and one deep down.
        makeFolder(tree + "/read-only-folder");
        makeLink(outside + "/read-only", tree + "/read-only-folder/to-file");
        makeFile(tree + "/read-only-folder/file", "x", 0400);
        ASSERT_EQ(chmod((tree + "/read-only-folder").c_str(), 0500), 0);
        makeFolder(tree + "/closed");
        makeFile(tree + "/closed/file", "x");
        ASSERT_EQ(chmod((tree + "/closed").c_str(), 0), 0);
        std::string deep = tree;
        for (int i = 0; i < 20; ++i) {
            deep += "/d";
            makeFolder(deep);
        }
        makeLink(outside + "/read-only", deep + "/to-file");
        ASSERT_EQ(chmod(deep.c_str(), 0500), 0);

        std::string problem;
        EXPECT_TRUE(platform::removeTreeWithoutFollowingLinks(tree, &problem)) << problem;
        EXPECT_FALSE(exists(tree));
    }));
    EXPECT_EQ(modeOf(outside + "/read-only"), 0400u);
    EXPECT_EQ(readFile(outside + "/read-only"), "mine");
    EXPECT_EQ(modeOf(outside + "/folder"), 0700u);
    EXPECT_EQ(readFile(outside + "/folder/keep"), "kept");
    EXPECT_EQ(modeOf(outside + "/locked"), 0500u);
}

TEST_F(RemoveTree, APathThatIsALinkGoesAsALink)
{
    const std::string folder = base() + "/folder";
    const std::string link = base() + "/link";
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        makeFolder(folder, 0700);
        makeFile(folder + "/keep", "kept");
        makeLink(folder, link);
        EXPECT_TRUE(platform::removeTreeWithoutFollowingLinks(link + "/"));
        EXPECT_FALSE(exists(link));
        EXPECT_EQ(readFile(folder + "/keep"), "kept");
        // Nothing there: nothing to do.
        EXPECT_TRUE(platform::removeTreeWithoutFollowingLinks(link));
        EXPECT_TRUE(platform::removeTreeWithoutFollowingLinks(base() + "/missing/entry"));
    }));
}

// A tree in a folder the user may not change: its content goes, the tree's
// own entry cannot, and the answer says so; the folder around it is not
// opened up.
TEST_F(RemoveTree, WhatCannotBeRemovedIsReported)
{
    const std::string parent = base() + "/parent";
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        makeFolder(parent);
        makeFolder(parent + "/tree");
        makeFile(parent + "/tree/file", "x");
        ASSERT_EQ(chmod(parent.c_str(), 0500), 0);
        std::string problem;
        EXPECT_FALSE(platform::removeTreeWithoutFollowingLinks(parent + "/tree", &problem));
        EXPECT_NE(problem.find(parent + "/tree: "), std::string::npos) << problem;
        EXPECT_FALSE(exists(parent + "/tree/file"));
        EXPECT_TRUE(exists(parent + "/tree"));
        EXPECT_EQ(modeOf(parent), 0500u);
        for (const char* path : {"", "/"})
            EXPECT_FALSE(platform::removeTreeWithoutFollowingLinks(path));
    }));
}

} // namespace
