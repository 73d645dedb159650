/*
 * Runs the network stack and its TCP clients in one thread, so a test decides when the stack
 * works. Nothing is served unless Pump() is called, and the waiting helpers therefore alternate a
 * pass of the stack with a poll of the client socket for up to 1 ms. SetUp() opens the listeners
 * on a loopback address with a fake clock, and TearDown() closes clients, sessions and listeners
 * again. The free functions build and read little-endian messages.
 */
#include "stack_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "encap.h"
#include "networkhandler.h"
#include "tessel_api.h"
#include "trace.h"

const char* const kStackIp = "127.0.0.2";
int g_handle_application_calls = 0;
unsigned g_fake_usecs = 0;

void HandleApplication()
{
    // Counts the calls so that tests can check them; SetUp() sets it back to 0.
    ++g_handle_application_calls;
}

namespace {

unsigned fakeClock()
{
    return g_fake_usecs;
}

// Each wait below is bounded: about 2 s of 1 ms polls.
const int kMaxPasses = 2000;

}  // namespace

// Builds the 24-byte header and appends the data. The length field counts the data alone: a
// session registration carries 4 bytes, so its length is 04 00 and the message has 28 bytes.
Bytes EncapMsg(uint16_t aCommand, uint32_t aSession, const Bytes& aData, uint32_t aStatus,
               uint32_t aOptions)
{
    Bytes m;
    auto put16 = [&m](uint32_t v) {
        m.push_back(uint8_t(v));
        m.push_back(uint8_t(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        // Low half first, so the four bytes come out in little-endian order.
        put16(v & 0xffff);
        put16(v >> 16);
    };
    put16(aCommand);
    put16(uint32_t(aData.size()));
    put32(aSession);
    put32(aStatus);
    for (int i = 0; i < 8; ++i)
        m.push_back(uint8_t(0xc0 + i));  // sender context, echoed
    put32(aOptions);
    m.insert(m.end(), aData.begin(), aData.end());
    return m;
}

Bytes RegisterSessionMsg(uint16_t aVersion, uint16_t aFlags)
{
    return EncapMsg(kEncapCmdRegisterSession, 0,
                    {uint8_t(aVersion), uint8_t(aVersion >> 8), uint8_t(aFlags), uint8_t(aFlags >> 8)});
}

uint16_t Get16(const Bytes& aBytes, size_t aAt)
{
    // at() throws std::out_of_range on a reply that is too short, so a test fails there instead of
    // reading stray memory.
    return uint16_t(aBytes.at(aAt) | (aBytes.at(aAt + 1) << 8));
}

uint32_t Get32(const Bytes& aBytes, size_t aAt)
{
    return Get16(aBytes, aAt) | (uint32_t(Get16(aBytes, aAt + 2)) << 16);
}

/// Trace level while a test runs: 0, or TESSEL_TEST_TRACE_LEVEL from the
/// environment to watch the stack at work.
int TestTraceLevel()
{
    const char* level = getenv("TESSEL_TEST_TRACE_LEVEL");
    // atoi() gives 0 for text that is no number, which means no traces.
    return level ? atoi(level) : 0;
}

void StackTest::SetUp()
{
    g_TESSEL_TRACE_LEVEL = TestTraceLevel();
    g_handle_application_calls = 0;
    g_fake_usecs = 0;
    SetUsecsClock(fakeClock);  // no ticks unless a test moves the clock
    ConfigureNetworkInterface(kStackIp, "255.255.255.0", "0.0.0.0");
    Encapsulation::Init();
    // A failed assertion in SetUp() keeps the test body from running without listeners.
    ASSERT_EQ(NetworkHandlerInitialize(), kEipStatusOk);
}

void StackTest::TearDown()
{
    // Keeps the shutdown quiet; the last line then restores the compiled-in level, not the one the
    // test used.
    g_TESSEL_TRACE_LEVEL = 0;
    for (int fd : clients_)
        close(fd);
    clients_.clear();
    SessionMgr::Shutdown();
    NetworkHandlerFinish();
    // A null clock ends the use of fakeClock(), which would otherwise carry over into later tests.
    SetUsecsClock(nullptr);
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
}

void StackTest::Pump(int aCount)
{
    // A failed assertion leaves Pump() but not its caller, so the waiting loops keep their own
    // bounds.
    for (int i = 0; i < aCount; ++i)
        ASSERT_EQ(NetworkHandlerProcessOnce(), kEipStatusOk);
}

int StackTest::Connect()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(kEIP_Reserved_Port);
    to.sin_addr.s_addr = inet_addr(kStackIp);
    // The kernel completes the handshake for a listening socket, so this returns without the stack
    // having run. The connection may still be waiting to be accepted.
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << strerror(errno);
    // TearDown() closes the sockets in this list, so tests need not do so.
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
    // The number of used slots is taken before connecting; one more afterwards shows that the
    // stack has accepted.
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
    // With MSG_NOSIGNAL a closed connection gives an error that fails the assertion, where SIGPIPE
    // would end the process. The bytes must go out in a single send.
    ASSERT_EQ(send(aSocket, aBytes.data(), aBytes.size(), MSG_NOSIGNAL), ssize_t(aBytes.size()));
}

Bytes StackTest::ReadReply(int aSocket, size_t aCount)
{
    Bytes reply;
    // Ends once aCount bytes are there, but one recv() may bring more, so the result can be longer
    // than asked for.
    for (int i = 0; i < kMaxPasses && reply.size() < aCount; ++i) {
        Pump();
        pollfd p = {aSocket, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0)
            continue;
        uint8_t buf[4096];
        ssize_t n = recv(aSocket, buf, sizeof buf, MSG_DONTWAIT);
        // End of stream or an error gives back what has arrived, and the caller sees a short
        // reply.
        if (n <= 0)
            break;
        reply.insert(reply.end(), buf, buf + n);
    }
    return reply;
}

Bytes StackTest::Exchange(int aSocket, const Bytes& aRequest, size_t aReplySize)
{
    SendAll(aSocket, aRequest);
    return ReadReply(aSocket, aReplySize);
}

bool StackTest::NothingArrives(int aSocket)
{
    // About 20 ms of silence is taken as nothing. A connection closed by the peer also makes the
    // socket readable and returns false.
    for (int i = 0; i < 20; ++i) {
        Pump();
        pollfd p = {aSocket, POLLIN, 0};
        if (poll(&p, 1, 1) > 0)
            return false;
    }
    return true;
}

bool StackTest::ClosedByStack(int aSocket)
{
    for (int i = 0; i < kMaxPasses; ++i) {
        Pump();
        pollfd p = {aSocket, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0)
            continue;
        uint8_t buf[4096];
        ssize_t n = recv(aSocket, buf, sizeof buf, MSG_DONTWAIT);
        // A reset counts as closed too: TCP may send one instead of an orderly end, for instance
        // when the closing side had unread data.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
        // bytes before the end of the stream: keep reading
    }
    return false;
}

uint32_t StackTest::Register(int aSocket)
{
    Bytes reply = Exchange(aSocket, RegisterSessionMsg(), 28);
    EXPECT_EQ(reply.size(), 28u);
    // The EXPECT above does not stop the function, so a short reply returns here before its fields
    // are read.
    if (reply.size() != 28u)
        return 0;
    EXPECT_EQ(Get32(reply, 8), 0u) << "status";
    // The session handle is at offset 4 of the header.
    return Get32(reply, 4);
}
