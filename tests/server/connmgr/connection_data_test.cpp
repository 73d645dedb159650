// The Forward Open parameter block as this device takes it
// (TargetConnectionData): the instances its connection paths name and their
// roles, sizes against the assemblies, production inhibit time, and the
// block cleared with this device as the originator. The codec's side (the
// timeout fields, the originator-side writer, paths read back) is in
// tests/codec/cipconnectiondata_test.cpp.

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
        // 0x4000 is the point-to-point type and the low bits are the size; 0 means no connection
        // in that direction. 10 is 4 data bytes, a 2-byte sequence count and a 4-byte run/idle
        // header; 482 is 480 data bytes and the sequence count.
        data.consuming_ncp.Set(aO_T ? 0x4000 | 10 : 0, false);
        data.producing_ncp.Set(aT_O ? 0x4000 | 482 : 0, false);
        data.trigger.Set(0x01);
        return data.DeserializeConnectionPath(BufReader(aPath.data(), aPath.size()));
    }

    TargetConnectionData data;
};

TEST_F(ConnectionDataTest, ThreePathsWithoutDataIgnoreTheFirst)
{
    // 20 04 is class 4, 24 97 instance 151, 2C 96 connection point 150 and 2C 64 connection point
    // 100. The last two name no class and take over class 4 from the first.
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
    // 80 00 is a data segment of zero words. Its presence alone decides: even without
    // configuration bytes the first path now counts as the configuration.
    Parse({0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x80, 0x00});
    ASSERT_EQ(data.ResolveInstances(), CipStatus());
    EXPECT_EQ(data.ConfigPath().GetInstanceOrConnPt(), 151);
    EXPECT_EQ(data.Format(), "(config assembly 151)(consuming assembly 150)(producing assembly 100)");
}

/// The trace clock of the role tests: each resolution starts a new second,
/// so that no trace line of one case is held back by those of the others.
uint64_t s_trace_ms = 0;
uint64_t traceClock()
{
    return s_trace_ms;
}

/// The directions a request opens.
enum Directions { kNull, kOtoT, kTtoO, kBoth };

/// Resolves aPath opened in aDirections with every trace on; the traces in
/// *aTraces.
CipStatus resolveTraced(TargetConnectionData* aData, const Bytes& aPath, Directions aDirections,
                        std::string* aTraces)
{
    aData->Clear();
    aData->consuming_ncp.Set(aDirections == kOtoT || aDirections == kBoth ? 0x4000 | 10 : 0, false);
    aData->producing_ncp.Set(aDirections == kTtoO || aDirections == kBoth ? 0x4000 | 482 : 0, false);
    aData->trigger.Set(0x01);
    aData->DeserializeConnectionPath(BufReader(aPath.data(), aPath.size()));
    TraceClock clock_before = SetTraceClock(traceClock);
    s_trace_ms += 1000;
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
    testing::internal::CaptureStdout();
    CipStatus status = aData->ResolveInstances();
    *aTraces = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = 0;
    SetTraceClock(clock_before);
    return status;
}

TEST_F(ConnectionDataTest, RolesByDirectionsAndPathCount)
{
    // 151 is a configuration assembly, 150 an output, 100 an input; 0x80 0x00
    // an empty data segment. The instance each role takes, 0 for none.
    struct {
        Bytes path;
        Directions directions;
        int config, consuming, producing;
    } cases[] = {
        {{0x20, 0x04, 0x24, 0x97, 0x80, 0x00}, kNull, 151, 0, 0},
        {{0x20, 0x04, 0x24, 0x97}, kNull, 0, 151, 0},
        {{0x20, 0x04, 0x2C, 0x96}, kOtoT, 0, 150, 0},
        {{0x20, 0x04, 0x2C, 0x96, 0x80, 0x00}, kOtoT, 150, 150, 0},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x80, 0x00}, kOtoT, 151, 150, 0},
        {{0x20, 0x04, 0x2C, 0x64}, kTtoO, 0, 0, 100},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x64, 0x80, 0x00}, kTtoO, 151, 0, 100},
        {{0x20, 0x04, 0x2C, 0x96}, kBoth, 0, 150, 150},
        {{0x20, 0x04, 0x2C, 0x96, 0x80, 0x00}, kBoth, 150, 150, 150},
        {{0x20, 0x04, 0x2C, 0x96, 0x2C, 0x64}, kBoth, 0, 150, 100},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x80, 0x00}, kBoth, 151, 150, 150},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x80, 0x00}, kBoth, 151, 150, 100},
    };
    for (const auto& c : cases) {
        std::string traces;
        std::string name = Hex(c.path) + " directions " + std::to_string(c.directions);
        ASSERT_EQ(resolveTraced(&data, c.path, c.directions, &traces), CipStatus()) << name;
        EXPECT_EQ(data.mgmnt_class, 4) << name;
        EXPECT_EQ(traces, "ResolveInstances: forward_open conn_path: " + data.Format() + "\n") << name;
        struct {
            const char* role;
            const CipAppPath& path;
            CipInstance* instance;
            int id;
        } roles[] = {
            {"config", data.ConfigPath(), data.config_instance, c.config},
            {"consuming", data.ConsumingPath(), data.consuming_instance, c.consuming},
            {"producing", data.ProducingPath(), data.producing_instance, c.producing},
        };
        for (const auto& r : roles) {
            EXPECT_EQ(r.path.HasAny() ? r.path.GetInstanceOrConnPt() : 0, r.id) << name << ", " << r.role;
            EXPECT_EQ(r.instance ? r.instance->Id() : 0, r.id) << name << ", " << r.role;
        }
    }
}

