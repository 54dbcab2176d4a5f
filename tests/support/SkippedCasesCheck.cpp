// A suite of its own for the check that skipped cases are reported
// (SkippedCasesAreReported in tests/CMakeLists.txt): one case that runs,
// one that skips with a reason of two lines, one that skips without one.
#include <gtest/gtest.h>

TEST(SkippedCasesCheck, Runs)
{
    SUCCEED();
}

TEST(SkippedCasesCheck, CannotRunHere)
{
    GTEST_SKIP() << "needs what this machine lacks\nand says so";
}

TEST(SkippedCasesCheck, GivesNoReason)
{
    GTEST_SKIP();
}
