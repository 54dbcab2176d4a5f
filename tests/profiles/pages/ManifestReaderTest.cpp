// Reading "manifest.json": key names, member types, broken manifests and the
// folder names of pages.
#include "PagesTestSupport.h"
#include "profiles/KTXProfileParser.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using pagestest::kOneState;
using pagestest::kTwoStates;
using pagestest::ProfileTree;

// Writes manifest text into a temporary profile tree, has the parser read it, and checks the
// resulting page, its key records and the logged messages. The fixture's read puts the text in the
// top page's folder and calls the parser; keys turns the page's occupied cells into position
// texts, and readerMessages picks out what the parser logged. A bad input can end in three ways: a
// default value, a skipped key, or no page at all with one logged exception text. The last two
// tests work without the fixture and check how folder names are turned into UUIDs and listed.
class ManifestReader : public ::testing::Test
{
protected:
    // The catalogue is process-wide and a static flag keeps it from loading twice, so repeating
    // this before each test is cheap. Tests below rely on it for the state counts of kOneState and
    // kTwoStates.
    void SetUp() override { pagestest::ensureTestCatalogue(); }

    // Writes manifest as the top page's and reads it.
    std::unique_ptr<KTXProfile> read(const std::string& manifest)
    {
        // Each call overwrites the same manifest.json, so a test can read many manifests in a
        // loop, but only the last one is left on disk.
        ProfileTree::writePage(tree.top(), manifest);
        return KTXProfileParser::CreateProfileWithPath(tree.top(), tree.subFolder());
    }

    // The messages the reader logged.
    static std::vector<std::string> readerMessages(const LogCapture& log)
    {
        // Filtering by the logging function keeps messages from other functions out, so tests can
        // compare the whole list exactly.
        std::vector<std::string> messages;
        for (const auto& line : log.LinesOf("KTXProfileParser::CreateProfileWithPath"))
            messages.push_back(line.message);
        return messages;
    }

    // The positions of the page's records.
    static std::vector<std::string> keys(const KTXProfile& page)
    {
        std::vector<std::string> found;
        // The bounds must match the grid of 5 columns and 3 rows, because GetActionSettingsAt
        // throws for a position outside it. Rows are the outer loop, so "4,0" comes before "0,1".
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 5; ++column)
                if (page.GetActionSettingsAt({column, row}))
                    found.push_back(KTXProfile::KeyCoordinateString({column, row}));
        return found;
    }

    // GoogleTest builds a new fixture object per test, so the tests do not see each other's
    // folders.
    ProfileTree tree;
};

TEST_F(ManifestReader, KeyNamesArePositionsInsideTheGrid)
{
    const nlohmann::json key = {{"Name", "K"}, {"UUID", kOneState}};
    // Leading blanks, a plus sign and text after the second number are tolerated, while a blank
    // before the comma fails the page. Names without exactly one comma and negative positions are
    // skipped. -2147483648 still fits a 32-bit int and is skipped as negative; 2147483648 is one
    // too large and fails as out of range. "5,0" and "0,3" are valid numbers just past the grid,
    // so they fail with the grid's own exception text.
    const struct
    {
        std::string name;
        std::optional<std::string> position; // nothing: the member is skipped
        std::string failure;                 // a failing page: the text of its exception
    } cases[] = {
        {"2,1", "2,1", ""},
        {"+2,1", "2,1", ""},
        {" 2,1", "2,1", ""},
        {"\t2,+1", "2,1", ""},
        {"2,1x", "2,1", ""},
        {"2,1,0", std::nullopt, ""},
        {"21", std::nullopt, ""},
        {"-1,0", std::nullopt, ""},
        {"0,-1", std::nullopt, ""},
        {"-2147483648,0", std::nullopt, ""},
        {"a,1", std::nullopt, "invalid key position \"a,1\""},
        {"1,", std::nullopt, "invalid key position \"1,\""},
        {"2 ,1", std::nullopt, "invalid key position \"2 ,1\""},
        {"5,0", std::nullopt, "*** r u nuts?"},
        {"0,3", std::nullopt, "*** r u nuts?"},
        {"2147483648,0", std::nullopt, "key position \"2147483648,0\" out of range"},
        {"0,99999999999999999999", std::nullopt, "key position \"0,99999999999999999999\" out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.name + "\"");
        // Created inside the loop and before the read, so the exact comparisons below see this
        // case's messages only.
        LogCapture log;
        // Building the object with the JSON library and dumping it escapes the name, so the tab in
        // "\t2,+1" arrives as valid JSON.
        const auto page = read(pagestest::manifest("P", nlohmann::json{{c.name, key}}.dump()));
        if (!c.failure.empty()) {
            EXPECT_EQ(page, nullptr);
            EXPECT_EQ(readerMessages(log),
                      std::vector<std::string>{"Exception '" + c.failure + "' when parsing manifest file of " +
                                               tree.top() + " profile"});
            continue;
        }
        ASSERT_NE(page, nullptr);
        // A skipped member still yields a page, only without a record, so no position means an
        // empty list here.
        EXPECT_EQ(keys(*page), c.position ? std::vector<std::string>{*c.position} : std::vector<std::string>{});
        // Skipping a member is silent: neither accepted nor skipped names may log anything from
        // the reader.
        EXPECT_EQ(readerMessages(log), std::vector<std::string>{});
    }
}

