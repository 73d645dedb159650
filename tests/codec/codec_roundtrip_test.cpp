// Each message kind of the codec library written and read back, by a program
// that links the codec library alone (see CMakeLists.txt): what a client
// needs to talk to the adapter builds without the server or its hooks.

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "byte_bufs.h"
#include "cipconnectiondata.h"
#include "cipconnmgrmsgs.h"
#include "cipepath.h"
#include "cipmessage.h"
#include "cpf.h"
#include "encapheader.h"
#include "listidentity.h"
#include "sockaddr.h"
#include "trace.h"
#include "wire_bytes.h"

namespace {

// The tests share silent tracing and a write() that returns an object's wire bytes. Most then
// compare these with literal bytes or feed them back into the matching decoder.
class Codec : public ::testing::Test {
protected:
    // The trace level is a global that outlives the test, so TearDown puts the default back.
    // GoogleTest runs TearDown even when an ASSERT ends the test early.
    void SetUp() override { g_TESSEL_TRACE_LEVEL = 0; }
    void TearDown() override { g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL; }

    /// Serializes aObject; the count it announces must be what it writes.
    static Bytes write(const Serializeable& aObject, bool aCountMatches = true)
    {
        uint8_t buf[600];
        int n = aObject.Serialize(BufWriter(buf, sizeof buf), 0);
        // A header with an attached payload writes more than its own count covers, and such
        // callers turn this comparison off.
        if (aCountMatches) {
            EXPECT_EQ(n, aObject.SerializedCount(0));
        }
        return Bytes(buf, buf + n);
    }
};

// The reader points into aBytes and copies nothing, so the vector must outlive the reader and
// everything decoded as a view of it.
BufReader reader(const Bytes& aBytes)
{
    return BufReader(aBytes.data(), aBytes.size());
}

const uint8_t kContext[8] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};

//----- encapsulation header --------------------------------------------------

TEST_F(Codec, EncapsulationHeaderBothSizes)
{
    struct Case {
        EncapCmd command;
        // The payload alone, without the six bytes of interface handle and timeout: 10 here
        // becomes 0x10 = 16 on the wire of a big header.
        unsigned payload;
        Bytes wire;
    };
    const Bytes context(kContext, kContext + 8);
    const Case cases[] = {
        {kEncapCmdRegisterSession, 4,
         cat({{0x65, 0x00, 0x04, 0x00, 0x07, 0, 0, 0, 0x03, 0, 0, 0}, context, {0x09, 0, 0, 0}})},
        // A big header: the length counts interface handle and timeout.
        {kEncapCmdSendRRData, 10,
         cat({{0x6F, 0x00, 0x10, 0x00, 0x07, 0, 0, 0, 0x03, 0, 0, 0}, context, {0x09, 0, 0, 0},
              {0x11, 0x22, 0x33, 0x44, 0x05, 0x00}})},
    };
    for (const Case& c : cases) {
        Encapsulation out;
        out.SetCommand(c.command);
        out.SetSessionHandle(7);
        out.SetStatus(3);
        out.SetOptions(9);
        out.SetSenderContext(kContext);
        // Interface handle and timeout are set for both commands, but only the big header writes
        // them: RegisterSession must stay at 24 bytes, SendRRData takes 30.
        out.SetInterfaceHandle(0x44332211);
        out.SetTimeout(5);
        // Only a length is set and no payload object is attached, so the header is all that gets
        // written and its count matches.
        out.SetPayloadLength(c.payload);
        Bytes wire = write(out);
        EXPECT_EQ(wire, c.wire) << ShowEncapCmd(c.command);

        Encapsulation in;
        int consumed = in.DeserializeEncap(reader(wire));
        ASSERT_EQ(consumed, in.HeaderLength());
        EXPECT_EQ(in.Command(), c.command);
        EXPECT_EQ(in.SessionHandle(), 7u);
        EXPECT_EQ(in.Status(), 3u);
        EXPECT_EQ(in.Options(), 9u);
        EXPECT_EQ(memcmp(in.SenderContext(), kContext, 8), 0);
        // The length read back is the one on the wire, so for a big header it includes the six
        // bytes that SetPayloadLength was not given: 10 + 6 = 16.
        EXPECT_EQ(in.PayloadLength(), c.payload + (in.IsBigHdr() ? 6 : 0));
        if (in.IsBigHdr()) {
            EXPECT_EQ(in.InterfaceHandle(), 0x44332211u);
            EXPECT_EQ(in.Timeout(), 5u);
        }
    }
}

