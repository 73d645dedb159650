// Framing of the TCP stream: short, over-long, partial and trickled messages,
// stalled peers and peers that vanish before their reply.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "encap.h"
#include "stack_peer.h"
#include "tcp_receive.h"
#include "trace.h"

namespace {

using FramingTest = StackTest;

TEST_F(FramingTest, PeerSendingLessThanAHeaderAndClosingFreesItsSlot)
{
    int fd = ConnectAccepted();
    int stack_side = SessionMgr::sessions[1].m_socket;
    SendAll(fd, Bytes(10, 0));
    Pump(3);
    EXPECT_EQ(UsedSlots(), 1) << "a partial header keeps the connection";
    shutdown(fd, SHUT_WR);
    EXPECT_TRUE(ClosedByStack(fd));
    EXPECT_EQ(UsedSlots(), 0);
    EXPECT_EQ(SessionMgr::BySocket(stack_side), nullptr);

    // All five slots are usable again.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(Register(ConnectAccepted()), 0u);
}

TEST_F(FramingTest, OverLongMessageIsReadOffAndTheNextOneAnswered)
{
    int fd = ConnectAccepted();
    Bytes big = EncapMsg(kEncapCmdListIdentity, 0, Bytes(2000, 0x5a));
    // Sent in pieces, so the discarding spans several passes.
    for (size_t at = 0; at < big.size(); at += 700) {
        SendAll(fd, Bytes(big.begin() + at, big.begin() + std::min(big.size(), at + 700)));
        Pump(2);
    }
    EXPECT_TRUE(NothingArrives(fd));
    EXPECT_EQ(UsedSlots(), 1);
    EXPECT_EQ(Register(fd), 2u);
}

TEST_F(FramingTest, OverLongMessageFollowedDirectlyByAnother)
{
    int fd = ConnectAccepted();
    Bytes both = EncapMsg(kEncapCmdSendRRData, 0, Bytes(1777, 1));
    Bytes reg = RegisterSessionMsg();
    both.insert(both.end(), reg.begin(), reg.end());
    Bytes reply = Exchange(fd, both, 28);
    ASSERT_EQ(reply.size(), 28u);
    EXPECT_EQ(Get16(reply, 0), kEncapCmdRegisterSession);
    EXPECT_EQ(Get32(reply, 4), 2u);
}

TEST_F(FramingTest, LargestMessageThatFitsIsProcessed)
{
    int fd = ConnectAccepted();
    // 24 + 1776 = 1800 bytes: the whole buffer.
    Bytes reply = Exchange(fd, EncapMsg(0x00fe, 0, Bytes(1776, 7)), 24);
    ASSERT_EQ(reply.size(), 24u);
    EXPECT_EQ(Get32(reply, 8), 0x01u);
}

TEST_F(FramingTest, MessageOneByteLongerThanTheBufferIsReadOffWithoutWritingPastIt)
{
    // The receive buffer is followed by guard bytes, and the slot behind the
    // connection's own is watched: a message of 1801 bytes must leave both
    // untouched, in any build, and the message after it must come whole.
    int fd = ConnectAccepted();
    EncapSession* session = nullptr;
    for (EncapSession& s : SessionMgr::sessions)
        if (s.m_socket != kSocketInvalid)
            session = &s;
    ASSERT_NE(session, nullptr);
    const EncapSession* next = session + 1 < std::end(SessionMgr::sessions) ? session + 1 : nullptr;
    const int next_socket = next ? next->m_socket : 0;
    const unsigned next_count = next ? next->m_rx.count : 0;

    const size_t kBuffer = 1800;
    const uint8_t kGuard = 0xA5;
    std::vector<uint8_t> area(kBuffer + 64, kGuard);
    Bytes stream = EncapMsg(0x00fe, 0, Bytes(kBuffer + 1 - 24, 7));
    Bytes reg = RegisterSessionMsg();
    stream.insert(stream.end(), reg.begin(), reg.end());
    SendAll(fd, stream);

    std::vector<int> results;
    for (int i = 0; i < 2000 && results.size() < 2; ++i) {
        int n = ReceiveTcpMsg(session->m_socket, BufWriter(area.data(), kBuffer));
        ASSERT_GE(n, 0);
        if (n > 0)
            results.push_back(n);
        else
            usleep(1000);
        ASSERT_EQ(std::count(area.begin() + kBuffer, area.end(), kGuard), 64) << "written past the buffer";
        if (next) {
            EXPECT_EQ(next->m_socket, next_socket) << "the next slot changed";
            EXPECT_EQ(next->m_rx.count, next_count) << "the next slot changed";
        }
    }
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], int(kBuffer + 1)) << "read off whole, as longer than the buffer";
    EXPECT_EQ(results[1], int(reg.size()));
    EXPECT_EQ(Bytes(area.begin(), area.begin() + reg.size()), reg);
}

