// What a program reads of the stack through tessel_api.h (its status and
// session log): the clock, the counters, the session table and the active
// connections, as a scanner's session and connections come and go.

#include "conn_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

#include "cip_client.h"
#include "tessel_api.h"

namespace {

class StackView : public ConnStack {
protected:
    /// The open slots of the session table.
    static std::vector<int> OpenSlots()
    {
        std::vector<int> open;
        for (int i = 0; i < kSessionSlots; ++i)
            if (SessionSlot(i).open)
                open.push_back(i);
        return open;
    }

    /// Every active connection, newest first.
    static std::vector<ConnectionView> Connections()
    {
        std::vector<ConnectionView> all;
        int count = VisitConnections(
            [](const ConnectionView& aConn, void* aAll) {
                static_cast<std::vector<ConnectionView>*>(aAll)->push_back(aConn);
            },
            &all);
        EXPECT_EQ(count, int(all.size()));
        EXPECT_EQ(VisitConnections(nullptr, nullptr), count) << "counting alone";
        return all;
    }

    /// The scanner's own end of its TCP connection.
    SockAddr ScannerAddr() const
    {
        sockaddr_in local = {};
        socklen_t len = sizeof local;
        getsockname(scanner->fd(), reinterpret_cast<sockaddr*>(&local), &len);
        return SockAddr(ntohs(local.sin_port), ntohl(local.sin_addr.s_addr));
    }
};

TEST_F(StackView, TheScannersSessionIsOneOpenSlot)
{
    std::vector<int> open = OpenSlots();
    ASSERT_EQ(open.size(), 1u);
    const int mine = open[0];
    SessionSlotView slot = SessionSlot(mine);
    EXPECT_EQ(slot.peer.Addr(), ScannerAddr().Addr());
    EXPECT_EQ(slot.peer.Port(), ScannerAddr().Port());
    EXPECT_GT(slot.generation, 0u);
    EXPECT_LE(slot.opened_usecs, StackUSecs());

    Advance(250000);
    EXPECT_EQ(StackUSecs() - slot.opened_usecs, 250000u) << "the stack clock moved with the passes";

    // A second scanner takes another slot, opened now.
    const uint64_t sessions_opened = StackCounts().sessions_opened;
    std::unique_ptr<CipClient> other = ClientFrom("127.0.0.3");
    ASSERT_TRUE(other);
    EXPECT_EQ(StackCounts().sessions_opened, sessions_opened + 1);
    open = OpenSlots();
    ASSERT_EQ(open.size(), 2u);
    const int theirs = open[0] == mine ? open[1] : open[0];
    EXPECT_EQ(SessionSlot(theirs).peer.Addr(), 0x7F000003u);
    EXPECT_EQ(SessionSlot(theirs).opened_usecs, StackUSecs());

    // Once closed a slot is no longer open; its generation and peer stay
    // until a new connection takes it.
    scanner.reset();
    for (int pass = 0; pass < 5 && SessionSlot(mine).open; ++pass)
        PumpOnce();
    EXPECT_FALSE(SessionSlot(mine).open);
    EXPECT_EQ(SessionSlot(mine).generation, slot.generation);
    EXPECT_EQ(SessionSlot(mine).peer.Addr(), slot.peer.Addr());
    EXPECT_EQ(OpenSlots(), std::vector<int>{theirs});
}

TEST_F(StackView, ConnectionsShowTheirKindPointsRpiAndOriginator)
{
    EXPECT_TRUE(Connections().empty());
    const uint64_t granted = StackCounts().forward_opens_granted;

    IoPeer peer;
    CmReply io = Open(ForwardOpen(), peer);
    ASSERT_EQ(io.general_status, 0);
    uint64_t io_opened = StackUSecs();
    Advance(100000);
    CmReply class3 = CmRequest(scanner.get(), 0x54, Class3Request(2).Data());
    ASSERT_EQ(class3.general_status, 0);

    std::vector<ConnectionView> all = Connections();
    ASSERT_EQ(all.size(), 2u);
    const ConnectionView& explicit_conn = all[0];  // the newest
    const ConnectionView& input_only = all[1];

    EXPECT_EQ(explicit_conn.kind, kConnInstanceTypeExplicit);
    EXPECT_FALSE(explicit_conn.io);
    EXPECT_EQ(explicit_conn.consuming_rpi_usecs, 2000000u);
    EXPECT_EQ(explicit_conn.originator.Addr(), ScannerAddr().Addr());
    EXPECT_EQ(explicit_conn.opened_usecs, StackUSecs());

    EXPECT_EQ(input_only.kind, kConnInstanceTypeIoInputOnly);
    EXPECT_TRUE(input_only.io);
    EXPECT_EQ(input_only.consuming_point, 150);
    EXPECT_EQ(input_only.producing_point, 100);
    EXPECT_EQ(input_only.config_point, 151);
    EXPECT_EQ(input_only.producing_rpi_usecs, 10000u);
    EXPECT_EQ(input_only.originator.Addr(), ScannerAddr().Addr());
    EXPECT_EQ(input_only.opened_usecs, io_opened);
    EXPECT_EQ(input_only.produced, uint32_t(peer.Drain().size())) << "one datagram each 10 ms";
    EXPECT_GE(input_only.produced, 10u);

    // The session's end ends its class-3 connection; the I/O one stays.
    scanner.reset();
    for (int pass = 0; pass < 5 && Connections().size() == 2; ++pass)
        PumpOnce();
    all = Connections();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, kConnInstanceTypeIoInputOnly);
    EXPECT_EQ(StackCounts().forward_opens_granted, granted + 2);
}

}  // namespace
