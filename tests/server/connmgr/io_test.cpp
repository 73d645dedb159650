// Cyclic I/O of the input-only connection: production at the RPI,
// consumption of the scanner's datagrams, watchdog time-outs.

#include "conn_fixture.h"

#include <string.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cipcommon.h"
#include "cipconnectionmanager.h"
#include "encap_peer.h"
#include "networkhandler.h"
#include "tessel_api.h"

namespace {

// Checks one input-only connection point from both ends: what the stack sends to the peer, and
// what it does with datagrams the peer sends. OpenInputOnly sends the Forward Open through the
// scanner's session and returns the id that IoDatagram has to carry for the stack to accept it.
// Advance moves the test clock and runs the ticks that fall due, PumpOnce runs a pass without
// moving it, and peer.Drain collects what was produced meanwhile. Effects are read from the
// assembly arrays and from the counters in g_conn_hooks. One test replaces the hand-moved clock
// with real time.
class InputOnlyIo : public ConnStack {
protected:
    /// Opens the point at 10 ms; the connection's O->T id.
    uint32_t OpenInputOnly(ForwardOpen request = ForwardOpen())
    {
        CmReply reply = Open(request, peer);
        // ASSERT_ needs a function returning void, so a refused open is only recorded here and the
        // test runs on with the ids of the refusal.
        EXPECT_EQ(reply.general_status, 0);
        t_o_id = reply.TtoOId();
        return reply.OtoTId();
    }

    IoPeer peer;
    // Id expected on produced datagrams; each OpenInputOnly overwrites it, so with several
    // connections it belongs to the latest.
    uint32_t t_o_id = 0;
};

TEST_F(InputOnlyIo, AnAssemblyAConnectionProducesIsNotWrittenExplicitly)
{
    // Input 100 is produced, output 150 consumed, 151 configures.
    EXPECT_FALSE(IsConnectedInputAssembly(100));
    OpenInputOnly();
    EXPECT_TRUE(IsConnectedInputAssembly(100));
    EXPECT_FALSE(IsConnectedInputAssembly(150));
    EXPECT_TRUE(IsConnectedOutputAssembly(150));
    EXPECT_FALSE(IsConnectedOutputAssembly(100));
    EXPECT_FALSE(IsConnectedOutputAssembly(151));
    // The same 480-byte write succeeds after the close below, so the refusal comes from the
    // connection and not from the size.
    EXPECT_EQ(scanner->Set(0x04, 100, 3, Bytes(480, 0)).general_status, 0x0E);

    // A Forward Close names its connection by serial, vendor and originator serial, not by
    // connection id; a default ForwardOpen supplies the values used for the open.
    CmReply closed = CmRequest(
        scanner.get(), 0x4E,
        ForwardCloseData(ForwardOpen().serial, ForwardOpen().vendor, ForwardOpen().originator_serial));
    ASSERT_EQ(closed.general_status, 0);
    EXPECT_FALSE(IsConnectedInputAssembly(100));
    EXPECT_FALSE(IsConnectedOutputAssembly(150));
    EXPECT_EQ(scanner->Set(0x04, 100, 3, Bytes(480, 0)).general_status, 0x00)
        << "written once no connection has it";
}

TEST_F(InputOnlyIo, ProducesTheInputImageEveryRpi)
{
    OpenInputOnly();
    std::vector<Bytes> produced;
    for (int tick = 0; tick < 20; ++tick) {
        Advance(10000);
        // Draining inside the loop checks each tick; a total alone would hide a tick with two
        // datagrams followed by one with none.
        std::vector<Bytes> now = peer.Drain();
        EXPECT_EQ(now.size(), 1u) << "one datagram per 10 ms, tick " << tick;
        produced.insert(produced.end(), now.begin(), now.end());
    }
    ASSERT_FALSE(produced.empty());
    uint32_t seq = 0;
    uint16_t count = 0;
    for (size_t i = 0; i < produced.size(); ++i) {
        Produced p = ParseProduced(produced[i]);
        ASSERT_TRUE(p.ok) << Hex(produced[i]);
        // The 20 bytes are a 2-byte item count, a 12-byte address item (type, length, connection
        // id, sequence number), the data item's 4-byte header and the 2-byte sequence count.
        EXPECT_EQ(produced[i].size(), 20u + 480u);
        EXPECT_EQ(p.cid, t_o_id);
        EXPECT_EQ(p.data, Bytes(g_assembly_data064, g_assembly_data064 + 480));
        // The first datagram only sets the baseline. The cast keeps the 16-bit count comparable at
        // its wrap, where count + 1 would be 65536 as an int.
        if (i > 0) {
            EXPECT_EQ(p.seq, seq + 1);
            EXPECT_EQ(p.count, uint16_t(count + 1));
        }
        seq = p.seq;
        count = p.count;
    }
}

/// The system's monotonic clock, continuing from where the test's clock stood.
UsecsClock s_test_clock;
// The two bases are taken at the moment of the switch: the test clock's reading and the real time
// that corresponds to it.
unsigned s_clock_base;
uint64_t s_real_base;

// Microseconds with the rest cut off: 2 s and 3500 ns give 2000003.
uint64_t realUsecs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

// Adds the real time elapsed to the old reading, so the stack sees no jump at the switch: base
// 5000000 and 20000 us elapsed give 5020000. The cast wraps the result at the width of unsigned.
unsigned continuedClock()
{
    return unsigned(s_clock_base + (realUsecs() - s_real_base));
}

// A client thread sends ListServices requests for one second while this thread runs the stack.
// Production has to keep its pace, neither starved by the requests nor sped up by the extra passes
// they cause.
TEST_F(InputOnlyIo, RpiHoldsWhileRequestsArriveBackToBack)
{
    ForwardOpen request;
    request.t_o_rpi = 20000;
    request.o_t_rpi = 20000;
    // That is 10.24 s, more than the 4 s the loop below can last, so a time-out would be an error.
    request.multiplier = 7;  // no heartbeats are sent: the watchdog waits 20 ms x 512
    OpenInputOnly(request);
    peer.Drain();

    // From here on the stack runs on real time, as the adapter's main loop
    // runs it: wait for a socket or the tick, then one pass.
    s_test_clock = SetUsecsClock(continuedClock);
    // The replaced clock is still callable and supplies the base. Both bases must be set before
    // the next pass reads continuedClock.
    s_clock_base = s_test_clock();
    s_real_base = realUsecs();
    uint64_t start = g_current_usecs;
    auto began = std::chrono::steady_clock::now();
    auto until = began + std::chrono::milliseconds(1000);

    // Written by the client thread and read by this one, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::thread client([&] {
        int fd = TcpConnect(kConnDeviceIp, 44818);
        // A recv begun just before the deadline gives up after 2 s, within the 3 s that the main
        // loop keeps pumping, so join does not wait on a stack that no longer runs.
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        Bytes listServices = EncapMsg(0x0004, 0, {});
        uint8_t reply[24 + 26];
        while (std::chrono::steady_clock::now() < until && SendAll(fd, listServices)) {
            size_t got = 0;
            // TCP may deliver the 24-byte header and 26 bytes of data in pieces. The next request
            // leaves only after a whole reply, so one is outstanding at a time.
            while (got < sizeof reply) {
                ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            if (got != sizeof reply)
                break;
            ++answered;
        }
        close(fd);
        done = true;
    });
    size_t produced = 0;
    while (!done && std::chrono::steady_clock::now() < until + std::chrono::seconds(3)) {
        NetworkHandlerWait();
        PumpOnce();
        produced += peer.Drain().size();
    }
    client.join();
    produced += peer.Drain().size();

