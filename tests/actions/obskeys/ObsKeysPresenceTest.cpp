// The OBS keys against real processes: copies of a harmless program (sleep)
// run under the names "obs" and "obs32". Any process of the user counts, so
// these tests run while no other test runs (the suite's SERIAL_CASES), and each starts with
// neither name running.
#include "ObsKeysSupport.h"

#include "actions/integrations/KA_OBSTesting.h"

#include "foundation/DesktopUtilities.h"
#include "foundation/Settings.h"
#include "support/ProgramCopies.h"

using namespace actionstest;
using namespace obskeys;

namespace {

// A stopped OBS is noticed once the last look at the processes is 500 ms
// old.
constexpr int kNoticedMs = 2000;

void expectNoObs()
{
    KA_OBS_ForgetProcessCheckForTesting();
    ASSERT_FALSE(isOtherInstanceRunning(GetObs64ExeName())) << "an OBS runs";
    ASSERT_FALSE(isOtherInstanceRunning(GetObs32ExeName())) << "a 32-bit OBS runs";
}

class ObsPresenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureCatalogue();
        ASSERT_NO_FATAL_FAILURE(expectNoObs());
    }
};

TEST_F(ObsPresenceTest, Obs32OrAnotherLetterCaseConfiguresNoKey)
{
    ProgramCopy obs32("obs32");
    ProgramCopy upper("OBS");
    ASSERT_TRUE(obs32.seen());
    ASSERT_TRUE(upper.seen());
    const nlohmann::json full = obsSettings("Main", "Intro", "Camera", "dshow_input");
    for (const char* identifier : {kScene, kSource, kMixer, kStream, kRecord}) {
        SCOPED_TRACE(identifier);
        const auto key = makeKey(identifier, full, 0);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->GetCurrentStateIndex(), 1);
        EXPECT_FALSE(key->isConfigured());
        EXPECT_FALSE(key->ProcessKeyDown());
    }
    EXPECT_EQ(Settings::GetLastKnownObsPath(), QString());
}

TEST_F(ObsPresenceTest, ARunningObsConfiguresTheKeysAndIsRemembered)
{
    ProgramCopy obs("obs");
    ASSERT_TRUE(obs.seen());
    const auto scene = makeKey(kScene, obsSettings("Main", "Intro"), 0);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->GetCurrentStateIndex(), 0);
    EXPECT_EQ(Settings::GetLastKnownObsPath().toStdString(), obs.path());
    EXPECT_TRUE(scene->isConfigured());

    obs.stop();
    ASSERT_TRUE(waitUntil([] { return !isOtherInstanceRunning(GetObs64ExeName()); }));
    EXPECT_TRUE(waitUntil([&] { return !scene->isConfigured(); }, kNoticedMs));
    EXPECT_FALSE(scene->ProcessKeyDown());
    // Where it ran is still known.
    EXPECT_EQ(Settings::GetLastKnownObsPath().toStdString(), obs.path());
}

// The whole way from the keypad, with the program's own process check.
class ObsPresenceKeypadTest : public ObsKeypadTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(expectNoObs());
        ObsKeypadTest::SetUp();
    }
};

TEST_F(ObsPresenceKeypadTest, APressReachesThePluginOnlyWhileObsRuns)
{
    auto obs = std::make_unique<ProgramCopy>("obs");
    ASSERT_TRUE(obs->seen());
    show("OBS");
    ASSERT_EQ(waitForTakes(1), (std::vector<Take>{{5, "-"}}));
    ASSERT_TRUE(showStates({0, 0, 0, 1, 1}));
    tap(0, 0);
    EXPECT_EQ(waitForTakes(1), (std::vector<Take>{{8, sceneRequest("Main", "Intro").hex()}}));
    EXPECT_EQ(stateAt(0, 0), 0);

    obs.reset();
    ASSERT_TRUE(waitUntil([&] { return !keyAt(0, 0)->isConfigured(); }, kNoticedMs));
    tap(0, 0);
    // The alert: the white stem of its exclamation mark in the middle.
    EXPECT_TRUE(waitFor([&] {
        const QImage image = pad->panelImage(0, 0);
        return !image.isNull() && near(pixel(image, 36, 35), Qt::white, 40);
    }));
    tap(4, 0);
    EXPECT_TRUE(waitFor([&] { return shows(0, 0, 0); }));
    EXPECT_TRUE(newTakes().empty());
}

} // namespace
