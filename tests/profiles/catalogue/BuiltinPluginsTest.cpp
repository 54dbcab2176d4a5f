// The plugin folders that ship with the program (resources/Plugins): every
// kind of action the program can build has a definition, and every image a
// definition or an action names is there in both sizes.
#include "BuildPaths.h"
#include "CatalogueTestSupport.h"
#include "profiles/KTXPluginManager.h"

#include <QImage>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using catalogtest::LogCapture;

const std::string kPrefix = "com.korvain.tessalypad.";

// Every identifier the action factory builds a class for.
const char* const kFactoryIdentifiers[] = {"profile.openchild",
                                           "profile.backtoparent",
                                           "profile.rotate",
                                           "multiactions.routine",
                                           "multiactions.delay",
                                           "obs.scene",
                                           "obs.mixeraudio",
                                           "obs.source",
                                           "obs.stream",
                                           "obs.record",
                                           "streamlabsobs.scene",
                                           "streamlabsobs.mixeraudio",
                                           "streamlabsobs.source",
                                           "streamlabsobs.stream",
                                           "streamlabsobs.record",
                                           "twitter.tweet",
                                           "twitter.name",
                                           "livechat.message",
                                           "livechat.playad",
                                           "livechat.viewers",
                                           "mixer.message",
                                           "mixer.clear",
                                           "mixer.slowchat",
                                           "mixer.viewers",
                                           "streamlabs.alert",
                                           "streamlabs.alert.pause",
                                           "streamlabs.alert.mute",
                                           "streamlabs.alert.mediasharing",
                                           "streamlabs.alert.skip",
                                           "streamlabs.playcredits",
                                           "streamlabs.emptyjar",
                                           "streamlabs.spinwheel",
                                           "streamlabs.changeprofile",
                                           "twitch.chatmessage",
                                           "twitch.viewers",
                                           "twitch.createclip",
                                           "twitch.openlastclip",
                                           "twitch.subchat",
                                           "twitch.slowchat",
                                           "twitch.followerschat",
                                           "twitch.playad",
                                           "twitch.streamtitle",
                                           "twitch.emotechat",
                                           "system.hotkey",
                                           "system.hotkeyswitch",
                                           "system.open",
                                           "system.website",
                                           "system.multimedia",
                                           "system.keybrightness",
                                           "system.text",
                                           "rekordovue.scene",
                                           "rekordovue.record",
                                           "rekordovue.stream",
                                           "rekordovue.livecommentary",
                                           "rekordovue.screenshot",
                                           "rekordovue.backsnaprecord",
                                           "tipeeestream.sceneelement",
                                           "xsplit.scene",
                                           "xsplit.source",
                                           "xsplit.mediasource",
                                           "xsplit.record",
                                           "xsplit.screenshot",
                                           "xsplit.output",
                                           "xsplit.microphone",
                                           "xsplit.speakers",
                                           "soundboard.playaudio",
                                           "soundboard.stopaudioplay"};

// The kinds whose keys switch between two states: the hotkey switch, the
// chat-mode and alert toggles of the services, and every program action that
// follows the state of its program.
const std::set<std::string> kTwoStateIdentifiers = {"system.hotkeyswitch",
                                                    "twitch.subchat",
                                                    "twitch.slowchat",
                                                    "twitch.followerschat",
                                                    "twitch.emotechat",
                                                    "mixer.slowchat",
                                                    "streamlabs.alert.pause",
                                                    "streamlabs.alert.mute",
                                                    "streamlabs.alert.mediasharing",
                                                    "tipeeestream.sceneelement",
                                                    "obs.scene",
                                                    "obs.mixeraudio",
                                                    "obs.source",
                                                    "obs.stream",
                                                    "obs.record",
                                                    "streamlabsobs.scene",
                                                    "streamlabsobs.mixeraudio",
                                                    "streamlabsobs.source",
                                                    "streamlabsobs.stream",
                                                    "streamlabsobs.record",
                                                    "rekordovue.scene",
                                                    "rekordovue.record",
                                                    "rekordovue.stream",
                                                    "rekordovue.livecommentary",
                                                    "xsplit.scene",
                                                    "xsplit.source",
                                                    "xsplit.mediasource",
                                                    "xsplit.record",
                                                    "xsplit.output",
                                                    "xsplit.microphone",
                                                    "xsplit.speakers"};

