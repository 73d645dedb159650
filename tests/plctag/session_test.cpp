// Sessions shared per PLC: the tag writer's per-tag pattern costs one TCP
// connection, one session and one Forward Open per PLC and cycle; the
// session closes after the idle time with Forward Close; the fall-backs
// when a PLC refuses Large Forward Open or connected messaging.
#include <gtest/gtest.h>

#include "libplctag.h"
#include "logix_sim.h"

namespace {

/// What the tag writer does for one value: create, status, read, set,
/// write, read back, destroy. True when the value read back matches.
bool WriteOneTag(const std::string& aAttributes, int32_t aValue)
{
    int32_t tag = plc_tag_create(aAttributes.c_str(), 1000);
    if (tag < 0) {
        return false;
    }
    bool ok = plc_tag_status(tag) == PLCTAG_STATUS_OK && plc_tag_read(tag, 1000) == PLCTAG_STATUS_OK &&
              plc_tag_set_int32(tag, 0, aValue) == PLCTAG_STATUS_OK && plc_tag_write(tag, 1000) == PLCTAG_STATUS_OK &&
              plc_tag_read(tag, 1000) == PLCTAG_STATUS_OK && plc_tag_get_int32(tag, 0) == aValue;
    plc_tag_destroy(tag);
    return ok;
}

std::vector<std::string> TagList(int aCount)
{
    std::vector<std::string> tags;
    for (int i = 0; i < aCount; ++i) {
        tags.push_back("S1001_t" + std::to_string(i) + ":DINT");
    }
    return tags;
}

void ExpectCounts(const SimCounts& aCounts, int aEach, const std::string& aWhat)
{
    EXPECT_EQ(aCounts.tcp_connections, aEach) << aWhat;
    EXPECT_EQ(aCounts.sessions, aEach) << aWhat;
    EXPECT_EQ(aCounts.forward_opens, aEach) << aWhat;
}

TEST(Sessions, IdleTimeIsFiveSecondsBySettingAndCanBeChanged)
{
    EXPECT_EQ(plc_tag_get_int_attribute(0, "idle_timeout_ms", 0), 5000);
    EXPECT_EQ(plc_tag_set_int_attribute(0, "idle_timeout_ms", 700), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_get_int_attribute(0, "idle_timeout_ms", 0), 700);
    EXPECT_EQ(plc_tag_set_int_attribute(0, "idle_timeout_ms", -1), PLCTAG_ERR_OUT_OF_BOUNDS);
    EXPECT_EQ(plc_tag_set_int_attribute(0, "idle_timeout_ms", 5000), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_get_int_attribute(0, "version_major", 0), 2);
    EXPECT_GE(plc_tag_get_int_attribute(0, "version_minor", -1), 1);
}

TEST(Sessions, TagWriterPatternCostsOneConnectionPerPlcAndCycle)
{
    const int kTags = 8;
    LogixSim plcs[2];
    std::string why;
    for (LogixSim& plc : plcs) {
        ASSERT_TRUE(plc.Start(TagList(kTags), &why)) << why;
    }
    IdleTime idle(300);

    for (int cycle = 1; cycle <= 2; ++cycle) {
        for (LogixSim& plc : plcs) {
            for (int i = 0; i < kTags; ++i) {
                EXPECT_TRUE(WriteOneTag(plc.Attributes("S1001_t" + std::to_string(i)), cycle * 100 + i))
                    << "cycle " << cycle << " tag " << i;
            }
        }
        for (LogixSim& plc : plcs) {
            ExpectCounts(plc.Counts(), cycle, "cycle " + std::to_string(cycle));
            // After the idle time the session goes: Forward Close, then
            // UnregisterSession.
            SimCounts closed = plc.WaitCounts([&](const SimCounts& c) { return c.forward_closes == cycle; }, 5000);
            EXPECT_EQ(closed.forward_closes, cycle);
        }
    }
    for (LogixSim& plc : plcs) {
        std::map<std::string, std::string> values;
        ExpectCounts(plc.Stop(&values), 2, "at the end");
        EXPECT_EQ(values["S1001_t7"], "207");
    }
    plc_tag_shutdown();
}

TEST(Sessions, AHeldHandleOutlivesTheConnectionTimeout)
{
    // With an idle time of 100 ms the class-3 connection times out after
    // 2 s of silence at the PLC; a held handle stays usable beyond that.
    IdleTime idle(100);
    LogixSim plc;
    std::string why;
    ASSERT_TRUE(plc.Start({"Value:DINT=3"}, &why)) << why;
    int32_t tag = plc_tag_create(plc.Attributes("Value").c_str(), 1000);
    ASSERT_GT(tag, 0) << plc_tag_decode_error(tag);
    struct timespec quiet = {3, 500 * 1000 * 1000};
    nanosleep(&quiet, nullptr);
    EXPECT_EQ(plc_tag_read(tag, 1000), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_get_int32(tag, 0), 3);
    plc_tag_destroy(tag);
    plc_tag_shutdown();
    SimCounts counts = plc.Stop();
    EXPECT_EQ(counts.tcp_connections, 1);
    EXPECT_EQ(counts.forward_opens, 1) << "the first connection served throughout";
}

TEST(Sessions, FallsBackWhenThePlcRefusesLargeForwardOpenOrConnections)
{
    struct Case {
        const char* option;
        const char* extra;
        int forward_opens;
    };
    const Case cases[] = {
        {"--no-large-forward-open", "", 1},  // plain Forward Open instead
        {"--no-connected", "", 0},           // unconnected messaging through Unconnected Send
        {"", "&use_connected_msg=0", 0},     // unconnected by choice
    };
    for (const Case& c : cases) {
        LogixSim plc;
        std::string why;
        std::vector<std::string> args = {"Value:DINT=3"};
        if (*c.option) {
            args.push_back(c.option);
        }
        ASSERT_TRUE(plc.Start(args, &why)) << why;
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(WriteOneTag(plc.Attributes("Value", 1, c.extra), 40 + i)) << c.option << c.extra;
        }
        int32_t missing = plc_tag_create(plc.Attributes("Missing", 1, c.extra).c_str(), 1000);
        EXPECT_EQ(missing, PLCTAG_ERR_NOT_FOUND) << c.option << c.extra;
        plc_tag_shutdown();
        std::map<std::string, std::string> values;
        SimCounts counts = plc.Stop(&values);
        EXPECT_EQ(counts.tcp_connections, 1) << c.option << c.extra;
        EXPECT_EQ(counts.forward_opens, c.forward_opens) << c.option << c.extra;
        EXPECT_EQ(counts.forward_closes, c.forward_opens) << "closed at shutdown: " << c.option << c.extra;
        EXPECT_EQ(values["Value"], "42") << c.option << c.extra;
    }
}

}  // namespace
