// Reading plugin folders and manifests: which entries of the plugins folder
// are read, and at which level a broken manifest is refused.
#include "CatalogueTestSupport.h"
#include "profiles/KTXPluginManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using catalogtest::LogCapture;
using catalogtest::PluginsFolder;
using catalogtest::writeFile;

// Builds the smallest manifest these tests load: one plugin with one action. The identifier is
// pasted into the JSON text as it is, so it must not hold a quote or a backslash.
std::string manifestWithAction(const std::string& uuid)
{
    return R"({"Version": "1.0", "Name": "Plugin", "Actions": [{"UUID": ")" + uuid + R"(", "Name": "Action"}]})";
}

// Counts log lines, not matches: a line that holds the message twice adds one. It serves where a
// message must come an exact number of times.
size_t countLines(const LogCapture& log, const std::string& message)
{
    size_t count = 0;
    for (const std::string& line : log.lines())
        if (line.find(message) != std::string::npos)
            ++count;
    return count;
}

TEST(PluginFolders, OnlyWellNamedFoldersWithAManifestLoad)
{
    PluginsFolder plugins;
    // Created before the good one: the order of creation must not matter.
    OrvFile_MakeDirectory(plugins.root() + "/nomanifest.tessalyPadPlugin", false);
    writeFile(plugins.root() + "/plainfile.tessalyPadPlugin", manifestWithAction("test.plainfile"));
    OrvFile_MakeDirectory(plugins.root() + "/dirmanifest.tessalyPadPlugin/manifest.json", true);
    plugins.add("othercase.TessalyPadPlugin", manifestWithAction("test.othercase"));
    plugins.add(".tessalyPadPlugin", manifestWithAction("test.hidden"));
    // On POSIX systems a backslash is an ordinary character in a file name, so this makes a single
    // folder called back\.tessalyPadPlugin, and the next line one called dir\sub.tessalyPadPlugin.
    // The identifier is cut after the last backslash, which leaves "" and "sub" here.
    plugins.add("back\\.tessalyPadPlugin", manifestWithAction("test.backslash"));
    plugins.add("dir\\sub.tessalyPadPlugin", manifestWithAction("test.sub"));
    plugins.add("notaplugin", manifestWithAction("test.notaplugin"));
    const std::string good = plugins.add("good.tessalyPadPlugin", manifestWithAction("test.good"));

    LogCapture log;
    KTXPluginManager manager;
    manager.LoadPluginsInFolder(plugins.root());

    ASSERT_EQ(manager.GetPlugins().size(), 1u) << log.all();
    EXPECT_EQ(manager.GetPlugins()[0]->GetFolder(), good);
    EXPECT_NE(manager.FindAction("test.good"), nullptr);
    for (const char* message : {
             "Plugin nomanifest could not be loaded because of an invalid manifest",
             "Plugin plainfile could not be loaded because of an invalid manifest",
             "Plugin dirmanifest could not be loaded because of an invalid manifest",
             // "\" separates too: nothing is left of the name but the extension.
             "Plugin  could not be loaded because of an invalid UUID",
             // A name that is not a single component is not joined.
             "Plugin sub could not be loaded because of an invalid UUID",
         })
        EXPECT_TRUE(log.has(message)) << message << "\n" << log.all();
    // Other letter case, hidden folders and other names are not plugin folders.
    EXPECT_FALSE(log.mentions("othercase")) << log.all();
    EXPECT_FALSE(log.mentions("notaplugin")) << log.all();
    // Three invalid manifests and two invalid identifiers make 5. The total also covers
    // .tessalyPadPlugin: its identifier would be empty as well, so its failure would read the same
    // as that of the first backslash folder, and only a sixth line would give it away.
    EXPECT_EQ(countLines(log, "could not be loaded"), 5u) << log.all();
}

