// The pool of shared UDP sockets for I/O data: sharing and counts, binding,
// TTL, and multicast membership (in a network namespace of its own).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "ciptcpipinterface.h"
#include "net_namespace.h"
#include "stack_peer.h"
#include "tessel_api.h"
#include "trace.h"
#include "udp_socket_pool.h"

namespace {

// The pool is static and outlives each test, so tests use a free port or compare with a size read
// beforehand instead of expecting an empty pool.
class UdpPoolTest : public ::testing::Test {
protected:
    void SetUp() override { g_TESSEL_TRACE_LEVEL = 0; }
    void TearDown() override
    {
        // An ASSERT that ends the TTL test early would leave 5 in force for sockets created by
        // later tests.
        CipTCPIPInterfaceClass::SetTTL(1, 1);
        g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
    }
};

TEST_F(UdpPoolTest, ConnectionsOnOneAddressShareOneSocket)
{
    SockAddr local(kStackIp, unsigned(FreeUdpPort()));
    UdpSocket* first = UdpSocketMgr::GrabSocket(local, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->RefCount(), 1);
    UdpSocket* second = UdpSocketMgr::GrabSocket(local, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->RefCount(), 2);

    EXPECT_TRUE(UdpSocketMgr::ReleaseSocket(first));
    EXPECT_TRUE(UdpSocketMgr::ReleaseSocket(second));
    // Reading the entry after its last release works because the pool keeps it, with a count of 0
    // and its handle open.
    EXPECT_EQ(first->RefCount(), 0);
    int fd = first->h();
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the socket stays open";
    EXPECT_EQ(std::count(UdpSocketMgr::GetAllSockets().begin(), UdpSocketMgr::GetAllSockets().end(), first),
              1);

    // Grabbing the address again takes the idle entry from 0 back to 1 on the same handle, with no
    // second bind.
    UdpSocket* third = UdpSocketMgr::GrabSocket(local, nullptr);
    EXPECT_EQ(third, first);
    EXPECT_EQ(third->h(), fd);
    EXPECT_EQ(third->RefCount(), 1);
    UdpSocketMgr::ReleaseSocket(third);
}

TEST_F(UdpPoolTest, BindFailureReturnsNull)
{
    int port = FreeUdpPort();
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = inet_addr(kStackIp);
    // The holder does not set SO_REUSEADDR, so a second bind to this address and port fails
    // whatever options the pool sets on its own socket.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    size_t pool_size = UdpSocketMgr::GetAllSockets().size();

    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
    testing::internal::CaptureStdout();
    UdpSocket* s = UdpSocketMgr::GrabSocket(SockAddr(kStackIp, unsigned(port)), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    close(holder);

    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(UdpSocketMgr::GetAllSockets().size(), pool_size);
    // The handle between the brackets varies from run to run, so the message is matched in two
    // pieces around it.
    EXPECT_NE(out.find("createSocket["), std::string::npos) << out;
    EXPECT_NE(out.find("]: bind(127.0.0.2:" + std::to_string(port) + ") errno: '"), std::string::npos) << out;
    EXPECT_NE(out.find("GrabSocket: returning NULL\n"), std::string::npos) << out;
}

TEST_F(UdpPoolTest, ReleasingAnUnknownEntryFails)
{
    // Neither entry comes from GrabSocket, so the pool cannot find them. The handles 123 and 124
    // are made up and serve only to be recognised in the messages.
    UdpSocket stray(SockAddr(kStackIp, 9), 123);
    UdpSocket stray_group(SockAddr("239.192.1.0", 2222), 124);
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(UdpSocketMgr::ReleaseSocket(&stray));
    EXPECT_FALSE(UdpSocketMgr::ReleaseSocket(&stray_group));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ReleaseSocket[123]: ERROR releasing 127.0.0.2:9\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ReleaseSocket[124]: ERROR releasing 239.192.1.0:2222\n"), std::string::npos) << out;
    // An entry starts with a count of 1, and a refused release must not lower it.
    EXPECT_EQ(stray.RefCount(), 1);
}

// Asks the kernel, not the pool, for the TTL. If getsockopt fails the result stays 0, which
// matches neither value the test expects.
int MulticastTtl(int aSocket)
{
    uint8_t ttl = 0;
    socklen_t len = sizeof ttl;
    getsockopt(aSocket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len);
    return ttl;
}

TEST_F(UdpPoolTest, TtlIsAppliedWhenTheSocketIsCreated)
{
    CipTCPIPInterfaceClass::SetTTL(1, 5);
    // A fresh port forces a new socket; an address already in the pool would bring back a socket
    // with its earlier TTL.
    UdpSocket* five = UdpSocketMgr::GrabSocket(SockAddr(kStackIp, unsigned(FreeUdpPort())), nullptr);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(MulticastTtl(five->h()), 5);

    CipTCPIPInterfaceClass::SetTTL(1, 1);
    UdpSocket* one = UdpSocketMgr::GrabSocket(SockAddr(kStackIp, unsigned(FreeUdpPort())), nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(MulticastTtl(one->h()), 1);
    EXPECT_EQ(MulticastTtl(five->h()), 5) << "existing sockets keep theirs";
    UdpSocketMgr::ReleaseSocket(five);
    UdpSocketMgr::ReleaseSocket(one);
}

//------------------------------------------------------------- multicast

/// Number of memberships of aGroup on the namespace's interfaces.
int Memberships(const char* aGroup)
{
    char hex[9];
    snprintf(hex, sizeof hex, "%08X", unsigned(inet_addr(aGroup)));
    // A network namespace belongs to a thread, so the path goes through thread-self to read the
    // one the caller has entered.
    std::ifstream igmp("/proc/thread-self/net/igmp");
    std::string line;
    int count = 0;
    while (std::getline(igmp, line)) {
        std::istringstream fields(line);
        std::string first;
        // Extraction skips the indent of the group lines. Interface lines begin with a short
        // index, which never equals the eight digits.
        fields >> first;
        if (first == hex)
            ++count;
    }
    return count;
}

TEST_F(UdpPoolTest, MulticastGroupIsJoinedAndDroppedOnce)
{
    NetNamespace ns;
    std::string why;
    if (!ns.Enter(&why))
        GTEST_SKIP() << "no network namespace: " << why;

    ConfigureNetworkInterface("198.18.0.1", "255.255.255.0", "0.0.0.0");
    SockAddr local("198.18.0.1", 2222);
    SockAddr group("239.192.1.0", 2222);

    UdpSocket* g1 = UdpSocketMgr::GrabSocket(local, &group);
    ASSERT_NE(g1, nullptr);
    // GrabSocket returned the group's entry; the interface's entry, created by the same call, is
    // the last in the list. The two share one handle but keep separate counts.
    UdpSocket* iface = UdpSocketMgr::GetAllSockets().back();
    EXPECT_EQ(iface->SocketAddress(), local);
    EXPECT_EQ(g1->h(), iface->h());
    EXPECT_EQ(g1->RefCount(), 1);
    EXPECT_EQ(iface->RefCount(), 1);
    EXPECT_EQ(Memberships("239.192.1.0"), 1);
    // Starts at 1 so that a failed getsockopt cannot pass for a disabled loop.
    uint8_t loop = 1;
    socklen_t len = sizeof loop;
    getsockopt(iface->h(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &len);
    EXPECT_EQ(loop, 0) << "own multicast production is not looped back";

    // A second grab raises both counts to 2 but joins nothing. The releases then take them to 1
    // and 0, and only the last one leaves the group.
    UdpSocket* g2 = UdpSocketMgr::GrabSocket(local, &group);
    EXPECT_EQ(g2, g1);
    EXPECT_EQ(g1->RefCount(), 2);
    EXPECT_EQ(iface->RefCount(), 2);
    EXPECT_EQ(Memberships("239.192.1.0"), 1);

    EXPECT_TRUE(UdpSocketMgr::ReleaseSocket(g1));
    EXPECT_EQ(iface->RefCount(), 1);
    EXPECT_EQ(Memberships("239.192.1.0"), 1);
    // The message about the dropped group needs the INFO level, so it is raised just for this
    // release.
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_INFO;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(UdpSocketMgr::ReleaseSocket(g2));
    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = 0;
    EXPECT_EQ(iface->RefCount(), 0);
    EXPECT_EQ(Memberships("239.192.1.0"), 0);
    EXPECT_NE(out.find("ReleaseSocket: dropped group 239.192.1.0:2222 from interface 198.18.0.1:2222 OK.\n"),
              std::string::npos)
        << out;

    // A recycled group entry is used for the next group joined.
    SockAddr other_group("239.192.1.32", 2222);
    UdpSocket* g3 = UdpSocketMgr::GrabSocket(local, &other_group);
    EXPECT_EQ(g3, g1);
    // g1 and g3 are the same object, now rewritten for the new group, so a pointer kept after its
    // last release may come to stand for another group.
    EXPECT_EQ(g3->SocketAddress(), other_group);
    EXPECT_EQ(g3->RefCount(), 1);
    EXPECT_EQ(Memberships("239.192.1.32"), 1);
    EXPECT_TRUE(UdpSocketMgr::ReleaseSocket(g3));
    EXPECT_EQ(Memberships("239.192.1.32"), 0);
}

TEST_F(UdpPoolTest, FailedJoinRestoresTheInterfaceCount)
{
    NetNamespace ns;
    std::string why;
    if (!ns.Enter(&why))
        GTEST_SKIP() << "no network namespace: " << why;

    ConfigureNetworkInterface("198.18.0.1", "255.255.255.0", "0.0.0.0");
    // Bound to any address, and no route to the group: the join fails.
    SockAddr any(2223, INADDR_ANY);
    SockAddr group("239.192.1.64", 2223);
    size_t groups_before = UdpSocketMgr::GetAllSockets().size();
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
    testing::internal::CaptureStdout();
    UdpSocket* g = UdpSocketMgr::GrabSocket(any, &group);
    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = 0;

    EXPECT_EQ(g, nullptr);
    EXPECT_NE(out.find("]: unable to add group 239.192.1.64 to interface 0.0.0.0\n"), std::string::npos) << out;
    // The interface socket was created before the join failed. It stays in the list for later use,
    // but its count must return to 0 because the caller got no entry to release.
    ASSERT_EQ(UdpSocketMgr::GetAllSockets().size(), groups_before + 1);
    EXPECT_EQ(UdpSocketMgr::GetAllSockets().back()->RefCount(), 0);
}

}  // namespace