TEST_F(FramingTest, DeclaredLengthBeyondTheBuffer)
{
    // Up to 65511 bytes (a whole message of 65535) are read off and dropped;
    // a larger length cannot be a message, so the stream is out of step.
    struct Case {
        unsigned length;
        bool kept;
    };
    for (Case c : {Case{65511, true}, Case{65512, false}, Case{65535, false}}) {
        SCOPED_TRACE(c.length);
        int fd = ConnectAccepted();
        Bytes header = EncapMsg(kEncapCmdListIdentity, 0, {});
        header[2] = uint8_t(c.length);
        header[3] = uint8_t(c.length >> 8);
        SendAll(fd, header);
        if (!c.kept) {
            EXPECT_TRUE(ClosedByStack(fd));
            EXPECT_EQ(UsedSlots(), 0);
            continue;
        }
        for (unsigned sent = 0; sent < c.length; sent += 4096) {
            SendAll(fd, Bytes(std::min(4096u, c.length - sent), 0x5a));
            Pump(2);
        }
        EXPECT_TRUE(NothingArrives(fd));
        EXPECT_NE(Register(fd), 0u) << "the next message is answered";
        EXPECT_EQ(UsedSlots(), 1);
        close(fd);
        clients_.pop_back();
        for (int i = 0; i < 50 && UsedSlots() > 0; ++i)
            Pump();
    }
}

