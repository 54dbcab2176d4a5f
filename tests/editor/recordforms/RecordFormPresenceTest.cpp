// The OBS warning of the record and stream form against real processes:
// copies of a harmless program (sleep) run under the names "obs" and
// "obs32". Any process of the user counts, so these tests run while no other
// test runs (the suite's SERIAL_CASES), and each starts with neither name running.
#include "RecordFormsSupport.h"

#include "actions/integrations/KA_OBSTesting.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/Settings.h"
#include "support/ProgramCopies.h"

#include <QLabel>

using namespace formstest;
using namespace recordforms;

namespace {

class RecordFormPresenceTest : public FormsTest
{
protected:
    void SetUp() override
    {
        KA_OBS_SetProcessLookupForTesting(nullptr);
        ASSERT_FALSE(isOtherInstanceRunning(GetObs64ExeName())) << "an OBS runs";
        ASSERT_FALSE(isOtherInstanceRunning(GetObs32ExeName())) << "a 32-bit OBS runs";
        FormsTest::SetUp();
        showPage("{\"0,0\":" + actionstest::key(kObsRecord, "rec") +
                 ",\"1,0\":" + actionstest::key(kObsStream, "stream") + "}");
    }

    // The warning of a freshly opened form of the key; "" when hidden.
    QString warningOf(int column)
    {
        auto* form = qobject_cast<Form8*>(open(column, 0));
        if (!form) {
            ADD_FAILURE() << "no record form at " << column << ",0";
            return QString();
        }
        const Shown shown = shownBy(form);
        EXPECT_FALSE(shown.listShown);
        return shown.warningShown ? shown.warning : QString();
    }
};

} // namespace

TEST_F(RecordFormPresenceTest, WarningFollowsTheRunningObsAndRemembersItsPath)
{
    const QString launch = QStringLiteral("Please launch OBS Studio");
    const QString unsupported = QStringLiteral("OBS Studio 32-bit is not supported");
    for (int column : {0, 1})
        EXPECT_EQ(warningOf(column), launch);

    ProgramCopy obs32("obs32");
    ASSERT_TRUE(obs32.seen());
    for (int column : {0, 1})
        EXPECT_EQ(warningOf(column), unsupported);
    EXPECT_EQ(Settings::GetLastKnownObsPath(), QString());

    {
        ProgramCopy obs("obs");
        ASSERT_TRUE(obs.seen());
        for (int column : {0, 1})
            EXPECT_EQ(warningOf(column), QString());
        EXPECT_EQ(Settings::GetLastKnownObsPath().toStdString(), obs.path());
    }
    ASSERT_TRUE(waitUntil([] { return !isOtherInstanceRunning(GetObs64ExeName()); }));
    EXPECT_EQ(warningOf(1), unsupported);

    obs32.stop();
    ASSERT_TRUE(waitUntil([] { return !isOtherInstanceRunning(GetObs32ExeName()); }));
    EXPECT_EQ(warningOf(0), launch);
}
