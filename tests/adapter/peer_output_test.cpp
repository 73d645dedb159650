// What a peer can make the adapter print: malformed messages and datagrams
// are reported at most ten times a second from one place of the code (then
// one line a second says how many were left out), the back-trace of an
// overrun only with the information traces, and nothing at all with
// EIP_TRACE_LEVEL=0. The real program, its standard output counted.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "adapter_process.h"
#include "malformed_datagrams.h"

namespace {

std::map<std::string, std::string> adapterSettings(const char* aAddress, const char* aLevel)
{
    return {{"EIP_IP_ADDRESS", aAddress}, {"EIP_NETWORK_MASK", "255.0.0.0"},
            {"EIP_PUBLISH_PERIOD_MS", "600000"}, {"EIP_TRACE_LEVEL", aLevel}};
}

int countOf(const std::string& aText, const std::string& aPart)
{
    int n = 0;
    for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
        ++n;
    return n;
}

int tcpConnect(const char* aAddress)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(44818);
    inet_pton(AF_INET, aAddress, &sa.sin_addr);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/// RegisterSession with version 1 and flags 0, or only its 24-byte header
/// (length 0, no body) when aShort.
bool sendRegister(int aFd, bool aShort)
{
    uint8_t msg[28] = {0x65, 0x00, uint8_t(aShort ? 0 : 4), 0x00};
    msg[24] = 1;
    size_t n = aShort ? 24 : 28;
    return send(aFd, msg, n, MSG_NOSIGNAL) == ssize_t(n);
}

/// Registers on aFd and waits for the reply: every message before it has
/// been handled.
bool registerAndWait(int aFd)
{
    if (!sendRegister(aFd, false))
        return false;
    uint8_t reply[28];
    size_t got = 0;
    while (got < sizeof reply) {
        ssize_t n = recv(aFd, reply + got, sizeof reply - got, 0);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return reply[8] == 0;
}

long fileSize(const std::string& aPath)
{
    struct stat st;
    return stat(aPath.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

double nowSecs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

TEST(PeerOutput, RegisterSessionWithoutItsBodyIsReportedWithoutBacktraceUnlessInformation)
{
    const struct {
        const char* level;
        bool report;
        bool frames;
    } cases[] = {{"0", false, false}, {"1", true, false}, {"7", true, false}, {"15", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("EIP_TRACE_LEVEL=") + c.level);
        AdapterProcess adapter(adapterSettings("127.0.0.64", c.level));
        ASSERT_TRUE(adapter.WaitForOutput("running...")) << adapter.Stderr();
        int fd = tcpConnect("127.0.0.64");
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendRegister(fd, true));
        EXPECT_TRUE(registerAndWait(fd)) << "the connection serves the next message";
        close(fd);
        adapter.Signal(SIGINT);
        EXPECT_EQ(adapter.WaitExit(), 0);
        std::string out = adapter.Stdout();
        EXPECT_EQ(out.find("read > limit:\n") != std::string::npos, c.report) << out;
        EXPECT_EQ(out.find(" bt[") != std::string::npos, c.frames) << out;
        if (!c.report) {
            EXPECT_EQ(out.find("rTCP"), std::string::npos) << out;
        }
    }
}

TEST(PeerOutput, ReportsAndDumpsAreTenASecondThenACountOfWhatWasLeftOut)
{
    AdapterProcess adapter(adapterSettings("127.0.0.65", "15"));
    ASSERT_TRUE(adapter.WaitForOutput("running...")) << adapter.Stderr();
    int fd = tcpConnect("127.0.0.65");
    ASSERT_GE(fd, 0);
    const int kShort = 30;
    for (int i = 0; i < kShort; ++i)
        ASSERT_TRUE(sendRegister(fd, true));
    ASSERT_TRUE(registerAndWait(fd));
    // A second after the first report, the count of those left out.
    EXPECT_TRUE(adapter.WaitForOutput("read > limit: ", 10)) << adapter.Stdout();
    EXPECT_TRUE(adapter.WaitForOutput("rTCP: ", 10)) << adapter.Stdout();
    close(fd);
    adapter.Signal(SIGINT);
    EXPECT_EQ(adapter.WaitExit(), 0);
    std::string out = adapter.Stdout();
    // Everything arrived within a second or two: at most two seconds' worth.
    EXPECT_LE(countOf(out, "read > limit:\n"), 20) << out;
    EXPECT_GE(countOf(out, "read > limit:\n"), 10) << out;
    EXPECT_LE(countOf(out, "\nrTCP:"), 20) << out;
    EXPECT_NE(out.find(" more lines like the last left out (at most 10 a second)\n"), std::string::npos)
        << out;
    EXPECT_LE(countOf(out, " bt[0] "), 20) << out;
}

TEST(PeerOutput, FloodOfMalformedDatagramsPrintsAtMostTwoMegabytesInTwentySeconds)
{
    // The limit is 100 kB of output per second of flood. The flood here is
    // what a loaded CI machine can send in 4 s (at most 40,000 a second);
    // the I/O benchmark measures 20 s at 50,000 a second.
    const double kSeconds = 4;
    const int kRate = 40000;
    for (const char* level : {"0", "1", "15"}) {
        SCOPED_TRACE(std::string("EIP_TRACE_LEVEL=") + level);
        AdapterProcess adapter(adapterSettings("127.0.0.66", level));
        ASSERT_TRUE(adapter.WaitForOutput("running...")) << adapter.Stderr();
        EncapClient scanner("127.0.0.66");
        ASSERT_NE(scanner.RegisterSession(), 0u);

        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.67", &from.sin_addr);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        std::mt19937 random(7);
        const std::string out_file = adapter.Dir() + "/stdout.txt";
        long before = fileSize(out_file);
        double start = nowSecs();
        long sent = 0;
        for (double now = start; now - start < kSeconds; now = nowSecs()) {
            long due = long((now - start) * kRate);
            for (; sent < due; ++sent) {
                std::vector<uint8_t> d = MalformedDatagram(random);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons((sent & 1) ? 44818 : 2222);
                inet_pton(AF_INET, "127.0.0.66", &to.sin_addr);
                sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            usleep(500);
        }
        double seconds = nowSecs() - start;
        close(fd);

        // The session is still served; what the flood caused has been written.
        std::vector<uint8_t> vendor;
        EXPECT_TRUE(scanner.GetAttributeSingle(1, 1, 1, &vendor));
        long printed = fileSize(out_file) - before;
        RecordProperty(std::string("datagrams_") + level, std::to_string(sent));
        RecordProperty(std::string("printed_bytes_") + level, std::to_string(printed));
        EXPECT_GT(sent, long(kSeconds * 1000)) << "the flood itself";
        EXPECT_LE(double(printed), 100000.0 * seconds)
            << printed << " bytes for " << sent << " datagrams in " << seconds << " s";
        if (std::string(level) == "0") {
            std::string during = adapter.Stdout().substr(size_t(before));
            for (const char* stack : {"left out", "read > limit", "Handle", "Recv", "UDP"})
                EXPECT_EQ(during.find(stack), std::string::npos) << during;
        }
        scanner.Close();
        adapter.Signal(SIGINT);
        EXPECT_EQ(adapter.WaitExit(), 0);
    }
}

}  // namespace
