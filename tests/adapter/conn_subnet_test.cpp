// Connections on a subnet of network namespaces, the eipadapter program in
// the stack's namespace: st-ethernet-ip's IO scanner and Controller (class 3),
// multicast production leaving by the configured interface and handed over
// between the connections that share it, and a capture of Forward Open, I/O
// and Forward Close dissected by tshark.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "adapter_device.h"
#include "fo_builders.h"
#include "subnet.h"

namespace {

void WaitMSecs(int aMSecs)
{
    usleep(useconds_t(aMSecs) * 1000);
}

bool PeerInstalled(std::string* aWhy)
{
    struct stat st;
    if (system("node --version >/dev/null 2>&1") != 0) {
        *aWhy = "node is not installed";
        return false;
    }
    if (stat(PEERS_DIR "/node_modules/st-ethernet-ip/package.json", &st) != 0) {
        *aWhy = "st-ethernet-ip is not installed: run npm ci in tests/peers (scripts/test.sh does)";
        return false;
    }
    return true;
}

std::string JsonField(const std::string& aJson, const std::string& aKey)
{
    std::string probe = "\"" + aKey + "\":";
    size_t at = aJson.find(probe);
    if (at == std::string::npos)
        return "<missing>";
    at += probe.size();
    size_t end = aJson[at] == '"' ? aJson.find('"', at + 1) + 1 : aJson.find_first_of(",}", at);
    return aJson.substr(at, end - at);
}

/// The input image as the adapter starts it (no database has filled it):
/// 480 zero bytes.
std::string ImageHex()
{
    return std::string(2 * 480, '0');
}

/// The subnet with the adapter running; skips the test when it cannot be made.
class ConnSubnet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to create network namespaces (ip netns add)";
        std::string why;
        subnet.reset(new TwoHostSubnet(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        if (!subnet->Create(&why))
            GTEST_SKIP() << "no network namespaces: " << why;
    }

    void StartServer()
    {
        std::string why;
        adapter = StartAdapter(kSubnetStackIp, "255.255.255.0", "198.18.0.254", subnet->StackNs(), &why);
        ASSERT_TRUE(adapter) << why;
    }

    /// A scanner with a registered session, from the peer's host.
    std::unique_ptr<CipClient> Scanner()
    {
        int tcp = subnet->PeerSocket(SOCK_STREAM);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(44818);
        to.sin_addr.s_addr = inet_addr(kSubnetStackIp);
        if (tcp < 0 || connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            return nullptr;
        std::unique_ptr<CipClient> client(new CipClient(kSubnetStackIp, [] { WaitMSecs(1); }));
        if (!client->Open(tcp))
            return nullptr;
        return client;
    }

    /// A UDP socket on the peer's host bound to port 2222, joined to aGroup
    /// when one is given.
    int IoSocket(const char* aGroup = nullptr)
    {
        int fd = subnet->PeerSocket(SOCK_DGRAM);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_port = htons(2222);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
        if (aGroup) {
            ip_mreq mreq = {};
            mreq.imr_multiaddr.s_addr = inet_addr(aGroup);
            mreq.imr_interface.s_addr = inet_addr(kSubnetPeerIp);
            if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
                close(fd);
                return -1;
            }
        }
        return fd;
    }

    /// The datagrams that arrive on aSocket within aMSecs.
    static std::vector<Produced> Collect(int aSocket, int aMSecs)
    {
        std::vector<Produced> all;
        long end = NowMSecs() + aMSecs;
        for (long left = aMSecs; left > 0; left = end - NowMSecs()) {
            pollfd p = {aSocket, POLLIN, 0};
            if (poll(&p, 1, int(left)) != 1)
                break;
            uint8_t buf[2048];
            ssize_t n = recv(aSocket, buf, sizeof buf, 0);
            if (n > 0)
                all.push_back(ParseProduced(Bytes(buf, buf + n)));
        }
        return all;
    }

    std::unique_ptr<TwoHostSubnet> subnet;
    std::unique_ptr<AdapterProcess> adapter;
};

TEST_F(ConnSubnet, StEthernetIpScannerReceivesTheInputImage)
{
    std::string why;
    if (!PeerInstalled(&why))
        GTEST_SKIP() << why;
    StartServer();
    Child scanner;
    ASSERT_TRUE(scanner.Start({"node", PEERS_DIR "/io_scanner.js", kSubnetStackIp, "10", "3"}, subnet->PeerNs()));
    int exit_code = -1;
    std::string out = scanner.WaitOutput(30000, &exit_code);
    ASSERT_EQ(exit_code, 0) << out;
    EXPECT_EQ(JsonField(out, "connected"), "true") << out;
    EXPECT_EQ(JsonField(out, "input"), "\"" + ImageHex() + "\"");
    EXPECT_GT(atoi(JsonField(out, "datagrams").c_str()), 10) << out;
    // Figures only, no target.
    printf("st-ethernet-ip IO scanner at RPI 10 ms: %s\n", out.c_str());
    EXPECT_EQ(StopAdapter(*adapter), 0) << adapter->Stderr();
}

TEST_F(ConnSubnet, StEthernetIpControllerReadsIdentityOverClass3)
{
    std::string why;
    if (!PeerInstalled(&why))
        GTEST_SKIP() << why;
    StartServer();
    Child peer;
    ASSERT_TRUE(peer.Start({"node", PEERS_DIR "/connected_identity.js", kSubnetStackIp}, subnet->PeerNs()));
    int exit_code = -1;
    std::string out = peer.WaitOutput(30000, &exit_code);
    ASSERT_EQ(exit_code, 0) << out;
    EXPECT_EQ(JsonField(out, "connected_messaging"), "true");
    EXPECT_EQ(JsonField(out, "vendor"), "\"60ea\"");
    EXPECT_EQ(JsonField(out, "device_type"), "\"0c00\"");
    EXPECT_EQ(JsonField(out, "product_code"), "\"e9fd\"");
    EXPECT_EQ(JsonField(out, "revision"), "\"0102\"");
    char serial[9];  // the UDINT on the wire
    snprintf(serial, sizeof serial, "%02x%02x%02x%02x", kAdapterSerial & 0xff, (kAdapterSerial >> 8) & 0xff,
             (kAdapterSerial >> 16) & 0xff, kAdapterSerial >> 24);
    EXPECT_EQ(JsonField(out, "serial"), "\"" + std::string(serial) + "\"");
    EXPECT_EQ(JsonField(out, "name"), "\"10" "74696465776174657220626561636f6e\"");
    EXPECT_EQ(StopAdapter(*adapter), 0) << adapter->Stderr();
}

TEST_F(ConnSubnet, MulticastLeavesByTheConfiguredInterfaceAndIsHandedOver)
{
    // The stack's host routes multicast to another interface: only the
    // configured one reaches the scanner.
    std::string ns = subnet->StackNs();
    ASSERT_EQ(system(("ip -n " + ns + " link add mc0 type veth peer name mc1 && ip -n " + ns +
                      " link set mc0 up && ip -n " + ns + " link set mc1 up && ip -n " + ns +
                      " route add 224.0.0.0/4 dev mc0")
                         .c_str()),
              0);
    StartServer();
    std::unique_ptr<CipClient> client = Scanner();
    ASSERT_TRUE(client);

    ForwardOpen first;
    first.serial = 1;
    first.t_o_ncp = Ncp(482, kIOConnTypeMulticast);
    CmReply one = CmRequest(client.get(), 0x54, first.Data());
    ASSERT_EQ(one.general_status, 0);
    ASSERT_TRUE(one.has_t_o) << "the group is in the reply";
    EXPECT_EQ(one.t_o_port, 2222);
    EXPECT_NE(one.TtoOId(), first.t_o_id) << "allocated by the device for multicast";
    int io = IoSocket(one.t_o_ip.c_str());
    ASSERT_GE(io, 0) << one.t_o_ip;

    std::vector<Produced> before = Collect(io, 300);
    ASSERT_GT(before.size(), 5u) << "multicast arrives on the configured interface";
    for (const Produced& p : before) {
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.cid, one.TtoOId());
    }