TEST_F(ManifestReader, MembersOfTheWrongTypeTakeTheirDefaults)
{
    const auto page = read(std::string(R"({"Name": 5, "AppIdentifier": [], "DeviceUUID": {}, "Version": 2,
        "DeviceSynthUUID": "SYNTH", "Actions": {
        "0,0": {"Name": 5, "UUID": ")") +
                           kOneState + R"(", "Settings": [1], "State": 1,
                "States": [7, {"Image": 3, "Title": "", "TitleAlignment": "top"}, {"Title": "Third"}]},
        "1,0": {"UUID": ")" +
                           kTwoStates + R"(", "Settings": "text", "States": {"Image": "x"}, "State": 1.0},
        "2,0": "just text",
        "3,0": {"UUID": "com.korvain.tessalypad.not.in.catalogue", "Name": "Kept",
                "Settings": {"Keep": [1, 2]}, "State": 0, "States": [{"Image": "state0.png", "Title": "T"}]}}})");
    ASSERT_NE(page, nullptr);
    // The UUID comes from the folder name "TOP.tyProfile", not from the manifest, which has no
    // such member at the top level.
    EXPECT_EQ(page->UUID, "TOP");
    EXPECT_EQ(page->Folder, tree.top());
    EXPECT_EQ(page->Name, "");
    EXPECT_EQ(page->AppIdentifier, "");
    // The manifest's Version is the number 2; it is not converted to text.
    EXPECT_EQ(page->Version, "");
    EXPECT_EQ(page->DeviceUUID, "");
    EXPECT_EQ(page->DeviceSynthUUID, "SYNTH");

    const KTXProfileActionSettings* first = page->GetActionSettingsAt({0, 0});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Name, "");
    // Settings must be a JSON object. The array [1] is dropped whole and leaves null.
    EXPECT_TRUE(first->Settings.is_null());
    EXPECT_EQ(first->State, 0u); // one state only
    // Entries keep their index in the States array. Entry 0 is a number and adds nothing; entry 1
    // loses its numeric Image and its empty Title, which leaves the alignment; entry 2 is kept
    // although the action has one state.
    EXPECT_EQ(first->StateProperties, (KTXProfileActionSettings::StatePropertyMap{{1, {{"TitleAlignment", "top"}}},
                                                                                  {2, {{"Title", "Third"}}}}));

    const KTXProfileActionSettings* second = page->GetActionSettingsAt({1, 0});
    ASSERT_NE(second, nullptr);
    // States is an object here rather than an array, yet the count is 2, the number of states the
    // test catalogue lists for kTwoStates.
    EXPECT_EQ(second->StateCount, 2u);
    EXPECT_EQ(second->State, 0u); // 1.0 is no integer
    EXPECT_TRUE(second->Settings.is_null());
    EXPECT_TRUE(second->StateProperties.empty());

    const KTXProfileActionSettings* text = page->GetActionSettingsAt({2, 0});
    // A member whose value is not an object still occupies its key, with a record that has an
    // empty UUID.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->UUID, "");

    // An action the catalogue does not know keeps its settings.
    const KTXProfileActionSettings* unknown = page->GetActionSettingsAt({3, 0});
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->Name, "Kept");
    EXPECT_EQ(unknown->StateCount, 1u);
    EXPECT_EQ(unknown->Settings, (nlohmann::json{{"Keep", {1, 2}}}));
    EXPECT_EQ(unknown->GetStateImage(0), "state0.png");
    EXPECT_EQ(unknown->GetTitle(), "T");
}