TEST(PluginFolders, IdentifierIsTheLastNameWithoutItsExtension)
{
    // Both separators end a folder part, and a dot in a parent folder, as in /opt/a.b, is no
    // extension. Only the last extension goes, so com.example.tools keeps its inner dots. A name
    // that is nothing but the extension gives an empty identifier, which the loader refuses as an
    // invalid UUID in the test above.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/Plugins/com.example.tools.tessalyPadPlugin", "com.example.tools"},
        {"/opt/Plugins/.tessalyPadPlugin", ""},
        {"C:\\Plugins\\win.tessalyPadPlugin", "win"},
        {"bare.tessalyPadPlugin", "bare"},
        {"/opt/a.b/noextension", "noextension"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KTXPluginManager::PluginIdentifierFromPath(c.first), c.second) << c.first;
}

TEST(PluginFolders, MissingPluginsFolderGivesAnEmptyCatalogue)
{
    PluginsFolder plugins;
    LogCapture log;
    KTXPluginManager manager;
    manager.LoadPluginsInFolder(plugins.root() + "/missing");
    manager.LoadPluginsInFolder(std::string());
    EXPECT_TRUE(manager.GetPlugins().empty());
    // An action that is not in the catalogue counts as having one state rather than 0.
    EXPECT_EQ(manager.GetActionStateCount("test.anything"), 1u);
}

TEST(PluginManifest, PluginLevelFaultsRefuseOnlyThatPlugin)
{
    // Continues an object that is still open: it begins with a comma and leaves the closing brace
    // to the case. The action in it is valid, so finding test.refused later would mean that it was
    // registered although its plugin was refused.
    const std::string actions = R"(, "Actions": [{"UUID": "test.refused", "Name": "n"}])";
    // Description, Author and URL may be absent, but once present they must be text, and null does
    // not pass for absent. Version and Name have to be there and be text. The badutf8 entry is an
    // ordinary literal because a raw string would keep \xff as four characters instead of one
    // byte.
    const std::pair<const char*, std::string> cases[] = {
        {"syntax", R"({"Version": "1", )"},
        {"empty", ""},
        {"array", R"([{"Version": "1", "Name": "n"}])"},
        {"text", R"("plugin")"},
        {"noversion", R"({"Name": "n")" + actions + "}"},
        {"versionnumber", R"({"Version": 1, "Name": "n")" + actions + "}"},
        {"versionnull", R"({"Version": null, "Name": "n"})"},
        {"noname", R"({"Version": "1")" + actions + "}"},
        {"namearray", R"({"Version": "1", "Name": ["n"]})"},
        {"description", R"({"Version": "1", "Name": "n", "Description": 5)" + actions + "}"},
        {"author", R"({"Version": "1", "Name": "n", "Author": {}})"},
        {"url", R"({"Version": "1", "Name": "n", "URL": null})"},
        {"badutf8", "{\"Version\": \"1\", \"Name\": \"\xff\xfe\"}"},
    };
    PluginsFolder plugins;
    std::vector<std::string> manifests;
    for (const auto& c : cases)
        manifests.push_back(plugins.add(std::string(c.first) + ".tessalyPadPlugin", c.second) + "/manifest.json");
    // Plugins are read in the order of their folder names, so zgood comes after the broken ones
    // and loads only if none of them stops the loop.
    plugins.add("zgood.tessalyPadPlugin", manifestWithAction("test.good"));

    LogCapture log;
    KTXPluginManager manager;
    manager.LoadPluginsInFolder(plugins.root());

    ASSERT_EQ(manager.GetPlugins().size(), 1u) << log.all();
    EXPECT_NE(manager.FindAction("test.good"), nullptr);
    EXPECT_EQ(manager.FindAction("test.refused"), nullptr);
    for (size_t i = 0; i < manifests.size(); ++i) {
        EXPECT_TRUE(log.has("Exception when parsing manifest file " + manifests[i])) << cases[i].first;
        EXPECT_TRUE(log.has("Plugin " + std::string(cases[i].first) + " could not be loaded")) << cases[i].first;
    }
}

