// Writing "manifest.json": the exact bytes, and saving that never leaves a
// broken manifest behind.
#include "BuildPaths.h"
#include "PagesTestSupport.h"
#include "profiles/KTXProfileParser.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <csignal>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using pagestest::ProfileTree;
using pagestest::readFile;

// Builds pages in memory, saves them into a temporary profile tree and compares the written
// manifest with golden files or literal text. The golden helper reads the expected bytes from
// TP_PAGES_GOLDEN_DIR, and fullPage builds the page that one of those files describes, so the two
// have to change together. The other tests feed in text that is not UTF-8 and make saves fail,
// checking that the earlier manifest survives.
std::string golden(const std::string& name)
{
    return readFile(std::string(TP_PAGES_GOLDEN_DIR) + "/" + name);
}

// The page of golden/full_page.json: keys set out of order, a property of a
// state beyond the count (not written), nested settings (written sorted).
std::unique_ptr<KTXProfile> fullPage(const std::string& folder)
{
    // The name mixes quotes, a backslash, a two-byte character, a newline and a control character
    // to exercise escaping. The version "0.9" is not what gets written: the page reads back as
    // "1.0".
    auto page = std::make_unique<KTXProfile>("FULL", folder, "Show \"Keys\" \\ \xc3\xa9\n\x01", "0.9", "/usr/bin/obs",
                                             KTXProfileKeyGrid());
    page->SetDeviceUUID("@(1)[4617/1/SN1]", "PERSIST-1");

    KTXProfileActionSettings unknown("com.korvain.tessalypad.unknown.thing", "Unknown", 1, 0, {}, nullptr);
    // The page stores a copy, so these local records may go out of scope when the function
    // returns.
    page->SetActionSettingsAt(&unknown, {4, 0});
    // "SUB" must match the folder the test creates with tree.sub, since loading is expected to
    // link that page as the sub-profile.
    KTXProfileActionSettings folderKey(pagestest::kFolder, "Folder", 1, 0, {}, {{"ProfileUUID", "SUB"}});
    page->SetActionSettingsAt(&folderKey, {2, 1});
    KTXProfileActionSettings two(pagestest::kTwoStates, "Two", 2, 1,
                                 {{2, {{"Title", "lost"}}},
                                  {1, {{"TitleAlignment", "middle"}}},
                                  {0, {{"TitleAlignment", "top"}, {"Title", "On"}, {"Image", "state0.png"}}}},
                                 {{"zeta", 1.5}, {"list", {3, "x"}}, {"Alpha", {{"b", true}, {"a", nullptr}}}});
    page->SetActionSettingsAt(&two, {0, 0});
    return page;
}

TEST(ManifestWriter, WritesTheGoldenFiles)
{
    pagestest::ensureTestCatalogue();
    ProfileTree tree("FULL");

    const KTXProfile empty("E", tree.root(), "x", "", "", KTXProfileKeyGrid());
    EXPECT_EQ(KTXProfileParser::ManifestText(empty), golden("empty_page.json"));

    const std::unique_ptr<KTXProfile> page = fullPage(tree.top());
    // Stops here on failure, since the comparisons below need the file this call writes.
    ASSERT_TRUE(page->Save());
    const std::string written = readFile(tree.top() + "/manifest.json");
    EXPECT_EQ(written, golden("full_page.json"));

    // Read back (with its sub-profile) and saved again: the same bytes.
    ProfileTree::writePage(tree.sub("SUB"), pagestest::manifest("Sub", "{}"));
    const std::unique_ptr<KTXProfile> loaded = KTXProfileParser::LoadProfileFolder(tree.top(), false);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Version, "1.0");
    ASSERT_EQ(loaded->GetSubProfiles().size(), 1u);
    EXPECT_EQ(loaded->GetSubProfiles()[0]->UUID, "SUB");
    const KTXProfileActionSettings* two = loaded->GetActionSettingsAt({0, 0});
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->State, 1u);
    EXPECT_EQ(two->StateCount, 2u);
    EXPECT_EQ(two->GetTitle(), "On");
    EXPECT_EQ(two->GetTitleAlignment(1), kTitleAlignmentMiddle);
    // State 2 held the title "lost" in memory. Only states below the count of 2 are written, so it
    // is gone after the round trip.
    EXPECT_EQ(two->GetStateProperty(2, "Title"), "");
    // Texts written empty read back as absent.
    EXPECT_EQ(two->StateProperties.at(1), (std::map<std::string, std::string>{{"TitleAlignment", "middle"}}));
    ASSERT_TRUE(loaded->Save());
    EXPECT_EQ(readFile(tree.top() + "/manifest.json"), golden("full_page.json"));
}