TEST_F(ConnectionDataTest, RefusedRolesByDirectionsAndPathCount)
{
    // 0x9F (159) is no assembly.
    const char* const kNo159 = "instance 159 not in class 'Assembly'\n";
    struct {
        Bytes path;
        Directions directions;
        ConnMgrStatus status;
        std::string traces;
    } cases[] = {
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x96},
         kNull,
         kConnMgrStatusInvalidSegmentTypeInPath,
         "ResolveInstances: doubly null connection types takes only 1 app_path\n"},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x9F, 0x80, 0x00},
         kOtoT,
         kConnMgrStatusInvalidConsumingApllicationPath,
         kNo159 +
             std::string("check_path: instance id 159 not found for app_path2 O->T(non-null) T->O(null)\n")},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x96}, kOtoT, kConnMgrStatusInvalidSegmentTypeInPath, ""},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x80, 0x00},
         kOtoT,
         kConnMgrStatusInvalidSegmentTypeInPath,
         ""},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x9F, 0x80, 0x00},
         kTtoO,
         kConnMgrStatusInvalidProducingApplicationPath,
         kNo159 +
             std::string("check_path: instance id 159 not found for app_path2 O->T(null) T->O(non-null)\n")},
        {{0x20, 0x04, 0x2C, 0x96, 0x2C, 0x9F},
         kBoth,
         kConnMgrStatusInvalidProducingApplicationPath,
         kNo159 + std::string(
                      "check_path: instance id 159 not found for app_path2 O->T(non-null) T->O(non-null)\n")},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x9F, 0x80, 0x00},
         kBoth,
         kConnMgrStatusInvalidConsumingApllicationPath,
         kNo159 + std::string(
                      "check_path: instance id 159 not found for app_path2 O->T(non-null) T->O(non-null)\n")},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x9F, 0x2C, 0x64, 0x80, 0x00},
         kBoth,
         kConnMgrStatusInvalidConsumingApllicationPath,
         kNo159 + std::string(
                      "check_path: instance id 159 not found for app_path2 O->T(non-null) T->O(non-null)\n")},
        {{0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x9F, 0x80, 0x00},
         kBoth,
         kConnMgrStatusInvalidProducingApplicationPath,
         kNo159 + std::string(
                      "check_path: instance id 159 not found for app_path3 O->T(non-null) T->O(non-null)\n")},
        {{0x20, 0x04, 0x24, 0x9F},
         kBoth,
         kConnMgrStatusInvalidSegmentTypeInPath,
         kNo159 + std::string("check_path: instance id 159 not found for app_path1\n")},
        {{0x20, 0x77, 0x24, 0x01},
         kBoth,
         kConnMgrStatusInconsistentApplicationPathCombo,
         "check_path: classid 119 not found for app_path1\n"},
        {{0x20, 0xC8, 0x24, 0x01},
         kBoth,
         kConnMgrStatusInvalidSegmentTypeInPath,
         "check_path: classid 200 not found for app_path1\n"},
    };
    for (const auto& c : cases) {
        std::string traces;
        std::string name = Hex(c.path) + " directions " + std::to_string(c.directions);
        EXPECT_EQ(resolveTraced(&data, c.path, c.directions, &traces), CipStatus::ConnectionFailure(c.status))
            << name;
        EXPECT_EQ(traces, c.traces) << name;
    }
}

