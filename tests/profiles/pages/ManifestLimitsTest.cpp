// The limits of one tree load: the size of one manifest, and the manifest
// bytes a whole tree may read, sub-profiles read again for every folder key
// that opens them included. Both are tested at their boundary.
#include "PagesTestSupport.h"
#include "profiles/KTXProfileParser.h"
#include "profiles/KTXProfileParserTesting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pagestest::folderKey;
using pagestest::manifest;
using pagestest::ProfileTree;

// A manifest of exactly size bytes: the page's name is padded.
std::string manifestOfSize(int64_t size, const std::string& actions = "{}")
{
    const std::string bare = manifest("", actions);
    EXPECT_LE(int64_t(bare.size()), size);
    return manifest(std::string(size_t(size - int64_t(bare.size())), 'x'), actions);
}

// "Actions" whose keys <i>,0 (then row 1, 2) open the listed sub-profiles.
std::string linking(const std::vector<std::string>& links)
{
    std::string actions = "{";
    for (size_t i = 0; i < links.size(); ++i)
        actions += (i ? "," : "") + std::string("\"") + std::to_string(i % 5) + "," + std::to_string(i / 5) +
                   "\":" + folderKey(links[i]);
    return actions + "}";
}

std::vector<std::string> uuidsOf(const std::vector<KTXProfile*>& pages)
{
    std::vector<std::string> uuids;
    for (const KTXProfile* page : pages)
        uuids.push_back(page->UUID);
    return uuids;
}

class ManifestLimits : public ::testing::Test
{
protected:
    void SetUp() override { pagestest::ensureTestCatalogue(); }
    ProfileTree tree;
};

TEST_F(ManifestLimits, AManifestLargerThanTheLimitIsUnreadable)
{
    ProfileTree::writePage(tree.top(), manifest("Top", linking({"FITS", "LARGE"})));
    ProfileTree::writePage(tree.sub("FITS"), manifestOfSize(kMaxManifestBytes));
    ProfileTree::writePage(tree.sub("LARGE"), manifestOfSize(kMaxManifestBytes + 1));

    LogCapture log;
    const auto page = KTXProfileParser::LoadProfileFolder(tree.top(), true);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(uuidsOf(page->GetSubProfiles()), std::vector<std::string>{"FITS"});
    EXPECT_TRUE(log.contains("manifest larger than 4194304 bytes"));
    EXPECT_TRUE(log.contains("(1,0) dropped when parsing manifest file of " + tree.top()));
    // The page that was refused is still linked: nothing is purged.
    EXPECT_TRUE(OrvFile_DirectoryExists(tree.sub("LARGE")));

    // A top-level page beyond the limit does not read at all.
    ProfileTree large("BIG");
    ProfileTree::writePage(large.top(), manifestOfSize(kMaxManifestBytes + 1));
    EXPECT_EQ(KTXProfileParser::LoadProfileFolder(large.top(), false), nullptr);
}

// A top-level page whose 15 folder keys open the same page, which opens one
// more page: read again for every key, that is 31 reads. With the limit
// lowered to 64 KiB (the real 64 MiB would take long to parse here) and
// pages of about 4 KiB: at exactly the limit the tree loads whole; one byte
// more and the last read fails.
TEST_F(ManifestLimits, OneTreeReadsNoMoreThanTheLimitReReadsIncluded)
{
    EXPECT_EQ(kMaxManifestBytesPerTree, 64 * 1024 * 1024);
    constexpr int64_t limit = 64 * 1024;
    constexpr int64_t page = 4 * 1024;
    KTXProfileParser_SetManifestBytesPerTreeForTesting(limit);
    const std::vector<std::string> fanOut(15, "WIDE");
    const struct
    {
        int64_t topSize;
        int64_t lastSize;
        bool fits;
    } cases[] = {
        {page, 40, true},       // 4 KiB + 15 * 4 KiB
        {page - 14, 41, false}, // one byte more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastSize);
        ASSERT_EQ(c.topSize + 15 * (page - 40 + c.lastSize), limit + !c.fits);
        ProfileTree::writePage(tree.top(), manifestOfSize(c.topSize, linking(fanOut)));
        ProfileTree::writePage(tree.sub("WIDE"), manifestOfSize(page - 40, linking({"LAST"})));
        ProfileTree::writePage(tree.sub("LAST"), manifestOfSize(c.lastSize));
        ProfileTree::writePage(tree.sub("UNLINKED"), manifest("Unlinked", "{}"));

        LogCapture log;
        const auto top = KTXProfileParser::LoadProfileFolder(tree.top(), true);
        ASSERT_NE(top, nullptr);
        const std::vector<KTXProfile*> wides = top->GetSubProfiles();
        ASSERT_EQ(wides.size(), 15u);
        EXPECT_EQ(wides.back()->GetSubProfiles().size(), c.fits ? 1u : 0u);
        EXPECT_EQ(top->GetAllSubProfiles().size(), c.fits ? 30u : 29u);
        EXPECT_EQ(log.contains("the profile tree has read its limit of 65536 manifest bytes"), !c.fits);
        // A tree that could not be read whole is not purged.
        EXPECT_EQ(OrvFile_DirectoryExists(tree.sub("UNLINKED")), !c.fits);
    }
    KTXProfileParser_SetManifestBytesPerTreeForTesting(0);

    // Every load has a budget of its own.
    ProfileTree::writePage(tree.top(), manifestOfSize(page, linking(fanOut)));
    EXPECT_EQ(KTXProfileParser::LoadProfileFolder(tree.top(), false)->GetAllSubProfiles().size(), 30u);
}

} // namespace
