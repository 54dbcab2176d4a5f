// Base of tests that talk to simulated keypads: each test starts from an
// empty bus and ends by checking that the program broke no protocol rule,
// closed every handle it opened and freed every device list.
#pragma once

#include "simkeypad/SimKeypad.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace simkeypad {

class SimKeypadTest : public ::testing::Test
{
protected:
    void SetUp() override { sim().reset(); }
    void TearDown() override
    {
        EXPECT_THAT(sim().violations(), ::testing::IsEmpty());
        EXPECT_EQ(sim().openHandles(), 0);
        EXPECT_EQ(sim().liveEnumerations(), 0);
        sim().reset();
    }
    static SimHid& sim() { return SimHid::instance(); }
};

} // namespace simkeypad
