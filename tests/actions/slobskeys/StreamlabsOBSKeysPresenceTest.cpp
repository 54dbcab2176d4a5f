// Streamlabs OBS keys against real processes: a key is configured only while
// a process of the user runs under the name of Streamlabs OBS or of its
// Preview, letter case counting. The copies under those names are seen by
// every test of the user, so these run while no other test runs (the suite's SERIAL_CASES).
#include "ActionsTestSupport.h"
#include "StreamlabsOBSPeer.h"

#include "actions/KTXActionCreator.h"
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/slobs/KTXStreamlabsOBSTesting.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/Settings.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileActionSettings.h"
#include "support/ProgramCopies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QSettings>

#include <memory>

namespace {

std::unique_ptr<KTXAction> keyOf(const std::string& uuid, const nlohmann::json& settings)
{
    auto record =
        KTXProfileActionSettings::Create(uuid, "", KTXPluginManager::GetInstance()->GetActionStateCount(uuid));
    record->Settings = settings;
    return std::unique_ptr<KTXAction>(KTXActionCreator::CreateNewAction(uuid, record.release()));
}

TEST(StreamlabsOBSKeysPresence, ConfiguredOnlyWhileStreamlabsOBSOrItsPreviewRuns)
{
    ASSERT_FALSE(isOtherInstanceRunning(GetStreamlabsObsExeName())) << "a Streamlabs OBS runs";
    ASSERT_FALSE(isOtherInstanceRunning(GetStreamlabsObsPreviewExeName())) << "a Streamlabs OBS Preview runs";
    actionstest::ensureCatalogue();
    // The connection learns the model, so that the scene and source keys
    // have something to be configured by; its timer stays out of the way.
    KTXStreamlabsOBS_SetProcessLookupForTesting([](const std::string&) { return false; });
    FakeJsonRpcServer server;
    StreamlabsOBSPeer peer(server);
    QSettings(kSettingsOrganisation, kSettingsApplication)
        .setValue(QStringLiteral("streamlabs_obs_port"), server.port());
    KTXStreamlabsOBSConnectionManager* slobs = KTXStreamlabsOBSConnectionManager::GetInstance();
    slobs->ReconnectIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return slobs->GetActiveSceneId() == "s1" && slobs->HasSource("src1"); }));

    const std::string prefix = "com.korvain.tessalypad.streamlabsobs.";
    std::vector<std::unique_ptr<KTXAction>> keys;
    keys.push_back(keyOf(prefix + "stream", nlohmann::json::object()));
    keys.push_back(keyOf(prefix + "record", nlohmann::json::object()));
    keys.push_back(keyOf(prefix + "scene", {{"sceneCollection", "c1"}, {"sceneId", "s2"}}));
    keys.push_back(keyOf(prefix + "source",
                         {{"sceneCollection", "c1"}, {"sceneId", "s1"}, {"sceneItemId", "i1"}, {"sourceId", "src1"}}));
    keys.push_back(keyOf(prefix + "mixeraudio", {{"sceneCollection", "c1"}, {"sourceId", "src2"}}));
    const auto allConfigured = [&](bool configured) {
        for (const auto& key : keys)
            if (key->isConfigured() != configured)
                return ::testing::AssertionFailure() << key->GetUUID() << " is configured: " << !configured;
        return ::testing::AssertionSuccess();
    };

    EXPECT_TRUE(allConfigured(false));
    struct Case
    {
        QString name;
        bool configured;
    };
    const Case cases[] = {
        {QStringLiteral("Streamlabs OBS"), true},
        {QStringLiteral("Streamlabs OBS Preview"), true},
        {QStringLiteral("streamlabs obs"), false},
        {QStringLiteral("Streamlabs OBS.exe"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ProgramCopy program(c.name);
        ASSERT_TRUE(program.seen());
        EXPECT_TRUE(allConfigured(c.configured));
        program.stop();
        EXPECT_TRUE(waitUntil([&] { return !isOtherInstanceRunning(c.name.toStdString()); }));
        EXPECT_TRUE(allConfigured(false));
    }

    keys.clear();
    server.closeAll();
    EXPECT_TRUE(waitUntil([&] { return !slobs->IsConnected(); }));
    KTXStreamlabsOBS_SetProcessLookupForTesting(nullptr);
}

} // namespace
