// Long time-outs, session handles that are handed out again, connected
// requests that name the wrong connection, class-3 slots of ended sessions,
// slots of failed Forward Opens, and the consuming socket of a connection
// whose producing side cannot be opened.

#include "conn_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <net/if.h>
#include <string.h>
#include <unistd.h>

#include "cipcommon.h"
#include "encap_peer.h"
#include "udp_socket_pool.h"

Bytes ConnectedRequestMsg(uint32_t aSession, uint32_t aCid, uint16_t aCount, const Bytes& aMessage);

namespace {

class Mends : public ConnStack {};

// 2560 s is 2560000000 us, above 2^31 but below 2^32. A deadline compared as a signed 32-bit
// difference would look already past, which the first check, after one tick, would catch.
TEST_F(Mends, LongWatchdogDoesNotFireEarly)
{
    IoPeer peer;
    ForwardOpen request;
    request.o_t_rpi = 5000000;
    request.t_o_rpi = 5000000;
    request.multiplier = 7;  // x512: 2560 s, beyond 2^31 microseconds
    CmReply open = Open(request, peer);
    ASSERT_EQ(open.general_status, 0);
    ASSERT_TRUE(peer.Send(IoDatagram(open.OtoTId(), 1, 1, {1, 0, 0, 0, 1, 2, 3, 4})));
    PumpOnce();
    Advance(10000);
    EXPECT_EQ(g_conn_hooks.timed_out, 0) << "not expired at once";
    Advance(2540000000ull);
    EXPECT_EQ(g_conn_hooks.timed_out, 0) << "2540 s after the datagram";
    peer.Drain();
    // Brings the time since the datagram to just over 2570 s, 10 s past the deadline, so the
    // watchdog is shown to work and not merely to be off.
    Advance(30000000ull);
    EXPECT_EQ(g_conn_hooks.timed_out, 1) << "2570 s after the datagram";
}

// The same limit on the producing side: an interval taken as negative would be due on each of the
// 100 ticks. The whole second stays below the first watchdog deadline.
TEST_F(Mends, LongProductionIntervalDoesNotProduceEveryTick)
{
    IoPeer peer;
    ForwardOpen request;
    request.t_o_rpi = 2150000000u;  // 2150 s, beyond 2^31 microseconds
    ASSERT_EQ(Open(request, peer).general_status, 0);
    for (int tick = 0; tick < 100; ++tick)
        Advance(10000);
    EXPECT_EQ(peer.Drain().size(), 1u) << "the first tick only";
}

TEST_F(Mends, TimeOutNeverClosesTheSessionThatNowHoldsTheHandle)
{
    IoPeer peer;
    ASSERT_EQ(Open(ForwardOpen(), peer).general_status, 0);
    // Read before the client is destroyed, as it is the only link to the session that the I/O
    // connection was opened from.
    uint32_t handle = scanner->session();
    scanner.reset();  // the scanner's TCP connection ends; its I/O connection stays
    // The stack learns of the closed TCP connection only while it runs; until then the handle is
    // still in use.
    for (int i = 0; i < 20; ++i)
        PumpOnce();

    // New scanners until one is given the same session handle.
    std::vector<std::unique_ptr<CipClient>> others;
    CipClient* heir = nullptr;
    for (int i = 0; i < 5 && !heir; ++i) {
        // The clients are kept in the vector, so their handles stay taken and each new one has to
        // be given a different handle.
        others.emplace_back(new CipClient(kConnDeviceIp, PumpOnce));
        ASSERT_TRUE(others.back()->Open());
        if (others.back()->session() == handle)
            heir = others.back().get();
    }
    ASSERT_NE(heir, nullptr) << "handle " << handle << " was not given out again";

    Advance(10100000);  // the I/O connection's first deadline passes
    EXPECT_EQ(g_conn_hooks.timed_out, 1);
    // A plain attribute read over the heir's session shows that the time-out did not end it along
    // with the old connection.
    CipReply still = heir->Get(0x01, 1, 1);
    EXPECT_TRUE(still.received) << "the heir's session is still open";
    EXPECT_EQ(still.general_status, 0);
}

TEST_F(Mends, ConnectedRequestOverAnIoConnectionIdIsRefused)
{
    IoPeer peer;
    CmReply open = Open(ForwardOpen(), peer);
    ASSERT_EQ(open.general_status, 0);
    // 10 ms before the first deadline of 10 s. If the request below re-armed the watchdog, the 20
    // ms that follow could not make it fire.
    Advance(9990000);
    // The message itself is valid and the session is the scanner's own; only the connection id
    // belongs to the wrong kind of connection.
    Bytes reply = scanner->Exchange(ConnectedRequestMsg(scanner->session(), open.OtoTId(), 1,
                                                         MrRequest(0x0E, LogicalPath(0x01, 1, 1))));
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(ClosedWhilePumping(scanner->fd(), PumpOnce)) << "an unknown connection";
    Advance(20000);
    EXPECT_EQ(g_conn_hooks.timed_out, 1) << "the I/O watchdog was not re-armed";
}

TEST_F(Mends, ConnectedRequestFromAnotherSessionIsRefused)
{
    ForwardOpen request = Class3Request(1);
    CmReply open = CmRequest(scanner.get(), 0x54, request.Data());
    ASSERT_EQ(open.general_status, 0);
    std::unique_ptr<CipClient> other(new CipClient(kConnDeviceIp, PumpOnce));
    ASSERT_TRUE(other->Open());
    Bytes get = MrRequest(0x0E, LogicalPath(0x01, 1, 1));
    // The session handle is the second client's own, so the refusal has to come from comparing it
    // with the session that opened the connection.
    EXPECT_TRUE(other->Exchange(ConnectedRequestMsg(other->session(), open.OtoTId(), 1, get)).empty());
    EXPECT_TRUE(ClosedWhilePumping(other->fd(), PumpOnce));
    // Count 2 is new to the connection either way, so the answer cannot depend on what became of
    // the refused count 1.
    EXPECT_FALSE(scanner->Exchange(ConnectedRequestMsg(scanner->session(), open.OtoTId(), 2, get)).empty())
        << "the owner's session still uses it";
}

// Each round takes five connections and ends its session without closing them. A later round can
// open its own only if the end of the session freed the slots.
TEST_F(Mends, EndedSessionGivesItsClass3SlotsBack)
{
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<CipClient> client(new CipClient(kConnDeviceIp, PumpOnce));
        ASSERT_TRUE(client->Open());
        for (uint16_t serial = 1; serial <= 5; ++serial) {
            // RPI 0: no watchdog would ever free the slot.
            EXPECT_EQ(CmRequest(client.get(), 0x54, Class3Request(uint16_t(round * 10 + serial), 0).Data())
                          .general_status,
                      0)
                << "round " << round << " serial " << serial;
        }
        client.reset();
        for (int i = 0; i < 20; ++i)
            PumpOnce();
    }
}

