// SendRRData and SendUnitData as the sessions hand them to the message
// router: the CPF items each kind must carry, the reply written over the
// request, and the requests that get no reply or close the connection.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipclass.h"
#include "cipmessagerouter.h"
#include "cpf.h"
#include "cpf_dispatch.h"
#include "encap_peer.h"
#include "explicit_connections.h"
#include "tessel_api.h"
#include "wire_bytes.h"

namespace {

// Drives the unconnected path on a freshly initialised stack, with no class or connection of its
// own added.
class CpfExplicit : public ::testing::Test {
protected:
    void SetUp() override { CipStackInit(0); }
    void TearDown() override { ShutdownCipStack(); }

    /// Runs the SendRRData path over one buffer, the reply written over the
    /// request as the encapsulation layer does.
    EncapResult send(const Bytes& aCpf, Bytes* aReply)
    {
        // Bytes after the request hold 0xEE, so a reply that counts bytes it never wrote shows up
        // in a comparison instead of passing as zeros.
        buf.assign(1800, 0xEE);
        std::copy(aCpf.begin(), aCpf.end(), buf.begin());
        Cpf cpf(SockAddr(0, 0), 2);
        // Reader and writer share storage but not length: the reader ends with the request, while
        // the writer may use all 1800 bytes. Whatever the reply needs from the request has to be
        // decoded before it is overwritten.
        EncapResult r =
            NotifyCommonPacketFormat(&cpf, BufReader(buf.data(), aCpf.size()), BufWriter(buf.data(), buf.size()));
        aReply->assign(buf.begin(), buf.begin() + r.Payload());
        return r;
    }

    Bytes buf;
};

TEST_F(CpfExplicit, AnswersAGetAttributeSingle)
{
    Bytes reply;
    // The path 20 02 24 00 30 01 is three words long and names class 2, instance 0 (the class
    // itself), attribute 1.
    EncapResult r = send(
        cat({{0x02, 0x00}, kNullAddress, unconnected({0x0E, 0x03, 0x20, 0x02, 0x24, 0x00, 0x30, 0x01})}), &reply);
    // Sixteen bytes are the item count (2), the null address item (4), the data item header (4)
    // and the response (6). The response is 0x8E, the service with the reply bit set, then a zero
    // status and the value 1.
    ASSERT_EQ(r, EncapResult::Reply(16));
    EXPECT_EQ(reply, (Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB2, 0x00, 0x06, 0x00,
                            0x8E, 0x00, 0x00, 0x00, 0x01, 0x00}));
}

TEST_F(CpfExplicit, WrongItemsAreRefused)
{
    struct Case {
        const char* name;
        Bytes wire;
        // All four cases end in the same refusal, so the trace text is what tells which check was
        // responsible.
        const char* trace;
    };
    // An absent item is reported as type -1, and 161 is 0xA1, the connected address. The last case
    // announces five items and holds none, so decoding fails before the item types are looked at.
    const Case cases[] = {
        {"item count 0", {0x00, 0x00},
         "NotifyCommonPacketFormat: got AddressItemType():-1 and not the expected kCpfIdNullAddress\n"},
        {"connected address", cat({{0x02, 0x00, 0xA1, 0x00, 0x04, 0x00, 1, 0, 0, 0}, unconnected({0x0E, 0x00})}),
         "NotifyCommonPacketFormat: got AddressItemType():161 and not the expected kCpfIdNullAddress\n"},
        {"no data item", cat({{0x01, 0x00}, kNullAddress}),
         "NotifyCommonPacketFormat: got DataItemType():-1 and not the expected kCpfIdUnconnectedDataItem\n"},
        {"malformed", {0x05, 0x00}, "DeserializeCpf: failed\n"},
    };
    for (const Case& c : cases) {
        Bytes reply;
        testing::internal::CaptureStdout();
        EXPECT_EQ(send(c.wire, &reply), EncapResult::Refuse(kEncapErrorIncorrectData)) << c.name;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.trace), std::string::npos) << c.name << ": " << out;
    }
}

TEST_F(CpfExplicit, UndecodableRequestIsAnsweredWithPathSegmentError)
{
    Bytes reply;
    testing::internal::CaptureStdout();
    // The path size says 5 words, or 10 bytes, but two bytes follow. The items around the message
    // are intact, so there is still a packet to answer in, unlike the malformed packet that is
    // refused.
    EncapResult r = send(cat({{0x02, 0x00}, kNullAddress, unconnected({0x0E, 0x05, 0x20, 0x01})}), &reply);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r, EncapResult::Reply(14));
    // The response starts after the 10 bytes of count and item headers. Its service byte is 0x80
    // and not 0x8E: the service of the failed request is not echoed. The 0x04 is the path segment
    // error.
    EXPECT_EQ(Bytes(reply.begin() + 10, reply.end()), (Bytes{0x80, 0x00, 0x04, 0x00}));
    EXPECT_NE(out.find("NotifyCommonPacketFormat: error from DeserializeMRReq()\n"), std::string::npos);
}

