// Explicit requests as a scanner sends them: RegisterSession, then
// SendRRData with a CPF packet around a message-router request, over a real
// TCP connection to the stack's listener; the replies are checked byte for
// byte.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cipclass.h"
#include "cipcommon.h"
#include "cipmessagerouter.h"
#include "encap.h"
#include "encap_peer.h"
#include "networkhandler.h"
#include "own_loopback.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

/// Run as root, this program's listeners on 127.0.0.3 are in a network
/// namespace of its own.
::testing::Environment* const s_own_loopback = ::testing::AddGlobalTestEnvironment(new OwnLoopback);

const char* const kStackIp = "127.0.0.3";
const int kMaxPasses = 2000;  // about 2 s of 1 ms polls
const int kGaugeClass = 0x64;

// Prepends the 24-byte encapsulation header: command, data length, session, status 0, eight
// context bytes 0xA0 to 0xA7, options 0. The length field counts aData alone, which is why
// exchange adds 24 to it when it looks for the end of a message.
Bytes encapMsg(uint16_t aCommand, uint32_t aSession, const Bytes& aData)
{
    Bytes m;
    Put16(&m, aCommand);
    Put16(&m, unsigned(aData.size()));
    Put32(&m, aSession);
    Put32(&m, 0);
    for (int i = 0; i < 8; ++i) {
        m.push_back(uint8_t(0xA0 + i));  // sender context, echoed
    }
    Put32(&m, 0);
    m.insert(m.end(), aData.begin(), aData.end());
    return m;
}

/// The decoded parts of a SendRRData reply.
struct Reply {
    // The defaults here and below are values that the tests do not expect, so a reply too short to
    // be decoded fails the comparisons instead of passing as status 0.
    uint32_t encap_status = 0xffffffff;
    Bytes cpf;     ///< everything behind the 30-byte header
    Bytes mr;      ///< the message-router response inside the data item
    int reply_service = -1;
    int general_status = -1;
    Bytes data;    ///< response data
};

CipStatus throwsOnShortData(CipInstance*, CipMessageRouterRequest* aRequest,
                            CipMessageRouterResponse* aResponse)
{
    BufReader in = aRequest->Data();
    uint32_t value = in.get32();
    aResponse->Writer().put32(value);
    aResponse->SetWrittenSize(4);
    return CipStatus();
}

CipStatus writesTooMuch(CipInstance*, CipMessageRouterRequest*, CipMessageRouterResponse* aResponse)
{
    aResponse->Writer().fill(TESSEL_MESSAGE_DATA_REPLY_BUFFER + 1, 0x55);
    return CipStatus();
}

// The gauge's attribute 1 points straight at this variable, so a Set request changes it and a test
// can compare it directly. Its value goes over the wire low byte first, as 02 01.
CipUint s_setpoint = 0x0102;
std::string s_name = "pump";

// Client and stack share one thread here. Nothing is answered unless the test itself calls
// NetworkHandlerProcessOnce, so a plain blocking recv after a send would hang; exchange alternates
// service passes with short polls instead.
class ExplicitTcp : public ::testing::Test {
protected:
    // The order matters: the stack is initialised before the gauge class is registered, and the
    // listener must be open before connectAndRegister can connect to it.
    void SetUp() override
    {
        g_TESSEL_TRACE_LEVEL = 0;
        CipStackInit(0);
        CipClass* gauge = new CipClass(kGaugeClass, "Gauge", 0x02, 1);
        gauge->InstanceInsert(new CipInstance(1));
        gauge->AttributeInsert(CipInstance::kInstanceLevel, 1, kCipUint, static_cast<void*>(&s_setpoint),
                               true, true, true);
        gauge->AttributeInsert(CipInstance::kInstanceLevel, 2, kCipShortString, static_cast<void*>(&s_name),
                               true, true, true);
        gauge->ServiceInsert(CipInstance::kInstanceLevel, 0x4B, throwsOnShortData, "Echo32");
        gauge->ServiceInsert(CipInstance::kInstanceLevel, 0x4C, writesTooMuch, "Flood");
        ASSERT_EQ(CipClass::Register(gauge), kEipStatusOk);
        // The variable outlives the fixture, and GetAndSetAttributes leaves 0x1234 in it, so the
        // starting value is put back for each test.
        s_setpoint = 0x0102;

        ConfigureNetworkInterface(kStackIp, "255.255.255.0", "0.0.0.0");
        ASSERT_EQ(NetworkHandlerInitialize(), kEipStatusOk);
        fd = connectAndRegister(&session);
    }

