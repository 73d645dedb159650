// Forward Open data as the codec reads and writes it: the timeout fields,
// the originator's writer read back by the target's reader, connection paths
// written as they were read, and the longest paths a size byte can count.
// What this device makes of the data is tested with the Connection Manager
// (tests/server/connmgr/connection_data_test.cpp).

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "cipconnectiondata.h"
#include "trace.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ConnectionDataTest : public ::testing::Test {
protected:
    void SetUp() override { g_TESSEL_TRACE_LEVEL = 0; }
    void TearDown() override { g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL; }

    ConnectionData data;
};

TEST_F(ConnectionDataTest, Timeouts)
{
    for (unsigned m : {4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u}) {
        data.SetTimeoutMultiplier(ConnTimeoutMultiplier(m));
        EXPECT_EQ(data.TimeoutMultiplier(), m);
    }
    data.SetOriginatorTimeoutMSecs(10000);
    EXPECT_EQ(data.TickTime(), 6u);
    EXPECT_EQ(data.TimeoutTicks(), 157u);
    EXPECT_GE(ConnectionData::RequestMSecs(data.TickTime(), data.TimeoutTicks()), 10000u);
}

TEST_F(ConnectionDataTest, OriginatorWritesWhatTheTargetReads)
{
    ConnectionData fo(0x0A, 0x0E, 0x11, 0x22, 7, 0x1234, 0x55667788);
    fo.consuming_ncp.Set(0x4000 | 482, false);
    fo.producing_ncp.Set(0x4000 | 10, false);
    fo.consuming_RPI_usecs = 20000;
    fo.producing_RPI_usecs = 10000;
    fo.trigger.Set(0x01);
    fo.conn_path.app_path[0].SetClass(4).SetInstance(151);
    fo.conn_path.app_path[1].SetClass(4).SetConnPoint(150);
    fo.conn_path.app_path[2].SetClass(4).SetConnPoint(100);
    uint8_t buf[128];
    int n = fo.Serialize(BufWriter(buf, sizeof buf), CTL_FORWARD_OPEN);
    // 20 04 24 97 2C 96 2C 64: the class is written once.
    ASSERT_EQ(n, 36 + 8);
    EXPECT_EQ(buf[35], 4);

    ConnectionData target;
    EXPECT_EQ(target.DeserializeForwardOpenRequest(BufReader(buf, size_t(n)), false), 35);
    EXPECT_TRUE(target.TriadEquals(fo));
    EXPECT_EQ(target.consuming_connection_id, 0x22u) << "the originator's producing id is our consuming one";
    EXPECT_EQ(target.consuming_RPI_usecs, 10000u);
    EXPECT_EQ(target.DeserializeConnectionPath(BufReader(buf + 36, 8)), 8);
    EXPECT_EQ(target.conn_path.app_path[2].GetConnPt(), 100);
}

TEST_F(ConnectionDataTest, WrittenPathsReadBackAsTheyWereRead)
{
    // Each path is read, written as an originator writes it, and read back;
    // written again it gives the same bytes.
    struct Case {
        const char* name;
        Bytes wire;
        size_t written;
    };
    const Case cases[] = {
        {"compressed: the class once", {0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64}, 8},
        {"a path that only repeats the class is not left out", {0x20, 0x20, 0x20, 0x20, 0x20, 0x63}, 6},
        {"a path without its class would join the one before", {0x20, 0x02, 0x20, 0x02, 0x24, 0x01}, 6},
        {"fields the writer leaves out do not decide the compression",
         {0x20, 0x04, 0x24, 0x97, 0x31, 0x2C, 0xB5, 0xB5, 0x2C, 0xB5, 0x31, 0x2C, 0x2C, 0xB5}, 0},
    };
    for (const Case& c : cases) {
        ConnectionPath first;
        ASSERT_EQ(first.Deserialize(BufReader(c.wire.data(), c.wire.size()), 0), int(c.wire.size())) << c.name;
        uint8_t buf[64];
        int n = first.Serialize(BufWriter(buf, sizeof buf), 0);
        ConnectionPath second;
        ASSERT_EQ(second.Deserialize(BufReader(buf, size_t(n)), 0), n) << c.name;
        if (c.written) {
            // Paths the writer carries over whole: read back equal.
            EXPECT_EQ(size_t(n), c.written) << c.name;
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(second.app_path[i] == first.app_path[i]) << c.name << ", path " << i + 1;
        }
        uint8_t again[64];
        int n2 = second.Serialize(BufWriter(again, sizeof again), 0);
        EXPECT_EQ(Bytes(again, again + n2), Bytes(buf, buf + n)) << c.name << ": written again the same";
    }
}

TEST_F(ConnectionDataTest, LongestPathsAreCountedAndTooLongOnesRefused)
{
    // A port segment with a 253-byte link address (256 bytes with its pad),
    // an application path and a data segment: 255 words in all.
    auto longPath = [](bool aWithPit) {
        Bytes path = {0x11, 253};
        path.insert(path.end(), 253, 0x07);
        path.push_back(0);
        if (aWithPit) {
            path.push_back(0x43);  // a PIT in ms: written back in its own form, 2 bytes
            path.push_back(0x0A);
        }
        Bytes app = {0x20, 0x04, 0x24, 0x97};
        path.insert(path.end(), app.begin(), app.end());
        size_t words = (510 - path.size() - 2) / 2;
        path.push_back(0x80);
        path.push_back(uint8_t(words));
        path.insert(path.end(), 2 * words, 0x01);
        return path;
    };
    for (bool pit : {false, true}) {
        Bytes wire = longPath(pit);
        ASSERT_EQ(wire.size(), 510u);
        ConnectionData fo;
        ASSERT_EQ(fo.DeserializeConnectionPath(BufReader(wire.data(), wire.size())), 510) << pit;
        uint8_t buf[1200];
        int n = fo.conn_path.Serialize(BufWriter(buf, sizeof buf), 0);
        EXPECT_EQ(fo.conn_path.SerializedCount(0), n) << pit;
        EXPECT_EQ(fo.SerializedCount(CTL_FORWARD_OPEN), 36 + n) << pit;
    }

    // Long PIT form, 4 bytes more: no size byte can say how long it is.
    ConnectionData fo;
    Bytes wire = longPath(true);
    ASSERT_EQ(fo.DeserializeConnectionPath(BufReader(wire.data(), wire.size())), 510);
    fo.conn_path.port_segs.SetPIT_USecs(10000);
    uint8_t buf[1200];
    EXPECT_THROW(fo.Serialize(BufWriter(buf, sizeof buf), CTL_FORWARD_OPEN), std::runtime_error);
}

}  // namespace
