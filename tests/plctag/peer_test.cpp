// The simulator against a client written by others: st-ethernet-ip's
// Controller reads and writes its tags, unconnected and over a class-3
// connection (tests/peers; `npm ci` there first, scripts/test.sh does it).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "logix_sim.h"

namespace {

TEST(Peer, StEthernetIpReadsAndWritesSimulatedTags)
{
    struct stat st;
    const std::string peers = PEERS_DIR;
    if (system("node --version >/dev/null 2>&1") != 0 || stat((peers + "/node_modules/st-ethernet-ip").c_str(), &st) != 0) {
        GTEST_SKIP() << "node or the st-ethernet-ip peer is not installed (npm ci in tests/peers)";
    }
    LogixSim plc;
    std::string why;
    // The peer always connects to port 44818: an address of this test's own.
    ASSERT_TRUE(plc.Start({"Counter:DINT=5", "Speed:REAL=1.5"}, &why, "127.0.13.21", 44818)) << why;
    struct Case {
        const char* connected;
        const char* expected;
    };
    const Case cases[] = {
        {"0", "{\"before\":5,\"after\":15,\"speed\":1.5}\n"},
        {"1", "{\"before\":15,\"after\":25,\"speed\":1.5}\n"},
    };
    for (const Case& c : cases) {
        Child node;
        ASSERT_TRUE(node.Start({"node", peers + "/tag_readwrite.js", "127.0.13.21", c.connected}));
        int exit_code = -1;
        std::string out = node.WaitOutput(30000, &exit_code);
        EXPECT_EQ(exit_code, 0) << "connected=" << c.connected;
        EXPECT_EQ(out, c.expected) << "connected=" << c.connected;
    }
    std::map<std::string, std::string> values;
    SimCounts counts = plc.Stop(&values);
    EXPECT_EQ(counts.sessions, 2);
    EXPECT_EQ(counts.forward_opens, 1) << "the connected run opened a class-3 connection";
    EXPECT_EQ(values["Counter"], "25");
}

}  // namespace
