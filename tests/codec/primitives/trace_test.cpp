/*
 * Checks which trace lines are printed: by level, and by a limit of ten lines a second for each
 * place in the code. The fixture replaces the trace clock with a variable, so a test moves time by
 * adding to s_now_ms and then calls TraceGatesTick() to have finished seconds reported. Output is
 * judged from captured stdout. Level and clock are global, so both are restored.
 */
#include <gtest/gtest.h>

#include "byte_bufs.h"
#include "trace.h"

#include <stdexcept>
#include <string>

namespace {

int s_evaluated = 0;

int sideEffect()
{
    // The count reveals whether a trace call evaluated its arguments.
    return ++s_evaluated;
}

TEST(Trace, StartsWithAllLevelsOnAndSkipsArgumentsOfLevelsOff)
{
    EXPECT_EQ(TESSEL_TRACE_LEVEL, 15);
    int saved = g_TESSEL_TRACE_LEVEL;

    // With errors alone switched on, the three calls before the error must not run sideEffect(),
    // so the error line prints 1 and not 4.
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

uint64_t s_now_ms = 0;

uint64_t testClock()
{
    return s_now_ms;
}

int countOf(const std::string& aText, const std::string& aPart)
{
    int n = 0;
    // Each search starts one character behind the last hit, so overlapping hits would count as
    // well.
    for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
        ++n;
    return n;
}

/// Runs the gates on a clock of the test's own, all traces on.
class TraceGates : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_level_ = g_TESSEL_TRACE_LEVEL;
        g_TESSEL_TRACE_LEVEL = 15;
        s_now_ms = 100000;
        // The fake time is set first, so the clock has its starting value from the moment it is
        // installed.
        previous_ = SetTraceClock(testClock);
    }
    void TearDown() override
    {
        SetTraceClock(previous_);
        g_TESSEL_TRACE_LEVEL = saved_level_;
    }

    int saved_level_ = 0;
    TraceClock previous_ = nullptr;
};

void chatty(int aLine)
{
    // The limit belongs to this one trace statement, so the tests call this function instead of
    // tracing in their loops.
    TESSEL_TRACE_ERR("chatty %d\n", aLine);
}

void quiet(int aLine)
{
    TESSEL_TRACE_INFO("quiet %d\n", aLine);
}

TEST_F(TraceGates, TenLinesASecondFromOnePlaceThenOneLineWithTheCountLeftOut)
{
    testing::internal::CaptureStdout();
    // 25 calls within one second: 10 are printed and 15 are held back for the report.
    for (int i = 0; i < 25; ++i)
        chatty(i);
    for (int i = 0; i < 3; ++i)
        quiet(i);  // another place: lines of its own
    s_now_ms += 999;
    TraceGatesTick();  // the second is not over yet
    std::string first = testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    // Now 1000 ms have passed since the first line, and the next tick reports the count.
    s_now_ms += 1;
    TraceGatesTick();
    TraceGatesTick();  // said once
    std::string report = testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    // The new second starts with a fresh allowance, so these five are printed.
    for (int i = 100; i < 105; ++i)
        chatty(i);
    std::string after = testing::internal::GetCapturedStdout();

    EXPECT_EQ(countOf(first, "chatty "), 10) << first;
    EXPECT_NE(first.find("chatty 9\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("chatty 10\n"), std::string::npos) << first;
    EXPECT_EQ(countOf(first, "quiet "), 3) << first;
    EXPECT_EQ(first.find("left out"), std::string::npos) << first;
    EXPECT_EQ(report, "chatty: 15 more lines like the last left out (at most 10 a second)\n");
    EXPECT_EQ(countOf(after, "chatty "), 5) << after;
}

TEST_F(TraceGates, LinesSpreadOverSecondsAreAllPrinted)
{
    testing::internal::CaptureStdout();
    // Exactly ten lines a second stay within the limit, so no report may appear either.
    for (int second = 0; second < 5; ++second) {
        for (int i = 0; i < 10; ++i)
            chatty(second * 10 + i);
        s_now_ms += 1000;
        TraceGatesTick();
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(out, "chatty "), 50) << out;
    EXPECT_EQ(out.find("left out"), std::string::npos) << out;
}

TEST_F(TraceGates, OverrunReportNothingWithTracesOffFramesOnlyWithInformation)
{
    // Level 0 silences the report. Levels 1 and 7 print it without stack frames, which come with
    // 8, alone or as part of 15.
    const struct {
        int level;
        int reports;  // of 15 overruns within one second
        bool frames;
    } cases[] = {{0, 0, false}, {1, 10, false}, {7, 10, false}, {8, 10, true}, {15, 10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        g_TESSEL_TRACE_LEVEL = c.level;
        // The case before left out 15 - 10 = 5 lines. Moving on and ticking ahead of the capture
        // keeps their report out of this case's output and renews the allowance.
        s_now_ms += 2000;
        TraceGatesTick();
        testing::internal::CaptureStdout();
        uint8_t byte = 0;
        for (int i = 0; i < 15; ++i) {
            // A reader of length 0 fails on its first read, which is the overrun being traced.
            BufReader empty(&byte, 0);
            EXPECT_THROW(empty.get8(), std::range_error);
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(countOf(out, "read > limit:\n"), c.reports) << out;
        EXPECT_EQ(out.find(" bt[0] ") != std::string::npos, c.frames) << out;
        if (c.frames) {
            // Frames are bounded by the same limit: no more stacks than reports.
            EXPECT_LE(countOf(out, " bt[0] "), 10) << out;
        }
    }
}

}  // namespace
