#include "stack_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <string.h>
#include <stdlib.h>
#include <unistd.h>

#include "encap.h"
#include "networkhandler.h"
#include "own_loopback.h"
#include "tessel_api.h"
#include "trace.h"

const char* const kStackIp = "127.0.0.2";
int g_handle_application_calls = 0;
unsigned g_fake_usecs = 0;

void HandleApplication()
{
    ++g_handle_application_calls;
}

namespace {

unsigned fakeClock()
{
    return g_fake_usecs;
}

// Waits are bounded: about 2 s of 1 ms polls.
const int kMaxPasses = 2000;

/// Run as root, the listeners of this process on 127.0.0.2:44818 are in a
/// network namespace of its own.
::testing::Environment* const s_own_loopback = ::testing::AddGlobalTestEnvironment(new OwnLoopback);

/// Trace level while a test runs: 0, or TESSEL_TEST_TRACE_LEVEL from the
/// environment to watch the stack at work.
int TestTraceLevel()
{
    const char* level = getenv("TESSEL_TEST_TRACE_LEVEL");
    return level ? atoi(level) : 0;
}

}  // namespace

void StackTest::SetUp()
{
    g_TESSEL_TRACE_LEVEL = TestTraceLevel();
    g_handle_application_calls = 0;
    g_fake_usecs = 0;
    SetUsecsClock(fakeClock);  // no ticks unless a test moves the clock
    ConfigureNetworkInterface(kStackIp, "255.255.255.0", "0.0.0.0");
    EncapServer::Init();
    ASSERT_EQ(NetworkHandlerInitialize(), kEipStatusOk);
}

void StackTest::TearDown()
{
    g_TESSEL_TRACE_LEVEL = 0;
    for (int fd : clients_)
        close(fd);
    clients_.clear();
    SessionMgr::Shutdown();
    NetworkHandlerFinish();
    SetUsecsClock(nullptr);
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
}

void StackTest::Pump(int aCount)
{
    for (int i = 0; i < aCount; ++i)
        ASSERT_EQ(NetworkHandlerProcessOnce(), kEipStatusOk);
}

int StackTest::Connect()
{
    int fd = TcpConnect(kStackIp, kEIP_Reserved_Port);
    EXPECT_GE(fd, 0) << strerror(errno);
    clients_.push_back(fd);
    return fd;
}

int StackTest::UsedSlots()
{
    int used = 0;
    for (const EncapSession& s : SessionMgr::sessions)
        used += s.m_socket != kSocketInvalid;
    return used;
}

int StackTest::ConnectAccepted()
{
    int before = UsedSlots();
    int fd = Connect();
    for (int i = 0; i < kMaxPasses && UsedSlots() == before; ++i) {
        Pump();
        usleep(1000);
    }
    EXPECT_EQ(UsedSlots(), before + 1);
    return fd;
}

void StackTest::SendAll(int aSocket, const Bytes& aBytes)
{
    ASSERT_TRUE(::SendAll(aSocket, aBytes)) << strerror(errno);
}

Bytes StackTest::ReadReply(int aSocket, size_t aCount)
{
    return ReadWhilePumping(aSocket, aCount, pump_);
}

Bytes StackTest::Exchange(int aSocket, const Bytes& aRequest, size_t aReplySize)
{
    SendAll(aSocket, aRequest);
    return ReadReply(aSocket, aReplySize);
}

bool StackTest::NothingArrives(int aSocket)
{
    return NothingArrivesWhilePumping(aSocket, pump_);
}

bool StackTest::ClosedByStack(int aSocket)
{
    return ClosedWhilePumping(aSocket, pump_);
}

uint32_t StackTest::Register(int aSocket)
{
    Bytes reply = Exchange(aSocket, RegisterSessionMsg(), 28);
    EXPECT_EQ(reply.size(), 28u);
    Encapsulation header;
    if (reply.size() != 28u || header.DeserializeEncap(BufReader(reply.data(), reply.size())) != 24)
        return 0;
    EXPECT_EQ(header.Status(), 0u) << "status";
    return header.SessionHandle();
}

int FreeUdpPort()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(kStackIp);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}
