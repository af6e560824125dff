// Mirror mode through korvane_fnc, as the engine drives it.
#include <gtest/gtest.h>

#include "test_host.h"

TEST(MirrorMode, OutputFollowsInputThroughAFrame) {
    host_reset();
    TestBlock b(korvane_ipar("mirror", 9600, 0, "b", "b"), 1, 1);
    b.call(4);
    ASSERT_NE(b.work_slot, nullptr);
    b.inputs[0] = 65;
    b.call(2);
    b.call(1);
    EXPECT_EQ(b.outputs[0], 65);
    b.call(5);
    EXPECT_EQ(b.work_slot, nullptr);
    EXPECT_EQ(host_counters().live, 0);
}