TEST_F(ConnectionDataTest, ThreePathsWithoutDataAreOpenedByTheClassOfTheSecond)
{
    // Identity instance 1, then the output and input assemblies.
    std::string traces;
    ASSERT_EQ(
        resolveTraced(&data, {0x20, 0x01, 0x24, 0x01, 0x20, 0x04, 0x24, 0x96, 0x2C, 0x64}, kBoth, &traces),
        CipStatus());
    EXPECT_EQ(data.mgmnt_class, 4);
    EXPECT_EQ(data.config_instance, nullptr);
    EXPECT_EQ(data.consuming_instance->Id(), 150);
    EXPECT_EQ(data.producing_instance->Id(), 100);
    EXPECT_EQ(traces,
              "ResolveInstances: ignoring config_path because of missing data segment\n"
              "ResolveInstances: forward_open conn_path: (consuming assembly 150)(producing assembly 100)\n");
}

TEST_F(ConnectionDataTest, TransportClassOfTheRoles)
{
    // Class 0 and 1: this device is the client of the connection. Class 3:
    // the consuming path names the message router.
    struct {
        uint8_t trigger;
        Bytes path;
        CipStatus status;
        bool server;
    } cases[] = {
        {0x80, {0x20, 0x04, 0x2C, 0x96, 0x2C, 0x64}, CipStatus(), false},
        {0x81, {0x20, 0x04, 0x2C, 0x96, 0x2C, 0x64}, CipStatus(), false},
        {0x83, {0x20, 0x02, 0x24, 0x01}, CipStatus(), true},
        {0x83,
         {0x20, 0x04, 0x2C, 0x96, 0x2C, 0x64},
         CipStatus::ConnectionFailure(kConnMgrStatusInconsistentApplicationPathCombo),
         true},
        {0x83,
         {0x20, 0x02, 0x24, 0x02},
         CipStatus::ConnectionFailure(kConnMgrStatusInvalidSegmentTypeInPath),
         true},
        {0x82, {0x20, 0x04, 0x2C, 0x96, 0x2C, 0x64}, CipStatus(), true},
    };
    for (const auto& c : cases) {
        Parse(c.path);
        data.trigger.Set(c.trigger);
        EXPECT_EQ(data.ResolveInstances(), c.status) << Hex(c.path) << " trigger " << int(c.trigger);
        EXPECT_EQ(data.trigger.IsServer(), c.server) << Hex(c.path) << " trigger " << int(c.trigger);
    }
}

TEST_F(ConnectionDataTest, PathTails)
{
    // In order: a tail that is no data segment; a byte left over after an empty data segment; a
    // data segment announcing 2 words with one byte present; an electronic key whose format is 5,
    // not 4; a class segment with the reserved format bits 11.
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
        // Parsing must throw: coming back normally is a failure too. The expected text is searched
        // for as a part of the message, so the detail behind the prefix is free to differ.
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
    // The full O->T size is 4 + 2 + 4 = 10. A fixed size must match it exactly; a variable one may
    // be smaller but must hold the 6 bytes of sequence count and header, so 7 passes and 5 fails.
    // T->O needs 480 + 2 = 482, or 486 with a 32-bit header. A refusal reports the full size as
    // the corrected one.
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
        // Overrides what Parse has just set, so it has to follow it. 0x200 marks the size as
        // variable.
        data.consuming_ncp.Set(0x4000 | (c.o_t_fixed ? 0 : 0x200) | unsigned(c.o_t_size), false);
        data.producing_ncp.Set(0x4000 | unsigned(c.t_o_size), false);
        // Not reset by Parse, so it is set in every round; otherwise the 32-bit header of one case
        // would carry over to the next.
        data.SetProducingRTFmt(c.t_o_fmt);
        // Comes before CorrectSizes, which compares the sizes with the assemblies found here.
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
    // Two bytes hold the sequence count and nothing else. If the 4-byte run/idle header were
    // counted here as well, 6 would be needed and the size refused.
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
    // Without an inhibit time in the path a quarter of the RPI is used: 100000 / 4 = 25000.
    EXPECT_EQ(data.GetPIT_USecs(), 25000u);

    // 43 C8 is an inhibit time of 200 ms, above the 100 ms RPI still in `data` from the first
    // half. The trigger has to be set after Parse, which puts it back to cyclic.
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

}  // namespace