TEST(PluginManifest, PluginTextsAndActionsWithoutAnArray)
{
    PluginsFolder plugins;
    const std::string full = plugins.add("full.tessalyPadPlugin", R"({"Version": "2.1", "Name": "Full",
        "Description": "About", "Author": "Someone", "URL": "https://example.invalid/", "Unknown": [1, 2],
        "Actions": [{"UUID": "test.full", "Name": "n"}]})");
    // One action object in place of the array is not taken as a list of one: the plugin loads, its
    // action does not.
    plugins.add("object.tessalyPadPlugin", R"({"Version": "1", "Name": "Object",
        "Actions": {"UUID": "test.object", "Name": "n"}})");
    plugins.add("none.tessalyPadPlugin", R"({"Version": "1", "Name": "None"})");

    LogCapture log;
    KTXPluginManager manager;
    manager.LoadPluginsInFolder(plugins.root());

    ASSERT_EQ(manager.GetPlugins().size(), 3u) << log.all();
    // The list follows the folder names, not the order of the add() calls: full, none and object
    // get the indexes 0, 1 and 2 although none was added last.
    const KTXPlugin& plugin = *manager.GetPlugins()[0];
    EXPECT_EQ(plugin.GetVersion(), "2.1");
    EXPECT_EQ(plugin.GetName(), "Full");
    EXPECT_EQ(plugin.GetDescription(), "About");
    EXPECT_EQ(plugin.GetAuthor(), "Someone");
    EXPECT_EQ(plugin.GetURL(), "https://example.invalid/");
    EXPECT_EQ(plugin.GetActionUUIDs(), std::vector<std::string>{"test.full"});
    EXPECT_TRUE(log.has("Ignoring the unknown key \"Unknown\" of the plugin in " + full + "/manifest.json"));

    EXPECT_EQ(manager.GetPlugins()[1]->GetName(), "None");
    EXPECT_TRUE(manager.GetPlugins()[1]->GetActions().empty());
    EXPECT_EQ(manager.GetPlugins()[1]->GetDescription(), "");
    EXPECT_EQ(manager.GetPlugins()[2]->GetName(), "Object");
    EXPECT_TRUE(manager.GetPlugins()[2]->GetActions().empty());
    EXPECT_EQ(manager.FindAction("test.object"), nullptr);
}

TEST(PluginManifest, EachActionElementIsReadOrSkippedOnItsOwn)
{
    // NotAnObject and Refused both drop the element but leave different log lines: the first is
    // dropped before any member is looked at, the second throws while its members are read.
    enum Outcome
    {
        Kept,
        NotAnObject,
        Refused,
    };
    struct Case
    {
        const char* element;
        Outcome outcome;
        const char* uuid; // of a kept element
    };
    // The table expects 3 elements that are no object, 7 refused and 5 kept. A States member that
    // is no array is ignored and the action stays, whereas a single state image that is not text
    // refuses the whole action. An empty UUID is still text and is kept.
    const Case cases[] = {
        {R"("just a text")", NotAnObject, nullptr},
        {R"(42)", NotAnObject, nullptr},
        {R"(null)", NotAnObject, nullptr},
        {R"({"UUID": "test.first", "Name": "First"})", Kept, "test.first"},
        {R"({"Name": "no identifier"})", Refused, nullptr},
        {R"({"UUID": 7, "Name": "n"})", Refused, nullptr},
        {R"({"UUID": "test.noname"})", Refused, nullptr},
        {R"({"UUID": "test.nullname", "Name": null})", Refused, nullptr},
        {R"({"UUID": "test.icon", "Name": "n", "Icon": 3})", Refused, nullptr},
        {R"({"UUID": "test.tooltip", "Name": "n", "Tooltip": false})", Refused, nullptr},
        {R"({"UUID": "test.stateimage", "Name": "n", "States": [{"Image": "a"}, {"Image": 4}]})", Refused, nullptr},
        {R"({"UUID": "test.extra", "Name": "n", "Extra": {"x": 1}})", Kept, "test.extra"},
        {R"({"UUID": "test.statesobject", "Name": "n", "States": {"Image": "a"}})", Kept, "test.statesobject"},
        {R"({"UUID": "", "Name": "empty identifier"})", Kept, ""},
        {R"({"UUID": "test.last", "Name": "Last", "Icon": "", "Tooltip": "Tip"})", Kept, "test.last"},
    };
    std::string manifest = R"({"Version": "1", "Name": "Actions", "Actions": [)";
    std::vector<std::string> kept;
    size_t notObjects = 0, refused = 0;
    for (const Case& c : cases) {
        // Comparing addresses finds the first row, which gets no comma in front; c has to stay a
        // reference, since a copy would have another address.
        manifest += std::string(&c == cases ? "" : ",") + c.element;
        if (c.outcome == Kept)
            kept.push_back(c.uuid);
        notObjects += c.outcome == NotAnObject;
        refused += c.outcome == Refused;
    }
    manifest += "]}";
    PluginsFolder plugins;
    const std::string path = plugins.add("actions.tessalyPadPlugin", manifest) + "/manifest.json";

    LogCapture log;
    KTXPluginManager manager;
    manager.LoadPluginsInFolder(plugins.root());

    ASSERT_EQ(manager.GetPlugins().size(), 1u) << log.all();
    // Compares order as well as content: the kept identifiers come in manifest order, the empty
    // one included.
    EXPECT_EQ(manager.GetPlugins()[0]->GetActionUUIDs(), kept);
    EXPECT_EQ(countLines(log, "Invalid json describing an action in " + path), notObjects) << log.all();
    EXPECT_EQ(countLines(log, "Exception when parsing the action from " + path), refused) << log.all();
    EXPECT_TRUE(log.has("Ignoring the unknown key \"Extra\" of the action test.extra in " + path));

    const KTXPluginAction* last = manager.FindAction("test.last");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetName(), "Last");
    EXPECT_EQ(last->GetTooltip(), "Tip");
    EXPECT_EQ(last->GetIcon(), "");
    EXPECT_EQ(manager.GetActionTooltip("test.first"), "");
}

