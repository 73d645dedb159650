// A capture of the client and the simulator on loopback, dissected by
// tshark: no malformed frame, no error-level expert note.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "libplctag.h"
#include "logix_sim.h"

namespace {

// Records real traffic between the client and three simulators, then has tshark dissect the file
// and counts the frames that match each filter. The simulators differ in what they support, so the
// client has to use connected messages, unconnected ones and the smaller Forward Open. Order
// matters: the capture must be running before the first create, and must go on until the idle
// sessions have closed, or the closing messages are missing from the file. This helper runs tshark
// once and returns its output, with exit code -1 if it could not be started.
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

// Counts newlines, which equals the number of frames because tshark prints one line for each.
// Empty output gives 0.
int Lines(const std::string& aText)
{
    int n = 0;
    for (char c : aText) {
        n += c == '\n';
    }
    return n;
}

TEST(Capture, ClientAndSimulatorDissectWithoutErrors)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to capture";
    }
    if (system("tshark --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    }
    LogixSim plc;
    std::string why;
    // 44818 so that the dissector knows the conversation; an address of
    // its own on loopback so that it meets no other test.
    ASSERT_TRUE(plc.Start({"Counter:DINT=5", "Speed:REAL", "Flag:BOOL", "Arr:DINT[3]"}, &why, "127.0.13.13", 44818))
        << why;
    LogixSim unconnected;
    ASSERT_TRUE(unconnected.Start({"Counter:DINT=5", "--no-connected"}, &why, "127.0.13.14", 44818)) << why;
    // Refusing the large Forward Open makes the client fall back to the ordinary one. Big holds
    // 1500 DINTs, 6000 bytes, so reading and writing it takes the fragmented services.
    LogixSim plain;
    ASSERT_TRUE(plain.Start({"Counter:DINT=5", "Big:DINT[1500]", "--no-large-forward-open"}, &why, "127.0.13.15",
                            44818))
        << why;

    TempDir dir;
    std::string file = dir.path() + "/tags.pcapng";
    Child capture;
    // The arguments go as a list, so the capture filter with its space stays one argument. It
    // keeps loopback traffic of other addresses out of the file.
    ASSERT_TRUE(capture.Start({"tshark", "-q", "-i", "lo", "-f", "net 127.0.13.0/24", "-w", file}));
    struct stat st = {};
    // Waits up to 1000 times 10 ms, about 10 s, for the file to have content. st starts zeroed, so
    // a file that never appears fails the size check below.
    for (int i = 0; i < 1000 && (stat(file.c_str(), &st) != 0 || st.st_size == 0); ++i) {
        usleep(10000);
    }
    ASSERT_GT(st.st_size, 0) << "tshark did not start capturing";
    usleep(300000);

    IdleTime idle(100);
    for (const char* gateway : {"127.0.13.13", "127.0.13.14", "127.0.13.15"}) {
        std::string base = std::string("protocol=ab-eip&gateway=") + gateway + "&path=1,0&plc=ControlLogix&elem_size=1";
        // The name comes last in the string, so "Big&elem_count=1500" adds a key as well. Several
        // names do not exist on every simulator, and Missing exists on none; those creates fail
        // and still add error replies to the capture.
        for (const char* name : {"Counter", "Speed", "Flag", "Arr[1]", "Missing", "Big&elem_count=1500"}) {
            int32_t tag = plc_tag_create((base + "&name=" + name).c_str(), 1000);
            if (tag > 0) {
                plc_tag_set_int32(tag, 0, 1);
                EXPECT_EQ(plc_tag_write(tag, 1000), PLCTAG_STATUS_OK) << gateway << " " << name;
                plc_tag_destroy(tag);
            }
        }
    }
    // The sessions close after the idle time: Forward Close, UnregisterSession.
    plc.WaitCounts([](const SimCounts& c) { return c.forward_closes == 1; }, 5000);
    // The simulator without connections is not waited for, since it has no Forward Close to count.
    plain.WaitCounts([](const SimCounts& c) { return c.forward_closes == 1; }, 5000);
    usleep(300000);
    // SIGINT makes tshark finish its file and exit normally, which the zero checks.
    EXPECT_EQ(capture.Stop(SIGINT, 10000), 0);
    plc.Stop();
    unconnected.Stop();
    plain.Stop();

    int exit_code = -1;
    std::string frames = Tshark({"-r", file, "-Y", "enip"}, &exit_code);
    ASSERT_EQ(exit_code, 0) << frames;
    EXPECT_GE(Lines(frames), 30) << frames;
    std::string cip = Tshark({"-r", file, "-Y", "cip.symbol"}, &exit_code);
    EXPECT_GE(Lines(cip), 8) << "tag reads and writes with their symbols:\n" << cip;
    struct Seen {
        const char* filter;
        int at_least;
    };
    const Seen seen[] = {
        {"cip.sc == 0x5b", 2},  // Large Forward Open, refused once
        {"cip.sc == 0x54", 1},  // Forward Open after the refusal
        {"cip.sc == 0x4e", 2},  // Forward Close at the end
        {"cip.sc == 0x53", 4},  // Write Tag Fragmented, request and reply
        {"cip.sc == 0x52 && cip.symbol", 2},  // Read Tag Fragmented
    };
    for (const Seen& s : seen) {
        std::string lines = Tshark({"-r", file, "-Y", s.filter}, &exit_code);
        EXPECT_GE(Lines(lines), s.at_least) << s.filter << ":\n" << lines;
    }
    std::string bad = Tshark({"-r", file, "-Y", "_ws.malformed or _ws.expert.severity >= error"}, &exit_code);
    // Empty output is also what a tshark that failed to start would give, so the exit code has to
    // be checked along with it.
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(bad, "") << "frames with errors:\n" << bad;
    // A second look through the expert summary, limited to errors. The report may contain other
    // text, so the words are searched for instead of expecting no output.
    std::string expert = Tshark({"-r", file, "-q", "-z", "expert,error"}, &exit_code);
    EXPECT_EQ(expert.find("Malformed"), std::string::npos) << expert;
    EXPECT_EQ(expert.find("Error"), std::string::npos) << expert;
}

}  // namespace