TEST_F(Mends, FailedActivationFreesTheSlot)
{
    IoPeer peer;
    ForwardOpen request;
    // Configuration data the application refuses.
    g_conn_hooks.after_received_result = kEipStatusError;
    // Six attempts for five slots: if a refusal kept its slot, the last would fail with 0x11A
    // instead of 0x129.
    for (uint16_t serial = 1; serial <= 6; ++serial) {
        request.serial = serial;
        CmReply refused = Open(request, peer);
        EXPECT_EQ(refused.general_status, 0x01);
        EXPECT_EQ(refused.additional, std::vector<uint16_t>{0x129});
    }
    g_conn_hooks.after_received_result = kEipStatusOk;
    request.serial = 10;
    // This connection stays open to the end, and its configuration is what the later requests are
    // compared with.
    ASSERT_EQ(Open(request, peer).general_status, 0);

    // Configuration data that differs from the data the first connection set.
    ForwardOpen differing;
    differing.path = InputOnlyPath({0xD0, 0xD1, 0xD2, 0xD3});
    // Again one more attempt than there are slots, this time on the path that compares
    // configuration data.
    for (uint16_t serial = 20; serial < 26; ++serial) {
        differing.serial = serial;
        CmReply refused = Open(differing, peer);
        EXPECT_EQ(refused.additional, std::vector<uint16_t>{0x106});
    }
    // Four more beside the open one fill all five slots, so even one lost slot makes this loop
    // fail.
    for (uint16_t serial = 30; serial < 34; ++serial) {
        request.serial = serial;
        EXPECT_EQ(Open(request, peer).general_status, 0) << "slots left: " << serial;
    }
    // The refused requests must not have written their configuration over the one in use.
    EXPECT_EQ(Bytes(g_assembly_data097, g_assembly_data097 + 4), (Bytes{0xC0, 0xC1, 0xC2, 0xC3}));
}

