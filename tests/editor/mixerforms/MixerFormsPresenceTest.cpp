// The OBS audio-mixer form against real processes: copies of a harmless
// program (sleep) run under the names "obs" and "obs32". Any process of the
// user counts, so these tests run while no other test runs (the suite's SERIAL_CASES), and
// each starts with neither name running.
#include "MixerFormsSupport.h"

#include "actions/integrations/KA_OBSTesting.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/Settings.h"
#include "gui/KTXComboBox.h"
#include "support/ProgramCopies.h"

#include <QLabel>

using namespace mixerforms;

namespace {

class MixerFormPresenceTest : public MixerFormsTest
{
protected:
    void SetUp() override
    {
        MixerFormsTest::SetUp();
        // The program's own look at the running processes.
        KA_OBS_SetProcessLookupForTesting(nullptr);
        ASSERT_FALSE(isOtherInstanceRunning(GetObs64ExeName())) << "an OBS runs";
        ASSERT_FALSE(isOtherInstanceRunning(GetObs32ExeName())) << "a 32-bit OBS runs";
    }

    bool waiting(const QString& warning) const
    {
        const Form10Ui& ui = form->ui();
        return !form->isProgramRunning() && !ui.lb_LaunchOBSWarning->isHidden() &&
               ui.lb_LaunchOBSWarning->text() == warning && !ui.cb_collections->isEnabled() &&
               !ui.cb_source->isEnabled() && ui.cb_collections->currentText() == "None" &&
               ui.cb_source->currentText() == "None";
    }
};

} // namespace

TEST_F(MixerFormPresenceTest, OnlyA32BitObsRunning)
{
    ProgramCopy obs32("obs32");
    ASSERT_TRUE(obs32.seen());
    ASSERT_TRUE(openMixer(obsSettings("Main", "Desk", "Mic", "pulse_input_capture")));
    EXPECT_TRUE(waiting("OBS Studio 32-bit is not supported"));
    // The lists are asked for all the same.
    EXPECT_EQ(nextTake(1), "-");
}

TEST_F(MixerFormPresenceTest, NoObsRunning)
{
    ASSERT_TRUE(openMixer(obsSettings("Main", "Desk", "Mic", "pulse_input_capture")));
    EXPECT_TRUE(waiting("Please launch OBS Studio"));
}

// A running "obs" is found with its path; when it ends and the plugin says
// so, the form waits again with the warning.
TEST_F(MixerFormPresenceTest, RunningObsThenEnding)
{
    ProgramCopy obs("obs");
    ASSERT_TRUE(obs.seen());
    ASSERT_TRUE(openMixer(obsSettings("Main", "Desk", "Mic", "pulse_input_capture")));
    EXPECT_TRUE(form->isProgramRunning());
    EXPECT_TRUE(form->ui().lb_LaunchOBSWarning->isHidden());
    EXPECT_EQ(Settings::GetLastKnownObsPath().toStdString(), obs.path());

    obs.stop();
    ASSERT_TRUE(waitFor([] { return !isOtherInstanceRunning(GetObs64ExeName()); }));
    notify({"obs_terminated"});
    ASSERT_TRUE(waitFor([&] { return waiting("Please launch OBS Studio"); }));
    EXPECT_EQ(Settings::GetLastKnownObsPath().toStdString(), obs.path());
}
