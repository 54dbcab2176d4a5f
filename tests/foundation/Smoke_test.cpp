#include "foundation/Version.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Version, IsTheReleaseVersion)
{
    EXPECT_STREQ(kTessalyPadVersion, "2.2.0.5165");
}
