// The Forward Open parameter block on its own: connection paths, roles,
// sizes, production inhibit time, timeouts, the originator-side writer.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cip_client.h"
#include "cipassembly.h"
#include "cipconnectioncheck.h"
#include "cipidentity.h"
#include "config.h"
#include "encap_peer.h"
#include "input_image.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

class ConnectionDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_TESSEL_TRACE_LEVEL = 0;
        CipStackInit(0);
        ASSERT_TRUE(CreateApplicationAssemblies());
    }
    void TearDown() override
    {
        ShutdownCipStack();
        g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
    }

    /// Parses aPath into `data` with both directions point-to-point.
    int Parse(const Bytes& aPath, bool aO_T = true, bool aT_O = true)
    {
        data.consuming_ncp.Set(aO_T ? 0x4000 | 10 : 0, false);
        data.producing_ncp.Set(aT_O ? 0x4000 | 482 : 0, false);
        data.trigger.Set(0x01);
        return data.DeserializeConnectionPath(BufReader(aPath.data(), aPath.size()));
    }

    TargetConnectionData data;
};

TEST_F(ConnectionDataTest, ThreePathsWithoutDataIgnoreTheFirst)
{
    EXPECT_EQ(Parse({0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64}), 8);
    ASSERT_EQ(data.ResolveInstances(), CipStatus());
    EXPECT_FALSE(data.ConfigPath().HasAny());
    EXPECT_EQ(data.ConsumingPath().GetInstanceOrConnPt(), 150);
    EXPECT_EQ(data.ProducingPath().GetInstanceOrConnPt(), 100);
    EXPECT_EQ(data.mgmnt_class, 4);
    EXPECT_EQ(data.Format(), "(consuming assembly 150)(producing assembly 100)");
}

TEST_F(ConnectionDataTest, DataSegmentMakesTheFirstPathTheConfiguration)
{
    Parse({0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x80, 0x00});
    ASSERT_EQ(data.ResolveInstances(), CipStatus());
    EXPECT_EQ(data.ConfigPath().GetInstanceOrConnPt(), 151);
    EXPECT_EQ(data.Format(), "(config assembly 151)(consuming assembly 150)(producing assembly 100)");
}