TEST_F(ManifestReader, StateIsANonNegativeIntegerBelowTheStateCount)
{
    // A value that is not usable falls back to 0 and is not clamped: 7 with two states gives 0,
    // not 1. 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits, so the expected 0 shows
    // that the range is checked on the full number.
    const struct
    {
        const char* state;
        const char* action;
        uint32_t expected;
    } cases[] = {
        {"1", kTwoStates, 1}, {"-1", kTwoStates, 0}, {"1.5", kTwoStates, 0},        {"\"1\"", kTwoStates, 0},
        {"7", kTwoStates, 0}, {"1", kOneState, 0},   {"4294967297", kTwoStates, 0}, {"null", kTwoStates, 0},
    };
    std::string actions = "{";
    // Case i goes to column i % 5, row i / 5, so case 7 lands on "2,1". The grid holds 15 cases; a
    // sixteenth would get row 3 and fail the whole page.
    for (size_t i = 0; i < std::size(cases); ++i)
        actions += std::string(i ? "," : "") + "\"" + std::to_string(i % 5) + "," + std::to_string(i / 5) +
                   "\":{\"UUID\":\"" + cases[i].action + "\",\"State\":" + cases[i].state + "}";
    const auto page = read(pagestest::manifest("States", actions + "}"));
    ASSERT_NE(page, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // This must use the same formula as the loop that built the manifest, or records would be
        // compared with the wrong case.
        const KTXProfileActionSettings* record = page->GetActionSettingsAt({int(i % 5), int(i / 5)});
        ASSERT_NE(record, nullptr) << cases[i].state;
        EXPECT_EQ(record->State, cases[i].expected) << cases[i].state << " " << cases[i].action;
    }
}

TEST_F(ManifestReader, PagesWithoutKeyRecords)
{
    // These texts are valid JSON, so the page is created even when the top value is an array, a
    // text or a number. Only malformed JSON fails the page.
    for (const char* manifest : {R"({"Actions": [{"UUID": "a"}], "Name": "Array"})", R"({"Name": "Absent"})",
                                 R"({"Actions": null, "Name": "Null"})", "[]", "\"text\"", "3"}) {
        SCOPED_TRACE(manifest);
        const auto page = read(manifest);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(keys(*page).empty());
        EXPECT_TRUE(page->GetSubProfiles().empty());
    }
}

TEST_F(ManifestReader, ManifestsThatCannotBeReadFailThePage)
{
    // The opening and closing braces balance, so this text is well-formed and only its depth of
    // 100000 objects can make it fail.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "{\"a\":";
    deep += "1";
    deep += std::string(100000, '}');
    const struct
    {
        const char* what;
        std::string manifest;
    } cases[] = {
        {"empty", ""},           {"truncated", R"({"Actions":{"0,0":{"UUID":"x"})"},
        {"not JSON", "Name: x"}, {"invalid UTF-8", "{\"Name\":\"\xff\"}"},
        {"two values", "{} {}"}, {"nested too deeply", R"({"Actions":{"0,0":{"UUID":"x","Settings":)" + deep + "}}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(read(c.manifest), nullptr);
        const std::vector<std::string> messages = readerMessages(log);
        // An assertion that stops the test, because messages[0] is read below.
        ASSERT_EQ(messages.size(), 1u);
        // The parser's own words between the quotes are not ours to check.
        const std::string suffix = "' when parsing manifest file of " + tree.top() + " profile";
        // With start position 0, rfind can match only at the beginning, which makes this a prefix
        // test.
        EXPECT_EQ(messages[0].rfind("Exception '", 0), 0u) << messages[0];
        // The size is compared first because the subtraction after it is unsigned: a message
        // shorter than the suffix would wrap around to a huge offset and compare would throw.
        EXPECT_TRUE(messages[0].size() > suffix.size() &&
                    messages[0].compare(messages[0].size() - suffix.size(), suffix.size(), suffix) == 0)
            << messages[0];
    }
    // The manifest stays as it was.
    EXPECT_EQ(pagestest::readFile(tree.top() + "/manifest.json"), cases[std::size(cases) - 1].manifest);
}

// The nesting limit counts the brackets of the JSON itself: the settings of a
// key may be nested as deep as the limit, brackets inside texts count for
// nothing, and one level more fails the page.
TEST_F(ManifestReader, NestingIsCountedOnTheJsonNotOnItsTexts)
{
    // The title is pasted into the JSON as it is, so callers must pass it already escaped. A
    // settingsDepth of 2 gives [[1]].
    const auto manifest = [](int settingsDepth, const std::string& title) {
        std::string settings = "1";
        for (int i = 0; i < settingsDepth; ++i)
            settings = "[" + settings + "]";
        return R"({"Actions":{"0,0":{"UUID":")" + std::string(kOneState) + R"(","Settings":{"a":)" + settings +
               R"(},"States":[{"Title":")" + title + R"("}]}}})";
    };
    // The top object, "Actions", the key and "Settings" are four levels.
    const int deepest = kMaxManifestNesting - 4;
    // An escaped quote inside the text does not end it.
    const std::string brackets = std::string(300, '[') + R"(\"{)" + std::string(300, '{');
    // The settings already reach the limit, so counting even one bracket of the title would fail
    // this page.
    const auto page = read(manifest(deepest, brackets));
    ASSERT_NE(page, nullptr);
    const KTXProfileActionSettings* record = page->GetActionSettingsAt({0, 0});
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetStateProperty(0, kStatePropertyTitle), std::string(300, '[') + "\"{" + std::string(300, '{'));
    LogCapture log;
    // The title holds no brackets this time, which leaves the one extra array as the only reason
    // to fail.
    EXPECT_EQ(read(manifest(deepest + 1, "x")), nullptr);
}

