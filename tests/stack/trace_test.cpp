/*
 * Checks that a trace macro whose level is off prints nothing and does not evaluate its arguments,
 * with sideEffect counting the evaluations.
 */
#include <gtest/gtest.h>

#include "trace.h"

namespace {

int s_evaluated = 0;

int sideEffect()
{
    return ++s_evaluated;
}

TEST(Trace, StartsWithAllLevelsOnAndSkipsArgumentsOfLevelsOff)
{
    EXPECT_EQ(TESSEL_TRACE_LEVEL, 15);
    // The level is global, so it is put back for the other tests.
    int saved = g_TESSEL_TRACE_LEVEL;

    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
    testing::internal::CaptureStdout();
    s_evaluated = 0;
    TESSEL_TRACE_INFO("info %d\n", sideEffect());
    TESSEL_TRACE_WARN("warn %d\n", sideEffect());
    TESSEL_TRACE_STATE("state %d\n", sideEffect());
    TESSEL_TRACE_ERR("err %d\n", sideEffect());
    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = saved;

    EXPECT_EQ(s_evaluated, 1);
    EXPECT_EQ(out, "err 1\n");
}

}  // namespace