TEST_F(CpfExplicit, ConnectedRequestForAnUnknownConnectionIsNotAnswered)
{
    // The connection id is sent low byte first, so 78 56 34 12 is 0x12345678. The data item's
    // length 0x0A covers the two-byte sequence count and the eight-byte request.
    Bytes wire = {0x02, 0x00, 0xA1, 0x00, 0x04, 0x00, 0x78, 0x56, 0x34, 0x12,
                  0xB1, 0x00, 0x0A, 0x00, 0x34, 0x12, 0x0E, 0x03, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01};
    std::vector<uint8_t> buf(wire);
    // The buffer grows to leave room for a reply, so that a lack of space cannot be what closes
    // the connection. The reader below still uses the size of wire, which keeps the padding out of
    // the request.
    buf.resize(1800);
    Cpf cpf(SockAddr(0, 0), 2);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(NotifyConnectedCommonPacketFormat(&cpf, BufReader(buf.data(), wire.size()),
                                                  BufWriter(buf.data(), buf.size()))
                    .ClosesConnection());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("NotifyConnectedCommonPacketFormat: CID:0x12345678 could not be found\n"), std::string::npos);

    // A null address is right for SendRRData but names no connection, so the connected path closes
    // here as well.
    Bytes unconnected_wire = cat({{0x02, 0x00}, kNullAddress, unconnected({0x0E, 0x00})});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(NotifyConnectedCommonPacketFormat(&cpf, BufReader(unconnected_wire.data(), unconnected_wire.size()),
                                                  BufWriter(buf.data(), buf.size()))
                    .ClosesConnection());
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("notifyConnectedCPF: got something besides the expected CIP_ITEM_ID_NULL\n"), std::string::npos);
}

// Reports NoReply without touching the response, which lets the tests see what the packet layer
// does when a service has nothing to send.
CipStatus givesNoReply(CipInstance*, CipMessageRouterRequest*, CipMessageRouterResponse*)
{
    return CipStatus::NoReply();
}

/// SendRRData and SendUnitData side by side: an explicit connection of
/// session 2 carries the connected requests; service 0x4E of class 0x70
/// gives no reply.
class CpfBothKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        CipStackInit(0);
        // The stack must be initialised before the class is registered. A failed assertion in
        // SetUp keeps the test body from running, so no test goes on without the class or the
        // connection.
        CipClass* probe = new CipClass(0x70, "Probe", 0x02, 1);
        ASSERT_EQ(CipClass::Register(probe), kEipStatusOk);
        probe->InstanceInsert(new CipInstance(1));
        // The service is added at instance level, so requests have to name instance 1 in their
        // path: 20 70 24 01.
        probe->ServiceInsert(CipInstance::kInstanceLevel, 0x4E, givesNoReply, "GivesNoReply");

        TargetConnectionData data;
        data.consuming_ncp.Set(0x4000 | 504, false);
        data.producing_ncp.Set(0x4000 | 504, false);
        // Four different bytes make a swapped or misplaced id visible when it is read back from a
        // connected reply.
        data.SetProducingConnectionId(0x22334455);
        Cpf opener(SockAddr(0, 0x7f000001), 2);
        ASSERT_EQ(ExplicitConnections::OpenConnection(&data, &opener), CipStatus());
        // The id is taken from the data after opening, because the test sets only the producing
        // one. send() puts it into the address item, and without it the request would be for an
        // unknown connection.
        cid = data.ConsumingConnectionId();
    }
    void TearDown() override { ShutdownCipStack(); }

    /// aMessage in the packet of its kind; the reply written over it into
    /// the first aReplySize bytes.
    EncapResult send(bool aConnected, const Bytes& aMessage, size_t aReplySize, Bytes* aReply)
    {
        Bytes wire;
        if (aConnected) {
            // The data item's length is written as one byte with a zero high byte and includes the
            // sequence count, so aMessage may hold at most 253 bytes. An eight-byte request gives
            // 0x0A.
            wire = {0x02,
                    0x00,
                    0xA1,
                    0x00,
                    0x04,
                    0x00,
                    uint8_t(cid),
                    uint8_t(cid >> 8),
                    uint8_t(cid >> 16),
                    uint8_t(cid >> 24),
                    0xB1,
                    0x00,
                    uint8_t(aMessage.size() + 2),
                    0x00,
                    0x34,
                    0x12};
            wire.insert(wire.end(), aMessage.begin(), aMessage.end());
        }
        else {
            wire = cat({{0x02, 0x00}, kNullAddress, unconnected(aMessage)});
        }
        Bytes buf(wire);
        buf.resize(1800, 0xEE);
        // The address and session handle are those the connection was opened with.
        Cpf cpf(SockAddr(0, 0x7f000001), 2);
        BufReader command(buf.data(), wire.size());
        // Only the writer is limited to aReplySize; the storage stays at 1800 bytes. The limit can
        // therefore be smaller than the request without cutting the request short.
        BufWriter reply(buf.data(), aReplySize);
        EncapResult r = aConnected ? NotifyConnectedCommonPacketFormat(&cpf, command, reply)
                                   : NotifyCommonPacketFormat(&cpf, command, reply);
        aReply->assign(buf.begin(), buf.begin() + r.Payload());
        return r;
    }

    CipUdint cid = 0;
};