//----- a whole SendRRData request and its reply ------------------------------

TEST_F(Codec, SendRRDataRequestAndReply)
{
    // Client: Get_Attribute_Single 1/1/7 in an unconnected data item.
    CipAppPath path;
    path.SetClass(1).SetInstance(1).SetAttribute(7);
    CipMessageRouterRequest request(kGetAttributeSingle, path);
    // Each layer gets the address of the next, request into packet and packet into header, and one
    // write of the header emits all three. Request and packet must therefore live until that write
    // is done.
    Cpf packet(kCpfIdNullAddress, kCpfIdUnconnectedDataItem, &request);
    Encapsulation header;
    header.SetCommand(kEncapCmdSendRRData);
    header.SetSessionHandle(2);
    header.SetTimeout(5);
    header.SetPayload(&packet);
    Bytes wire = write(header, false);  // the header's count is its own 30 bytes
    // The length 0x18 = 24 is made of 6 bytes for handle and timeout and 18 for the packet: item
    // count 2, null address 4, data item header 4, request 8. In the request, 0x03 counts the path
    // in 16-bit words.
    const Bytes expected = {0x6F, 0x00, 0x18, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0x05, 0x00,               // interface handle, timeout
                            0x02, 0x00, 0x00, 0x00, 0x00, 0x00,   // two items: null address
                            0xB2, 0x00, 0x08, 0x00,               // unconnected data, 8 bytes
                            0x0E, 0x03, 0x20, 0x01, 0x24, 0x01, 0x30, 0x07};
    ASSERT_EQ(wire, expected);

    // Adapter side: header, packet, request.
    Encapsulation rx_header;
    ASSERT_EQ(rx_header.DeserializeEncap(reader(wire)), 30);
    // Steps over the 30 header bytes, so that the packet decoder sees exactly the 18 bytes it must
    // consume.
    BufReader body = reader(wire) + 30;
    Cpf rx(SockAddr(0, 0), rx_header.SessionHandle());
    ASSERT_EQ(rx.DeserializeCpf(body), int(body.size()));
    ASSERT_EQ(rx.AddrType(), kCpfIdNullAddress);
    ASSERT_EQ(rx.DataType(), kCpfIdUnconnectedDataItem);
    CipMessageRouterRequest rx_request;
    ASSERT_GE(rx_request.DeserializeMRReq(rx.DataItemPayload()), 0);
    EXPECT_EQ(rx_request.Service(), kGetAttributeSingle);
    EXPECT_EQ(rx_request.Path(), path);
    // The path ends the request, so nothing may be left over as service data.
    EXPECT_EQ(rx_request.Data().size(), 0);

    // Adapter: the reply with an additional status and two data bytes.
    uint8_t area[16];
    // Packet and response refer to each other. The packet is made first without a payload, the
    // response takes its address, and SetPayload closes the circle once the response is filled.
    Cpf reply_cpf(kCpfIdNullAddress, kCpfIdUnconnectedDataItem, nullptr);
    CipMessageRouterResponse response(&reply_cpf, BufWriter(area, sizeof area));
    response.SetService(kGetAttributeSingle);
    response.SetGenStatus(kCipErrorSuccess);
    response.AddAdditionalSts(0x0102);
    response.Writer().put16(0xBEEF);
    // The size of the reply data is announced explicitly and has to match what went through
    // Writer(), here one 16-bit word.
    response.SetWrittenSize(2);
    reply_cpf.SetPayload(&response);
    Bytes reply = write(reply_cpf);
    // The data item holds 8 bytes: service 0x0E with the reply bit 0x80 set, a zero byte, the
    // general status, a count of one additional status word, that word, then the data. Both words
    // go low byte first.
    EXPECT_EQ(reply, Bytes({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB2, 0x00, 0x08, 0x00, 0x8E, 0x00, 0x00,
                            0x01, 0x02, 0x01, 0xEF, 0xBE}));

    // Client: decode it.
    Cpf rx_reply(SockAddr(0, 0), 0);
    ASSERT_EQ(rx_reply.DeserializeCpf(reader(reply)), int(reply.size()));
    // Made only for decoding, so it needs neither a packet to answer through nor a buffer to write
    // to.
    CipMessageRouterResponse decoded(nullptr, ByteBuf());
    decoded.DeserializeMRRes(rx_reply.DataItemPayload());
    // The decoder strips the reply bit: 0x8E on the wire comes back as the plain service code
    // 0x0E.
    EXPECT_EQ(decoded.Service(), kGetAttributeSingle);
    EXPECT_EQ(decoded.GenStatus(), kCipErrorSuccess);
    ASSERT_EQ(decoded.AdditionalStsCount(), 1);
    EXPECT_EQ(decoded.AdditionalSts(0), 0x0102);
    BufReader data = decoded.Reader();
    ASSERT_EQ(data.size(), 2);
    EXPECT_EQ(data.get16(), 0xBEEF);
}