    ForwardOpen second = first;
    second.serial = 2;
    CmReply two = CmRequest(client.get(), 0x54, second.Data());
    ASSERT_EQ(two.general_status, 0);
    EXPECT_EQ(two.TtoOId(), one.TtoOId()) << "the second joins the stream";
    EXPECT_EQ(two.t_o_ip, one.t_o_ip);

    // The first closes: the second takes the stream over, its numbering goes on.
    uint32_t last_seq = Collect(io, 100).back().seq;
    EXPECT_EQ(CmRequest(client.get(), 0x4E, ForwardCloseData(1, first.vendor, first.originator_serial)).general_status,
              0);
    std::vector<Produced> after = Collect(io, 300);
    ASSERT_GT(after.size(), 5u) << "the stream goes on";
    EXPECT_EQ(after.front().cid, one.TtoOId());
    EXPECT_GT(after.front().seq, last_seq);
    EXPECT_LT(after.front().seq, last_seq + 40) << "the numbering continues";
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_EQ(after[i].seq, after[i - 1].seq + 1);

    EXPECT_EQ(CmRequest(client.get(), 0x4E, ForwardCloseData(2, second.vendor, second.originator_serial))
                  .general_status,
              0);
    Collect(io, 50);
    EXPECT_TRUE(Collect(io, 200).empty()) << "no connection left, no stream";
    close(io);
    EXPECT_EQ(StopAdapter(*adapter), 0) << adapter->Stderr();
}