// Images the media and key brightness actions pick by their action index.
const std::pair<const char*, const char*> kPickedImages[] = {
    {"system.multimedia", "btn_media_prev_track"},
    {"system.multimedia", "btn_media_play_pause"},
    {"system.multimedia", "btn_media_next_track"},
    {"system.multimedia", "btn_media_stop"},
    {"system.multimedia", "btn_media_mute"},
    {"system.multimedia", "btn_media_volume_up"},
    {"system.multimedia", "btn_media_volume_down"},
    {"system.keybrightness", "btn_keybrightness_increase"},
    {"system.keybrightness", "btn_keybrightness_decrease"},
    {"system.keybrightness", "btn_keybrightness_max"},
    {"system.keybrightness", "btn_keybrightness_high"},
    {"system.keybrightness", "btn_keybrightness_medium"},
    {"system.keybrightness", "btn_keybrightness_low"},
    {"system.keybrightness", "btn_keybrightness_min"},
};

class BuiltinPlugins : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        LogCapture log;
        sManager = new KTXPluginManager();
        sManager->LoadPluginsInFolder(std::string(TP_SOURCE_DIR) + "/resources/Plugins");
        sLoadLog = new std::string(log.all());
    }
    static void TearDownTestSuite()
    {
        delete sManager;
        delete sLoadLog;
    }

    // An image named for the identifier: both files exist, load, and have
    // the key size.
    static void expectImage(const std::string& uuid, const std::string& name)
    {
        for (bool highResolution : {false, true}) {
            const std::string path = sManager->GetImagePath(uuid, name, highResolution);
            ASSERT_FALSE(path.empty()) << uuid << " " << name;
            const QImage image(QString::fromStdString(path));
            ASSERT_FALSE(image.isNull()) << path;
            const int size = highResolution ? 144 : 72;
            EXPECT_EQ(image.size(), QSize(size, size)) << path;
        }
    }

    static KTXPluginManager* sManager;
    static std::string* sLoadLog;
};

KTXPluginManager* BuiltinPlugins::sManager = nullptr;
std::string* BuiltinPlugins::sLoadLog = nullptr;

TEST_F(BuiltinPlugins, EveryPluginLoadsWithoutComplaint)
{
    EXPECT_EQ(*sLoadLog, "");
    std::vector<std::string> folders;
    ASSERT_TRUE(OrvFile_ListDirectory(std::string(TP_SOURCE_DIR) + "/resources/Plugins", folders, true));
    EXPECT_EQ(sManager->GetPlugins().size(), folders.size());
    for (const auto& plugin : sManager->GetPlugins()) {
        EXPECT_FALSE(plugin->GetName().empty()) << plugin->GetFolder();
        EXPECT_FALSE(plugin->GetVersion().empty()) << plugin->GetFolder();
    }
}

TEST_F(BuiltinPlugins, EveryFactoryIdentifierHasADefinition)
{
    size_t defined = 0;
    for (const auto& plugin : sManager->GetPlugins())
        defined += plugin->GetActions().size();
    EXPECT_EQ(defined, std::size(kFactoryIdentifiers)) << "a definition the program cannot build";

    for (const char* suffix : kFactoryIdentifiers) {
        const std::string uuid = kPrefix + suffix;
        const KTXPluginAction* action = sManager->FindAction(uuid);
        ASSERT_NE(action, nullptr) << uuid;
        EXPECT_FALSE(action->GetName().empty()) << uuid;
        EXPECT_FALSE(action->GetTooltip().empty()) << uuid;
        const unsigned int states = kTwoStateIdentifiers.count(suffix) ? 2 : 1;
        EXPECT_EQ(sManager->GetActionStateCount(uuid), states) << uuid;
        // Each state has its own image; the key shows the placeholder otherwise.
        for (unsigned int state = 0; state < states; ++state)
            EXPECT_FALSE(action->GetStateImage(int(state)).empty()) << uuid << " state " << state;
        if (states == 2) {
            EXPECT_NE(action->GetStateImage(0), action->GetStateImage(1)) << uuid;
        }
    }
}

TEST_F(BuiltinPlugins, EveryNamedImageExistsInBothSizes)
{
    for (const auto& plugin : sManager->GetPlugins()) {
        for (const auto& action : plugin->GetActions()) {
            ASSERT_FALSE(action->GetIcon().empty()) << action->GetUUID();
            expectImage(action->GetUUID(), action->GetIcon());
            for (const auto& state : action->GetStateImages())
                expectImage(action->GetUUID(), state.second);
        }
    }
    for (const auto& picked : kPickedImages)
        expectImage(kPrefix + picked.first, picked.second);
}

} // namespace
