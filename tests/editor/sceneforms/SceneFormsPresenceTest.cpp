// The scene and source form's launch warning against real processes: copies
// of a harmless program (sleep) run under the names "obs" and "obs32". Any
// process of the user counts, so these tests run while no other test runs
// (the suite's SERIAL_CASES), and each starts with neither name running.
#include "SceneFormsSupport.h"

#include "actions/integrations/KA_OBSTesting.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/Settings.h"
#include "gui/KTXComboBox.h"
#include "support/ProgramCopies.h"

#include <QLabel>

using namespace sceneforms;

namespace {

class SceneFormsPresenceTest : public SceneFormsTest
{
protected:
    void SetUp() override
    {
        SceneFormsTest::SetUp();
        // The real look at the processes.
        KA_OBS_SetProcessLookupForTesting(nullptr);
        ASSERT_FALSE(isOtherInstanceRunning(GetObs64ExeName())) << "an OBS runs";
        ASSERT_FALSE(isOtherInstanceRunning(GetObs32ExeName())) << "a 32-bit OBS runs";
    }
};

TEST_F(SceneFormsPresenceTest, TheWarningNamesWhatRuns)
{
    const std::string settings = obsSettings("Main", "Intro", "Camera", "dshow_input");
    Form6* f = openObs(kObsSource, settings);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->isProgramRunning());
    EXPECT_EQ(f->ui().lb_LaunchOBSWarning->text(), "Please launch OBS Studio");
    EXPECT_FALSE(f->ui().cb_collections->isEnabled());

    {
        ProgramCopy obs32("obs32");
        ASSERT_TRUE(obs32.seen());
        f = openObs(kObsSource, settings);
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(f->isProgramRunning());
        EXPECT_TRUE(f->ui().lb_LaunchOBSWarning->isVisible());
        EXPECT_EQ(f->ui().lb_LaunchOBSWarning->text(), "OBS Studio 32-bit is not supported");
        EXPECT_EQ(entries(f->ui().cb_scene), QStringList({"None"}));
    }

    ProgramCopy obs("obs");
    ASSERT_TRUE(obs.seen());
    f = openObs(kObsSource, settings);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isProgramRunning());
    EXPECT_FALSE(f->ui().lb_LaunchOBSWarning->isVisible());
    EXPECT_EQ(Settings::GetLastKnownObsPath().toStdString(), obs.path());
    // Running, the form asks the plugin for the collections.
    EXPECT_EQ(nextTake(1), "-");
    EXPECT_TRUE(f->ui().cb_collections->isEnabled());
    EXPECT_EQ(f->ui().cb_collections->count(), 0);
}

} // namespace