    void TearDown() override
    {
        for (int c : clients) {
            close(c);
        }
        ShutdownCipStack();
        NetworkHandlerFinish();
        g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
    }

    // Opens a client connection and registers a session on it. The handle that the stack assigns
    // is stored in *aSession, or 0 when the reply is too short to hold one.
    int connectAndRegister(uint32_t* aSession)
    {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_GE(c, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(kEIP_Reserved_Port);
        to.sin_addr.s_addr = inet_addr(kStackIp);
        // This returns without a service pass, because the kernel completes the handshake for a
        // listening socket. The stack picks the connection up later, in the passes that exchange
        // runs.
        EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        clients.push_back(c);
        // The four data bytes are protocol version 1 and option flags 0, both 16-bit. The reply
        // repeats this layout behind its header, hence 24 + 4 = 28 bytes.
        Bytes reply = exchange(c, encapMsg(kEncapCmdRegisterSession, 0, {1, 0, 0, 0}));
        EXPECT_EQ(reply.size(), 28u);
        EXPECT_EQ(Get32(reply, 8), 0u);
        *aSession = reply.size() >= 8 ? Get32(reply, 4) : 0;
        return c;
    }

    /// Sends aRequest and runs service passes until one whole
    /// encapsulation message has come back (empty if none within ~2 s).
    Bytes exchange(int aSocket, const Bytes& aRequest)
    {
        EXPECT_EQ(send(aSocket, aRequest.data(), aRequest.size(), 0), ssize_t(aRequest.size()));
        Bytes got;
        for (int i = 0; i < kMaxPasses; ++i) {
            EXPECT_EQ(NetworkHandlerProcessOnce(), kEipStatusOk);
            // The 1 ms wait paces the loop and still returns to the stack quickly, since the reply
            // may need several passes.
            pollfd p = {aSocket, POLLIN, 0};
            if (poll(&p, 1, 1) > 0) {
                uint8_t buf[2048];
                ssize_t n = recv(aSocket, buf, sizeof buf, 0);
                // Closed by the peer or failed: the loop ends and the caller gets what has arrived
                // so far, possibly nothing.
                if (n <= 0) {
                    break;
                }
                got.insert(got.end(), buf, buf + n);
            }
            // TCP may deliver a reply in pieces. The first test makes sure that the length field
            // at offset 2 is there before it is read; with a length of 4, for example, the message
            // is whole at 28 bytes.
            if (got.size() >= 24 && got.size() >= 24 + size_t(Get16(got, 2))) {
                break;
            }
        }
        return got;
    }

    // Sends a CPF packet in the fixture's session and takes the reply apart layer by layer. Each
    // layer is decoded only if it is long enough; otherwise its fields in Reply keep their
    // defaults.
    Reply rrData(const Bytes& aCpf)
    {
        Bytes raw = exchange(fd, encapMsg(kEncapCmdSendRRData, session, RRDataBody(aCpf)));
        Reply r;
        // The 24-byte header is followed by a 4-byte interface handle and a 2-byte timeout.
        // Refusals with encapsulation status 3 carry these 30 bytes too, so a shorter reply is a
        // failure in itself.
        if (raw.size() < 30) {
            ADD_FAILURE() << "short reply: " << raw.size();
            return r;
        }
        EXPECT_EQ(Get16(raw, 0), kEncapCmdSendRRData);
        EXPECT_EQ(size_t(Get16(raw, 2)) + 24, raw.size());
        EXPECT_EQ(Get32(raw, 4), session);
        EXPECT_EQ(raw[12], 0xA0);  // sender context echoed
        EXPECT_EQ(Get16(raw, 28), 5u);  // timeout echoed
        r.encap_status = Get32(raw, 8);
        r.cpf.assign(raw.begin() + 30, raw.end());
        // Two items are expected: a null address item (type at 2, length at 4) and an unconnected
        // data item (type at 6, length at 8, content from 10). The length check also proves that
        // nothing trails the data item.
        if (r.cpf.size() >= 10) {
            EXPECT_EQ(Get16(r.cpf, 0), 2u);
            EXPECT_EQ(Get16(r.cpf, 2), 0x0000u);
            EXPECT_EQ(Get16(r.cpf, 6), 0x00B2u);
            EXPECT_EQ(size_t(Get16(r.cpf, 8)) + 10, r.cpf.size());
            r.mr.assign(r.cpf.begin() + 10, r.cpf.end());
        }
        // Byte 3 counts the extended status words that precede the data. In D2 00 01 01 12 03 01
        // it is 1, so the data starts at 4 + 2 * 1 = 6 and is the single byte 01.
        if (r.mr.size() >= 4) {
            r.reply_service = r.mr[0];
            r.general_status = r.mr[2];
            r.data.assign(r.mr.begin() + 4 + 2 * r.mr[3], r.mr.end());
        }
        return r;
    }

    Reply route(const Bytes& aMessage) { return rrData(UnconnectedCpf(aMessage)); }

    // Sockets opened by connectAndRegister; TearDown closes them, so a test must not close one
    // itself.
    std::vector<int> clients;
    int fd = -1;
    uint32_t session = 0;
};

// The reply carries the request's service with bit 0x80 set: 0x0E gives 0x8E, and 0x8E stays as it
// is. When the path size exceeds the request, as with 6 words announced and 4 bytes present, the
// service is not echoed and 0x80 comes back. The cases also pin the order of checks: an
// unsupported service yields 0x08 even if the instance is missing too, while a supported one on a
// missing instance yields 0x05.
TEST_F(ExplicitTcp, RoutingStatuses)
{
    struct Case {
        const char* name;
        Bytes request;
        int reply_service;
        int status;
    };
    const Case cases[] = {
        {"unregistered class", MrRequest(0x0E, {0x20, 0x99, 0x24, 0x01, 0x30, 0x01}), 0x8E, 0x05},
        {"no instance", MrRequest(0x0E, {0x20, 0x02, 0x30, 0x01}), 0x8E, 0x05},
        {"missing instance", MrRequest(0x0E, {0x20, 0x02, 0x24, 0x02, 0x30, 0x01}), 0x8E, 0x05},
        {"unknown service", MrRequest(0x4C, {0x20, 0x02, 0x24, 0x01}), 0xCC, 0x08},
        {"service byte with the reply bit", MrRequest(0x8E, {0x20, 0x02, 0x24, 0x01}), 0x8E, 0x08},
        {"service byte 0xFF and no path", Bytes{0xFF, 0x00}, 0xFF, 0x05},
        {"unknown service before a missing instance", MrRequest(0x4C, {0x20, 0x02, 0x24, 0x07}), 0xCC, 0x08},
        {"symbolic path", MrRequest(0x0E, {0x91, 0x04, 'T', 'a', 'g', '1'}), 0x8E, 0x05},
        {"path size beyond the request", Bytes{0x0E, 0x06, 0x20, 0x02, 0x24, 0x01}, 0x80, 0x04},
        {"class-level set", MrRequest(0x10, {0x20, 0x02, 0x24, 0x00, 0x30, 0x01}, {1, 0}), 0x90, 0x08},
        {"unknown attribute", MrRequest(0x0E, {0x20, kGaugeClass, 0x24, 0x01, 0x30, 0x09}), 0x8E, 0x14},
    };
    for (const Case& c : cases) {
        Reply r = route(c.request);
        EXPECT_EQ(r.encap_status, 0u) << c.name;
        EXPECT_EQ(r.reply_service, c.reply_service) << c.name;
        EXPECT_EQ(r.general_status, c.status) << c.name;
        EXPECT_TRUE(r.data.empty()) << c.name;
        // Four bytes mean a bare refusal, with no extended status and no data.
        EXPECT_EQ(r.mr.size(), 4u) << c.name;
    }
}

TEST_F(ExplicitTcp, GetAndSetAttributes)
{
    Reply r = route(MrRequest(0x0E, {0x20, 0x02, 0x24, 0x00, 0x30, 0x01}));
    EXPECT_EQ(r.mr, (Bytes{0x8E, 0x00, 0x00, 0x00, 0x01, 0x00}));

    r = route(MrRequest(0x01, {0x20, 0x02, 0x24, 0x00}));
    EXPECT_EQ(r.general_status, 0);
    // Read as 16-bit words, low byte first, this is 1, 1, 1, 0, 0, 7, 0. The first word is the
    // attribute 1 that was read singly above.
    EXPECT_EQ(r.data, (Bytes{1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 7, 0, 0, 0}));

    // The data is low byte first, so 34 12 must arrive in the variable as 0x1234.
    r = route(MrRequest(0x10, {0x20, kGaugeClass, 0x24, 0x01, 0x30, 0x01}, {0x34, 0x12}));
    EXPECT_EQ(r.mr, (Bytes{0x90, 0x00, 0x00, 0x00}));
    EXPECT_EQ(s_setpoint, 0x1234);

    // Too short for a UINT: refused, value kept.
    r = route(MrRequest(0x10, {0x20, kGaugeClass, 0x24, 0x01, 0x30, 0x01}, {0x99}));
    EXPECT_EQ(r.mr, (Bytes{0x90, 0x00, 0x13, 0x00}));
    EXPECT_EQ(s_setpoint, 0x1234);

    r = route(MrRequest(0x0E, {0x20, kGaugeClass, 0x24, 0x01, 0x30, 0x02}));
    // A short string is sent as one length byte and then its characters, without a terminator.
    EXPECT_EQ(r.data, (Bytes{4, 'p', 'u', 'm', 'p'}));
}

// The three requests share the fixture's socket and session, so the last one shows that neither
// exception cost the connection or left remains in the next reply.
TEST_F(ExplicitTcp, ThrowingServicesAreAnsweredAndTheConnectionStays)
{
    Reply r = route(MrRequest(0x4B, {0x20, kGaugeClass, 0x24, 0x01}, {1, 2}));
    EXPECT_EQ(r.mr, (Bytes{0xCB, 0x00, 0x13, 0x00}));

    r = route(MrRequest(0x4C, {0x20, kGaugeClass, 0x24, 0x01}));
    EXPECT_EQ(r.mr, (Bytes{0xCC, 0x00, 0x11, 0x00}));

    r = route(MrRequest(0x4B, {0x20, kGaugeClass, 0x24, 0x01}, {1, 2, 3, 4}));
    EXPECT_EQ(r.mr, (Bytes{0xCB, 0x00, 0x00, 0x00, 1, 2, 3, 4}));
}

// These packets fail before there is a request to route, so the refusal is in the encapsulation
// header and no CPF comes back: the reply is exactly 30 bytes. In the second packet the data item
// announces 0x40 bytes and only one follows.
TEST_F(ExplicitTcp, UnusableCpfIsAnsweredWithStatus3)
{
    const Bytes packets[] = {
        {0x00, 0x00},                                                    // item count 0
        {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB2, 0x00, 0x40, 0x00, 0x0E},  // data item beyond the packet
        {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB1, 0x00, 0x02, 0x00, 0x01, 0x00},  // connected data item
    };
    for (const Bytes& cpf : packets) {
        Reply r = rrData(cpf);
        EXPECT_EQ(r.encap_status, 3u);
        EXPECT_TRUE(r.cpf.empty());
    }
    // The session still works.
    EXPECT_EQ(route(MrRequest(0x0E, {0x20, 0x02, 0x24, 0x00, 0x30, 0x01})).general_status, 0);
}

// The data item comes third here, so a parser that expects it directly behind the address item
// would refuse the packet or read the wrong item.
TEST_F(ExplicitTcp, SocketAddressItemsAmongOthersAreAccepted)
{
    Bytes cpf = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes message = MrRequest(0x0E, {0x20, 0x02, 0x24, 0x00, 0x30, 0x01});
    Put16(&cpf, 0x8001);
    Put16(&cpf, 16);
    Bytes sockaddr_item = {0x00, 0x02, 0x08, 0xAE, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    cpf.insert(cpf.end(), sockaddr_item.begin(), sockaddr_item.end());
    Put16(&cpf, 0x00B2);
    Put16(&cpf, unsigned(message.size()));
    cpf.insert(cpf.end(), message.begin(), message.end());
    Reply r = rrData(cpf);
    EXPECT_EQ(r.encap_status, 0u);
    EXPECT_EQ(r.mr, (Bytes{0x8E, 0x00, 0x00, 0x00, 0x01, 0x00}));
}

// The packet names connection 1 in its address item (0xA1), but this test has opened no
// connection. The data item (0xB1) starts with a 16-bit sequence count.
TEST_F(ExplicitTcp, SendUnitDataWithoutAConnectionClosesTheConnection)
{
    Bytes cpf = {0x02, 0x00, 0xA1, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0xB1, 0x00, 0x04, 0x00, 0x01, 0x00, 0x0E, 0x00};
    // exchange is not used because it returns an empty result both for a closed connection and for
    // a timeout, and this test has to tell the two apart.
    Bytes request = encapMsg(kEncapCmdSendUnitData, session, RRDataBody(cpf));
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), ssize_t(request.size()));
    bool closed = false;
    for (int i = 0; i < kMaxPasses && !closed; ++i) {
        NetworkHandlerProcessOnce();
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1) > 0) {
            uint8_t buf[64];
            // A result of 0 is an orderly close and -1 an error such as a reset; both count as
            // closed. Received bytes do not, and the loop goes on.
            closed = recv(fd, buf, sizeof buf, 0) <= 0;
        }
    }
    EXPECT_TRUE(closed);
}

