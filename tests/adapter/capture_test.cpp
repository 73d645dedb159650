// A capture of a whole scanner session with the eipadapter program (explicit requests to
// every device object, discovery over TCP, unicast and broadcast UDP),
// dissected by tshark: every frame must dissect without a malformed packet
// or an error-level expert note.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "adapter_device.h"
#include "cip_client.h"
#include "subnet.h"

namespace {

// usleep counts microseconds, hence the factor: 300 becomes 300000.
void WaitMSecs(int aMSecs)
{
    usleep(useconds_t(aMSecs) * 1000);
}

/// Runs tshark on a capture file and returns what it prints.
std::string Dissect(const std::vector<std::string>& aArgs, int* aExit)
{
    std::vector<std::string> argv = {"tshark"};
    argv.insert(argv.end(), aArgs.begin(), aArgs.end());
    Child tshark;
    // An exit code of -1 marks a tshark that never ran; the empty string alone would look like a
    // dissection that found nothing.
    if (!tshark.Start(argv)) {
        *aExit = -1;
        return "";
    }
    return tshark.WaitOutput(60000, aExit);
}

// Counts newline characters, so "a\nb" gives 1. tshark ends each frame's summary with a newline,
// which makes this the number of frames listed.
int Lines(const std::string& aText)
{
    int n = 0;
    for (char c : aText)
        n += c == '\n';
    return n;
}

/// The scanner's side of the session on the peer host.
void ScannerSession(const TwoHostSubnet& aSubnet)
{
    // A failed ASSERT in this function returns from it alone; the test that called it goes on to
    // stop the capture and the adapter.
    int tcp = aSubnet.PeerSocket(SOCK_STREAM);
    ASSERT_GE(tcp, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(44818);
    to.sin_addr.s_addr = inet_addr(kSubnetStackIp);
    ASSERT_EQ(connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    CipClient scanner(kSubnetStackIp, [] { WaitMSecs(1); });
    ASSERT_TRUE(scanner.Open(tcp));

    // Only the arrival of a reply is checked, so an attribute answered with an error status passes
    // too and still puts its frames in the capture.
    for (int attribute = 1; attribute <= 8; ++attribute)
        EXPECT_TRUE(scanner.Get(0x01, 1, attribute).received);
    EXPECT_EQ(scanner.GetAll(0x01, 0).general_status, 0);
    EXPECT_EQ(scanner.GetAll(0x01, 1).general_status, 0);
    // Service 0x05 is the CIP Reset; the adapter has to refuse it with status 0x10 (device state
    // conflict).
    EXPECT_EQ(scanner.Request(0x05, LogicalPath(0x01, 1), {1}).general_status, 0x10);
    EXPECT_EQ(scanner.Get(0x04, 100, 3).data.size(), 480u);
    EXPECT_EQ(scanner.Get(0x04, 100, 4).general_status, 0);
    EXPECT_EQ(scanner.Get(0x04, 153, 3).general_status, 0);
    // Four bytes are accepted; the same write with three has to fail with 0x13 (not enough data).
    EXPECT_EQ(scanner.Set(0x04, 151, 3, {1, 2, 3, 4}).general_status, 0);
    EXPECT_EQ(scanner.Set(0x04, 151, 3, {1, 2, 3}).general_status, 0x13);
    EXPECT_EQ(scanner.GetAll(0x04, 0).general_status, 0);
    // The sum comes to 120 bytes.
    EXPECT_EQ(scanner.GetAll(0xF5, 1).data.size(), 96u - 2 + 16 - 2 + 12);
    for (int attribute : {1, 2, 3, 4, 5, 6, 8, 9, 13})
        EXPECT_EQ(scanner.Get(0xF5, 1, attribute).general_status, 0) << attribute;
    EXPECT_EQ(scanner.Set(0xF5, 1, 8, {0}).general_status, 0x09);
    EXPECT_EQ(scanner.Set(0xF5, 1, 9, {0, 0, 1, 0, 1, 0, 0, 10}).general_status, 0x09);
    // Not the class-level Get_Attribute_All of the TCP/IP Interface: its class
    // attributes are 1, 2, 3, 6 and 7, and the dissector takes the fourth
    // value for attribute 4 (an optional attribute list) and reports it as
    // malformed.
    for (int attribute : {1, 2, 3})
        EXPECT_EQ(scanner.Get(0xF6, 1, attribute).general_status, 0) << attribute;
    EXPECT_EQ(scanner.GetAll(0xF6, 0).general_status, 0);
    EXPECT_EQ(scanner.Get(0x99, 1, 1).general_status, 0x05);

    // Each size includes the 24-byte encapsulation header: 80 is 24 + 56, 50 is 24 + 26, and 26 is
    // the header with a two-byte item count.
    EXPECT_EQ(scanner.Exchange(EncapMsg(0x63, 0, {})).size(), 80u);
    EXPECT_EQ(scanner.Exchange(EncapMsg(0x04, 0, {})).size(), 50u);
    EXPECT_EQ(scanner.Exchange(EncapMsg(0x64, 0, {})).size(), 26u);
    // Command 0x66 (UnRegisterSession) has no reply, so it is sent without waiting for one, and it
    // comes last because it ends the session.
    EXPECT_TRUE(SendAll(scanner.fd(), EncapMsg(0x66, scanner.session(), {})));

    int udp = aSubnet.PeerSocket(SOCK_DGRAM);
    ASSERT_GE(udp, 0);
    // Without SO_BROADCAST, sendto refuses the broadcast destinations with EACCES.
    int on = 1;
    setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    struct Datagram {
        const char* to;
        Bytes message;
    } datagrams[] = {
        {kSubnetStackIp, ListIdentityRequest(0)},
        {kSubnetStackIp, EncapMsg(0x04, 0, {})},
        {kSubnetStackIp, EncapMsg(0x64, 0, {})},
        {"255.255.255.255", ListIdentityRequest(100)},
        {"198.18.0.255", ListIdentityRequest(100)},
    };
    for (const Datagram& d : datagrams) {
        sockaddr_in dest = {};
        dest.sin_family = AF_INET;
        dest.sin_port = htons(44818);
        dest.sin_addr.s_addr = inet_addr(d.to);
        ASSERT_EQ(sendto(udp, d.message.data(), d.message.size(), 0, reinterpret_cast<sockaddr*>(&dest),
                         sizeof dest),
                  ssize_t(d.message.size()));
        // Reading the reply keeps it from satisfying the next datagram's poll. MSG_DONTWAIT
        // matters after a time-out: the EXPECT lets the loop go on, and a blocking recv would
        // hang.
        pollfd p = {udp, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 1500), 1) << "a reply from " << d.to;
        uint8_t buf[2048];
        recv(udp, buf, sizeof buf, MSG_DONTWAIT);
    }
    close(udp);
}

TEST(Capture, SessionDissectsWithoutErrors)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create network namespaces and to capture";
    if (system("tshark --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    std::string why;
    TwoHostSubnet subnet("cap");
    if (!subnet.Create(&why))
        GTEST_SKIP() << "no network namespaces: " << why;
    auto adapter = StartAdapter(kSubnetStackIp, "255.255.255.0", "198.18.0.254", subnet.StackNs(), &why);
    ASSERT_TRUE(adapter) << why;

    TempDir dir;
    std::string file = dir.path() + "/session.pcapng";
    Child capture;
    // Capturing starts before the first connection, so the TCP handshake and session registration
    // are in the file too.
    ASSERT_TRUE(capture.Start({"tshark", "-q", "-i", "veth0", "-f", "port 44818 or port 2222", "-w", file},
                              subnet.StackNs()));
    // The capture runs once tshark has written the file's header.
    struct stat st = {};
    // Waits up to 1000 × 10 ms, about 10 seconds. st starts zeroed, so a file that never appears
    // leaves st_size at 0 and fails the assertion below.
    for (int i = 0; i < 1000 && (stat(file.c_str(), &st) != 0 || st.st_size == 0); ++i)
        WaitMSecs(10);
    ASSERT_GT(st.st_size, 0) << "tshark did not start capturing";
    WaitMSecs(300);

    ScannerSession(subnet);
    WaitMSecs(300);
    // SIGINT lets tshark finish the file and exit normally; this has to happen before the file is
    // read below.
    EXPECT_EQ(capture.Stop(SIGINT, 10000), 0);
    EXPECT_EQ(StopAdapter(*adapter), 0) << adapter->Stderr();

    int exit_code = -1;
    std::string frames = Dissect({"-r", file, "-Y", "enip"}, &exit_code);
    ASSERT_EQ(exit_code, 0) << frames;
    // The minimum counts keep the error checks below from passing on an empty or nearly empty
    // capture.
    EXPECT_GE(Lines(frames), 60) << "the session's EtherNet/IP frames are in the capture:\n" << frames;
    std::string cip = Dissect({"-r", file, "-Y", "cip"}, &exit_code);
    EXPECT_GE(Lines(cip), 60) << cip;

    // Empty output is the passing result here, so the exit code must be checked as well: a tshark
    // that failed could also print nothing.
    std::string bad = Dissect({"-r", file, "-Y", "_ws.malformed or _ws.expert.severity >= error"}, &exit_code);
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(bad, "") << "frames with errors:\n" << bad;

    // With -q the frame list is left out, so the searches below see only the expert summary.
    std::string expert = Dissect({"-r", file, "-q", "-z", "expert,error"}, &exit_code);
    EXPECT_EQ(exit_code, 0) << expert;
    EXPECT_EQ(expert.find("Malformed"), std::string::npos) << expert;
    EXPECT_EQ(expert.find("Error"), std::string::npos) << expert;
}

}  // namespace
