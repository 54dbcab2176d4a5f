// Converting a legacy key model into a profile folder: the old kinds and
// their settings, key positions, counts and entry numbers, looks and images,
// folders with their back keys, and conversions that cannot be written.
#include "LegacyTestSupport.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfileLegacyParser.h"

#include <QImage>

#include <csignal>
#include <sys/resource.h>

namespace {

using namespace legacytest;
using json = nlohmann::json;

using Parser = KTXProfileLegacyParser;

TEST(LegacyTypes, NamesNumbersAndIdentifiers)
{
    struct Case
    {
        const char* name;
        int number;
        const char* identifier;
    };
    // Numbers 17 and 21 are known kinds without an identifier, while -1 stands for a name that is
    // not known; both end in an empty identifier. Names must match exactly: neither lower case nor
    // the corrected spelling of SECLECT is accepted.
    const Case cases[] = {
        {"KAT_FOLDER", 0, kOpenChild},
        {"KAT_LINK_BUTTON", 1, kBackToParent},
        {"KAT_OBS_SECLECT_SCENE", 2, "com.korvain.tessalypad.obs.scene"},
        {"KAT_MACROKEY", 17, ""},
        {"KAT_REMINDER", 21, ""},
        {"KAT_MULTIMEDIA", 23, "com.korvain.tessalypad.system.multimedia"},
        {"KAT_XSPLIT_SPEAKERS", 40, "com.korvain.tessalypad.xsplit.speakers"},
        {"KAT_OBS_SELECT_SCENE", -1, ""}, // the old names keep their misspelling
        {"kat_hotkey", -1, ""},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parser::LegacyActionTypeFromString(c.name), c.number);
        EXPECT_EQ(Parser::ActionUUIDForLegacyType(c.number), c.identifier);
    }
    // Numbers that no name in the table gives: 22 lies between two listed ones, 41 just above the
    // highest, and -2 below the -1 of unknown names.
    for (int number : {22, 41, -2})
        EXPECT_EQ(Parser::ActionUUIDForLegacyType(number), "") << number;
}

using LegacyConversion = LegacyTest;

