// Bit writes of a client written by others against the simulator:
// st-ethernet-ip's Controller sets and clears bit N of a DINT ("NAME.N",
// which it sends as Read-Modify-Write) and a BOOL tag, unconnected and over a
// class-3 connection (tests/peers; `npm ci` there first).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "logix_sim.h"

namespace {

TEST(SimulatorPeer, StEthernetIpSetsAndClearsBits)
{
    struct stat st;
    const std::string peers = PEERS_DIR;
    if (system("node --version >/dev/null 2>&1") != 0 || stat((peers + "/node_modules/st-ethernet-ip").c_str(), &st) != 0) {
        GTEST_SKIP() << "node or the st-ethernet-ip peer is not installed (npm ci in tests/peers)";
    }
    LogixSim plc;
    std::string why;
    // The peer always connects to port 44818: an address of this test's own.
    ASSERT_TRUE(plc.Start({"Counter:DINT=5", "Flag:BOOL"}, &why, "127.0.13.22", 44818)) << why;
    // 5 with bit 3 set is 13; clearing it gives 5 again; the other bits stay.
    const std::string expected =
        "{\"bit_before\":false,\"bit_set\":true,\"bit_integer_set\":13,\"bit_cleared\":false,"
        "\"bool_before\":false,\"bool_set\":true,\"bool_cleared\":false,\"integer\":5}\n";
    for (const char* connected : {"0", "1"}) {
        Child node;
        ASSERT_TRUE(node.Start({"node", peers + "/bit_write.js", "127.0.13.22", connected, "Counter", "3", "Flag"}));
        int exit_code = -1;
        std::string out = node.WaitOutput(30000, &exit_code);
        EXPECT_EQ(exit_code, 0) << "connected=" << connected;
        EXPECT_EQ(out, expected) << "connected=" << connected;
    }
    std::map<std::string, std::string> values;
    plc.Stop(&values);
    EXPECT_EQ(values["Counter"], "5");
    EXPECT_EQ(values["Flag"], "0");
}

}  // namespace