//----- the other packet kinds ------------------------------------------------

TEST_F(Codec, CpfPacketKinds)
{
    // An odd number of bytes, to show that a data item gets no pad: in the socket address case the
    // next item starts right after 0xCC.
    uint8_t io[3] = {0xAA, 0xBB, 0xCC};
    struct Case {
        const char* name;
        CpfId addr;
        CpfId data;
        bool with_sockaddrs;
        Bytes wire;
    };
    // Every packet is built from the same connection id and sequence number, and the address type
    // decides what is written: neither for the null address, the id for a connected one, both for
    // a sequenced one.
    const Case cases[] = {
        {"connected explicit", kCpfIdConnectedAddress, kCpfIdConnectedDataItem, false,
         {0x02, 0x00, 0xA1, 0x00, 0x04, 0x00, 0x44, 0x33, 0x22, 0x11,
          0xB1, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC}},
        {"I/O datagram", kCpfIdSequencedAddress, kCpfIdConnectedDataItem, false,
         {0x02, 0x00, 0x02, 0x80, 0x08, 0x00, 0x44, 0x33, 0x22, 0x11, 0x09, 0x00, 0x00, 0x00,
          0xB1, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC}},
        {"socket address items", kCpfIdNullAddress, kCpfIdUnconnectedDataItem, true,
         {0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB2, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC,
          0x00, 0x80, 0x10, 0x00, 0x00, 0x02, 0x08, 0xAE, 0xEF, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0,
          0x01, 0x80, 0x10, 0x00, 0x00, 0x02, 0x08, 0xAE, 0x7F, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // Port and address go out in network byte order, unlike the little-endian fields around them:
    // port 2222 = 0x08AE is sent as 08 AE.
    const SockAddr o_t(2222, 0xEF010203);
    const SockAddr t_o(2222, 0x7F000001);
    for (const Case& c : cases) {
        Cpf out(AddressItem(c.addr, 0x11223344, 9), c.data);
        out.SetDataRange(ByteBuf(io, sizeof io));
        // The two extra items raise the item count from 2 to 4 and follow the data item.
        if (c.with_sockaddrs) {
            out.AddTx(kSockAddr_O_T, o_t);
            out.AddTx(kSockAddr_T_O, t_o);
        }
        Bytes wire = write(out);
        EXPECT_EQ(wire, c.wire) << c.name;

        Cpf in(SockAddr(0, 0), 0);
        ASSERT_EQ(in.DeserializeCpf(reader(wire)), int(wire.size())) << c.name;
        EXPECT_EQ(in.AddrType(), c.addr) << c.name;
        EXPECT_EQ(in.DataType(), c.data) << c.name;
        // A null address item has no body, so there is no id to compare.
        if (c.addr != kCpfIdNullAddress) {
            EXPECT_EQ(in.AddrConnId(), 0x11223344u) << c.name;
        }
        if (c.addr == kCpfIdSequencedAddress) {
            EXPECT_EQ(in.AddrEncapSeqNum(), 9u) << c.name;
        }
        BufReader payload = in.DataItemPayload();
        EXPECT_EQ(Bytes(payload.data(), payload.end()), Bytes(io, io + 3)) << c.name;
        if (c.with_sockaddrs) {
            // SaiiRx gives a pointer that is dereferenced below, so the test has to stop here if
            // either item is absent.
            ASSERT_TRUE(in.HasRx_O_T() && in.HasRx_T_O());
            // What the sender added with AddTx turns up on the receiver's Rx side, under the same
            // direction.
            EXPECT_EQ(*in.SaiiRx(kSockAddr_O_T), o_t);
            EXPECT_EQ(*in.SaiiRx(kSockAddr_T_O), t_o);
        }
    }
}

//----- requests with every path kind -----------------------------------------

TEST_F(Codec, MessageRouterRequestPaths)
{
    struct Case {
        const char* name;
        CipAppPath path;
        Bytes data;
    };
    CipAppPath symbol;
    symbol.SetSymbol("Sensor_1_rms");
    CipAppPath wide;
    // Each id is too big for one byte: 0x300 and 0x1234 need 16 bits, and 70000 is above 65535 and
    // needs 32.
    wide.SetClass(0x300).SetInstance(70000).SetAttribute(0x1234);
    CipAppPath point;
    // A connection point in place of instance and attribute.
    point.SetClass(4).SetConnPoint(150);
    CipAppPath write_path;
    write_path.SetClass(0xF5).SetInstance(1).SetAttribute(6);
    const Case cases[] = {
        {"symbol", symbol, {0x01, 0x00}},
        {"16 and 32-bit ids", wide, {}},
        {"assembly connection point", point, {}},
        {"with data", write_path, {0x04, 0x00, 'a', 'b', 'c', 'd'}},
    };
    for (const Case& c : cases) {
        CipMessageRouterRequest out(kSetAttributeSingle, c.path, reader(c.data));
        Bytes wire = write(out);
        // The service data of every row has an even size, so an odd total could only come from the
        // path.
        ASSERT_EQ(wire.size() % 2, 0u) << c.name;  // path padded to whole words
        // The second byte counts the path in words. For "with data" that is 3 words, and 3 * 2 + 2
        // + 6 = 14 bytes in all.
        EXPECT_EQ(wire[1] * 2u + 2 + c.data.size(), wire.size()) << c.name;

        CipMessageRouterRequest in;
        ASSERT_GE(in.DeserializeMRReq(reader(wire)), 0) << c.name;
        EXPECT_EQ(in.Service(), kSetAttributeSingle) << c.name;
        EXPECT_EQ(in.Path(), c.path) << c.name << ": " << in.Path().Format();
        EXPECT_EQ(Bytes(in.Data().data(), in.Data().end()), c.data) << c.name;
    }
}

TEST_F(Codec, ElectronicKeyInFrontOfThePath)
{
    CipElectronicKeySegment key;
    // 60000 and 65001 lie above 32767 and 0x81 has its top bit set, so a field read as signed or
    // masked on the way would not compare equal below.
    key.vendor_id = 60000;
    key.device_type = 12;
    key.product_code = 65001;
    key.major_revision = 0x81;
    key.minor_revision = 2;
    // Three 16-bit fields and two revision bytes make 8, and the segment's own two leading bytes
    // bring it to 10.
    uint8_t buf[10];
    key.Serialize(BufWriter(buf, sizeof buf));
    // The word count covers key and path together: 10 + 6 = 16 bytes, or 8 words.
    Bytes wire = {0x0E, 0x08};
    wire.insert(wire.end(), buf, buf + 10);
    for (uint8_t b : {0x20, 0x01, 0x24, 0x01, 0x30, 0x07})
        wire.push_back(b);

    CipMessageRouterRequest in;
    ASSERT_EQ(in.DeserializeMRReq(reader(wire)), int(wire.size()));
    // Class and attribute must be found behind the key, which the request parser has to step over
    // by its full length.
    EXPECT_EQ(in.Path().GetClass(), 1);
    EXPECT_EQ(in.Path().GetAttribute(), 7);

    CipElectronicKeySegment back;
    // The key's fields are checked by decoding the same ten bytes on their own, since the request
    // above is only asked for its path.
    ASSERT_EQ(back.DeserializeElectronicKey(BufReader(buf, sizeof buf)), 10);
    EXPECT_EQ(back.vendor_id, 60000);
    EXPECT_EQ(back.device_type, 12);
    EXPECT_EQ(back.product_code, 65001);
    EXPECT_EQ(back.major_revision, 0x81);
    EXPECT_EQ(back.minor_revision, 2);
}

//----- connection-path pieces ------------------------------------------------

TEST_F(Codec, PortSegmentGroupAndDataSegment)
{
    const uint8_t slot[1] = {0};
    CipPortSegmentGroup group;
    // Port 1 with a link address of one byte, the slot number 0. A zero byte is a real address
    // here, so its length has to be passed along.
    group.SetCipPortSegment(1, slot, 1);
    group.SetPIT_MSecs(20);
    Bytes wire = write(group);
    CipPortSegmentGroup back;
    // The group is read back from exactly the bytes it wrote, so the port segment and the interval
    // must both be recognised and nothing may remain.
    ASSERT_EQ(back.DeserializePortSegmentGroup(reader(wire)), int(wire.size()));
    ASSERT_TRUE(back.HasPortSeg());
    EXPECT_EQ(back.PortSeg().port, 1);
    EXPECT_EQ(back.PortSeg().link_address, Bytes({0}));
    EXPECT_EQ(back.GetPIT_MSecs(), 20u);

    CipSimpleDataSegment data;
    data.AddWord(0xC1C0);
    data.AddWord(0xC3C2);
    wire = write(data);
    // After the segment type 0x80 comes the size in words, not bytes: 2 for four bytes of data.
    // Each word goes low byte first, hence C0 C1 for 0xC1C0.
    EXPECT_EQ(wire, Bytes({0x80, 0x02, 0xC0, 0xC1, 0xC2, 0xC3}));
    CipSimpleDataSegment data_back;
    ASSERT_EQ(data_back.DeserializeDataSegment(reader(wire)), 6);
    EXPECT_EQ(data_back.Data(), data.Data());
}

//----- Forward Open data -----------------------------------------------------

TEST_F(Codec, ClearedForwardOpenDataKeepsOnlyItsFormatsAndRoles)
{
    // Comparing serialized bytes covers every field the request writes at once, without naming
    // each in the test.
    auto forwardOpen = [](const ConnectionData& aData) {
        uint8_t buf[128];
        int n = aData.Serialize(BufWriter(buf, sizeof buf), CTL_FORWARD_OPEN);
        return Bytes(buf, buf + n);
    };
    // From here each setting moves away from its default, so that a field Clear() forgets would
    // show up in the bytes.
    ConnectionData fo(0x0A, 0x0E, 0x11, 0x22, 7, 0x1234, 0x55667788);
    fo.consuming_ncp.Set(0x4000 | 482, true);
    fo.producing_ncp.Set(0x4000 | 10, true);
    fo.consuming_RPI_usecs = 20000;
    fo.producing_RPI_usecs = 10000;
    fo.trigger.Set(0x81);
    fo.SetTimeoutMultiplier(kConnTimeoutMultiplier16);
    fo.conn_path.port_segs.SetPIT_MSecs(20);
    fo.conn_path.app_path[1].SetClass(4).SetConnPoint(150);
    fo.conn_path.app_path[2].SetClass(4).SetConnPoint(100);
    fo.conn_path.data_seg.AddWord(0xC1C0);
    // Gives the roles as indices into app_path: no configuration path (-1), consuming path 1,
    // producing path 2. These are the numbers checked after Clear().
    fo.conn_path.AssignAppPaths(-1, 1, 2);
    fo.SetConsumingRTFmt(kRealTimeFmtModeless);
    fo.SetProducingRTFmt(kRealTimeFmtHeartbeat);
    // Guards the comparison after Clear(): were the filled and the default object to serialize
    // alike, that one would prove nothing.
    ASSERT_NE(forwardOpen(fo), forwardOpen(ConnectionData()));

    fo.Clear();
    EXPECT_EQ(forwardOpen(fo), forwardOpen(ConnectionData()))
        << "every field written is reset, the originator's too";
    EXPECT_FALSE(fo.consuming_ncp.IsLarge());
    // The role indices and the two real-time formats must survive Clear(), although the contents
    // of the paths they point to are reset.
    EXPECT_EQ(fo.conn_path.config_path, -1);
    EXPECT_EQ(fo.conn_path.consuming_path, 1);
    EXPECT_EQ(fo.conn_path.producing_path, 2);
    EXPECT_EQ(fo.ConsumingRTFmt(), kRealTimeFmtModeless);
    EXPECT_EQ(fo.ProducingRTFmt(), kRealTimeFmtHeartbeat);
}

TEST_F(Codec, ConnectionManagerRecordsReadTheirWordCountedTails)
{
    // Each record ends in a count of 16-bit words and those words: read to
    // the last byte of them, refused one byte short.
    const uint8_t path[4] = {0x20, 0x04, 0x24, 0x97};
    // All four records are serialized into this one buffer, so each result is copied into its own
    // vector before the next overwrites it.
    uint8_t buf[128];

    ForwardOpenRequest open;
    open.path = path;
    // The count is in 16-bit words: 2 for the four bytes of path.
    open.path_words = 2;
    Bytes open_wire(buf, buf + SerializeForwardOpenRequest(open, BufWriter(buf, sizeof buf)));

    ForwardOpenReply reply;
    Bytes reply_wire(buf, buf + SerializeForwardOpenReply(reply, BufWriter(buf, sizeof buf)));
    // A default reply is 26 bytes long with its word count at offset 24. The count is patched and
    // one word appended by hand, giving 28 bytes.
    reply_wire[24] = 1;  // one word of application reply
    reply_wire.insert(reply_wire.end(), {0xA0, 0xA1});

    ForwardCloseRequest close;
    close.path = path;
    close.path_words = 2;
    Bytes close_wire(buf, buf + SerializeForwardCloseRequest(close, BufWriter(buf, sizeof buf)));

    // An odd length on purpose: the message must be followed by a pad byte before the route
    // begins.
    const uint8_t message[3] = {0x0E, 0x01, 0x20};
    UnconnectedSend send;
    send.message = BufReader(message, sizeof message);
    send.route = path;
    // One word, so only the first two bytes of path serve as the route.
    send.route_words = 1;
    Bytes send_wire(buf, buf + SerializeUnconnectedSend(send, BufWriter(buf, sizeof buf)));

    struct Case {
        const char* name;
        // A reference, so the vectors must not change once the table is built: a reallocation
        // would move the bytes the tail is compared with.
        const Bytes& wire;
        size_t size;
        size_t tail;  ///< where the counted words start
        // Brings four decoders with different record types to one form: it returns the bytes
        // consumed or -1, and hands out where the tail was found.
        std::function<int(BufReader, const uint8_t**)> read;
    } cases[] = {
        {"Forward Open", open_wire, 36 + 4, 36,
         [](BufReader aIn, const uint8_t** aTail) {
             ForwardOpenRequest r;
             int n = DeserializeForwardOpenRequest(aIn, false, &r);
             *aTail = r.path;
             return n;
         }},
        {"Forward Open reply", reply_wire, 26 + 2, 26,
         [](BufReader aIn, const uint8_t** aTail) {
             // The tail is set to its fixed offset here instead of being taken from the record, so
             // this row rests on the returned count.
             ForwardOpenReply r;
             *aTail = aIn.data() + 26;
             return DeserializeForwardOpenReply(aIn, &r);
         }},
        {"Forward Close", close_wire, 12 + 4, 12,
         [](BufReader aIn, const uint8_t** aTail) {
             ForwardCloseRequest r;
             int n = DeserializeForwardCloseRequest(aIn, &r);
             *aTail = r.path;
             return n;
         }},
        {"Unconnected Send", send_wire, 4 + 4 + 2 + 2, 10,
         [](BufReader aIn, const uint8_t** aTail) {
             // The route starts at offset 10: 4 bytes in front of the message, 3 of message and 1
             // of pad, then 2 that include the route's word count.
             UnconnectedSend r;
             int n = DeserializeUnconnectedSend(aIn, &r);
             *aTail = r.route;
             return n;
         }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.wire.size(), c.size) << c.name;
        const uint8_t* tail = nullptr;
        EXPECT_EQ(c.read(BufReader(c.wire.data(), c.wire.size()), &tail), int(c.size)) << c.name;
        // The decoded path points into the input and is no copy, so the input buffer must outlive
        // the record.
        EXPECT_EQ(tail, c.wire.data() + c.tail) << c.name;
        // One byte less cuts the last counted word in half. The decoder has to hold the word count
        // against what is left and refuse.
        EXPECT_EQ(c.read(BufReader(c.wire.data(), c.wire.size() - 1), &tail), -1) << c.name;
    }
}

//----- discovery -------------------------------------------------------------

TEST_F(Codec, ListIdentityReplyDecodes)
{
    uint8_t body[80];
    BufWriter w(body, sizeof body);
    w.put16(1).put16(kCpfIdListIdentityResponse).put16(0);  // length not checked
    // The socket address, port included, is big-endian inside an otherwise little-endian reply,
    // hence the put16BE and put32BE calls. Eight zero bytes fill it up to 16.
    w.put16(1).put16BE(2).put16BE(kEIP_Reserved_Port).put32BE(0x7F000004).fill(8, 0);
    w.put16(60000).put16(12).put16(65001).put8(1).put8(2).put16(0x0030).put32(0x01020304);
    w.put_SHORT_STRING("tidewater beacon", false).put8(0xFF);
    // The writer's position gives the true size, so the decoder gets no unwritten bytes of body
    // and must consume everything it is given.
    size_t size = size_t(w.data() - body);

    ListIdentity id;
    ASSERT_EQ(id.DeserializeListIdendityResponse(BufReader(body, size)), int(size));
    // Compared as host-order values, which shows that the decoder has swapped the big-endian port
    // and address.
    EXPECT_EQ(id.sockaddr, SockAddr(kEIP_Reserved_Port, 0x7F000004));
    EXPECT_EQ(id.vendor_id, 60000);
    EXPECT_EQ(id.device_type, 12);
    EXPECT_EQ(id.product_code, 65001);
    EXPECT_EQ(id.revision.major_revision, 1);
    EXPECT_EQ(id.revision.minor_revision, 2);
    EXPECT_EQ(id.status, 0x0030);
    EXPECT_EQ(id.serial_num, 0x01020304u);
    EXPECT_EQ(id.product_name, "tidewater beacon");
    EXPECT_EQ(id.state, 0xFF);
}

}  // namespace
