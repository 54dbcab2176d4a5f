// The reconnect timer of the Streamlabs OBS connection against real
// processes: copies of a harmless program (sleep) under the names of
// Streamlabs OBS. Any process of the user counts, so these tests run while
// no other test runs (the suite's SERIAL_CASES). The settings are in the
// suite's private configuration folder (StreamlabsOBSConnectionTest.cpp).
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/slobs/KTXStreamlabsOBSTesting.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/Settings.h"
#include "support/FakeJsonRpcServer.h"
#include "support/ProgramCopies.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <memory>

namespace {

class StreamlabsPresenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(isOtherInstanceRunning(GetStreamlabsObsExeName())) << "a Streamlabs OBS runs";
        ASSERT_FALSE(isOtherInstanceRunning(GetStreamlabsObsPreviewExeName())) << "a Streamlabs OBS Preview runs";
        // Nobody listens while the manager is made: its first attempt fails
        // and only the timer's tick can connect afterwards.
        QSettings(kSettingsOrganisation, kSettingsApplication)
            .setValue(QStringLiteral("streamlabs_obs_port"), server.port());
        server.stopListening();
        manager = KTXStreamlabsOBSTestAccess::Create();
        ASSERT_TRUE(waitUntil([&] { return KTXStreamlabsOBSTestAccess::Socket(manager.get()) == nullptr; }));
        ASSERT_TRUE(server.listen());
    }

    void tick() { QMetaObject::invokeMethod(manager.get(), "AttemptConnectingToSocket"); }

    FakeJsonRpcServer server;
    std::unique_ptr<KTXStreamlabsOBSConnectionManager> manager;
};

TEST_F(StreamlabsPresenceTest, TheTimerDoesNothingWhileNoSuchProcessRuns)
{
    // A name that differs only in letter case does not count.
    ProgramCopy lower(QStringLiteral("streamlabs obs"));
    ASSERT_TRUE(lower.seen());
    tick();
    EXPECT_EQ(KTXStreamlabsOBSTestAccess::Socket(manager.get()), nullptr);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(StreamlabsPresenceTest, TheTimerConnectsWhileStreamlabsOBSRuns)
{
    ProgramCopy program(QStringLiteral("Streamlabs OBS"));
    ASSERT_TRUE(program.seen());
    tick();
    ASSERT_TRUE(server.waitForLines(0, 16));
    EXPECT_TRUE(manager->IsConnected());
}

TEST_F(StreamlabsPresenceTest, ThePreviewAloneIsEnough)
{
    ProgramCopy preview(QStringLiteral("Streamlabs OBS Preview"));
    ASSERT_TRUE(preview.seen());
    tick();
    ASSERT_TRUE(server.waitForLines(0, 16));
    EXPECT_TRUE(manager->IsConnected());
}

} // namespace
