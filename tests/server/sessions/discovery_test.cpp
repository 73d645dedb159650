// Discovery: the ListIdentity, ListServices and ListInterfaces replies over
// TCP and UDP, the delayed replies to requests on the subnet broadcast
// listener (driven by the stack's own clock, moved by the test), the delay
// slots and timer. The client-side decoder is tested with the codec
// (tests/codec/listidentity_test.cpp).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "device_fixture.h"
#include "discovery.h"
#include "encap.h"
#include "networkhandler.h"
#include "trace.h"
#include "wire_bytes.h"

namespace {

// The subnet broadcast address of the fixture's 127.0.0.4/16.
const char* const kSubnetBroadcast = "127.0.255.255";

Bytes ExpectedListServicesBody()
{
    Bytes b = {0x01, 0x00, 0x00, 0x01, 0x14, 0x00, 0x01, 0x00, 0x20, 0x01};
    std::string name = "Communications";
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    b.push_back(0);
    return b;
}

Bytes Body(const Bytes& aMessage)
{
    return aMessage.size() < 24 ? Bytes() : Bytes(aMessage.begin() + 24, aMessage.end());
}

TEST_F(DeviceStack, DiscoveryOverTcp)
{
    Bytes identity = scanner->Exchange(EncapMsg(0x63, 0, {}));
    ASSERT_EQ(identity.size(), 24u + 56u);
    EXPECT_EQ(Get16(identity, 0), 0x63);
    EXPECT_EQ(Get16(identity, 2), 56);
    EXPECT_EQ(Get32(identity, 8), 0u);
    EXPECT_EQ(Body(identity), ExpectedListIdentityBody()) << Hex(Body(identity));

    Bytes services = scanner->Exchange(EncapMsg(0x04, 0, {}));
    EXPECT_EQ(Body(services), ExpectedListServicesBody()) << Hex(Body(services));

    Bytes interfaces = scanner->Exchange(EncapMsg(0x64, 0, {}));
    EXPECT_EQ(Body(interfaces), Bytes({0x00, 0x00}));
    EXPECT_EQ(Get16(interfaces, 2), 2);
}

TEST_F(DeviceStack, UnicastListIdentityIsAnsweredAtOnce)
{
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(kDeviceIp, 44818, ListIdentityRequest(0)));
    // Well within the first tick: the reply does not wait for the timer.
    Bytes reply = peer.ReceiveWhilePumping(PumpOnce, 5);
    ASSERT_EQ(reply.size(), 80u);
    EXPECT_EQ(Body(reply), ExpectedListIdentityBody());

    ASSERT_TRUE(peer.SendTo(kDeviceIp, 44818, EncapMsg(0x04, 0, {})));
    EXPECT_EQ(Body(peer.ReceiveWhilePumping(PumpOnce)), ExpectedListServicesBody());
    ASSERT_TRUE(peer.SendTo(kDeviceIp, 44818, EncapMsg(0x64, 0, {})));
    EXPECT_EQ(Body(peer.ReceiveWhilePumping(PumpOnce)), Bytes({0x00, 0x00}));
}

unsigned s_fake_usecs = 0;
unsigned fakeClock()
{
    return s_fake_usecs;
}

/// The device stack on a clock the test moves.
class DelayedDiscovery : public DeviceStack {
protected:
    void SetUp() override
    {
        s_fake_usecs = 0;
        SetUsecsClock(fakeClock);
        DeviceStack::SetUp();
    }

    /// Runs passes without moving the clock, so that queued datagrams are read.
    void Drain()
    {
        for (int i = 0; i < 10; ++i)
            PumpOnce();
    }

    /// Moves the clock tick by tick until a datagram arrives on aPeer or
    /// aMaxTicks ticks have passed; returns the number of ticks, or -1.
    int TicksUntilReply(UdpPeer& aPeer, int aMaxTicks, Bytes* aReply)
    {
        for (int tick = 1; tick <= aMaxTicks; ++tick) {
            s_fake_usecs += 10000;
            PumpOnce();
            Bytes got = aPeer.ReceiveWhilePumping(PumpOnce, 1);
            if (!got.empty()) {
                *aReply = got;
                return tick;
            }
        }
        return -1;
    }
};

TEST_F(DelayedDiscovery, BroadcastListIdentityWaitsAtMostItsMaximumDelay)
{
    struct Case {
        uint16_t max_delay;
        int max_ticks;  // the largest delay, plus the tick that sends it
    } cases[] = {
        {0, 201},    // 0 means 2000 ms
        {100, 51},   // raised to 500 ms
        {1000, 101},
    };
    for (const Case& c : cases) {
        UdpPeer peer;
        Bytes request = ListIdentityRequest(c.max_delay);
        ASSERT_TRUE(peer.SendTo(kSubnetBroadcast, 44818, request));
        Drain();
        Bytes reply;
        int ticks = TicksUntilReply(peer, c.max_ticks, &reply);
        EXPECT_GE(ticks, 1) << "max delay " << c.max_delay << ": no reply within " << c.max_ticks << " ticks";
        ASSERT_EQ(reply.size(), 80u) << "max delay " << c.max_delay;
        // The request's header with its length: command, session, status,
        // sender context and options are echoed.
        Bytes header(reply.begin(), reply.begin() + 24);
        request[2] = 56;
        EXPECT_EQ(header, Bytes(request.begin(), request.begin() + 24)) << Hex(header);
        EXPECT_EQ(Body(reply), ExpectedListIdentityBody());
    }
}