TEST_F(ManifestReader, PageFoldersNeedANameAndAManifest)
{
    const std::string caps = tree.root() + "/CAPS.TYPROFILE";
    // This folder has a readable manifest, so only the upper-case extension can be the cause of
    // its failure.
    ProfileTree::writePage(caps, pagestest::manifest("Caps", "{}"));
    const std::string noManifest = tree.root() + "/EMPTY.tyProfile";
    OrvFile_MakeDirectory(noManifest + "/manifest.json", true); // a folder is no manifest
    // The cases also fix the order of the checks: "/.tyProfile" was never created, yet the empty
    // UUID is reported before the absent manifest.
    const struct
    {
        std::string folder;
        const char* failure;
    } cases[] = {
        {"", "empty profile path"},
        {caps, "empty profile UUID"},
        {tree.root() + "/.tyProfile", "empty profile UUID"},
        {tree.root() + "/MISSING.tyProfile", "manifest not found"},
        {noManifest, "manifest not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        LogCapture log;
        // The parser is called directly because read would write a manifest into the top folder
        // and use that one.
        EXPECT_EQ(KTXProfileParser::CreateProfileWithPath(c.folder, tree.subFolder()), nullptr);
        EXPECT_EQ(readerMessages(log),
                  std::vector<std::string>{std::string("Exception '") + c.failure + "' when parsing manifest file of " +
                                           c.folder + " profile"});
    }
}

TEST(ProfileFolders, UUIDFromTheFolderName)
{
    // Only the last extension is cut, so "a.b.tyProfile" gives "a.b". The match is case-sensitive
    // and must end the path: a trailing slash gives an empty UUID. A backslash also counts as a
    // separator.
    const struct
    {
        const char* path;
        const char* uuid;
    } cases[] = {
        {"/store/V2/ABC-1.tyProfile", "ABC-1"},
        {"ABC.tyProfile", "ABC"},
        {"C:\\Users\\me\\Profiles\\ABC.tyProfile", "ABC"},
        {"/store/a.b.tyProfile", "a.b"},
        {"/store/.tyProfile", ""},
        {"/store/ABC.TYPROFILE", ""},
        {"/store/ABC.tyProfile/", ""},
        {"/store/ABC.typrofile", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfileUUIDFromFolderName(c.path), c.uuid) << c.path;
    EXPECT_EQ(ProfileFolderExtension(), ".tyProfile");
    EXPECT_EQ(ManifestPath("/store/A.tyProfile"), "/store/A.tyProfile/manifest.json");
}

TEST(ProfileFolders, ListsFoldersAndFilesWithTheExtension)
{
    ProfileTree tree;
    const std::string folder = tree.subFolder();
    for (const char* name : {"A.tyProfile", "CAPS.TYPROFILE", ".hidden.tyProfile", "plain"})
        OrvFile_MakeDirectory(folder + "/" + name, true);
    // A plain file with the right extension is listed too, so a listed path is not proof of a
    // folder.
    pagestest::writeFile(folder + "/F.tyProfile", "a file");
    pagestest::writeFile(folder + "/back\\slash.tyProfile", "not a plain name here");

    std::vector<std::string> listed = ListProfileFolders(folder);
    // The order of directory entries is not fixed, so the list is sorted before the comparison.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{folder + "/A.tyProfile", folder + "/F.tyProfile"}));
    // A folder that does not exist gives an empty list instead of an exception.
    EXPECT_TRUE(ListProfileFolders(tree.root() + "/missing").empty());
}

} // namespace