// Each entry alone in a model: the key's member of "Actions" as written.
TEST_F(LegacyConversion, ConvertsEachKindOfEntry)
{
    const json noLook = {{"Image", ""}, {"Title", ""}, {"TitleAlignment", ""}};
    const auto key = [](const std::string& uuid, const std::string& name, const json& settings, const json& states) {
        return json{{"Name", name}, {"Settings", settings}, {"State", 0}, {"States", states}, {"UUID", uuid}};
    };
    // Two looks for the two states of a toggle. The number given with a look decides the
    // TitleAlignment: in the table below, 0x41 is expected as bottom, 0x21 as top and 0x84 as
    // middle.
    QVariantMap styled = keyEntry(6, "KAT_HOTKEY_TOGGLE");
    styled.insert("keyRenderMap_0", look("A", 0x41));
    styled.insert("keyRenderMap_1", look("", 0x21));
    QVariantMap centred = keyEntry(13, "KAT_HOTKEY");
    centred.insert("keyRenderMap_0", look("Go", 0x84, picture(4, 4, Qt::red)));
    QVariantMap unreadableAlignment = keyEntry(0, "KAT_LINK_BUTTON");
    unreadableAlignment.insert("keyRenderMap_0", look("", "left"));

    struct Case
    {
        const char* label;
        QVariantMap entry;
        // Column and row of the key, counted from 0, for rows of five keys: index 14 is 2 * 5 + 4
        // and gives "4,2", index 7 is 1 * 5 + 2 and gives "2,1".
        std::string cell;
        json expected;
    };
    // Types are converted to those of the new format: accountId 42 becomes the text "42", slowSec
    // "30" becomes the number 30. For the OBS source the two fields change places, so sourceIdStr
    // "A" ends up as sourceName. A hotkey toggle joins both action maps in one Hotkeys array,
    // while the open key drops its second. Single states are written with json::array because a
    // braced list around one json value may be taken as a copy of it instead of an array.
    const Case cases[] = {
        {"the OBS source fields cross",
         keyEntry(3, "KAT_OBS_TOGGLE_SOURCE", {{"sourceIdStr", "A"}, {"sourceName", "B"}, {"sceneName", "S"}}), "3,0",
         key("com.korvain.tessalypad.obs.source", "",
             {{"sceneCollectionName", ""}, {"sceneName", "S"}, {"sourceIdStr", "B"}, {"sourceName", "A"}},
             json::array({noLook}))},
        {"a tweet without msg", keyEntry(14, "KAT_POST_TWEET", {{"accountId", 42}}), "4,2",
         key("com.korvain.tessalypad.twitter.tweet", "", {{"accountId", "42"}, {"msg", ""}}, json::array({noLook}))},
        {"a hotkey toggle takes both action maps",
         keyEntry(7, "KAT_HOTKEY_TOGGLE", {{"keyCmd", true}, {"qtKeyCode", 77}, {"nativeCode", 0x4D}},
                  {{"keyShift", true}, {"qtKeyCode", 78}}),
         "2,1",
         key(kHotkeySwitch, "Hotkey Switch",
             {{"Hotkeys",
               {{{"KeyCmd", true},
                 {"KeyCtrl", false},
                 {"KeyOption", false},
                 {"KeyShift", false},
                 {"NativeCode", 0x4D},
                 {"QTKeyCode", 77}},
                {{"KeyCmd", false},
                 {"KeyCtrl", false},
                 {"KeyOption", false},
                 {"KeyShift", true},
                 {"NativeCode", 0},
                 {"QTKeyCode", 78}}}}},
             json::array({noLook, noLook}))},
        {"an open key ignores its second action map",
         keyEntry(5, "KAT_EXE_APP_FILE", {{"path", "/usr/bin/true"}},
                  {{"path", "/bin/false"}, {"openInBrowser", true}}),
         "0,1",
         key("com.korvain.tessalypad.system.open", "", {{"openInBrowser", false}, {"path", "/usr/bin/true"}},
             json::array({noLook}))},
        {"XSplit keeps the scene index unsigned", keyEntry(9, "KAT_XSPLIT_SCENE", {{"sceneIndex", 4294967295u}}), "4,1",
         key("com.korvain.tessalypad.xsplit.scene", "",
             {{"outputName", ""},
              {"pushToTalk", false},
              {"sceneIndex", 4294967295u},
              {"sceneName", ""},
              {"sourceID", ""},
              {"sourceName", ""},
              {"toggleLinkedSources", false}},
             json::array({noLook}))},
        {"Twitch numbers given as text", keyEntry(8, "KAT_TWITCH_SLOW_CHAT", {{"slowSec", "30"}}), "3,1",
         key("com.korvain.tessalypad.twitch.slowchat", "",
             {{"ChannelGameTitle", ""},
              {"ChannelStatus", ""},
              {"accountId", ""},
              {"commercialLength", 0},
              {"followersMin", ""},
              {"msg", ""},
              {"slowSec", 30}},
             json::array({noLook}))},
        {"TipeeeStream", keyEntry(10, "KAT_TIPEEE_STREAM_TOGGLE_SCENE_ELEMENT", {{"sceneId", 3}}), "0,2",
         key("com.korvain.tessalypad.tipeeestream.sceneelement", "",
             {{"accountId", ""}, {"sceneId", 3}, {"sourceId", 0}}, json::array({noLook}))},
        {"a capture-application key keeps its index",
         keyEntry(12, "KAT_REKORDO_VUE_TAKE_SCREENSHOT", {{"actionIdx", 2}}), "2,2",
         key("com.korvain.tessalypad.rekordovue.screenshot", "", {{"actionIdx", 2}}, json::array({noLook}))},
        {"a back key on a top-level page", keyEntry(11, "KAT_LINK_BUTTON"), "1,2",
         key(kBackToParent, "Back", {{"ProfileUUID", ""}}, json::array({noLook}))},
        {"a folder key without a model", keyEntry(1, "KAT_FOLDER", {{"path", "x"}}), "1,0",
         key(kOpenChild, "Folder", json::object(), json::array({noLook}))},
        {"titles and alignments of both states", styled, "1,1",
         key(kHotkeySwitch, "Hotkey Switch", json::object(),
             {{{"Image", ""}, {"Title", "A"}, {"TitleAlignment", "bottom"}},
              {{"Image", ""}, {"Title", ""}, {"TitleAlignment", "top"}}})},
        {"a centred title with an image", centred, "3,2",
         key(kHotkey, "Hotkey", json::object(),
             json::array({{{"Image", "state0.png"}, {"Title", "Go"}, {"TitleAlignment", "middle"}}}))},
        {"an alignment that is no number", unreadableAlignment, "0,0",
         key(kBackToParent, "Back", {{"ProfileUUID", ""}}, json::array({noLook}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::unique_ptr<KTXProfile> page = convert(keyModel({c.entry}));
        ASSERT_TRUE(page);
        // Compares the complete Actions object, so an extra key would fail too. The outer
        // parentheses keep the comma inside the braces from splitting the macro's arguments.
        EXPECT_EQ(actionsOf(page->Folder), (json{{c.cell, c.expected}}));
    }
}

// Which entries of a model become keys: the count, the entry numbers and the
// entries that are dropped. cells maps each key written to its action.
TEST_F(LegacyConversion, CountsAndEntryNumbers)
{
    // The first argument is the key index, which is separate from the number in keyMap_N: that
    // number only names the entry, the key index places it. An entry keyMap_1 with key index 5
    // lands on "0,1".
    const QVariantMap hotkey = keyEntry(0, "KAT_HOTKEY");
    const QVariantMap back = keyEntry(1, "KAT_LINK_BUTTON");
    const QVariantMap third = keyEntry(2, "KAT_HOTKEY");
    struct Case
    {
        const char* label;
        QVariantMap model;
        // False means that convert() returns null and leaves no folder; true with empty cells
        // means a page that is written without keys.
        bool converts;
        std::map<std::string, std::string> cells;
    };
    // Only an integer KeyCnt is accepted: the text "1" and the fraction 1.0 refuse the model,
    // while 0 and -3 give an empty page. The count bounds the entry numbers but cannot be counted
    // up to, since 2^62 steps would not end. The largest unsigned value would turn into -1 if it
    // were taken as signed, and its key would be lost. Among the dropped entries, key index 2^32 +
    // 7 would become 7 if cut to 32 bits and land on "2,1".
    const Case cases[] = {
        {"a count of 0", {{"KeyCnt", 0}, {"keyMap_0", hotkey}}, true, {}},
        {"a count given as text", {{"KeyCnt", "1"}, {"keyMap_0", hotkey}}, false, {}},
        {"a count given as a fraction", {{"KeyCnt", 1.0}, {"keyMap_0", hotkey}}, false, {}},
        {"no count", {{"keyMap_0", hotkey}}, false, {}},
        {"an empty model", {}, false, {}},
        {"a negative count", {{"KeyCnt", -3}, {"keyMap_0", hotkey}}, true, {}},
        {"gaps in the entry numbers",
         {{"KeyCnt", 3u}, {"keyMap_0", hotkey}, {"keyMap_2", third}},
         true,
         {{"0,0", kHotkey}, {"2,0", kHotkey}}},
        {"a count far beyond the entries",
         {{"KeyCnt", qlonglong(1) << 62}, {"keyMap_0", hotkey}, {"keyMap_1", back}},
         true,
         {{"0,0", kHotkey}, {"1,0", kBackToParent}}},
        {"the largest unsigned count",
         {{"KeyCnt", ~qulonglong(0)}, {"keyMap_1", back}},
         true,
         {{"1,0", kBackToParent}}},
        {"entries beyond the count or with leading zeros",
         {{"KeyCnt", 1}, {"keyMap_0", hotkey}, {"keyMap_1", back}, {"keyMap_00", third}, {"keyMap_+0", third}},
         true,
         {{"0,0", kHotkey}}},
        {"a later entry for the same key wins",
         {{"KeyCnt", 2}, {"keyMap_0", keyEntry(5, "KAT_HOTKEY")}, {"keyMap_1", keyEntry(5, "KAT_LINK_BUTTON")}},
         true,
         {{"0,1", kBackToParent}}},
        {"an entry without key index is key 0",
         {{"KeyCnt", 1}, {"keyMap_0", QVariantMap{{"actionTypeString", "KAT_HOTKEY"}}}},
         true,
         {{"0,0", kHotkey}}},
        {"entries that are dropped",
         keyModel({keyEntry(15, "KAT_HOTKEY"), keyEntry(-1, "KAT_HOTKEY"),
                   keyEntry((qlonglong(1) << 32) + 7, "KAT_HOTKEY"), QVariant("keyIdx"), keyEntry(2, "KAT_MACROKEY"),
                   keyEntry(3, "kat_hotkey"), QVariantMap{{"keyIdx", 4}}, keyEntry(6, "KAT_OBS_TOGGLE_MIC")}),
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::unique_ptr<KTXProfile> page = convert(c.model);
        ASSERT_EQ(bool(page), c.converts);
        if (!page) {
            // A refused model must not leave even an empty folder; the check relies on the removal
            // at the end of the loop for a clean start.
            EXPECT_TRUE(entriesBelow(destination()).empty());
            continue;
        }
        std::map<std::string, std::string> cells;
        // Kept in a variable because items() only refers to the object it walks; called on the
        // temporary result of actionsOf(), it would outlive that object.
        const json actions = actionsOf(page->Folder);
        for (const auto& member : actions.items())
            cells[member.key()] = member.value().value("UUID", "");
        EXPECT_EQ(cells, c.cells);
        EXPECT_EQ(entriesBelow(page->Folder), std::set<std::string>{"manifest.json"});
        EXPECT_EQ(page->Name, "Legacy");
        // Rows share the destination, and the refused ones expect it to be empty: the page of "a
        // count of 0" would otherwise fail the row after it.
        OrvFile_RemoveDirectory(page->Folder);
    }
}

// Custom images land in the key's "CustomImages" folder as PNG files; the
// images of dropped entries are not written.
TEST_F(LegacyConversion, WritesTheImagesOfItsKeysOnly)
{
    QVariantMap toggle = keyEntry(7, "KAT_HOTKEY_TOGGLE");
    toggle.insert("keyRenderMap_0", look("Mute", 0x84, picture(40, 20, Qt::red)));
    toggle.insert("keyRenderMap_1", look("", {}, picture(30, 30, Qt::blue)));
    QVariantMap outside = keyEntry(15, "KAT_HOTKEY");
    outside.insert("keyRenderMap_0", look("", {}, picture(8, 8, Qt::yellow)));
    QVariantMap gone = keyEntry(4, "KAT_MACROKEY");
    gone.insert("keyRenderMap_0", look("Gone", {}, picture(8, 8, Qt::yellow)));
    // A null pixmap counts as no image: the key is written, but without a folder of its own or an
    // image name in its state.
    QVariantMap nullImage = keyEntry(0, "KAT_HOTKEY");
    nullImage.insert("keyRenderMap_0", QVariantMap{{"userImg", QPixmap()}});

    const std::unique_ptr<KTXProfile> page = convert(keyModel({toggle, outside, gone, nullImage}));
    ASSERT_TRUE(page);
    EXPECT_EQ(entriesBelow(page->Folder),
              (std::set<std::string>{"manifest.json", "2,1", "2,1/CustomImages", "2,1/CustomImages/state0.png",
                                     "2,1/CustomImages/state1.png"}));
    const QImage state0(QString::fromStdString(page->GetStateImagePath({2, 1}, 0)));
    EXPECT_EQ(state0.size(), QSize(40, 20));
    EXPECT_EQ(state0.pixelColor(39, 19), QColor(Qt::red));
    EXPECT_EQ(QImage(QString::fromStdString(page->GetStateImagePath({2, 1}, 1))).size(), QSize(30, 30));
    EXPECT_EQ(page->GetActionSettingsAt({0, 0})->GetStateImage(0), "");
}

// A folder key of a top-level page brings its model along as a sub-profile
// in "Profiles", linked both ways; a folder inside it keeps no link.
TEST_F(LegacyConversion, FolderBecomesASubProfileWithItsBackKey)
{
    QVariantMap website = keyEntry(1, "KAT_OPEN_WEBSITE", {{"path", "http://127.0.0.1/"}, {"openInBrowser", true}});
    website.insert("keyRenderMap_0", look("Web", {}, picture(10, 10, Qt::green)));
    const QVariantMap inner = folderModel({keyEntry(0, "KAT_HOTKEY")});
    // The folder model holds the three kinds that matter: a back key that must point to the page,
    // a key with an image, and a second folder that goes one level too deep.
    const QVariantMap folder = folderModel({keyEntry(0, "KAT_LINK_BUTTON"), website, keyEntry(2, "KAT_FOLDER", inner)});
    // The count is text, which makes this folder's model unreadable, like a KeyCnt given as text.
    // Its key stays, but gets no sub-profile.
    const QVariantMap broken{{"childListCnt", "3"}, {"childMap_0", keyEntry(0, "KAT_HOTKEY")}};

    const std::unique_ptr<KTXProfile> page =
        convert(keyModel({keyEntry(7, "KAT_FOLDER", folder), keyEntry(8, "KAT_FOLDER", broken)}));
    ASSERT_TRUE(page);
    // Two folder keys on the page and one inside give a single sub-profile: the broken model and
    // the nested folder add none.
    ASSERT_EQ(page->GetSubProfiles().size(), 1u);
    const KTXProfile* sub = page->GetSubProfiles()[0];
    EXPECT_EQ(sub->Name, "");
    EXPECT_EQ(sub->Folder, page->Folder + "/Profiles/" + sub->UUID + ".tyProfile");

    const json top = actionsOf(page->Folder);
    EXPECT_EQ(top["2,1"]["Settings"], (json{{"ProfileUUID", sub->UUID}}));
    EXPECT_EQ(top["3,1"]["Settings"], json::object());
    const json inside = actionsOf(sub->Folder);
    EXPECT_EQ(inside.size(), 3u);
    // Here the back key knows its parent and gets its UUID; on a top-level page the same kind is
    // written with an empty ProfileUUID.
    EXPECT_EQ(inside["0,0"]["Settings"], (json{{"ProfileUUID", page->UUID}}));
    EXPECT_EQ(inside["1,0"]["Settings"], (json{{"openInBrowser", true}, {"path", "http://127.0.0.1/"}}));
    EXPECT_EQ(inside["2,0"]["UUID"], kOpenChild);
    EXPECT_EQ(inside["2,0"]["Settings"], json::object());
    EXPECT_FALSE(sub->GetStateImagePath({1, 0}, 0).empty());
    // The only sub-profile folder is the linked one.
    EXPECT_EQ(entriesBelow(page->Folder + "/Profiles").count(sub->UUID + ".tyProfile"), 1u);
    EXPECT_EQ(readJson(sub->Folder + "/manifest.json")["Name"], "");
}

TEST_F(LegacyConversion, DefaultProfileOfTheOlderSettings)
{
    const QVariantMap model = keyModel({keyEntry(0, "KAT_HOTKEY")});
    KTXLegacyProfile record = Parser::ReadLegacyDefaultProfile({{"KeyItemModel", model}, {"other", 1}});
    EXPECT_EQ(record.Name, "Default Profile");
    EXPECT_EQ(record.KeyModel, model);
    const std::unique_ptr<KTXProfile> page = Parser::ConvertToProfile(record, destination());
    ASSERT_TRUE(page);
    EXPECT_EQ(readJson(page->Folder + "/manifest.json")["Name"], "Default Profile");

    // Text, a list that merely contains a model, and an invalid variant: none is a map, so the
    // record has no key model and nothing is converted.
    for (const QVariant& notAModel : {QVariant("text"), QVariant(QVariantList{model}), QVariant()}) {
        KTXLegacyProfile empty = Parser::ReadLegacyDefaultProfile({{"KeyItemModel", notAModel}});
        EXPECT_TRUE(empty.KeyModel.isEmpty());
        // Uses a path of its own, because destination() already holds the page converted above;
        // the check after it shows that a refused record does not even create its target folder.
        EXPECT_FALSE(Parser::ConvertToProfile(empty, path("other")));
        EXPECT_FALSE(OrvFile_Exists(path("other")));
    }
}

// A conversion that cannot write everything fails as a whole and leaves
// nothing of its folder behind.
TEST_F(LegacyConversion, WriteFailureLeavesNothingBehind)
{
    QVariantMap keyWithImage = keyEntry(0, "KAT_HOTKEY");
    // Pixels computed from their coordinates vary so much that PNG packs them poorly, which makes
    // the file too big for the limit set below, and they are the same on each run.
    QImage noise(256, 256, QImage::Format_ARGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgba(x * 7 ^ y * 13, x * y, y * 31 + x, 255));
    keyWithImage.insert("keyRenderMap_0", look("", {}, QPixmap::fromImage(noise)));
    const QVariantMap model = keyModel({keyWithImage, keyEntry(7, "KAT_FOLDER", folderModel({}))});

    {
        LogCapture log;
        // A regular file stands where a parent folder is needed, so the destination below it
        // cannot be created.
        ASSERT_TRUE(writeBytes(path("file"), "x"));
        KTXLegacyProfile record{"Legacy", {}, {}, model};
        EXPECT_FALSE(Parser::ConvertToProfile(record, path("file") + "/below"));
        EXPECT_TRUE(log.contains("Could not convert the legacy profile \"Legacy\""));
    }
    {
        // The manifests fit below the file size limit, the image does not.
        struct rlimit old = {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write fails with an error instead, which the converter can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Starts from the old limits and lowers only the soft one: the hard limit must stay as it
        // is, or the process might not be allowed to raise the soft one back.
        struct rlimit small = old;
        small.rlim_cur = 16 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        LogCapture log;
        KTXLegacyProfile record{"Legacy", {}, {}, model};
        const std::unique_ptr<KTXProfile> page = Parser::ConvertToProfile(record, destination());
        // Limit and handler go back before the checks, so that the low limit does not hit anything
        // a failing check or a later test writes.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(page);
        EXPECT_TRUE(log.contains("cannot write the image"));
        EXPECT_TRUE(entriesBelow(destination()).empty());
    }
}

} // namespace