TEST_F(FramingTest, StreamEndingInsideAMessageCloses)
{
    struct Case {
        const char* name;
        size_t cut;  // bytes of the message sent before the end of the stream
        size_t data;
    };
    const Case cases[] = {
        {"inside the body", 30, 100},
        {"inside an over-long body", 1000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = ConnectAccepted();
        Bytes msg = EncapMsg(0x00fe, 0, Bytes(c.data, 3));
        SendAll(fd, Bytes(msg.begin(), msg.begin() + c.cut));
        Pump(2);
        EXPECT_EQ(UsedSlots(), 1);
        shutdown(fd, SHUT_WR);
        EXPECT_TRUE(ClosedByStack(fd));
        EXPECT_EQ(UsedSlots(), 0);
    }
}

TEST_F(FramingTest, StalledPeerDoesNotHoldUpOtherSessions)
{
    int stalled = ConnectAccepted();
    int other = ConnectAccepted();
    Bytes reg = RegisterSessionMsg();

    // Half a header, then nothing.
    SendAll(stalled, Bytes(reg.begin(), reg.begin() + 10));
    Pump();
    SendAll(other, reg);
    // Loopback delivers at once: the reply is there after one or two passes.
    Pump(2);
    uint8_t buf[64];
    ASSERT_EQ(recv(other, buf, sizeof buf, MSG_DONTWAIT), 28);
    EXPECT_EQ(buf[4], 3) << "session handle of the second connection";

    // The stalled peer now trickles the rest, one byte per pass.
    for (size_t i = 10; i < reg.size(); ++i) {
        SendAll(stalled, Bytes{reg[i]});
        Pump();
    }
    Bytes reply = ReadReply(stalled, 28);
    ASSERT_EQ(reply.size(), 28u);
    EXPECT_EQ(Get32(reply, 4), 2u);
    EXPECT_EQ(Get32(reply, 8), 0u);
}

/// Reads what has arrived on aSocket so far, without waiting.
Bytes Arrived(int aSocket)
{
    Bytes got;
    uint8_t buf[256];
    ssize_t n;
    while ((n = recv(aSocket, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got.insert(got.end(), buf, buf + n);
    return got;
}

TEST_F(FramingTest, OneMessagePerConnectionPerPass)
{
    int fd = ConnectAccepted();
    Bytes two = RegisterSessionMsg();
    Bytes nop = EncapMsg(0x00fe, 0, {});
    two.insert(two.end(), nop.begin(), nop.end());
    SendAll(fd, two);

    // A pass answers at most one message; the reply is sent within the pass.
    Bytes first;
    for (int i = 0; i < 2000 && first.empty(); ++i) {
        Pump();
        first = Arrived(fd);
    }
    ASSERT_EQ(first.size(), 28u) << "only the first message is answered in its pass";
    EXPECT_EQ(Get16(first, 0), kEncapCmdRegisterSession);
    Pump();
    Bytes second = Arrived(fd);
    ASSERT_EQ(second.size(), 24u);
    EXPECT_EQ(Get16(second, 0), 0x00feu);
}

TEST_F(FramingTest, PeerThatGoesBeforeItsRepliesIsClosedAndTheProcessLives)
{
    struct Case {
        const char* name;
        bool registers;  // a RegisterSession comes first
        int nops;        // then this many requests the stack answers
        bool reset;      // the peer resets instead of closing
    };
    const Case cases[] = {
        {"reset before its replies", true, 3, true},
        // The first reply is answered with a reset, later sends fail.
        {"closed before its replies", false, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = ConnectAccepted();
        Bytes msgs = c.registers ? RegisterSessionMsg() : Bytes();
        Bytes nop = EncapMsg(0x00fe, 0, {});
        for (int i = 0; i < c.nops; ++i)
            msgs.insert(msgs.end(), nop.begin(), nop.end());
        SendAll(fd, msgs);
        if (c.reset) {
            linger hard = {1, 0};
            ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        }
        close(fd);
        clients_.pop_back();

        // The stack neither blocks nor dies; the connection's slot is freed.
        for (int i = 0; i < 50 && UsedSlots() > 0; ++i) {
            Pump();
            usleep(1000);
        }
        EXPECT_EQ(UsedSlots(), 0);
    }
}

TEST_F(FramingTest, PeerThatDoesNotReadIsClosedInsteadOfBlockingThePass)
{
    int small = 1;  // the kernel's minimum
    int client = ConnectAccepted();
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    int stack_side = SessionMgr::sessions[1].m_socket;
    ASSERT_NE(stack_side, kSocketInvalid);
    setsockopt(stack_side, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    // Requests whose replies the client never reads: one reply per pass
    // until the stack cannot hand over a whole reply any more.
    Bytes requests;
    for (int i = 0; i < 3000; ++i) {
        Bytes unknown = EncapMsg(0x00fe, 0, {});
        requests.insert(requests.end(), unknown.begin(), unknown.end());
    }
    SendAll(client, requests);

    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_WARNING;
    testing::internal::CaptureStdout();
    int passes = 0;
    for (; passes < 3000 && UsedSlots() > 0; ++passes)
        Pump();
    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = 0;

    EXPECT_EQ(UsedSlots(), 0) << "after " << passes << " passes";
    EXPECT_NE(out.find("HandleDataOnTcpSocket[" + std::to_string(stack_side) +
                       "]: TCP response was not fully sent\n"),
              std::string::npos);
}

}  // namespace
