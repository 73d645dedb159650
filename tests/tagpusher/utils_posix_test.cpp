// The tag writer's small POSIX helpers.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include "utils_posix.h"

TEST(UtilsPosix, PingRunsOnlyForADottedAddress)
{
    // Texts that are not one dotted IPv4 address never reach the ping utility.
    for (const char* text : {"localhost", "127.0.0.1; touch /tmp/pinged", "127.0.0.1 -f", "-c1",
                             "127.1", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(pingDevice(text), 0);
    }
    if (system("command -v ping >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ping utility on this machine";
    EXPECT_NE(pingDevice("127.0.0.1"), 0);
}

TEST(UtilsPosix, TimeIsWallClockMilliseconds)
{
    int64_t before = int64_t(time(nullptr)) * 1000;
    int64_t now = util_time_ms();
    int64_t after = (int64_t(time(nullptr)) + 1) * 1000;
    EXPECT_GE(now, before);
    EXPECT_LT(now, after);
    EXPECT_EQ(util_sleep_ms(1), 0);
}
