// Lookups by action identifier: which definition answers, the paths of
// icons and images, and translated texts.
#include "CatalogueTestSupport.h"
#include "profiles/KTXPluginManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using catalogtest::LogCapture;
using catalogtest::PluginsFolder;
using catalogtest::ScopedLanguage;
using catalogtest::writeFile;

TEST(PluginLookup, FirstPluginInNameOrderKeepsASharedIdentifier)
{
    PluginsFolder plugins;
    // Created first, loaded second: plugin folders load in name order.
    const std::string second = plugins.add("b.second.tessalyPadPlugin", R"({"Version": "1", "Name": "Second",
        "Actions": [{"UUID": "test.shared", "Name": "From second", "Icon": "second"},
                    {"UUID": "test.own", "Name": "Own", "States": [{"Image": "own"}]}]})");
    const std::string first = plugins.add("a.first.tessalyPadPlugin", R"({"Version": "1", "Name": "First",
        "Actions": [{"UUID": "test.shared", "Name": "From first", "Icon": "first", "Tooltip": "First tip",
                     "States": [{"Image": "on"}, {"Image": "off"}]},
                    {"UUID": "test.shared", "Name": "Repeated", "Icon": "repeated",
                     "States": [{"Image": "x"}]}]})");

    LogCapture log;
    KTXPluginManager manager;
    manager.LoadPluginsInFolder(plugins.root());

    ASSERT_EQ(manager.GetPlugins().size(), 2u) << log.all();
    EXPECT_EQ(manager.GetPlugins()[0]->GetFolder(), first);
    // Within one manifest a repeated identifier is kept; the first answers.
    EXPECT_EQ(manager.GetPlugins()[0]->GetActionUUIDs(), (std::vector<std::string>{"test.shared", "test.shared"}));
    EXPECT_EQ(manager.GetPlugins()[1]->GetActionUUIDs(), std::vector<std::string>{"test.own"});
    EXPECT_TRUE(log.has("There is already an action loaded with the UUID test.shared. The action defined in " + second +
                        "/manifest.json won't be loaded."))
        << log.all();

    EXPECT_EQ(manager.FindAction("test.shared"), manager.GetPlugins()[0]->GetActions()[0].get());
    EXPECT_EQ(manager.GetActionName("test.shared"), "From first");
    EXPECT_EQ(manager.GetActionTooltip("test.shared"), "First tip");
    EXPECT_EQ(manager.GetActionStateCount("test.shared"), 2u);
    EXPECT_EQ(manager.GetActionIconPath("test.shared", false), first + "/Images/first.png");
    EXPECT_EQ(manager.GetPluginFolder("test.shared"), first);
    EXPECT_EQ(manager.GetPluginFolder("test.own"), second);
    EXPECT_EQ(manager.GetActionStateImagePath("test.own", 0, true), second + "/Images/own@2x.png");
}

