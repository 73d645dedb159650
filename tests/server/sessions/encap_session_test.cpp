// Sessions over real TCP connections: slot allocation, RegisterSession,
// UnregisterSession and the commands that are answered without a session.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "encap.h"
#include "stack_peer.h"
#include "trace.h"

namespace {

using SessionTest = StackTest;

// A handle is the slot's index plus one, and the first connection is given slot 1.
TEST_F(SessionTest, HandlesAreHandedOutRoundRobinStartingAtTwo)
{
    int a = ConnectAccepted();
    EXPECT_EQ(Register(a), 2u);
    int b = ConnectAccepted();
    int c = ConnectAccepted();
    int d = ConnectAccepted();
    // Registering in reverse order shows that the handle is fixed when the connection is accepted:
    // d came fourth and has handle 5, although it registers before b and c.
    EXPECT_EQ(Register(d), 5u);
    EXPECT_EQ(Register(c), 4u);
    EXPECT_EQ(Register(b), 3u);
    // Slots 1 to 4 taken, slot 0 free: the next connection gets handle 1.
    int e = ConnectAccepted();
    EXPECT_EQ(Register(e), 1u);

    // A freed slot is found again by the cursor while the others are taken.
    ASSERT_TRUE(SessionMgr::CloseBySessionHandle(3));
    // Handle 3 was slot 2, which belonged to b. With the other four slots in use, f can only get
    // that one.
    EXPECT_TRUE(ClosedByStack(b));
    int f = ConnectAccepted();
    EXPECT_EQ(Register(f), 3u);
}

TEST_F(SessionTest, SixthConnectionIsRefusedWhileFiveUnregisteredStayUsable)
{
    int five[5];
    // None of the five registers yet: a connection takes up its slot from the time it is accepted,
    // not from RegisterSession.
    for (int& fd : five)
        fd = ConnectAccepted();

    // The refusal is traced at error level. The level goes back to 0 below so that later tests
    // stay quiet.
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
    testing::internal::CaptureStdout();
    int sixth = Connect();
    // The result is stored and checked after the capture has ended, because googletest prints
    // failures to stdout as well and the message would land in the captured text.
    bool refused = ClosedByStack(sixth);
    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = 0;

    EXPECT_TRUE(refused);
    EXPECT_NE(out.find("rejecting incoming TCP connection since count exceeds\n"
                       " TESSEL_NUMBER_OF_SUPPORTED_SESSIONS (= 5)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(UsedSlots(), 5);
    // Registering now proves that the sixth connection did not push out one of the waiting five.
    for (int fd : five)
        EXPECT_NE(Register(fd), 0u);
}

// The body is the reply's four data bytes: the version, then the flags, both low byte first.
struct RegisterCase {
    const char* name;
    uint16_t version;
    uint16_t flags;
    uint32_t status;
    bool gets_handle;
    Bytes body;
};

TEST_F(SessionTest, RegisterSessionVersionsAndFlags)
{
    // A refused version 2 is answered with 1, while version 0 and the flags come back as sent:
    // 0x0100 appears as 00 01. Unsupported flags give the same status 0x69 as an unsupported
    // version.
    const RegisterCase cases[] = {
        {"version 1", 1, 0, 0x00, true, {0x01, 0x00, 0x00, 0x00}},
        {"version 2 capped", 2, 0, 0x69, false, {0x01, 0x00, 0x00, 0x00}},
        {"version 0", 0, 0, 0x69, false, {0x00, 0x00, 0x00, 0x00}},
        {"flags set", 1, 0x0100, 0x69, false, {0x01, 0x00, 0x00, 0x01}},
    };
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = ConnectAccepted();
        // The reply is the 24-byte header plus four bytes of data, on refusal too.
        Bytes reply = Exchange(fd, RegisterSessionMsg(c.version, c.flags), 28);
        ASSERT_EQ(reply.size(), 28u);
        EXPECT_EQ(Get16(reply, 0), kEncapCmdRegisterSession);
        EXPECT_EQ(Get16(reply, 2), 4u) << "length";
        EXPECT_EQ(Get32(reply, 8), c.status);
        // A refused registration leaves the handle field at 0.
        EXPECT_EQ(Get32(reply, 4) != 0, c.gets_handle);
        EXPECT_EQ(Bytes(reply.begin() + 12, reply.begin() + 20),
                  (Bytes{0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7}))
            << "sender context echoed";
        EXPECT_EQ(Bytes(reply.begin() + 24, reply.end()), c.body);
        // Closes the connection from the stack's side, so the next case starts with its slots
        // free.
        SessionMgr::Shutdown();
        EXPECT_TRUE(ClosedByStack(fd));
    }
}

TEST_F(SessionTest, SecondRegisterSessionOnAConnectionKeepsItsHandle)
{
    int fd = ConnectAccepted();
    uint32_t handle = Register(fd);
    Bytes again = Exchange(fd, RegisterSessionMsg(), 28);
    ASSERT_EQ(again.size(), 28u);
    // The second request gets status 1, yet the reply still carries the handle, and the session is
    // not replaced by a new one.
    EXPECT_EQ(Get32(again, 8), 0x01u);
    EXPECT_EQ(Get32(again, 4), handle);
}

TEST_F(SessionTest, ShortRegisterSessionIsDroppedAndTheConnectionStaysUsable)
{
    int fd = ConnectAccepted();
    // Two data bytes instead of four: the message is complete as a packet but too short for a
    // version and flags. It is dropped without even an error status.
    SendAll(fd, EncapMsg(kEncapCmdRegisterSession, 0, {0x01, 0x00}));
    EXPECT_TRUE(NothingArrives(fd));
    // Index 1 is the slot of the first connection, the one with handle 2.
    EXPECT_FALSE(SessionMgr::sessions[1].m_is_registered);
    EXPECT_EQ(Register(fd), 2u);
}

TEST_F(SessionTest, NopAndRequestsWithOptionsOrStatusAreIgnored)
{
    int fd = ConnectAccepted();
    SendAll(fd, EncapMsg(kEncapCmdNoOperation, 0, {1, 2, 3}));
    EXPECT_TRUE(NothingArrives(fd));
    // This request and the next would be valid registrations but for one nonzero header field, so
    // that field alone must be why no reply comes.
    SendAll(fd, EncapMsg(kEncapCmdRegisterSession, 0, {1, 0, 0, 0}, 0, 1));
    EXPECT_TRUE(NothingArrives(fd));
    SendAll(fd, EncapMsg(kEncapCmdRegisterSession, 0, {1, 0, 0, 0}, 7, 0));
    EXPECT_TRUE(NothingArrives(fd));
    EXPECT_FALSE(SessionMgr::sessions[1].m_is_registered);
    // A successful registration on the same connection shows that the ignored messages were
    // consumed whole and the stream is still in step.
    EXPECT_EQ(Register(fd), 2u);
}

TEST_F(SessionTest, UnregisterSessionClosesWithoutReplyAndFreesTheSlot)
{
    int a = ConnectAccepted();
    int b = ConnectAccepted();
    uint32_t ha = Register(a);
    uint32_t hb = Register(b);

    // Another connection's handle: ignored, no reply, both stay open.
    SendAll(a, EncapMsg(kEncapCmdUnregisterSession, hb, {}));
    EXPECT_TRUE(NothingArrives(a));
    EXPECT_EQ(UsedSlots(), 2);

    // With its own handle, the same command now closes the connection.
    SendAll(a, EncapMsg(kEncapCmdUnregisterSession, ha, {}));
    uint8_t byte;
    EXPECT_TRUE(ClosedByStack(a));
    // A return of 0 is the end of the stream. A reply byte would give 1, and a connection still
    // open without data would give -1.
    EXPECT_EQ(recv(a, &byte, 1, MSG_DONTWAIT), 0) << "no reply bytes before the end";
    EXPECT_EQ(UsedSlots(), 1);
    EXPECT_EQ(SessionMgr::sessions[ha - 1].m_socket, kSocketInvalid);
    EXPECT_TRUE(SessionMgr::sessions[hb - 1].m_is_registered);
}

/// The handle of the one connection whose slot holds no registered session.
uint32_t UnregisteredHandle()
{
    // Counting starts at 0 and is raised before the test, so the value returned is a handle (index
    // plus one) and 0 remains free to mean that none was found. With several candidates the lowest
    // slot wins.
    int i = 0;
    for (const EncapSession& s : SessionMgr::sessions) {
        ++i;
        if (s.m_socket != kSocketInvalid && !s.m_is_registered)
            return uint32_t(i);
    }
    return 0;
}

TEST_F(SessionTest, SendRRDataWithoutASessionOfItsOwnIsAnsweredWithStatus64)
{
    struct Case {
        const char* name;
        bool registers;  // connection a registers a session of its own first
    };
    for (Case c : {Case{"another connection's session", true},
                   Case{"its own slot, never registered", false}}) {
        SCOPED_TRACE(c.name);
        int a = ConnectAccepted();
        int b = ConnectAccepted();
        if (c.registers)
            Register(a);
        uint32_t hb = Register(b);
        // This has to come after b has registered: until then both slots are unregistered and the
        // search could return b's. In the first case the handle is valid but belongs to b, in the
        // second it is a's own slot without a session.
        uint32_t handle = c.registers ? hb : UnregisteredHandle();
        ASSERT_NE(handle, 0u);

        const Bytes rr_data = {0x11, 0x22, 0x33, 0x44, 0x0a, 0x00, 0x00, 0x00};  // handle, timeout, CPF
        Bytes reply = Exchange(a, EncapMsg(kEncapCmdSendRRData, handle, rr_data), 30);
        // The reply holds the header, the interface handle and the timeout. The two bytes of item
        // count from the request are not returned.
        ASSERT_EQ(reply.size(), 30u);
        EXPECT_EQ(Get16(reply, 0), kEncapCmdSendRRData);
        EXPECT_EQ(Get16(reply, 2), 6u);
        EXPECT_EQ(Get32(reply, 4), handle);
        EXPECT_EQ(Get32(reply, 8), 0x64u);
        EXPECT_EQ(Get32(reply, 24), 0x44332211u) << "interface handle echoed";
        EXPECT_EQ(Get16(reply, 28), 0x000au) << "timeout echoed";

        close(a);
        close(b);
        clients_.clear();
        // The stack notices the closed sockets only while it is pumped. Both slots must be free
        // before the next case, or a leftover one could be taken for the unregistered slot; the
        // limit of 50 keeps a failure from hanging the test.
        for (int i = 0; i < 50 && UsedSlots() > 0; ++i)
            Pump();
        ASSERT_EQ(UsedSlots(), 0);
    }
}

TEST_F(SessionTest, SendRRDataOfOwnSessionReachesThePacketLayer)
{
    int fd = ConnectAccepted();
    uint32_t handle = Register(fd);
    // Item count 0: the packet layer cannot process it, status 0x0003.
    Bytes reply = Exchange(fd, EncapMsg(kEncapCmdSendRRData, handle, {0, 0, 0, 0, 0, 0, 0, 0}), 30);
    ASSERT_EQ(reply.size(), 30u);
    // Status 3 in place of 0x64 shows that the session was accepted and the refusal came from the
    // packet layer.
    EXPECT_EQ(Get32(reply, 8), 0x03u);
    EXPECT_EQ(Get16(reply, 2), 6u);
}

TEST_F(SessionTest, ShortSendRRDataOrSendUnitDataCloses)
{
    struct Case {
        const char* name;
        uint16_t command;
        Bytes data;
    };
    // Thirty bytes are the header, interface handle and timeout with nothing behind them. Two more
    // bytes, an item count of 0, are enough to get a status reply instead of a close.
    const Case cases[] = {
        {"SendRRData, 24 bytes", kEncapCmdSendRRData, {}},
        {"SendRRData, 30 bytes, no packet", kEncapCmdSendRRData, {0, 0, 0, 0, 0, 0}},
        {"SendUnitData, 27 bytes", kEncapCmdSendUnitData, {0, 0, 0}},
        {"SendUnitData, 30 bytes, no packet", kEncapCmdSendUnitData, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = ConnectAccepted();
        // Registering first rules out a missing session as the reason for the close.
        uint32_t handle = Register(fd);
        SendAll(fd, EncapMsg(c.command, handle, c.data));
        EXPECT_TRUE(ClosedByStack(fd));
        EXPECT_EQ(UsedSlots(), 0);
    }
}

TEST_F(SessionTest, UnknownCommandIsAnsweredWithStatus1)
{
    int fd = ConnectAccepted();
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_INFO;
    testing::internal::CaptureStdout();
    // Handle 0 on a connection that never registered: the answer does not depend on a session. The
    // two data bytes are not echoed, so the reply is a bare header with length 0.
    Bytes reply = Exchange(fd, EncapMsg(0x00ff, 0, {9, 9}), 24);
    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = 0;

    ASSERT_EQ(reply.size(), 24u);
    EXPECT_EQ(Get16(reply, 0), 0x00ffu);
    EXPECT_EQ(Get16(reply, 2), 0u);
    EXPECT_EQ(Get32(reply, 8), 0x01u);
    // A command without a known name is traced as a question mark followed by its number.
    EXPECT_NE(out.find("command:'?=0xff'"), std::string::npos) << out;
    EXPECT_NE(out.find("unexpected command:0xff\n"), std::string::npos) << out;
}

}  // namespace
