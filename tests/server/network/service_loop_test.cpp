// The service pass: stack clock and ticks, the UDP listeners, and the
// draining of I/O sockets.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cipcommon.h"
#include "encap.h"
#include "net_namespace.h"
#include "networkhandler.h"
#include "sockets.h"
#include "stack_peer.h"
#include "tessel_api.h"
#include "trace.h"
#include "udp_socket_pool.h"

namespace {

using ServiceLoopTest = StackTest;

// Ticks are 10 ms long. A pass runs as many as the elapsed time holds and keeps the remainder for
// later passes.
TEST_F(ServiceLoopTest, MissedTicksAreRunAndTheRestCarriedOver)
{
    uint64_t start = g_current_usecs;
    Pump();
    EXPECT_EQ(g_handle_application_calls, 0);

    // Three whole ticks, with 5000 us carried over.
    g_fake_usecs += 35000;
    Pump();
    EXPECT_EQ(g_handle_application_calls, 3);
    // The stack's time follows the clock itself, not the ticks run, which would give 30000.
    EXPECT_EQ(g_current_usecs - start, 35000u);

    g_fake_usecs += 4999;  // 9999 accumulated
    Pump();
    EXPECT_EQ(g_handle_application_calls, 3);
    g_fake_usecs += 1;
    Pump();
    EXPECT_EQ(g_handle_application_calls, 4);
    EXPECT_EQ(g_current_usecs - start, 40000u);
}

TEST_F(ServiceLoopTest, ClockWrapOfThe32BitTimeIsHarmless)
{
    // 4096 below 2^32, so adding 20000 ends at 15904; the unsigned difference is still 20000.
    g_fake_usecs = 0xfffff000u;
    // Restarting makes the handler take its start time from the new value; otherwise the jump to
    // it would count as elapsed time.
    ASSERT_EQ(NetworkHandlerFinish(), kEipStatusOk);
    ASSERT_EQ(NetworkHandlerInitialize(), kEipStatusOk);  // takes the start time
    uint64_t start = g_current_usecs;
    g_fake_usecs += 20000;  // wraps
    Pump();
    EXPECT_EQ(g_handle_application_calls, 2);
    EXPECT_EQ(g_current_usecs - start, 20000u);
}

TEST_F(ServiceLoopTest, ListenerDatagramsWithoutAReplyAreDropped)
{
    UdpPeer peer;
    const Bytes datagrams[] = {
        EncapMsg(0x00ff, 0, {}),                       // unknown command
        EncapMsg(kEncapCmdRegisterSession, 0, {1, 0, 0, 0}),
        EncapMsg(kEncapCmdNoOperation, 0, {}),
        EncapMsg(kEncapCmdSendRRData, 0, {0, 0, 0, 0, 0, 0, 0, 0}),
        EncapMsg(kEncapCmdSendRRData, 0, {}),          // too short for its header
        Bytes(10, 0),                                   // too short for any header
    };
    // A dropped datagram leaves no reply to examine, so the trace on stdout is the evidence of how
    // far each one got.
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR | TESSEL_TRACE_LEVEL_INFO;
    testing::internal::CaptureStdout();
    for (const Bytes& d : datagrams) {
        ASSERT_TRUE(peer.SendTo(kStackIp, kEIP_Reserved_Port, d));
        EXPECT_TRUE(peer.ReceiveWhilePumping(pump_, 5).empty());
    }
    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = 0;
    // The size in this trace includes the 24-byte header; the message itself carries no data.
    EXPECT_NE(out.find("encap.Command():'?=0xff' payload_size:24\n"), std::string::npos) << out;
    EXPECT_NE(out.find("unable to DeserializeEncap, result=30\n"), std::string::npos) << out;
    EXPECT_NE(out.find("aCommand.size too small\n"), std::string::npos) << out;
}

// Counts the waiting datagrams by reading them until recv would block, so the queue is empty
// afterwards. Longer datagrams are cut to the buffer but still count once.
int Queued(int aSocket)
{
    int n = 0;
    uint8_t buf[64];
    while (recv(aSocket, buf, sizeof buf, MSG_DONTWAIT) >= 0)
        ++n;
    return n;
}

TEST_F(ServiceLoopTest, IoSocketIsDrainedUpTo64DatagramsPerUser)
{
    struct Case {
        int users;  // connections holding the socket
        int sent;
    };
    for (Case c : {Case{1, 100}, Case{2, 150}}) {
        SCOPED_TRACE(std::to_string(c.users) + " users");
        int port = FreeUdpPort();
        SockAddr where(kStackIp, unsigned(port));
        UdpSocket* io = UdpSocketMgr::GrabSocket(where, nullptr);
        ASSERT_NE(io, nullptr);
        // Grabbing the same address again returns the same socket and adds a user, which raises
        // the limit of one pass by 64.
        for (int u = 1; u < c.users; ++u)
            ASSERT_EQ(UdpSocketMgr::GrabSocket(where, nullptr), io);
        UdpPeer peer;
        // All are queued before the stack runs, so a single pass meets more than it may take: 100
        // against 64, and 150 against 128.
        for (int i = 0; i < c.sent; ++i)
            ASSERT_TRUE(peer.SendTo(kStackIp, port, Bytes(8, uint8_t(i))));

        g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
        testing::internal::CaptureStdout();
        // Exactly one pass: another would take the rest and spoil the count below.
        Pump();
        std::string out = testing::internal::GetCapturedStdout();
        g_TESSEL_TRACE_LEVEL = 0;

        EXPECT_NE(out.find("checkAndHandleUdpSockets[" + std::to_string(io->h()) +
                           "]: too much inbound UDP traffic\n"),
                  std::string::npos)
            << out;
        // Leaves 100 - 64 = 36 for one user and 150 - 128 = 22 for two.
        EXPECT_EQ(Queued(io->h()), c.sent - 64 * c.users);
        // One release for each grab, so that no user is left over from this case.
        for (int u = 0; u < c.users; ++u)
            EXPECT_TRUE(UdpSocketMgr::ReleaseSocket(io));
    }
}

TEST_F(ServiceLoopTest, IoSocketNoLongerInUseIsStillDrained)
{
    int port = FreeUdpPort();
    UdpSocket* io = UdpSocketMgr::GrabSocket(SockAddr(kStackIp, unsigned(port)), nullptr);
    ASSERT_NE(io, nullptr);
    // The socket stays in the pool and is still polled with no users. A limit of 64 per user would
    // be zero here, yet the three datagrams have to be taken, and without the warning about too
    // much traffic.
    ASSERT_TRUE(UdpSocketMgr::ReleaseSocket(io));
    ASSERT_EQ(io->RefCount(), 0);

    UdpPeer peer;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(peer.SendTo(kStackIp, port, Bytes(8, 1)));
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
    testing::internal::CaptureStdout();
    Pump(3);
    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = 0;

    EXPECT_EQ(out.find("too much inbound UDP traffic"), std::string::npos) << out;
    EXPECT_EQ(Queued(io->h()), 0);
}

TEST_F(ServiceLoopTest, FailedInitialisationLeavesTheHandlerClosed)
{
    // The stack's own listener has to give up the port before the holder can bind it.
    ASSERT_EQ(NetworkHandlerFinish(), kEipStatusOk);
    // Another process holds the TCP port on the address.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // earlier connections in TIME_WAIT
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(kEIP_Reserved_Port);
    a.sin_addr.s_addr = inet_addr(kStackIp);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening matters: with SO_REUSEADDR on both sides, Linux lets a second socket bind to the
    // port as long as the first one does not listen.
    ASSERT_EQ(listen(holder, 1), 0);

    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
    testing::internal::CaptureStdout();
    EipStatus result = NetworkHandlerInitialize();
    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = 0;
    // Closed before the checks, so that the port is free for the initialisation at the end.
    close(holder);

    EXPECT_EQ(result, kEipStatusError);
    EXPECT_NE(out.find("NetworkHandlerInitialize: bind(127.0.0.2) error for tcp_listener: "),
              std::string::npos)
        << out;
    // The message gives the listener, its address and port, the call that failed and the system's
    // text for the error.
    EXPECT_EQ(NetworkHandlerInitError(),
              "TCP listener 127.0.0.2:44818: bind: " + std::string(strerror(EADDRINUSE)));
    // A socket left in the poll set by the failed attempt could make this pass fail.
    EXPECT_EQ(NetworkHandlerProcessOnce(), kEipStatusOk) << "nothing left to poll";
    ASSERT_EQ(NetworkHandlerInitialize(), kEipStatusOk);
    EXPECT_EQ(NetworkHandlerInitError(), "") << "cleared by a success";
}

TEST_F(ServiceLoopTest, FailedListenerSocketTracesItsErrno)
{
    ASSERT_EQ(NetworkHandlerFinish(), kEipStatusOk);
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
    // Capturing opens a file, so it has to start before descriptors run short.
    testing::internal::CaptureStdout();

    // Leave room for exactly two more descriptors: the TCP listener and the
    // global broadcast listener get them, the local broadcast listener fails.
    int first = dup(0), second = dup(0);
    ASSERT_GE(first, 0);
    // The kernel hands out the lowest free descriptor, so these are the next two that the handler
    // will get.
    ASSERT_GT(second, first);
    close(first);
    close(second);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // The limit is one above the highest usable descriptor. If 5 and 6 were free, a limit of 7
    // allows both, and the third socket fails with EMFILE.
    tight.rlim_cur = rlim_t(second + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    EipStatus result = NetworkHandlerInitialize();
    // Restored at once, since reading the captured output needs a descriptor too.
    setrlimit(RLIMIT_NOFILE, &saved);

    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = 0;
    EXPECT_EQ(result, kEipStatusError);
    EXPECT_NE(out.find("error allocating UDP broadcast listener socket, " + std::to_string(EMFILE) + "\n"),
              std::string::npos)
        << out;
    const std::string& why = NetworkHandlerInitError();
    // rfind from position 0 tests for a prefix.
    EXPECT_EQ(why.rfind("UDP listener ", 0), 0u) << why;
    EXPECT_NE(why.find(":44818: socket: " + std::string(strerror(EMFILE))), std::string::npos) << why;
    // Needs the TCP port that the failed attempt had already bound, so it also shows that the
    // attempt closed its sockets.
    ASSERT_EQ(NetworkHandlerInitialize(), kEipStatusOk);
}

TEST_F(ServiceLoopTest, DatagramsAreTakenByTheListenerTheyWereSentTo)
{
    // A socket stays in the network namespace it was created in, so the handler is stopped before
    // entering the new one and started again inside.
    ASSERT_EQ(NetworkHandlerFinish(), kEipStatusOk);
    NetNamespace ns;
    std::string why;
    if (!ns.Enter(&why))
        GTEST_SKIP() << "no network namespace: " << why;
    ConfigureNetworkInterface("198.18.0.1", "255.255.255.0", "0.0.0.0");
    ASSERT_EQ(NetworkHandlerInitialize(), kEipStatusOk);

    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    // Without this option the kernel refuses to send to the two broadcast destinations.
    setsockopt(sender, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = inet_addr("198.18.0.2");
    ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);

    const char* const unicast = ": unsolicited UDP message on EIP unicast socket\n";
    const char* const local = ": unsolicited UDP on local broadcast socket\n";
    const char* const global = ": unsolicited UDP on global broadcast socket\n";
    struct Case {
        // taken_by is later compared by address, not by text, so the rows have to use the three
        // pointers defined above.
        const char* to;
        const char* taken_by;
    };
    const Case cases[] = {
        {"198.18.0.1", unicast},
        {"198.18.0.255", local},
        {"255.255.255.255", global},
    };
    Bytes datagram = EncapMsg(0x00ff, 0, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(kEIP_Reserved_Port);
        to.sin_addr.s_addr = inet_addr(c.to);
        g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_STATE | TESSEL_TRACE_LEVEL_INFO;
        testing::internal::CaptureStdout();
        ssize_t sent = sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                              sizeof to);
        // Several passes with short sleeps give the datagram time to arrive.
        for (int i = 0; i < 20; ++i) {
            Pump();
            usleep(1000);
        }
        std::string out = testing::internal::GetCapturedStdout();
        g_TESSEL_TRACE_LEVEL = 0;

        ASSERT_EQ(sent, ssize_t(datagram.size())) << strerror(errno);
        // Checks both ways: the trace of the expected listener must appear and those of the other
        // two must not.
        for (const char* text : {unicast, local, global})
            EXPECT_EQ(out.find(text) != std::string::npos, text == c.taken_by) << text << out;
        if (c.taken_by == global) {
            EXPECT_NE(out.find("]: 24 bytes received on global broadcast UDP\n"), std::string::npos) << out;
        }
        EXPECT_NE(out.find("HandleReceivedExplicitUdpData["), std::string::npos) << out;
    }
    close(sender);
    // Closes the stack's sockets while the namespace object still exists; it goes at the end of
    // the scope.
    NetworkHandlerFinish();
}

TEST_F(ServiceLoopTest, SelectFailureIsReported)
{
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
    testing::internal::CaptureStdout();  // opens a file: before the descriptor goes
    int gone = socket(AF_INET, SOCK_DGRAM, 0);
    // Puts a descriptor in the poll set that is closed right after, which makes select fail with
    // EBADF in the next pass.
    master_set_add("UDP", gone);
    close(gone);  // polled, but no longer a descriptor
    EipStatus result = NetworkHandlerProcessOnce();
    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = 0;
    CloseSocket(gone);  // stops polling it

    EXPECT_EQ(result, kEipStatusError);
    EXPECT_NE(out.find("NetworkHandlerProcessOnce: error with select: '"), std::string::npos) << out;
    // The error does not persist: once the stale descriptor is out of the set, the next pass
    // succeeds.
    EXPECT_EQ(NetworkHandlerProcessOnce(), kEipStatusOk);
}

}  // namespace