/// An Unconnected Send to the Connection Manager: aEmbedded (padded to a
/// whole word) behind priority and time-out ticks, then aRoute.
/// aEmbeddedSize, when given, replaces the embedded request's size field.
Bytes unconnectedSend(const Bytes& aEmbedded, const Bytes& aRoute, int aEmbeddedSize = -1)
{
    Bytes d = {0x0A, 0xF0};
    // The size leaves out the pad byte that may follow: an 11-byte request is announced as 11 but
    // takes up 12 bytes.
    Put16(&d, aEmbeddedSize >= 0 ? unsigned(aEmbeddedSize) : unsigned(aEmbedded.size()));
    d.insert(d.end(), aEmbedded.begin(), aEmbedded.end());
    if (aEmbedded.size() & 1) {
        d.push_back(0);
    }
    // The route is counted in 16-bit words, so aRoute needs an even number of bytes. {0x01, 0x00}
    // gives size 1, a reserved zero byte, then the route.
    d.push_back(uint8_t(aRoute.size() / 2));
    d.push_back(0);
    d.insert(d.end(), aRoute.begin(), aRoute.end());
    return MrRequest(0x52, {0x20, 0x06, 0x24, 0x01}, d);
}

TEST_F(ExplicitTcp, UnconnectedSendIsAnsweredWhenItsRouteEndsHere)
{
    // The fixture registers only the gauge, so class 6 has to come from the stack's own
    // initialisation. Without it each case below would fail for an unrelated reason.
    ASSERT_NE(GetCipClass(6), nullptr) << "the Connection Manager";
    const Bytes get_setpoint = MrRequest(0x0E, {0x20, kGaugeClass, 0x24, 0x01, 0x30, 0x01});
    // Odd size: 2 + 4 path bytes + 5 data bytes, then a pad byte.
    const Bytes echo = MrRequest(0x4B, {0x20, kGaugeClass, 0x24, 0x01}, {1, 2, 3, 4, 5});
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;  ///< the whole message-router response
    };
    // A reply starting with 0x8E or 0xCB is the embedded request's own; 0xD2 (0x52 with the reply
    // bit) is the Unconnected Send failing itself. In D2 00 01 01 12 03 01 the general status is
    // 1, one extended word follows, 0x0312, and the last byte is the route's remaining words. For
    // {0x01, 0x00, 0x02, 0x05} the first hop is used up, which leaves 1 word; the IP address route
    // is untouched at 12 bytes, so 6.
    const Case cases[] = {
        // The embedded request's own reply comes back.
        {"empty route", unconnectedSend(get_setpoint, {}), {0x8E, 0x00, 0x00, 0x00, 0x02, 0x01}},
        {"port 1, slot 0", unconnectedSend(get_setpoint, {0x01, 0x00}), {0x8E, 0x00, 0x00, 0x00, 0x02, 0x01}},
        {"port 1, slot 0 as an extended link address", unconnectedSend(get_setpoint, {0x11, 0x01, 0x00, 0x00}),
         {0x8E, 0x00, 0x00, 0x00, 0x02, 0x01}},
        {"odd-sized request with its pad byte", unconnectedSend(echo, {0x01, 0x00}),
         {0xCB, 0x00, 0x00, 0x00, 1, 2, 3, 4}},
        {"the router's refusal passes through",
         unconnectedSend(MrRequest(0x0E, {0x20, 0x99, 0x24, 0x01, 0x30, 0x01}), {0x01, 0x00}),
         {0x8E, 0x00, 0x05, 0x00}},
        // Routing errors: 0x01, the extended status, the route's words left.
        {"another slot", unconnectedSend(get_setpoint, {0x01, 0x02}), {0xD2, 0x00, 0x01, 0x01, 0x12, 0x03, 0x01}},
        {"another port", unconnectedSend(get_setpoint, {0x02, 0x00}), {0xD2, 0x00, 0x01, 0x01, 0x11, 0x03, 0x01}},
        {"a hop beyond this device", unconnectedSend(get_setpoint, {0x01, 0x00, 0x02, 0x05}),
         {0xD2, 0x00, 0x01, 0x01, 0x11, 0x03, 0x01}},
        {"a second hop through port 1, slot 0", unconnectedSend(get_setpoint, {0x01, 0x00, 0x01, 0x00}),
         {0xD2, 0x00, 0x01, 0x01, 0x11, 0x03, 0x01}},
        {"an IP address on port 2",
         unconnectedSend(get_setpoint, {0x12, 0x09, '1', '0', '.', '0', '.', '0', '.', '9', '9', 0x00}),
         {0xD2, 0x00, 0x01, 0x01, 0x11, 0x03, 0x06}},
        {"a logical segment in the route", unconnectedSend(get_setpoint, {0x20, 0x01}),
         {0xD2, 0x00, 0x01, 0x01, 0x15, 0x03, 0x01}},
        // Parameters that do not fit the data: 0x01 with 0x0205.
        {"embedded size beyond the data", unconnectedSend(get_setpoint, {0x01, 0x00}, 40),
         {0xD2, 0x00, 0x01, 0x01, 0x05, 0x02}},
        {"route size beyond the data", MrRequest(0x52, {0x20, 0x06, 0x24, 0x01}, {0x0A, 0xF0, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00}),
         {0xD2, 0x00, 0x01, 0x01, 0x05, 0x02}},
        {"no parameters", MrRequest(0x52, {0x20, 0x06, 0x24, 0x01}), {0xD2, 0x00, 0x01, 0x01, 0x05, 0x02}},
        // The Unconnected Send's own failure when the embedded request cannot be decoded.
        {"empty embedded request", unconnectedSend({}, {0x01, 0x00}), {0xD2, 0x00, 0x04, 0x00}},
        {"embedded path beyond its request", unconnectedSend({0x0E, 0x03, 0x20, 0x01}, {}), {0xD2, 0x00, 0x04, 0x00}},
    };
    for (const Case& c : cases) {
        Reply r = route(c.request);
        // Routing failures are reported inside the message-router response, so the encapsulation
        // layer still reports success.
        EXPECT_EQ(r.encap_status, 0u) << c.name;
        EXPECT_EQ(r.mr, c.reply) << c.name;
    }
}

TEST_F(ExplicitTcp, UnconnectedSendOfIdentityGetAttributeAll)
{
    // What identity readers send to a stand-alone device.
    Reply r = route(unconnectedSend(MrRequest(0x01, {0x20, 0x01, 0x24, 0x01}), {0x01, 0x00}));
    ASSERT_GE(r.mr.size(), 4u);
    EXPECT_EQ(r.mr[0], 0x81);
    EXPECT_EQ(r.mr[2], 0x00);
    // Fourteen bytes of fixed-size fields come before the product name: vendor, device type,
    // product code, revision and status at two bytes each, and a four-byte serial number. The
    // assertion keeps the reads below within the data.
    ASSERT_GE(r.data.size(), 15u);
    EXPECT_EQ(Get16(r.data, 0), 60000u);  // vendor id
    EXPECT_EQ(r.data[14], 16);            // length of the product name
    // Taking the rest of the data also shows that nothing follows the name.
    EXPECT_EQ(std::string(r.data.begin() + 15, r.data.end()), "tidewater beacon");
}

}  // namespace