TEST(ManifestWriter, TextThatIsNotUtf8IsWrittenWithReplacementCharacters)
{
    ProfileTree tree("RAW");
    // The bytes are invalid in different ways: 0xFF and 0xFE never occur in UTF-8, 0xC3 starts a
    // sequence that is not finished, and 0x80 continues one that was not started.
    KTXProfile page("RAW", tree.top(), "N\xff", "", "/opt/\xfe\xff/app", KTXProfileKeyGrid());
    KTXProfileActionSettings key(pagestest::kOneState, "\xc3", 1, 0, {}, {{"Path\xff", "\x80"}});
    page.SetActionSettingsAt(&key, {0, 0});
    ASSERT_TRUE(page.Save());

    const std::string written = readFile(tree.top() + "/manifest.json");
    // The parser throws on invalid UTF-8, so getting past this line already shows that the file is
    // well-formed.
    const nlohmann::json parsed = nlohmann::json::parse(written);
    const std::string replacement = "\xef\xbf\xbd";
    // Replacement is per bad byte here: two bytes in, two characters out.
    EXPECT_EQ(parsed["AppIdentifier"], "/opt/" + replacement + replacement + "/app");
    EXPECT_EQ(parsed["Name"], "N" + replacement);
    EXPECT_EQ(parsed["Actions"]["0,0"]["Name"], replacement);
    // Keys inside Settings are repaired as well as values.
    EXPECT_EQ(parsed["Actions"]["0,0"]["Settings"]["Path" + replacement], replacement);
}

TEST(ManifestWriter, SavingReplacesTheManifestWholeOrNotAtAll)
{
    ProfileTree tree("SAVE");
    KTXProfile page("SAVE", tree.top(), "First", "", "", KTXProfileKeyGrid());
    ASSERT_TRUE(page.Save());
    page.SetName("Second");
    ASSERT_TRUE(page.Save());
    // Empty members such as the AppIdentifier are left out, while Version is "1.0" although the
    // page was built with an empty one.
    EXPECT_EQ(readFile(tree.top() + "/manifest.json"), R"({"Actions":{},"Name":"Second","Version":"1.0"})");
    std::vector<std::string> names;
    OrvFile_ListDirectory(tree.top(), names, false);
    EXPECT_EQ(names, std::vector<std::string>{"manifest.json"}); // no temporary file is left

    LogCapture log;
    KTXProfile missing("GONE", tree.root() + "/GONE.tyProfile", "Gone", "", "", KTXProfileKeyGrid());
    EXPECT_FALSE(missing.Save());
    // Saving does not create the page's folder; without one it fails.
    EXPECT_FALSE(OrvFile_Exists(tree.root() + "/GONE.tyProfile"));
    EXPECT_TRUE(log.contains("Could not save the manifest of profile GONE"));

    // A write cut short (files may not grow beyond 64 bytes here, as on a
    // full disk) fails the save and leaves the old manifest whole.
    page.SetName(std::string(100, 'x'));
    {
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that Save can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        // Only the soft limit is lowered, so the process may raise it again. The name of 100
        // characters alone exceeds 64 bytes.
        limit.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool saved = page.Save();
        // The limit applies to the whole process, so it is restored before the expectations run
        // and other files can grow again.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(saved);
    }
    names.clear();
    OrvFile_ListDirectory(tree.top(), names, false);
    // The failed save must not leave a partial temporary file either.
    EXPECT_EQ(names, std::vector<std::string>{"manifest.json"});
    EXPECT_TRUE(log.contains("Could not save the manifest of profile SAVE"));

    KTXProfile noUUID("", tree.top(), "No UUID", "", "", KTXProfileKeyGrid());
    KTXProfile noFolder("NOFOLDER", "", "No folder", "", "", KTXProfileKeyGrid());
    EXPECT_FALSE(noUUID.Save());
    EXPECT_FALSE(noFolder.Save());
    // Both pages are refused before anything is written: noUUID points at this very folder, and
    // its manifest is unchanged.
    EXPECT_EQ(readFile(tree.top() + "/manifest.json"), R"({"Actions":{},"Name":"Second","Version":"1.0"})");
    EXPECT_FALSE(OrvFile_Exists("manifest.json"));
}

} // namespace