TEST_F(ConnectionDataTest, PathTails)
{
    struct {
        Bytes path;
        const char* error;
    } cases[] = {
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x00, 0x00}, "unknown extra segments in connection path"},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x80, 0x00, 0x00}, "unknown extra segments"},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x80, 0x02, 0xC0}, "ERROR deserializing data_segment: "},
        {{0x34, 0x05, 0, 0, 0, 0, 0, 0, 0, 0}, "ERROR deserializing PortSegmentGroup: "},
        {{0x23, 0x04}, "ERROR deserializing app_path1: "},
    };
    for (const auto& c : cases) {
        const Bytes& path = c.path;
        try {
            Parse(path);
            ADD_FAILURE() << Hex(path) << " parsed";
        }
        catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST_F(ConnectionDataTest, SizesAgainstTheAssemblies)
{
    struct {
        int o_t_size;
        bool o_t_fixed;
        int t_o_size;
        IOConnRealTimeFmt t_o_fmt;
        ConnMgrStatus status;
        int corrected;
    } cases[] = {
        {10, true, 482, kRealTimeFmtModeless, kConnMgrStatusSuccess, 0},
        {10, true, 481, kRealTimeFmtModeless, kConnMgrStatusInvalidTToOConnectionSize, 482},
        {10, true, 486, kRealTimeFmt32BitHeader, kConnMgrStatusSuccess, 0},
        {9, true, 482, kRealTimeFmtModeless, kConnMgrStatusInvalidOToTConnectionSize, 10},
        {2, true, 482, kRealTimeFmtModeless, kConnMgrStatusInvalidOToTConnectionSize, 10},
        {5, false, 482, kRealTimeFmtModeless, kConnMgrStatusInvalidOToTConnectionSize, 10},
        {7, false, 482, kRealTimeFmtModeless, kConnMgrStatusSuccess, 0},
        {0, false, 482, kRealTimeFmtModeless, kConnMgrStatusInvalidOToTConnectionSize, 10},
    };
    for (const auto& c : cases) {
        Parse({0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x80, 0x00});
        data.consuming_ncp.Set(0x4000 | (c.o_t_fixed ? 0 : 0x200) | unsigned(c.o_t_size), false);
        data.producing_ncp.Set(0x4000 | unsigned(c.t_o_size), false);
        data.SetProducingRTFmt(c.t_o_fmt);
        ASSERT_EQ(data.ResolveInstances(), CipStatus());
        CipStatus result = data.CorrectSizes();
        EXPECT_EQ(result.Ok(), c.status == kConnMgrStatusSuccess) << c.o_t_size << "/" << c.t_o_size;
        if (c.status != kConnMgrStatusSuccess) {
            EXPECT_EQ(result, CipStatus::ConnectionFailure(c.status)) << c.o_t_size << "/" << c.t_o_size;
            int corrected = c.status == kConnMgrStatusInvalidOToTConnectionSize ? data.corrected_consuming_size
                                                                                  : data.corrected_producing_size;
            EXPECT_EQ(corrected, c.corrected) << c.o_t_size << "/" << c.t_o_size;
        }
    }
}

TEST_F(ConnectionDataTest, EmptyAssemblyCountsNoRunIdleHeader)
{
    // O->T into the empty assembly 153, only the sequence count.
    Parse({0x20, 0x04, 0x24, 0x97, 0x2C, 0x99, 0x2C, 0x64, 0x80, 0x00});
    data.consuming_ncp.Set(0x4000 | 2, false);
    ASSERT_EQ(data.ResolveInstances(), CipStatus());
    EXPECT_EQ(data.CorrectSizes(), CipStatus());
}

TEST_F(ConnectionDataTest, ProductionInhibitTime)
{
    Parse({0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64});
    data.trigger.Set(0x11);  // change of state
    data.producing_RPI_usecs = 100000;
    EXPECT_EQ(data.VerifyForwardOpenParams(), CipStatus());
    EXPECT_EQ(data.GetPIT_USecs(), 25000u);

    Parse({0x43, 200, 0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64});
    data.trigger.Set(0x21);  // application
    EXPECT_EQ(data.VerifyForwardOpenParams(), CipStatus::ConnectionFailure(kConnMgrStatusPITGreaterThanRPI));

    data.trigger.Set(0x01);  // cyclic: not looked at
    EXPECT_EQ(data.VerifyForwardOpenParams(), CipStatus());
}

TEST_F(ConnectionDataTest, ClearedTheOriginatorIsThisDeviceAndNothingIsResolved)
{
    Parse({0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x80, 0x00});
    data.connection_serial_number = 7;
    data.originator_vendor_id = 0x1234;
    data.originator_serial_number = 0x55667788;
    data.consuming_ncp.Set(0x4000 | 9, false);
    const uint32_t serial_before = serial_number_;
    SetDeviceSerialNumber(0x0A0B0C0D);
    ASSERT_EQ(data.ResolveInstances(), CipStatus());
    ASSERT_FALSE(data.CorrectSizes().Ok());
    ASSERT_NE(data.corrected_consuming_size, 0);

    data.Clear();
    EXPECT_EQ(data.connection_serial_number, 0);
    EXPECT_EQ(data.originator_vendor_id, TESSEL_DEVICE_VENDOR_ID);
    EXPECT_EQ(data.originator_serial_number, 0x0A0B0C0Du);
    EXPECT_TRUE(data.ConsumingNCP().IsNull());
    EXPECT_FALSE(data.ConnPath().app_path[0].HasAny());
    EXPECT_EQ(data.consuming_instance, nullptr);
    EXPECT_EQ(data.producing_instance, nullptr);
    EXPECT_EQ(data.config_instance, nullptr);
    EXPECT_EQ(data.mgmnt_class, 0);
    EXPECT_EQ(data.corrected_consuming_size, 0);
    EXPECT_EQ(data.corrected_producing_size, 0);
    SetDeviceSerialNumber(serial_before);
}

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
