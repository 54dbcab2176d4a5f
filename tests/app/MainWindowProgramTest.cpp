// The real program on a private X server: what the user sees after the
// start is the main window, mapped at its fixed size.
#include "ProgramFixture.h"

using MainWindowProgram = ProgramFixture;

TEST_F(MainWindowProgram, ShowsTheMainWindowAtStart)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X server";
    QProcess& program = start({});
    ASSERT_TRUE(waitUntilRunning(program)) << log().constData();
    EXPECT_TRUE(waitUntil([&] { return windowShown(program, QSize(754, 642)); }, kProgramWaitMs));
    EXPECT_EQ(terminate(program), 0);
}
