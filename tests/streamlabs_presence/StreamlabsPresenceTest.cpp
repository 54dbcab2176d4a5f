// The reconnect timer of the Streamlabs OBS connection against real
// processes: copies of a harmless program (sleep) under the names of
// Streamlabs OBS. Any process of the user counts, so these tests run while
// no other test runs (SERIAL).
#include "bridges/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/KTXStreamlabsOBSTesting.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/Settings.h"
#include "support/FakeJsonRpcServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

struct PrivateConfig
{
    QTemporaryDir folder;
    PrivateConfig() { qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8()); }
};
const PrivateConfig gPrivateConfig;

// A copy of sleep that runs under the given executable name until the test
// ends.
class NamedProcess
{
public:
    explicit NamedProcess(const std::string& name) : mName(name)
    {
        const QString path = mFolder.filePath(QString::fromStdString(name));
        if (!QFile::copy(QStringLiteral("/bin/sleep"), path))
            return;
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        mProcess.start(path, {QStringLiteral("120")});
        mProcess.waitForStarted();
    }
    ~NamedProcess()
    {
        mProcess.kill();
        mProcess.waitForFinished();
    }
    bool seen() const
    {
        return waitUntil([this] { return isOtherInstanceRunning(mName); });
    }

private:
    std::string mName;
    QTemporaryDir mFolder;
    QProcess mProcess;
};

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
    NamedProcess lower("streamlabs obs");
    ASSERT_TRUE(lower.seen());
    tick();
    EXPECT_EQ(KTXStreamlabsOBSTestAccess::Socket(manager.get()), nullptr);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(StreamlabsPresenceTest, TheTimerConnectsWhileStreamlabsOBSRuns)
{
    NamedProcess program("Streamlabs OBS");
    ASSERT_TRUE(program.seen());
    tick();
    ASSERT_TRUE(server.waitForLines(0, 16));
    EXPECT_TRUE(manager->IsConnected());
}

TEST_F(StreamlabsPresenceTest, ThePreviewAloneIsEnough)
{
    NamedProcess preview("Streamlabs OBS Preview");
    ASSERT_TRUE(preview.seen());
    tick();
    ASSERT_TRUE(server.waitForLines(0, 16));
    EXPECT_TRUE(manager->IsConnected());
}

} // namespace