TEST_F(CpfBothKinds, RequestsTheRouterCannotAnswerAreNotAnswered)
{
    // Identity attribute 1: a 6-byte response, 16 bytes unconnected and 22
    // connected (address, sequence count).
    const Bytes get_vendor = {0x0E, 0x03, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01};
    // Both kinds meet the same two obstacles, a service without a reply and a reply area one byte
    // short, and differ in the outcome: SendRRData is refused with a status, SendUnitData closes.
    // The connected 22 bytes are count 2, address item 8, data item header 4, sequence count 2 and
    // response 6. The sizes 15/16 and 21/22 pin the exact limit.
    struct Case {
        const char* name;
        bool connected;
        Bytes message;
        size_t reply_size;
        EncapResult result;
    } cases[] = {
        {"SendRRData, no reply",
         false,
         {0x4E, 0x02, 0x20, 0x70, 0x24, 0x01},
         1800,
         EncapResult::Refuse(kEncapErrorIncorrectData)},
        {"SendUnitData, no reply", true, {0x4E, 0x02, 0x20, 0x70, 0x24, 0x01}, 1800, EncapResult::Close()},
        {"SendRRData, one byte short", false, get_vendor, 15, EncapResult::Refuse(kEncapErrorIncorrectData)},
        {"SendUnitData, one byte short", true, get_vendor, 21, EncapResult::Close()},
        {"SendRRData, room enough", false, get_vendor, 16, EncapResult::Reply(16)},
        {"SendUnitData, room enough", true, get_vendor, 22, EncapResult::Reply(22)},
    };
    for (const Case& c : cases) {
        Bytes reply;
        EXPECT_EQ(send(c.connected, c.message, c.reply_size, &reply), c.result) << c.name;
    }
}

TEST_F(CpfBothKinds, AnswersAnUndecodableRequestWithPathSegmentError)
{
    for (bool connected : {false, true}) {
        Bytes reply;
        testing::internal::CaptureStdout();
        // The path size claims 9 words while a single byte follows.
        EncapResult r = send(connected, {0x0E, 0x09, 0x20}, 1800, &reply);
        std::string out = testing::internal::GetCapturedStdout();
        // The connected reply is six bytes longer: four for the connection id in the address item
        // and two for the sequence count.
        ASSERT_EQ(r, EncapResult::Reply(connected ? 20 : 14)) << connected;
        // The response ends the packet in both kinds, so counting from the end avoids two offsets.
        EXPECT_EQ(Bytes(reply.end() - 4, reply.end()), (Bytes{0x80, 0x00, 0x04, 0x00})) << connected;
        const char* fn = connected ? "NotifyConnectedCommonPacketFormat" : "NotifyCommonPacketFormat";
        EXPECT_NE(out.find(std::string(fn) + ": error from DeserializeMRReq()\n"), std::string::npos) << out;
        if (connected) {
            // Offset 6 follows the item count and the address item's type and length. The reply
            // carries the producing id, not the consuming id that the request was sent with.
            EXPECT_EQ(Get32(reply, 6), 0x22334455u) << "the connection's producing id";
            // The address item ends at 10 and the data item header at 14, where the request's own
            // sequence count comes back.
            EXPECT_EQ(Get16(reply, 14), 0x1234u) << "the sequence count";
        }
    }
}

}  // namespace