TEST(PluginManifest, StateImagesAndStateCount)
{
    struct Case
    {
        const char* states;
        // The number of states with a non-empty image, but at least 1: the first case has three
        // states and gives 2, an empty array gives 1.
        unsigned int count;
        std::vector<std::string> images; // of states 0 to 3
    };
    // An image keeps the index of its array element even when earlier ones hold nothing: d stays
    // at state 3 although the count is 1. So the count must not be used as the upper bound of the
    // indexes.
    const Case cases[] = {
        {R"([{"Image": "a"}, {"Title": "none"}, {"Image": "c"}])", 2, {"a", "", "c", ""}},
        {R"([{"Image": "a"}, {"Image": "b"}])", 2, {"a", "b", "", ""}},
        {R"([])", 1, {"", "", "", ""}},
        {R"([{}])", 1, {"", "", "", ""}},
        {R"([{"Image": ""}])", 1, {"", "", "", ""}},
        {R"(["text", null, 5, {"Image": "d"}])", 1, {"", "", "", "d"}},
        {R"("not an array")", 1, {"", "", "", ""}},
    };
    std::string manifest = R"({"Version": "1", "Name": "States", "Actions": [)";
    for (size_t i = 0; i < std::size(cases); ++i)
        manifest += std::string(i ? "," : "") + R"({"UUID": "test.state)" + std::to_string(i) +
                    R"(", "Name": "n", "States": )" + cases[i].states + "}";
    manifest += "]}";
    PluginsFolder plugins;
    plugins.add("states.tessalyPadPlugin", manifest);

    LogCapture log;
    KTXPluginManager manager;
    manager.LoadPluginsInFolder(plugins.root());

    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string uuid = "test.state" + std::to_string(i);
        const KTXPluginAction* action = manager.FindAction(uuid);
        ASSERT_NE(action, nullptr) << cases[i].states << "\n" << log.all();
        EXPECT_EQ(manager.GetActionStateCount(uuid), cases[i].count) << cases[i].states;
        // Going up to 3 asks past the end in each row but the one with four elements; such an
        // index gives an empty text.
        for (int state = 0; state < 4; ++state)
            EXPECT_EQ(action->GetStateImage(state), cases[i].images[size_t(state)]) << cases[i].states << state;
        EXPECT_EQ(action->GetStateImage(-1), "");
    }
}

} // namespace
