// Class-3 connections to the message router and connected explicit
// requests over SendUnitData.

#include "conn_fixture.h"

#include "cipconnectionmanager.h"
#include "ciptcpipinterface.h"
#include "encap_peer.h"

namespace {

/// SendUnitData: connected address aCid, connected data with aCount and aMessage.
Bytes ConnectedMsg(uint32_t aSession, uint32_t aCid, uint16_t aCount, const Bytes& aMessage)
{
    Bytes cpf;
    Put16(&cpf, 2);
    Put16(&cpf, 0xA1);
    Put16(&cpf, 4);
    Put32(&cpf, aCid);
    Put16(&cpf, 0xB1);
    // The item length covers the 2-byte sequence count in front of the message, so an 8-byte
    // message is announced as 10.
    Put16(&cpf, unsigned(aMessage.size() + 2));
    Put16(&cpf, aCount);
    cpf.insert(cpf.end(), aMessage.begin(), aMessage.end());
    return EncapMsg(0x70, aSession, RRDataBody(cpf));
}

}  // namespace

Bytes ConnectedRequestMsg(uint32_t aSession, uint32_t aCid, uint16_t aCount, const Bytes& aMessage)
{
    return ConnectedMsg(aSession, aCid, aCount, aMessage);
}

namespace {

class Class3 : public ConnStack {
protected:
    // Sends no socket address item, unlike ConnStack::Open: class-3 replies come back over the TCP
    // connection, so no UDP port is needed.
    CmReply OpenClass3(CipClient* aClient, const ForwardOpen& aRequest)
    {
        return CmRequest(aClient, 0x54, aRequest.Data());
    }
};

TEST_F(Class3, ConnectedGetAttributeSingle)
{
    ForwardOpen request = Class3Request(1);
    CmReply open = OpenClass3(scanner.get(), request);
    ASSERT_EQ(open.general_status, 0);
    EXPECT_EQ(open.OtoTApi(), 2000000u);

    Bytes reply = scanner->Exchange(ConnectedMsg(scanner->session(), open.OtoTId(), 0x1234,
                                                 MrRequest(0x0E, LogicalPath(0x01, 1, 1))));
    ASSERT_GE(reply.size(), 24u + 6 + 2 + 8 + 4 + 2 + 4 + 2);
    EXPECT_EQ(Get16(reply, 0), 0x70u);
    EXPECT_EQ(Get32(reply, 8), 0u);
    size_t cpf = 30;
    EXPECT_EQ(Get16(reply, cpf), 2u);
    EXPECT_EQ(Get16(reply, cpf + 2), 0xA1u);
    EXPECT_EQ(Get32(reply, cpf + 6), request.t_o_id) << "the connection's producing id";
    EXPECT_EQ(Get16(reply, cpf + 10), 0xB1u);
    EXPECT_EQ(Get16(reply, cpf + 12), 2u + 4 + 2);
    EXPECT_EQ(Get16(reply, cpf + 14), 0x1234u) << "the sequence count is echoed";
    EXPECT_EQ(reply[cpf + 16], 0x8E);
    EXPECT_EQ(reply[cpf + 18], 0x00) << "general status";
    EXPECT_EQ(Get16(reply, cpf + 20), 60000u) << "vendor id";

    // A request that cannot be decoded is still answered, with 0x04.
    reply = scanner->Exchange(ConnectedMsg(scanner->session(), open.OtoTId(), 0x1235, {0x0E, 0x09, 0x20}));
    ASSERT_GE(reply.size(), 50u);
    EXPECT_EQ(Get16(reply, cpf + 14), 0x1235u);
    EXPECT_EQ(reply[cpf + 18], 0x04);

    CmReply closed = CmRequest(scanner.get(), 0x4E, ForwardCloseData(1, request.vendor, request.originator_serial));
    EXPECT_EQ(closed.general_status, 0);
    EXPECT_TRUE(scanner->Exchange(ConnectedMsg(scanner->session(), open.OtoTId(), 0x1236,
                                               MrRequest(0x0E, LogicalPath(0x01, 1, 1))))
                    .empty());
    EXPECT_TRUE(ClosedWhilePumping(scanner->fd(), PumpOnce)) << "an unknown connection closes the TCP connection";
}

TEST_F(Class3, PoolOfFiveThenNoMoreConnections)
{
    for (uint16_t serial = 1; serial <= 5; ++serial)
        EXPECT_EQ(OpenClass3(scanner.get(), Class3Request(serial)).general_status, 0) << serial;
    CmReply sixth = OpenClass3(scanner.get(), Class3Request(6));
    EXPECT_EQ(sixth.general_status, 0x01);
    EXPECT_EQ(sixth.additional, std::vector<uint16_t>{0x113});
}

TEST_F(Class3, TransportClass3MustTargetTheMessageRouter)
{
    ForwardOpen request = Class3Request(1);
    request.path = {0x20, 0x04, 0x24, 0x64};
    CmReply reply = OpenClass3(scanner.get(), request);
    EXPECT_EQ(reply.general_status, 0x01);
    EXPECT_EQ(reply.additional, std::vector<uint16_t>{0x12F});
}

TEST_F(Class3, SessionSilentForTheInactivityTimeoutEndsWithItsConnections)
{
    // A 2 s RPI: the connection's own watchdog would wait 8 s.
    CmReply open = OpenClass3(scanner.get(), Class3Request(1));
    ASSERT_EQ(open.general_status, 0);
    ASSERT_NE(GetConnectionByConsumingId(int(open.OtoTId())), nullptr);

    const CipUint before = CipTCPIPInterfaceInstance::inactivity_timeout_secs;
    CipTCPIPInterfaceInstance::inactivity_timeout_secs = 1;
    Advance(900000);
    EXPECT_NE(GetConnectionByConsumingId(int(open.OtoTId())), nullptr) << "0.9 s of silence";
    Advance(200000);
    EXPECT_EQ(GetConnectionByConsumingId(int(open.OtoTId())), nullptr) << "1.1 s of silence";
    EXPECT_TRUE(ClosedWhilePumping(scanner->fd(), PumpOnce));
    CipTCPIPInterfaceInstance::inactivity_timeout_secs = before;
}

TEST_F(Class3, WatchdogClosesTheConnectionAndItsSession)
{
    ForwardOpen request = Class3Request(1, 10000);
    CmReply open = OpenClass3(scanner.get(), request);
    ASSERT_EQ(open.general_status, 0);
    Advance(9000000);
    EXPECT_FALSE(scanner->Exchange(ConnectedMsg(scanner->session(), open.OtoTId(), 1,
                                                MrRequest(0x0E, LogicalPath(0x01, 1, 1))))
                     .empty());
    // Re-armed to 4 x 10 ms by the request.
    Advance(50000);
    EXPECT_TRUE(ClosedWhilePumping(scanner->fd(), PumpOnce));
}

}  // namespace
