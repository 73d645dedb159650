// The wait between service passes: it ends when a socket is readable, when
// the tick is due or on a signal, consumes nothing, and leaves the tick's
// rate to the monotonic clock whether the stack is idle or busy.

#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cipcommon.h"
#include "encap.h"
#include "networkhandler.h"
#include "stack_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The reply is a 24-byte encapsulation header plus 26 bytes of data, 50 bytes in all, so unread
// replies pile up on a socket in steps of 50.
const size_t kListServicesReplySize = 24 + 26;

// Tests start on the base fixture's fake clock, which stands still, so no tick runs. Those that
// measure the tick rate call UseRealClock() first.
class ServiceWaitTest : public StackTest {
protected:
    /// Runs the stack on the system's monotonic clock from here on.
    void UseRealClock()
    {
        SetUsecsClock(nullptr);
        // SetUp() initialised the handler while the fake clock read 0. It is restarted after the
        // clock is switched, so that elapsed time is not counted from a reading of the other
        // clock.
        NetworkHandlerFinish();
        ASSERT_EQ(NetworkHandlerInitialize(), kEipStatusOk);  // takes the start time
        g_handle_application_calls = 0;
    }

    /// Bytes queued for reading on aSocket.
    static size_t Queued(int aSocket)
    {
        // MSG_PEEK leaves the bytes queued, so repeated calls see a growing total, up to the 1024
        // bytes of the buffer. An empty queue, a closed peer and an error all give 0.
        uint8_t buf[1024];
        ssize_t n = recv(aSocket, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 ? size_t(n) : 0;
    }
};

TEST_F(ServiceWaitTest, PipelinedRequestsAreServedOnePerPassWithoutWaiting)
{
    int fd = ConnectAccepted();
    Bytes three;
    for (int i = 0; i < 3; ++i) {
        Bytes one = EncapMsg(kEncapCmdListServices, 0, {});
        three.insert(three.end(), one.begin(), one.end());
    }
    SendAll(fd, three);
    for (size_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        int ready = 0;
        // A wait that returns 0 ended with the tick before the bytes came in, so it is repeated.
        // In later rounds the remaining requests are already queued and the first try should do.
        for (int tries = 0; tries < 200 && ready == 0; ++tries)  // until the bytes are in
            ready = NetworkHandlerWait();
        EXPECT_EQ(ready, 1) << "the connection is readable";
        Pump();
        // The replies are never read, so the total must go 50, 100, 150. A pass that served two
        // requests would already show 100 in the first round.
        EXPECT_EQ(Queued(fd), i * kListServicesReplySize) << "one message per pass";
    }
    EXPECT_EQ(NetworkHandlerWait(), 0) << "nothing left: the wait ends with the tick";
    EXPECT_EQ(g_handle_application_calls, 0) << "the wait itself runs no tick";
}

TEST_F(ServiceWaitTest, ReadyDatagramIsLeftForThePass)
{
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(kStackIp, kEIP_Reserved_Port, EncapMsg(kEncapCmdListServices, 0, {})));
    int ready = 0;
    for (int tries = 0; tries < 200 && ready == 0; ++tries)
        ready = NetworkHandlerWait();
    EXPECT_EQ(ready, 1);
    // A second wait that still reports 1 proves that the first one did not take the datagram off
    // the socket.
    EXPECT_EQ(NetworkHandlerWait(), 1) << "still there for the pass";
    EXPECT_EQ(peer.ReceiveWhilePumping(pump_).size(), kListServicesReplySize);
}

// The handler only has to exist: the default action of SIGUSR1 ends the process, and an ignored
// signal would not interrupt the wait.
void noteSignal(int)
{
}

TEST_F(ServiceWaitTest, SignalEndsTheWait)
{
    struct sigaction sa = {};
    sa.sa_handler = noteSignal;
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    // The signal is aimed at this thread, because one sent to the process could be delivered to
    // the signaller instead.
    pthread_t waiter = pthread_self();
    std::atomic<bool> waiting{false};
    std::thread signaller([&] {
        while (!waiting)
            std::this_thread::yield();
        // The flag is set just before the loop starts; the pause gives this thread time to be
        // inside a wait when the signal comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        pthread_kill(waiter, SIGUSR1);
    });
    waiting = true;
    int result = 0;
    int err = 0;
    for (int i = 0; i < 500 && result == 0; ++i) {  // each wait ends with the tick at the latest
        result = NetworkHandlerWait();
        // errno is saved right after the wait, before join() or another call can overwrite it.
        err = errno;
    }
    // The join comes before the old action is restored, so that the signal cannot arrive when the
    // empty handler is already gone.
    signaller.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, EINTR);
    EXPECT_EQ(NetworkHandlerProcessOnce(), kEipStatusOk);
}

TEST_F(ServiceWaitTest, IdleLoopWakesOncePerTick)
{
    UseRealClock();
    uint64_t start = g_current_usecs;
    auto until = Clock::now() + std::chrono::milliseconds(300);
    int passes = 0;
    while (Clock::now() < until) {
        NetworkHandlerWait();
        Pump();
        ++passes;
    }
    int ticks = g_handle_application_calls;
    // Elapsed stack time is divided by the tick and the remainder dropped: 305000 us at 10 ms a
    // tick makes 30 ticks.
    EXPECT_EQ(uint64_t(ticks), (g_current_usecs - start) / kTesselTimerTickInMicroSeconds);
    // 300 ms hold about 30 ticks; the lower bound of 20 leaves room for a slow machine.
    EXPECT_GE(ticks, 20);
    EXPECT_LE(passes, ticks + 2) << "the wait must not spin";
}

TEST_F(ServiceWaitTest, BackToBackRequestsNeitherDelayNorMultiplyTicks)
{
    UseRealClock();
    uint64_t start = g_current_usecs;
    auto began = Clock::now();
    auto until = began + std::chrono::milliseconds(1000);

    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    // The client blocks in recv(), so it needs a thread of its own while this one runs the stack.
    std::thread client([&] {
        int fd = TcpConnect(kStackIp, kEIP_Reserved_Port);
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        Bytes request = EncapMsg(kEncapCmdListServices, 0, {});
        uint8_t reply[kListServicesReplySize];
        while (Clock::now() < until && ::SendAll(fd, request)) {
            size_t got = 0;
            // TCP may deliver a reply in pieces, so it is collected until all 50 bytes are there.
            // A timeout, an error or a closed connection leaves it short and ends the client.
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
    // The passes go on after the client's deadline so that its last request is still answered. The
    // 3 s margin outlasts its 2 s receive timeout.
    while (!done && Clock::now() < until + std::chrono::seconds(3)) {
        NetworkHandlerWait();
        Pump();
    }
    // Seconds times 100 gives ticks of 10 ms, so 1.0 s is 100 ticks and 95 to 101 are accepted
    // below. It is taken before the join, whose duration must not count.
    double wall_ticks = std::chrono::duration<double>(Clock::now() - began).count() * 100;
    client.join();

    int ticks = g_handle_application_calls;
    EXPECT_GT(answered, 0);
    // One tick per 10 ms of the stack's clock, which follows the monotonic clock.
    EXPECT_EQ(uint64_t(ticks), (g_current_usecs - start) / kTesselTimerTickInMicroSeconds);
    EXPECT_LE(ticks, wall_ticks + 1);
    EXPECT_GE(ticks, wall_ticks - 5);
    printf("%d requests answered in %.0f ticks, %d ticks run\n", answered.load(), wall_ticks, ticks);
}

}  // namespace