TEST(PluginLookup, ImagePathsStayInsideTheImagesFolder)
{
    PluginsFolder plugins;
    const std::string folder = plugins.add("paths.tessalyPadPlugin", R"({"Version": "1", "Name": "Paths",
        "Actions": [{"UUID": "test.icon", "Name": "n", "Icon": "key", "States": [{"Image": "on"}, {"Image": "off"}]},
                    {"UUID": "test.noicon", "Name": "n"},
                    {"UUID": "test.escape", "Name": "n", "Icon": "../../secret", "States": [{"Image": "/etc/x"}]}]})");
    PluginsFolder::addImages(folder, {"key", "on", "off"});

    LogCapture log;
    KTXPluginManager manager;
    manager.LoadPluginsInFolder(plugins.root());
    ASSERT_EQ(manager.GetPlugins().size(), 1u) << log.all();

    const std::string images = folder + "/Images/";
    struct Case
    {
        std::string actual;
        std::string expected;
    };
    const Case cases[] = {
        {manager.GetActionIconPath("test.icon", false), images + "key.png"},
        {manager.GetActionIconPath("test.icon", true), images + "key@2x.png"},
        {manager.GetActionStateImagePath("test.icon", 1, false), images + "off.png"},
        {manager.GetActionStateImagePath("test.icon", 2, false), ""},
        {manager.GetImagePath("test.icon", "sub/name", false), images + "sub/name.png"},
        {manager.GetImagePath("test.icon", "", true), ""},
        {manager.GetImagePath("test.unknown", "key", false), ""},
        {manager.GetActionIconPath("test.noicon", true), ""},
        {manager.GetActionIconPath("test.unknown", false), ""},
        {manager.GetActionStateImagePath("test.unknown", 0, false), ""},
        // Names from the manifest never lead out of "Images".
        {manager.GetActionIconPath("test.escape", false), ""},
        {manager.GetActionStateImagePath("test.escape", 0, true), ""},
        {manager.GetImagePath("test.icon", "../manifest", false), ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;

    EXPECT_EQ(manager.GetActionName("test.unknown"), "");
    EXPECT_EQ(manager.GetActionTooltip("test.unknown"), "");
    EXPECT_EQ(manager.GetPluginFolder("test.unknown"), "");
    EXPECT_EQ(manager.GetActionStateCount("test.unknown"), 1u);
    EXPECT_EQ(manager.GetActionStateCount("test.noicon"), 1u);
}

TEST(PluginLookup, MissingAndInvalidImagesAreLoggedAndTheActionStays)
{
    PluginsFolder plugins;
    const std::string folder = plugins.add("images.tessalyPadPlugin", R"({"Version": "1", "Name": "Images",
        "Actions": [{"UUID": "test.images", "Name": "n", "Icon": "present",
                     "States": [{"Image": "present"}, {"Image": "onlysmall"}, {"Image": "absent"}]},
                    {"UUID": "test.escape", "Name": "n", "Icon": "../outside"}]})");
    PluginsFolder::addImages(folder, {"present"});
    writeFile(folder + "/Images/onlysmall.png", "png");

    LogCapture log;
    KTXPluginManager manager;
    manager.LoadPluginsInFolder(plugins.root());

    ASSERT_NE(manager.FindAction("test.images"), nullptr) << log.all();
    ASSERT_NE(manager.FindAction("test.escape"), nullptr) << log.all();
    EXPECT_EQ(manager.GetActionStateCount("test.images"), 3u);
    const std::string images = folder + "/Images/";
    EXPECT_TRUE(log.has("The image " + images + "onlysmall@2x.png of the action test.images is missing"));
    EXPECT_TRUE(log.has("The image " + images + "absent.png of the action test.images is missing"));
    EXPECT_TRUE(log.has("The image " + images + "absent@2x.png of the action test.images is missing"));
    EXPECT_FALSE(log.mentions("present")) << log.all();
    EXPECT_FALSE(log.mentions("onlysmall.png ")) << log.all();
    EXPECT_TRUE(
        log.has("The image name \"../outside\" of the action test.escape in " + folder + "/manifest.json is not valid"))
        << log.all();
}

TEST(PluginLookup, SameInstanceEveryTime)
{
    KTXPluginManager* manager = KTXPluginManager::GetInstance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(KTXPluginManager::GetInstance(), manager);
}

class PluginTranslation : public ::testing::Test
{
protected:
    // A plugin whose manifest texts are English, with the given German
    // translation file (none when null).
    std::string addPlugin(const std::string& name, const char* translation)
    {
        const std::string folder = plugins.add(name + ".tessalyPadPlugin", R"({"Version": "3", "Name": "Plugin",
            "Description": "Description", "Author": "Author", "URL": "https://example.invalid/",
            "Actions": [{"UUID": "test.)" + name + R"(", "Name": "Action", "Tooltip": "Tooltip", "Icon": "icon",
                         "States": [{"Image": "state"}]}]})");
        if (translation)
            writeFile(folder + "/de.json", translation);
        return folder;
    }

    PluginsFolder plugins;
};

