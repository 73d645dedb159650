// Session ageing: a TCP connection on which nothing arrives for the TCP/IP
// Interface object's encapsulation inactivity timeout (attribute 13) is
// closed with its session; 0 turns the ageing off, and a new value applies
// to every open connection. The stack's clock is driven by the test.

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "ciptcpipinterface.h"
#include "device_fixture.h"
#include "encap.h"
#include "networkhandler.h"

namespace {

const int kTcpIp = 0xF5;
const unsigned kSecond = 1000000;

unsigned s_now;

unsigned testClock()
{
    return s_now;
}

class SessionAgeing : public DeviceStack {
protected:
    void SetUp() override
    {
        DeviceStack::SetUp();
        // The silent connections here stand for sessions of any kind: the
        // time-out for registering (tested on its own) stays out of the way.
        saved_register_timeout_ = SessionMgr::register_timeout_usecs;
        SessionMgr::register_timeout_usecs = 3600ull * kSecond;
        // Go on from the time the stack has seen so far, so that the switch
        // to the test's clock is no jump.
        UsecsClock previous = SetUsecsClock(testClock);
        s_now = previous();
        Pump();
    }

    /// Moves the clock on by aUsecs and runs the passes that see it.
    void Advance(unsigned aUsecs)
    {
        s_now += aUsecs;
        Pump();
    }

    static void Pump()
    {
        for (int i = 0; i < 3; ++i)
            PumpOnce();
    }

    static int OpenConnections()
    {
        int open = 0;
        for (const EncapSession& s : SessionMgr::sessions)
            open += s.m_socket != kSocketInvalid;
        return open;
    }

    /// A connection the stack has accepted and that never sends anything.
    int SilentConnection()
    {
        int before = OpenConnections();
        int fd = TcpConnect(kDeviceIp, kEIP_Reserved_Port);
        EXPECT_GE(fd, 0);
        for (int i = 0; i < 2000 && OpenConnections() == before; ++i) {
            PumpOnce();
            usleep(1000);
        }
        EXPECT_EQ(OpenConnections(), before + 1);
        silent_.push_back(fd);
        return fd;
    }

    void TearDown() override
    {
        for (int fd : silent_)
            close(fd);
        SessionMgr::register_timeout_usecs = saved_register_timeout_;
        DeviceStack::TearDown();
    }

    std::vector<int> silent_;
    uint64_t saved_register_timeout_ = 0;
};

TEST_F(SessionAgeing, ConnectionsIdleForTheTimeoutAreClosedOthersStay)
{
    ASSERT_EQ(CipTCPIPInterfaceInstance::inactivity_timeout_secs, 120);
    int silent = SilentConnection();  // accepted, never registers
    CipClient idle(kDeviceIp, PumpOnce);
    ASSERT_TRUE(idle.Open());
    ASSERT_EQ(OpenConnections(), 3);

    Advance(60 * kSecond);
    EXPECT_EQ(scanner->Get(0x01, 1, 1).general_status, 0);  // the scanner speaks at 60 s

    Advance(60 * kSecond - 1);
    EXPECT_EQ(OpenConnections(), 3) << "just under 120 s of silence";

    Advance(kSecond / 2 + 1);
    EXPECT_TRUE(ClosedWhilePumping(silent, PumpOnce));
    EXPECT_TRUE(ClosedWhilePumping(idle.fd(), PumpOnce));
    EXPECT_EQ(OpenConnections(), 1);
    EXPECT_EQ(scanner->Get(0x01, 1, 1).general_status, 0) << "60 s of silence: still served";

    // Its slot free again, a new scanner gets a session.
    CipClient next(kDeviceIp, PumpOnce);
    EXPECT_TRUE(next.Open());

    Advance(120 * kSecond + kSecond / 2);
    EXPECT_TRUE(ClosedWhilePumping(scanner->fd(), PumpOnce));
    EXPECT_TRUE(ClosedWhilePumping(next.fd(), PumpOnce));
    EXPECT_EQ(OpenConnections(), 0);
}

TEST_F(SessionAgeing, ZeroTurnsAgeingOffAndANewValueAppliesToEveryConnection)
{
    CipClient other(kDeviceIp, PumpOnce);
    ASSERT_TRUE(other.Open());
    int silent = SilentConnection();
    ASSERT_EQ(scanner->Set(kTcpIp, 1, 13, {0, 0}).general_status, 0);

    Advance(1000 * kSecond);
    Advance(kSecond);
    EXPECT_EQ(OpenConnections(), 3) << "no ageing with timeout 0";

    // 30 s: the two connections silent for 1001 s go at the next check, the
    // scanner that has just spoken keeps its session for 30 s more.
    ASSERT_EQ(scanner->Set(kTcpIp, 1, 13, {30, 0}).general_status, 0);
    Advance(kSecond / 2);
    EXPECT_TRUE(ClosedWhilePumping(other.fd(), PumpOnce));
    EXPECT_TRUE(ClosedWhilePumping(silent, PumpOnce));
    EXPECT_EQ(OpenConnections(), 1);

    Advance(29 * kSecond);
    EXPECT_EQ(OpenConnections(), 1);
    Advance(kSecond + kSecond / 2);
    EXPECT_TRUE(ClosedWhilePumping(scanner->fd(), PumpOnce));
    EXPECT_EQ(OpenConnections(), 0);
}

}  // namespace