int Lines(const std::string& aText)
{
    int n = 0;
    for (char c : aText)
        n += c == '\n';
    return n;
}

std::string Dissect(const std::vector<std::string>& aArgs, int* aExit)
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

TEST_F(ConnSubnet, CaptureOfForwardOpenIoAndForwardCloseDissectsCleanly)
{
    if (system("tshark --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    StartServer();
    TempDir dir;
    std::string file = dir.path() + "/connection.pcapng";
    Child capture;
    ASSERT_TRUE(capture.Start({"tshark", "-q", "-i", "veth0", "-f", "port 44818 or port 2222", "-w", file},
                              subnet->StackNs()));
    struct stat st = {};
    for (int i = 0; i < 1000 && (stat(file.c_str(), &st) != 0 || st.st_size == 0); ++i)
        WaitMSecs(10);
    ASSERT_GT(st.st_size, 0) << "tshark did not start capturing";
    WaitMSecs(300);

    std::unique_ptr<CipClient> client = Scanner();
    ASSERT_TRUE(client);
    int io = IoSocket();
    ASSERT_GE(io, 0);
    ForwardOpen request;
    // The connection must outlive the pauses of a slow (emulated) run between
    // the heartbeats and the requests below: 128 RPIs instead of 4.
    request.multiplier = 5;
    CmReply open = CmRequest(client.get(), 0x54, request.Data());
    ASSERT_EQ(open.general_status, 0);
    sockaddr_in device = {};
    device.sin_family = AF_INET;
    device.sin_port = htons(2222);
    device.sin_addr.s_addr = inet_addr(kSubnetStackIp);
    for (uint32_t seq = 1; seq <= 20; ++seq) {
        Bytes heartbeat = IoDatagram(open.OtoTId(), seq, uint16_t(seq), {1, 0, 0, 0, 0xC0, 0xC1, 0xC2, 0xC3});
        sendto(io, heartbeat.data(), heartbeat.size(), 0, reinterpret_cast<sockaddr*>(&device), sizeof device);
        Collect(io, 10);
    }
    // A refused Forward Open and an unknown Forward Close are in the capture too.
    ForwardOpen wrong = request;
    wrong.serial = 9;
    wrong.t_o_ncp = Ncp(481, kIOConnTypePointToPoint);
    EXPECT_EQ(CmRequest(client.get(), 0x54, wrong.Data()).general_status, 0x01);
    EXPECT_EQ(CmRequest(client.get(), 0x4E, ForwardCloseData(1, request.vendor, request.originator_serial))
                  .general_status,
              0);
    EXPECT_EQ(CmRequest(client.get(), 0x4E, ForwardCloseData(1, request.vendor, request.originator_serial))
                  .general_status,
              0x01);
    close(io);
    WaitMSecs(300);
    EXPECT_EQ(capture.Stop(SIGINT, 10000), 0);
    EXPECT_EQ(StopAdapter(*adapter), 0) << adapter->Stderr();

    int exit_code = -1;
    std::string cm = Dissect({"-r", file, "-Y", "cip.cm.sc"}, &exit_code);
    ASSERT_EQ(exit_code, 0) << cm;
    EXPECT_GE(Lines(cm), 8) << "Forward Opens, Forward Closes and their replies:\n" << cm;
    std::string io_frames = Dissect({"-r", file, "-Y", "enip.cpf.sai.connid"}, &exit_code);
    EXPECT_GE(Lines(io_frames), 30) << "I/O datagrams both ways:\n" << io_frames;
    std::string bad = Dissect({"-r", file, "-Y", "_ws.malformed or _ws.expert.severity >= error"}, &exit_code);
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(bad, "") << "frames with errors:\n" << bad;
    std::string expert = Dissect({"-r", file, "-q", "-z", "expert,error"}, &exit_code);
    EXPECT_EQ(expert.find("Malformed"), std::string::npos) << expert;
    EXPECT_EQ(expert.find("Error"), std::string::npos) << expert;
}

}  // namespace
