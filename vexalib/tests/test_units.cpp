#include <gtest/gtest.h>
#include <vexalib/vexalib.h>
TEST(Placeholder, Builds) { EXPECT_EQ(vexa::MHz(2.0).value, 2.0); }
