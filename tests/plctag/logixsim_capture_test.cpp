// The simulator's new replies as a protocol analyser reads them: a capture
// of a scripted client on loopback, dissected by tshark, decodes the
// Identity object's Get_Attribute_All attribute by attribute, shows the
// partial transfer of a large read, and has no malformed frame.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "logix_sim.h"
#include "raw_eip.h"
#include "sim_client.h"

namespace {

// Returns what tshark prints. If it cannot be started, the text is empty and *aExit is -1, so an
// empty text means "no frames" only when the exit code is 0 as well.
std::string Tshark(const std::vector<std::string>& aArgs, int* aExit)
{
    std::vector<std::string> argv = {"tshark"};
    argv.insert(argv.end(), aArgs.begin(), aArgs.end());
    Child tshark;
    if (!tshark.Start(argv)) {
        *aExit = -1;
        return "";
    }
    return tshark.WaitOutput(60000, aExit);
}

TEST(SimulatorCapture, IdentityAndPartialReadsDissectAsCip)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to capture";
    }
    if (system("tshark --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    }
    // A loopback address of its own lets the capture filter "host" keep out other traffic on lo.
    const char* kAddress = "127.0.13.23";
    LogixSim plc;
    std::string why;
    // 44818 so that the dissector knows the conversation.
    ASSERT_TRUE(plc.Start({"Counter:DINT=5", "D:DINT[300]", "B:BOOL"}, &why, kAddress, 44818)) << why;

    TempDir dir;
    std::string file = dir.path() + "/browse.pcapng";
    Child capture;
    ASSERT_TRUE(capture.Start({"tshark", "-q", "-i", "lo", "-f", std::string("host ") + kAddress, "-w", file}));
    struct stat st = {};
    // Waits up to 1000 times 10 ms for the file to receive its first bytes. Requests sent before
    // the capture runs would be absent from it.
    for (int i = 0; i < 1000 && (stat(file.c_str(), &st) != 0 || st.st_size == 0); ++i) {
        usleep(10000);
    }
    ASSERT_GT(st.st_size, 0) << "tshark did not start capturing";
    usleep(300000);

    RawClient client(44818, kAddress);
    ASSERT_TRUE(client.connected());
    uint32_t session = client.Register();
    ASSERT_NE(session, 0u);
    // The last request asks for 0x012C = 300 DINTs, 1200 bytes, too many for one unconnected
    // reply, and so yields the partial transfer looked for below. The one before it sets bit 3 of
    // Counter through an OR mask of 8 and an AND mask of all ones, turning 5 into 13.
    const Bytes requests[] = {
        Routed(Mr(0x01, {0x20, 0x01, 0x24, 0x01}), {1, 0}),
        Mr(0x01, {0x20, 0x64, 0x24, 0x01}),
        Mr(0x4D, Symbol("B"), {0xC1, 0, 1, 0, 1, 0}),
        Mr(0x4E, Symbol("Counter"), {4, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
        Mr(0x4C, Symbol("D"), {0x2C, 0x01}),
    };
    for (const Bytes& r : requests) {
        Bytes reply = client.Exchange(EncapMessage(0x6F, session, UnconnectedBody(r)));
        ASSERT_GE(reply.size(), kUnconnectedReplyAt + 4);
    }
    // Gives the last frames time to reach the file before the capture is stopped.
    usleep(300000);
    EXPECT_EQ(capture.Stop(SIGINT, 10000), 0);
    plc.Stop();

    int exit_code = -1;
    std::string identity = Tshark({"-r", file, "-V", "-Y", "cip.genstat == 0 && cip.sc == 0x01"}, &exit_code);
    ASSERT_EQ(exit_code, 0) << identity;
    for (const char* text : {"Vendor ID: Unknown (0xea60)", "Device Type: Programmable Logic Controller (0x000e)",
                             "Major Revision: 32", "Minor Revision: 11", "Serial Number: 0x4c530001",
                             "Product Name: Logix Tag Simulator"}) {
        EXPECT_NE(identity.find(text), std::string::npos) << text << " in:\n" << identity;
    }
    std::string partial = Tshark({"-r", file, "-Y", "cip.genstat == 0x06"}, &exit_code);
    EXPECT_NE(partial.find("Partial transfer"), std::string::npos) << partial;
    std::string bad = Tshark({"-r", file, "-Y", "_ws.malformed or _ws.expert.severity >= warning"}, &exit_code);
    // Needed beside the next check: no output proves clean frames only if tshark read the file and
    // accepted the filter.
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(bad, "") << "frames with warnings or errors:\n" << bad;
}

}  // namespace