TEST_F(DelayedDiscovery, AThirdPendingBroadcastIsDropped)
{
    UdpPeer first, second, third;
    ASSERT_TRUE(first.SendTo(kSubnetBroadcast, 44818, ListIdentityRequest(0)));
    ASSERT_TRUE(second.SendTo(kSubnetBroadcast, 44818, ListIdentityRequest(0)));
    ASSERT_TRUE(third.SendTo(kSubnetBroadcast, 44818, ListIdentityRequest(0)));
    Drain();

    int replies[3] = {0, 0, 0};
    UdpPeer* peers[3] = {&first, &second, &third};
    for (int tick = 0; tick < 201; ++tick) {
        s_fake_usecs += 10000;
        PumpOnce();
        for (int i = 0; i < 3; ++i)
            if (!peers[i]->ReceiveWhilePumping([] {}, 1).empty())
                ++replies[i];
    }
    EXPECT_EQ(replies[0], 1);
    EXPECT_EQ(replies[1], 1);
    EXPECT_EQ(replies[2], 0) << "both slots were taken";

    // The slots are free again.
    ASSERT_TRUE(third.SendTo(kSubnetBroadcast, 44818, ListIdentityRequest(0)));
    Drain();
    Bytes reply;
    EXPECT_GE(TicksUntilReply(third, 201, &reply), 1);
}

/// Sends every pending delayed reply (to wherever it was due) so that the
/// slots are free.
void FreeAllSlots()
{
    int level = g_TESSEL_TRACE_LEVEL;
    g_TESSEL_TRACE_LEVEL = 0;
    for (int i = 0; i < 7000; ++i)
        ManageEncapsulationMessages();
    g_TESSEL_TRACE_LEVEL = level;
}

TEST(DelayedReplies, SentOnTheFirstTickAfterTheDelay)
{
    FreeAllSlots();
    UdpPeer sender, requester;
    sockaddr_in at = {};
    socklen_t len = sizeof at;
    getsockname(requester.fd(), reinterpret_cast<sockaddr*>(&at), &len);
    SockAddr to(ntohs(at.sin_port), ntohl(at.sin_addr.s_addr));
    Bytes request = ListIdentityRequest(0);

    struct Case {
        unsigned delay_ms;
        int ticks;  // floor(delay / 10) + 1
    } cases[] = {{0, 1}, {9, 1}, {10, 2}, {35, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(EncapServer::handleReceivedListIdentityCommandDelayed(
                      sender.fd(), to, c.delay_ms, BufReader(request.data(), request.size())),
                  0);
        int sent_at = -1;
        for (int tick = 1; tick <= c.ticks + 2 && sent_at < 0; ++tick) {
            ManageEncapsulationMessages();
            if (!requester.ReceiveWhilePumping([] {}, 1).empty())
                sent_at = tick;
        }
        EXPECT_EQ(sent_at, c.ticks) << c.delay_ms << " ms";
    }
    for (const DelayedMsg& m : DelayedMsg::messages)
        EXPECT_EQ(m.socket, kSocketInvalid);
}

TEST(DelayedReplies, ASlotHoldsExactlyOneReply)
{
    FreeAllSlots();
    EXPECT_EQ(sizeof DelayedMsg::messages[0].message, 80u);
    Bytes request = ListIdentityRequest(0);
    SockAddr nowhere(9, INADDR_LOOPBACK);
    EncapServer::handleReceivedListIdentityCommandDelayed(7, nowhere, 5000,
                                                            BufReader(request.data(), request.size()));
    const DelayedMsg& slot = DelayedMsg::messages[0];
    EXPECT_EQ(slot.socket, 7);
    EXPECT_EQ(slot.message_size, 80u);
    EXPECT_EQ(slot.time_out_usecs, 5000000);
    EXPECT_EQ(slot.Payload().size(), 80);
    EXPECT_EQ(Get16(Bytes(slot.message, slot.message + 4), 2), 56);
    DelayedMsg::messages[0].socket = kSocketInvalid;
}

TEST(DelayTime, SpreadOverTheWholeRange)
{
    struct Case {
        unsigned requested;
        unsigned max;
    } cases[] = {{0, 2000}, {1, 500}, {100, 500}, {499, 500}, {500, 500}, {1000, 1000}, {65535, 65535}};
    srand(12345);
    for (const Case& c : cases) {
        unsigned lowest = ~0u, highest = 0;
        for (int i = 0; i < 2000; ++i) {
            unsigned d = determineDelayTimeMSecs(c.requested);
            lowest = std::min(lowest, d);
            highest = std::max(highest, d);
        }
        EXPECT_LE(highest, c.max) << c.requested;
        EXPECT_GT(highest, c.max * 9 / 10) << c.requested;
        EXPECT_LT(lowest, c.max / 10) << c.requested;
    }
}

TEST(ListServices, TooSmallAreaIsTracedAndGetsNoReply)
{
    uint8_t area[20];
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
    testing::internal::CaptureStdout();
    int result = EncapServer::handleReceivedListServicesCommand(BufWriter(area, sizeof area));
    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
    EXPECT_EQ(result, -1);
    EXPECT_NE(out.find("handleReceivedListServicesCommand: buffer overrun\n"), std::string::npos) << out;

    uint8_t exact[26];
    EXPECT_EQ(EncapServer::handleReceivedListServicesCommand(BufWriter(exact, sizeof exact)), 26);
}

}  // namespace