TEST_F(PluginTranslation, TextsComeFromTheLanguagesFile)
{
    addPlugin("full", R"({"Name": "Erweiterung", "Description": "Beschreibung", "Author": "Autor",
        "URL": "https://example.invalid/de/", "Version": "9",
        "test.full": {"Name": "Aktion", "Tooltip": "Hinweis", "Icon": "anders"}})");
    addPlugin("partial", R"({"Author": "Autor", "test.partial": {"Tooltip": "Hinweis"}})");
    addPlugin("entrytext", R"({"test.entrytext": "Aktion"})");
    addPlugin("array", R"(["Erweiterung"])");
    const std::string broken = addPlugin("broken", R"({"Name": )");
    addPlugin("none", nullptr);
    addPlugin("badname", R"({"Name": 5})");
    addPlugin("badtooltip", R"({"test.badtooltip": {"Tooltip": ["Hinweis"]}})");
    addPlugin("english", nullptr);
    writeFile(plugins.root() + "/english.tessalyPadPlugin/en.json", R"({"Name": "English"})");

    ScopedLanguage german("de");
    LogCapture log;
    KTXPluginManager manager;
    manager.LoadPluginsInFolder(plugins.root());

    struct Expected
    {
        const char* plugin;
        const char* name;
        const char* author;
        const char* actionName;
        const char* tooltip;
    };
    const Expected expected[] = {
        {"full", "Erweiterung", "Autor", "Aktion", "Hinweis"},  {"partial", "Plugin", "Autor", "Action", "Hinweis"},
        {"entrytext", "Plugin", "Author", "Action", "Tooltip"}, {"array", "Plugin", "Author", "Action", "Tooltip"},
        {"broken", "Plugin", "Author", "Action", "Tooltip"},    {"none", "Plugin", "Author", "Action", "Tooltip"},
        {"english", "Plugin", "Author", "Action", "Tooltip"},
    };
    const auto pluginDefining = [&manager](const std::string& uuid) -> const KTXPlugin* {
        for (const auto& loaded : manager.GetPlugins())
            if (loaded->FindAction(uuid))
                return loaded.get();
        return nullptr;
    };
    for (const Expected& e : expected) {
        const std::string uuid = std::string("test.") + e.plugin;
        const KTXPlugin* plugin = pluginDefining(uuid);
        ASSERT_NE(plugin, nullptr) << e.plugin << "\n" << log.all();
        EXPECT_EQ(plugin->GetName(), e.name) << e.plugin;
        EXPECT_EQ(plugin->GetAuthor(), e.author) << e.plugin;
        EXPECT_EQ(plugin->GetVersion(), "3") << e.plugin;
        EXPECT_EQ(manager.GetActionName(uuid), e.actionName) << e.plugin;
        EXPECT_EQ(manager.GetActionTooltip(uuid), e.tooltip) << e.plugin;
        EXPECT_EQ(manager.FindAction(uuid)->GetIcon(), "icon") << e.plugin;
        EXPECT_EQ(manager.FindAction(uuid)->GetStateImage(0), "state") << e.plugin;
    }
    const KTXPlugin* full = pluginDefining("test.full");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->GetDescription(), "Beschreibung");
    EXPECT_EQ(full->GetURL(), "https://example.invalid/de/");

    EXPECT_TRUE(log.has("Exception when parsing localization file " + broken + "/manifest.json")) << log.all();
    // A translated plugin text of the wrong type refuses the plugin, one of
    // an action refuses the action.
    EXPECT_TRUE(log.has("Plugin badname could not be loaded")) << log.all();
    EXPECT_EQ(manager.FindAction("test.badname"), nullptr);
    EXPECT_EQ(manager.FindAction("test.badtooltip"), nullptr);
    EXPECT_EQ(manager.GetPlugins().size(), std::size(expected) + 1);
}

} // namespace
