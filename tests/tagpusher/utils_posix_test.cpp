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

namespace {

/// The wall clock in milliseconds, read the precise way: time() reads a
/// coarse clock that can lag the wall clock by a few milliseconds, so a
/// bound taken from it fails at a second boundary.
int64_t wallClockMs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

TEST(UtilsPosix, TimeIsWallClockMilliseconds)
{
    int64_t before = wallClockMs();
    int64_t now = util_time_ms();
    int64_t after = wallClockMs();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_EQ(util_sleep_ms(1), 0);
}
