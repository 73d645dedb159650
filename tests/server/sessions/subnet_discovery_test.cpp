// Discovery on a real subnet: the eipadapter program on 198.18.0.1 in a network
// namespace, a scanner on 198.18.0.2 in another, joined by a veth pair.
// Broadcast ListIdentity requests are answered after a random delay within
// the requester's maximum, at most two at a time; unicast ones at once.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "adapter_device.h"
#include "cip_client.h"
#include "discovery.h"
#include "subnet.h"

namespace {

// Allowance for the scheduling of two processes on a loaded machine, on top
// of a reply's largest delay and the tick that sends it.
const int kSlackMSecs = 500;

class SubnetDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to create network namespaces (ip netns add)";
        subnet.reset(new TwoHostSubnet("disc"));
        std::string why;
        if (!subnet->Create(&why))
            GTEST_SKIP() << "no network namespaces: " << why;
        adapter = StartAdapter(kSubnetStackIp, "255.255.255.0", "198.18.0.254", subnet->StackNs(), &why);
        ASSERT_TRUE(adapter) << why;
    }

    void TearDown() override
    {
        for (int fd : sockets)
            close(fd);
        if (adapter) {
            EXPECT_EQ(StopAdapter(*adapter), 0) << "the adapter ends cleanly on SIGTERM\n" << adapter->Stderr();
        }
    }

    /// A UDP socket on the peer host that may send broadcasts.
    int Scanner()
    {
        int fd = subnet->PeerSocket(SOCK_DGRAM);
        EXPECT_GE(fd, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr(kSubnetPeerIp);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        sockets.push_back(fd);
        return fd;
    }

    static bool SendTo(int aFd, const char* aIp, const Bytes& aBytes)
    {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(44818);
        to.sin_addr.s_addr = inet_addr(aIp);
        return sendto(aFd, aBytes.data(), aBytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               ssize_t(aBytes.size());
    }

    /// The next datagram within aMSecs (empty if none).
    static Bytes Receive(int aFd, int aMSecs)
    {
        pollfd p = {aFd, POLLIN, 0};
        if (poll(&p, 1, aMSecs) <= 0)
            return Bytes();
        uint8_t buf[2048];
        ssize_t n = recv(aFd, buf, sizeof buf, 0);
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }

    /// Checks a ListIdentity reply: the device on the subnet.
    static void ExpectDevice(const Bytes& aReply)
    {
        ASSERT_EQ(aReply.size(), 80u) << Hex(aReply);
        EXPECT_EQ(Get16(aReply, 0), 0x63);
        ListIdentity li;
        EXPECT_EQ(li.DeserializeListIdendityResponse(BufReader(aReply.data() + 24, aReply.size() - 24)), 56);
        EXPECT_EQ(li.sockaddr.AddrStr(), kSubnetStackIp);
        EXPECT_EQ(li.sockaddr.Port(), 44818u);
        EXPECT_EQ(li.serial_num, kAdapterSerial);
        EXPECT_EQ(li.product_name, "tidewater beacon");
    }

    std::unique_ptr<TwoHostSubnet> subnet;
    std::unique_ptr<AdapterProcess> adapter;
    std::vector<int> sockets;
};

TEST_F(SubnetDiscovery, BroadcastIsAnsweredWithinTheMaximumDelay)
{
    struct Case {
        const char* to;
        uint16_t max_delay;
        int window;  // the largest delay the request allows
    } cases[] = {
        {"255.255.255.255", 0, 2000},
        {"255.255.255.255", 100, 500},
        {"198.18.0.255", 100, 500},
        {"198.18.0.255", 1000, 1000},
    };
    for (const Case& c : cases) {
        int fd = Scanner();
        Bytes request = ListIdentityRequest(c.max_delay);
        long sent = NowMSecs();
        ASSERT_TRUE(SendTo(fd, c.to, request));
        Bytes reply = Receive(fd, c.window + kSlackMSecs);
        long waited = NowMSecs() - sent;
        SCOPED_TRACE(std::string(c.to) + " max delay " + std::to_string(c.max_delay));
        ExpectDevice(reply);
        EXPECT_LE(waited, c.window + kSlackMSecs);
        // The sender context (the maximum delay and six more bytes) comes back.
        EXPECT_EQ(Bytes(reply.begin() + 12, reply.begin() + 20), Bytes(request.begin() + 12, request.begin() + 20));
    }
}

TEST_F(SubnetDiscovery, BroadcastDelayHoldsWhileAScannerSendsRequestsBackToBack)
{
    int tcp = subnet->PeerSocket(SOCK_STREAM);
    ASSERT_GE(tcp, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(44818);
    to.sin_addr.s_addr = inet_addr(kSubnetStackIp);
    ASSERT_EQ(connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    CipClient busy(kSubnetStackIp, [] {});
    ASSERT_TRUE(busy.Open(tcp));

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::thread load([&] {
        while (!stop) {
            if (busy.Get(0x01, 1, 7).general_status == 0)
                ++answered;
            else
                ++failed;
        }
    });

    // Each reply comes within its largest delay (plus the tick that sends it)
    // and not at once: a tick run per request instead of per 10 ms would
    // send them all straight away.
    int fd = Scanner();
    long longest = 0;
    int served = 0;  // explicit requests answered while a reply waited
    for (int i = 0; i < 3; ++i) {
        int before = answered;
        long sent = NowMSecs();
        ASSERT_TRUE(SendTo(fd, "198.18.0.255", ListIdentityRequest(100)));
        Bytes reply = Receive(fd, 500 + kSlackMSecs);
        long waited = NowMSecs() - sent;
        ExpectDevice(reply);
        EXPECT_LE(waited, 500 + kSlackMSecs);
        served += answered - before;
        longest = std::max(longest, waited);
    }
    // Counted over all three: a reply whose random delay is close to zero
    // leaves no time for a request of its own.
    EXPECT_GT(served, 0) << "requests were served while the replies waited";
    stop = true;
    load.join();
    EXPECT_GE(longest, 25) << "three random delays of up to 500 ms all came at once";
    EXPECT_EQ(failed, 0);
}

TEST_F(SubnetDiscovery, ThirdOfThreeQuickBroadcastsGetsNoReply)
{
    // The three are quick when the adapter reads them together: it is held
    // while they are sent, so that a loaded machine cannot let the first
    // reply's random delay run out before the third broadcast comes in.
    int scanners[3] = {Scanner(), Scanner(), Scanner()};
    ASSERT_TRUE(adapter->Hold());
    for (int fd : scanners)
        EXPECT_TRUE(SendTo(fd, "255.255.255.255", ListIdentityRequest(0)));
    adapter->Continue();

    int replies[3] = {0, 0, 0};
    long until = NowMSecs() + 2000 + kSlackMSecs;
    while (NowMSecs() < until) {
        for (int i = 0; i < 3; ++i)
            if (!Receive(scanners[i], 5).empty())
                ++replies[i];
    }
    EXPECT_EQ(replies[0], 1);
    EXPECT_EQ(replies[1], 1);
    EXPECT_EQ(replies[2], 0) << "both delay slots were taken";

    // Once the slots are free, a broadcast is queued again.
    ASSERT_TRUE(SendTo(scanners[2], "255.255.255.255", ListIdentityRequest(0)));
    ExpectDevice(Receive(scanners[2], 2000 + kSlackMSecs));
}

TEST_F(SubnetDiscovery, UnicastIsAnsweredAtOnce)
{
    int fd = Scanner();
    // A delayed reply with a 2 s maximum would come this early in one case of
    // ten; three in a row tell the immediate reply apart.
    for (int i = 0; i < 3; ++i) {
        long sent = NowMSecs();
        ASSERT_TRUE(SendTo(fd, kSubnetStackIp, ListIdentityRequest(0)));
        Bytes reply = Receive(fd, 2000 + kSlackMSecs);
        ExpectDevice(reply);
        EXPECT_LT(NowMSecs() - sent, 200);
    }

    ASSERT_TRUE(SendTo(fd, kSubnetStackIp, EncapMsg(0x04, 0, {})));
    Bytes services = Receive(fd, 1000);
    ASSERT_EQ(services.size(), 24u + 26u);
    EXPECT_EQ(Get16(services, 24 + 8), 0x0120);
}

}  // namespace