/// True when this process has a network namespace of its own: the one the
/// suite makes has nothing but its loopback interface.
bool OwnNetworkNamespace()
{
    // The system allocates this list and ends it with an entry whose index is 0; it has to be
    // released on the way out.
    struct if_nameindex* names = if_nameindex();
    if (!names)
        return false;
    int count = 0;
    bool only_lo = true;
    for (struct if_nameindex* n = names; n->if_index; ++n) {
        ++count;
        only_lo &= strcmp(n->if_name, "lo") == 0;
    }
    if_freenameindex(names);
    // The count is needed as well, because only_lo would stay true for an empty list.
    return count == 1 && only_lo;
}

TEST_F(Mends, ConsumingSocketIsReleasedWhenProducingFails)
{
    // The commands below change routes and interface flags, which must not happen in the network
    // the machine itself uses.
    if (geteuid() != 0 || !OwnNetworkNamespace())
        GTEST_SKIP() << "needs a network namespace of the test's own (root)";
    // Multicast groups on this namespace's loopback.
    ASSERT_EQ(system("ip link set lo multicast on && ip route replace 224.0.0.0/4 dev lo"), 0);

    // The I/O port of point-to-point production is taken by someone else.
    int squatter = socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the system choose a free port; getsockname then tells which one, in network byte
    // order.
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    bind(squatter, reinterpret_cast<sockaddr*>(&any), sizeof any);
    socklen_t len = sizeof any;
    getsockname(squatter, reinterpret_cast<sockaddr*>(&any), &len);
    g_my_io_udp_port = ntohs(any.sin_port);

    ForwardOpen request;
    // Consumption is multicast, so it gets a socket of its own on the group named in the 0x8001
    // item, while production needs the occupied port.
    request.o_t_ncp = Ncp(10, kIOConnTypeMulticast);
    CmReply reply = CmRequest(scanner.get(), 0x54, request.Data(), SockAddrItem(0x8001, "239.192.7.7", 2222));
    EXPECT_EQ(reply.general_status, 0x01);
    EXPECT_EQ(reply.additional, std::vector<uint16_t>{0x11A});
    bool consumed_grabbed = false;
    // A released socket may still be in the list, so the count of its users is checked and not its
    // absence.
    for (UdpSocket* socket : UdpSocketMgr::GetAllSockets()) {
        // Finding port 2222 shows that the consuming socket was really opened; without it the
        // count check could pass with nothing to release.
        consumed_grabbed |= socket->SocketAddress().Port() == 2222;
        EXPECT_EQ(socket->RefCount(), 0) << socket->SocketAddress().Port();
    }
    EXPECT_TRUE(consumed_grabbed) << "the consuming side was opened first";
    close(squatter);

    // Once the port is free the same request opens.
    request.serial = 2;
    // The same group and port are used again, so success also shows that the failed attempt does
    // not stand in the way.
    EXPECT_EQ(CmRequest(scanner.get(), 0x54, request.Data(), SockAddrItem(0x8001, "239.192.7.7", 2222))
                  .general_status,
              0);
}

}  // namespace