    // Elapsed stack time in RPIs of 20 ms. For 1 s that is 50, and 48 to 51 datagrams pass.
    double rpis = double(g_current_usecs - start) / 20000.0;
    EXPECT_GT(answered, 0);
    EXPECT_EQ(g_conn_hooks.timed_out, 0);
    EXPECT_LE(double(produced), rpis + 1);
    EXPECT_GE(double(produced), rpis - 2);
    // The bounds above use the stack's own clock and would still hold if that clock lagged. This
    // one compares with real time: 50 datagrams a second, less 5.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(double(produced), wall * 50 - 5) << "production fell behind real time";
    printf("%d requests answered, %zu datagrams produced in %.0f RPIs\n", answered.load(), produced, rpis);
}

TEST_F(InputOnlyIo, LateTicksAreCaughtUpOneDatagramEach)
{
    OpenInputOnly();
    // Gets the first production out of the way, so that the ten counted below come from the late
    // pass alone.
    Advance(10000);
    peer.Drain();
    Advance(100000);  // one pass that runs ten ticks
    EXPECT_EQ(peer.Drain().size(), 10u);
}

TEST_F(InputOnlyIo, ConsumesTheScannersDatagrams)
{
    uint32_t cid = OpenInputOnly();
    Bytes run = {1, 0, 0, 0};
    Bytes idle = {0, 0, 0, 0};
    // The rows run in order on one connection, so each expectation builds on the rows before it;
    // run_idle_calls is the total so far, not the calls of that row.
    struct Step {
        uint32_t seq;
        uint16_t count;
        Bytes header;
        Bytes data;
        Bytes expected;  // assembly 150 afterwards
        size_t run_idle_calls;
    } steps[] = {
        {1, 1, run, {1, 2, 3, 4}, {1, 2, 3, 4}, 1},
        {1, 2, run, {5, 5, 5, 5}, {1, 2, 3, 4}, 1},   // same sequence number: ignored
        {2, 1, run, {6, 6, 6, 6}, {1, 2, 3, 4}, 1},   // same count: a repetition
        {3, 3, idle, {7, 7, 7, 7}, {7, 7, 7, 7}, 2},  // run -> idle: one call
        {4, 4, idle, {8, 8, 8, 8}, {8, 8, 8, 8}, 2},  // idle again: none
        {5, 5, {}, {}, {8, 8, 8, 8}, 2},              // a heartbeat changes nothing
        {6, 6, idle, {9, 9, 9}, {8, 8, 8, 8}, 2},     // 3 bytes for a fixed 4: refused
    };
    for (const Step& s : steps) {
        Bytes payload = s.header;
        payload.insert(payload.end(), s.data.begin(), s.data.end());
        ASSERT_TRUE(peer.Send(IoDatagram(cid, s.seq, s.count, payload)));
        PumpOnce();
        // The array's suffix is hexadecimal: 0x96 is assembly 150.
        EXPECT_EQ(Bytes(g_assembly_data096, g_assembly_data096 + 4), s.expected) << "seq " << s.seq;
        EXPECT_EQ(g_conn_hooks.run_idle.size(), s.run_idle_calls) << "seq " << s.seq;
    }
    // One entry per change of the run/idle header: the first run, then the idle of sequence number
    // 3.
    EXPECT_EQ(g_conn_hooks.run_idle, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(g_conn_hooks.last_mode, kOpModeIdle);
}

TEST_F(InputOnlyIo, WatchdogClosesTheConnectionAndThenTheSession)
{
    uint32_t cid = OpenInputOnly();
    // The first deadline is 10 s away, then 4 x 10 ms after each datagram.
    Advance(9000000);
    ASSERT_TRUE(peer.Send(IoDatagram(cid, 1, 1, {1, 0, 0, 0, 1, 2, 3, 4})));
    Advance(30000);
    EXPECT_EQ(g_conn_hooks.timed_out, 0);
    ASSERT_TRUE(peer.Send(IoDatagram(cid, 2, 2, {1, 0, 0, 0, 1, 2, 3, 4})));
    // Now 60 ms after the first datagram but 30 ms after the second: without re-arming, the 40 ms
    // would have run out.
    Advance(30000);
    EXPECT_EQ(g_conn_hooks.timed_out, 0);
    peer.Drain();
    // Brings the silence to 50 ms, past the 40 ms limit.
    Advance(20000);
    EXPECT_EQ(g_conn_hooks.timed_out, 1);
    EXPECT_EQ(g_conn_hooks.closed, 1);
    Advance(100000);
    // One datagram may still have left between the drain and the time-out.
    EXPECT_LE(peer.Drain().size(), 1u) << "production stopped";
    EXPECT_TRUE(ClosedWhilePumping(scanner->fd(), PumpOnce)) << "the connection's session is closed";
}

TEST_F(InputOnlyIo, RepeatedSequenceNumberDoesNotRearmTheWatchdog)
{
    uint32_t cid = OpenInputOnly();
    ASSERT_TRUE(peer.Send(IoDatagram(cid, 7, 1, {1, 0, 0, 0, 1, 2, 3, 4})));
    Advance(30000);
    // Only the sequence number repeats; the count is new. Had this re-armed the watchdog, just 20
    // ms would have passed at the check and nothing would have timed out.
    ASSERT_TRUE(peer.Send(IoDatagram(cid, 7, 2, {1, 0, 0, 0, 1, 2, 3, 4})));
    Advance(20000);
    EXPECT_EQ(g_conn_hooks.timed_out, 1) << "40 ms after the first datagram";
}

TEST_F(InputOnlyIo, DatagramFromAnotherHostIsDropped)
{
    uint32_t cid = OpenInputOnly();
    IoPeer stranger("127.0.0.3");
    ASSERT_TRUE(peer.Send(IoDatagram(cid, 1, 1, {1, 0, 0, 0, 1, 2, 3, 4})));
    PumpOnce();
    // The id is right and the sequence numbers are new, so only the source address can cause the
    // drop. Six datagrams 10 ms apart span 60 ms, past the 40 ms watchdog.
    for (uint32_t seq = 2; seq < 8; ++seq) {
        ASSERT_TRUE(stranger.Send(IoDatagram(cid, seq, uint16_t(seq), {1, 0, 0, 0, 9, 9, 9, 9})));
        Advance(10000);
    }
    EXPECT_EQ(Bytes(g_assembly_data096, g_assembly_data096 + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(g_conn_hooks.timed_out, 1) << "nothing of the stranger's re-armed the watchdog";
}

TEST_F(InputOnlyIo, MalformedDatagramsAreDroppedAndTheConnectionGoesOn)
{
    uint32_t cid = OpenInputOnly();
    // The raw entries stop inside the item count, stop before the 8 address bytes they announce,
    // or announce 0x40 = 64 bytes of data and carry none.
    const Bytes bad[] = {
        {0x02},
        {0x02, 0x00, 0x02, 0x80, 0x08, 0x00},
        IoDatagram(cid, 1, 0, {0x01}, false),  // a sequence count of one byte
        IoDatagram(cid, 2, 1, {0x01, 0x00}),   // a run/idle header of two bytes
        IoDatagram(0x12345678, 3, 1, {1, 0, 0, 0, 1, 2, 3, 4}),
        {0x02, 0x00, 0x02, 0x80, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0xB1, 0x00, 0x40, 0x00},
    };
    for (const Bytes& datagram : bad) {
        ASSERT_TRUE(peer.Send(datagram));
        PumpOnce();
    }
    // Sequence number 10 and count 5 are beyond those in the list, so this datagram cannot pass
    // for a repetition.
    ASSERT_TRUE(peer.Send(IoDatagram(cid, 10, 5, {1, 0, 0, 0, 4, 3, 2, 1})));
    PumpOnce();
    EXPECT_EQ(Bytes(g_assembly_data096, g_assembly_data096 + 4), (Bytes{4, 3, 2, 1}));
    Advance(10000);
    EXPECT_EQ(peer.Drain().size(), 1u);
}

TEST_F(InputOnlyIo, OneTimedOutConnectionLeavesTheOthersServed)
{
    // x512: the two that keep sending have 5.12 s between datagrams.
    ForwardOpen first;
    first.serial = 1;
    first.multiplier = 7;
    uint32_t cid1 = OpenInputOnly(first);
    ForwardOpen second;
    // Keeps the default multiplier and never sends, so its first deadline of 10 s ends it.
    second.serial = 2;
    OpenInputOnly(second);
    ForwardOpen third;
    third.serial = 3;
    third.multiplier = 7;
    uint32_t cid3 = OpenInputOnly(third);
    // The first and third keep sending; the second (in the middle of the
    // list) times out.
    for (uint32_t seq = 1; seq <= 110; ++seq) {
        peer.Send(IoDatagram(cid1, seq, uint16_t(seq), {1, 0, 0, 0, 1, 2, 3, 4}));
        peer.Send(IoDatagram(cid3, seq, uint16_t(seq), {1, 0, 0, 0, 1, 2, 3, 4}));
        PumpOnce();
        // Each round produces about ten datagrams per connection; reading them keeps the peer's
        // receive buffer from filling.
        peer.Drain();
        Advance(100000);
    }
    EXPECT_EQ(g_conn_hooks.timed_out, 1);
    peer.Drain();
    Advance(10000);
    EXPECT_EQ(peer.Drain().size(), 2u) << "the two others still produce";
}

TEST_F(InputOnlyIo, ZeroRpis)
{
    // T->O RPI 0: a datagram on every tick; O->T RPI 0: no watchdog and no production.
    ForwardOpen every_tick;
    every_tick.serial = 1;
    every_tick.t_o_rpi = 0;
    OpenInputOnly(every_tick);
    Advance(50000);
    EXPECT_EQ(peer.Drain().size(), 5u);
    // Closed first, so that what is drained below can only come from the second connection.
    CmRequest(scanner.get(), 0x4E, ForwardCloseData(1, every_tick.vendor, every_tick.originator_serial));

    ForwardOpen silent;
    silent.serial = 2;
    silent.o_t_rpi = 0;
    OpenInputOnly(silent);
    // 60 s is well past the 10 s that a first deadline normally allows.
    Advance(60000000);
    EXPECT_EQ(peer.Drain().size(), 0u);
    EXPECT_EQ(g_conn_hooks.timed_out, 0);
}

TEST_F(InputOnlyIo, ShutdownClosesEveryConnection)
{
    ForwardOpen request;
    for (uint16_t serial = 1; serial <= 3; ++serial) {
        // A serial of its own makes each open a separate connection.
        request.serial = serial;
        OpenInputOnly(request);
    }
    ShutdownCipStack();
    EXPECT_EQ(g_conn_hooks.closed, 3);
    CipStackInit(0);  // TearDown shuts it down again
}

}  // namespace
