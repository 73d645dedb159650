// The message router: routing statuses, services that throw or write too
// much, the status a service returns written into the response, and the
// router's start and end.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cipclass.h"
#include "cipconnection.h"
#include "cipmessagerouter.h"
#include "cpf.h"
#include "explicit_connections.h"
#include "mr_call.h"
#include "tessel_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

const int kProbeClassId = 0x70;

CipStatus throwsRange(CipInstance*, CipMessageRouterRequest* aRequest, CipMessageRouterResponse*)
{
    BufReader data = aRequest->Data();
    data.get32();  // more than the request holds
    return CipStatus();
}

CipStatus writesTooMuch(CipInstance*, CipMessageRouterRequest*, CipMessageRouterResponse* aResponse)
{
    BufWriter out = aResponse->Writer();
    out.fill(1000, 0xAA);
    aResponse->SetWrittenSize(1000);
    aResponse->WriterAdvance(1000);
    out = aResponse->Writer();
    out.fill(1000, 0xBB);  // beyond the 1600-byte response buffer
    return CipStatus();
}

CipStatus throwsOther(CipInstance*, CipMessageRouterRequest*, CipMessageRouterResponse* aResponse)
{
    aResponse->AddAdditionalSts(7);
    throw std::runtime_error("bad");
}

CipStatus refuses(CipInstance*, CipMessageRouterRequest*, CipMessageRouterResponse*)
{
    return CipStatus::NoReply();
}

/// What the probe's service 0x4F answers with: set by each case.
struct Answer {
    CipStatus status;
    std::vector<CipUint> words;  ///< additional status words the service adds itself
    Bytes data;
};
Answer s_answer;

CipStatus answers(CipInstance*, CipMessageRouterRequest*, CipMessageRouterResponse* aResponse)
{
    for (CipUint word : s_answer.words) {
        aResponse->AddAdditionalSts(word);
    }
    aResponse->Writer().append(s_answer.data.data(), s_answer.data.size());
    aResponse->SetWrittenSize(int(s_answer.data.size()));
    return s_answer.status;
}

class Router : public ::testing::Test {
protected:
    void SetUp() override
    {
        CipStackInit(0);
        probe = new CipClass(kProbeClassId, "Probe", 0x02, 1);
        ASSERT_EQ(CipClass::Register(probe), kEipStatusOk);
        probe->InstanceInsert(new CipInstance(1));
        probe->ServiceInsert(CipInstance::kInstanceLevel, 0x4B, throwsRange, "ThrowsRange");
        probe->ServiceInsert(CipInstance::kInstanceLevel, 0x4C, writesTooMuch, "WritesTooMuch");
        probe->ServiceInsert(CipInstance::kInstanceLevel, 0x4D, throwsOther, "ThrowsOther");
        probe->ServiceInsert(CipInstance::kInstanceLevel, 0x4E, refuses, "Refuses");
        probe->ServiceInsert(CipInstance::kInstanceLevel, 0x4F, answers, "Answers");
    }
    void TearDown() override { ShutdownCipStack(); }

    CipClass* probe = nullptr;
};

// Every case expects kEipStatusOkSend, because a routing error is still a reply to send; only the
// general status tells the cases apart.
TEST_F(Router, RoutingStatuses)
{
    // Class and attribute without an instance: the router must not fall back to a default
    // instance, and answers as it does for an unknown class.
    CipAppPath no_instance;
    no_instance.SetClass(kCipMessageRouterClass).SetAttribute(1);
    CipAppPath symbol;
    symbol.SetSymbol("Sensor1");

    struct Case {
        const char* name;
        CIPServiceCode service;
        CipAppPath path;
        CipError status;
    };
    // Service 0x4C exists on the probe class but not on the router, so services are looked up per
    // class. The pair with instances 1 and 9 fixes the order of the checks: the service is tested
    // before the instance, otherwise instance 9 would give kCipErrorPathDestinationUnknown.
    // Instance 0 addresses the class itself, which is why attribute 1 succeeds there and fails on
    // instance 1.
    const Case cases[] = {
        {"unregistered class", kGetAttributeSingle, Path(0x99, 1, 1), kCipErrorPathDestinationUnknown},
        {"no instance", kGetAttributeSingle, no_instance, kCipErrorPathDestinationUnknown},
        {"missing instance", kGetAttributeSingle, Path(kCipMessageRouterClass, 2, 1), kCipErrorPathDestinationUnknown},
        {"unknown service", CIPServiceCode(0x4C), Path(kCipMessageRouterClass, 1, 1), kCipErrorServiceNotSupported},
        {"unknown service before missing instance", CIPServiceCode(0x4C), Path(kCipMessageRouterClass, 9, 1),
         kCipErrorServiceNotSupported},
        {"symbolic path", kGetAttributeSingle, symbol, kCipErrorPathDestinationUnknown},
        {"set removed from the router's instances", kSetAttributeSingle, Path(kCipMessageRouterClass, 1, 1),
         kCipErrorServiceNotSupported},
        {"router has no instance attributes", kGetAttributeSingle, Path(kCipMessageRouterClass, 1, 1),
         kCipErrorAttributeNotSupported},
        {"router class revision", kGetAttributeSingle, Path(kCipMessageRouterClass, 0, 1), kCipErrorSuccess},
    };
    for (const Case& c : cases) {
        MrResult r = RouteRequest(c.service, c.path);
        EXPECT_EQ(r.result, kEipStatusOkSend) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
    // The 14 bytes are seven little-endian 16-bit values: 1, 1, 1, 0, 0, 7, 0. The first is the
    // class revision, so a change to the router's class attributes shows up here.
    EXPECT_EQ(RouteRequest(kGetAttributeAll, Path(kCipMessageRouterClass, 0)).data,
              (Bytes{1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 7, 0, 0, 0}));
}

// Calls NotifyMR directly, because the state of the response object after an exception matters
// here as much as the status.
TEST_F(Router, ThrowingServicesAreAnsweredWithAStatus)
{
    struct Case {
        int service;
        Bytes data;
        CipError status;
    };
    const Case cases[] = {
        {0x4B, {1, 2}, kCipErrorNotEnoughData},
        {0x4C, {}, kCipErrorReplyDataTooLarge},
        {0x4D, {}, kCipErrorGeneralError},
    };
    for (const Case& c : cases) {
        CipMessageRouterRequest request(CIPServiceCode(c.service), Path(kProbeClassId, 1),
                                        BufReader(c.data.data(), c.data.size()));
        // This is a reference to the router's own static buffer, not a copy, so the pointer
        // comparison below can tell whether the writer is back at its start.
        std::vector<uint8_t>& area = CipMessageRouterClass::mmr_temp;
        CipMessageRouterResponse response(nullptr, BufWriter(area.data(), area.size()));
        EXPECT_EQ(CipMessageRouterClass::NotifyMR(&request, &response), kEipStatusOkSend);
        EXPECT_EQ(response.GenStatus(), c.status);
        // Nothing written before the exception may stay in the reply. In the 0x4C case 1000 bytes
        // had been recorded and the writer moved on by 1000, so size, start and capacity must all
        // be reset.
        EXPECT_EQ(response.WrittenSize(), 0);
        EXPECT_EQ(response.AdditionalStsCount(), 0);
        EXPECT_EQ(response.Writer().data(), area.data());  // data area restored
        EXPECT_EQ(response.Writer().capacity(), ptrdiff_t(area.size()));
        // With no data and no additional status only the four-byte response header is left.
        EXPECT_EQ(response.SerializedCount(), 4);
    }
    EXPECT_EQ(RouteRequest(CIPServiceCode(0x4E), Path(kProbeClassId, 1)).result, kEipStatusError);
}

TEST_F(Router, WritesTheStatusAServiceReturns)
{
    // Service 0x4F of the probe, alone and embedded in an Unconnected Send
    // (route port 1, slot 0): the reply is the same, its status written once.
    const Bytes request = {0x4F, 0x02, 0x20, kProbeClassId, 0x24, 0x01};
    Bytes unconnected_send = {0x0A, 0xF0, uint8_t(request.size()), 0x00};
    unconnected_send.insert(unconnected_send.end(), request.begin(), request.end());
    unconnected_send.insert(unconnected_send.end(), {0x01, 0x00, 0x01, 0x00});

    struct Case {
        const char* name;
        Answer answer;
        EipStatus result;
        Bytes reply;  ///< behind the reply service and the reserved byte
    };
    const Case cases[] = {
        {"success with data", {CipStatus(), {}, {0xAB}}, kEipStatusOkSend, {0x00, 0x00, 0xAB}},
        {"general status", {CipStatus(kCipErrorInvalidParameter), {}, {}}, kEipStatusOkSend, {0x20, 0x00}},
        {"refusal with extended status",
         {CipStatus::ConnectionFailure(kConnMgrStatusConnectionInUse), {}, {0x01, 0x02}},
         kEipStatusOkSend,
         {0x01, 0x01, 0x00, 0x01, 0x01, 0x02}},
        {"extended status ahead of the service's word",
         {CipStatus::ConnectionFailure(kConnMgrStatusInvalidOToTConnectionSize), {0x01F4}, {}},
         kEipStatusOkSend,
         {0x01, 0x02, 0x27, 0x01, 0xF4, 0x01}},
        {"extended status 0 adds no word",
         {CipStatus::ConnectionFailure(kConnMgrStatusSuccess), {}, {}},
         kEipStatusOkSend,
         {0x01, 0x00}},
        {"the service's own word",
         {CipStatus(kCipErrorGeneralError), {0x0007}, {}},
         kEipStatusOkSend,
         {0xFF, 0x01, 0x07, 0x00}},
        {"no reply", {CipStatus::NoReply(), {}, {0xAB}}, kEipStatusError, {}},
    };
    for (const Case& c : cases) {
        for (bool embedded : {false, true}) {
            s_answer = c.answer;
            CipMessageRouterRequest mr;
            if (embedded) {
                mr = CipMessageRouterRequest(kUnconnectedSend, Path(kCipConnectionManagerClass, 1),
                                             BufReader(unconnected_send.data(), unconnected_send.size()));
            }
            else {
                ASSERT_EQ(mr.DeserializeMRReq(BufReader(request.data(), request.size())),
                          int(request.size()));
            }
            std::vector<uint8_t>& area = CipMessageRouterClass::mmr_temp;
            CipMessageRouterResponse response(nullptr, BufWriter(area.data(), area.size()));
            EXPECT_EQ(CipMessageRouterClass::NotifyMR(&mr, &response), c.result) << c.name << embedded;
            if (c.result == kEipStatusError) {
                continue;
            }
            uint8_t buf[64];
            int n = response.Serialize(BufWriter(buf, sizeof buf));
            Bytes expected = {0xCF, 0x00};
            expected.insert(expected.end(), c.reply.begin(), c.reply.end());
            EXPECT_EQ(Bytes(buf, buf + n), expected) << c.name << (embedded ? " (embedded)" : "");
        }
    }
}

TEST(MessageRouterClass, InitIsIdempotentAndShutdownDeletesEverything)
{
    CipStackInit(0);
    CipClass* router = CipClass::Get(kCipMessageRouterClass);
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->ClassName(), "Message Router");
    EXPECT_EQ(router->InstanceCount(), 1);
    EXPECT_EQ(router->ServicesI().size(), 1u);
    EXPECT_EQ(CipMessageRouterClass::Init(), kEipStatusOk);
    EXPECT_EQ(CipClass::Get(kCipMessageRouterClass), router);
    EXPECT_EQ(router->InstanceCount(), 1);

    // Five explicit connections, then no slot is left; shutting down closes them.
    Cpf cpf(SockAddr(0, 0x7f000001), 1);
    for (int i = 0; i < TESSEL_CIP_NUM_EXPLICIT_CONNS; ++i) {
        TargetConnectionData data;
        data.connection_serial_number = CipUint(i);
        EXPECT_EQ(ExplicitConnections::OpenConnection(&data, &cpf), CipStatus()) << i;
    }
    TargetConnectionData sixth;
    EXPECT_EQ(ExplicitConnections::OpenConnection(&sixth, &cpf),
              CipStatus::ConnectionFailure(kConnMgrStatusNoMoreConnectionsAvailable));

    ShutdownCipStack();
    EXPECT_EQ(CipClass::Get(kCipMessageRouterClass), nullptr);
    for (const CipConn& conn : g_explicit_connections)
        EXPECT_EQ(conn.State(), kConnStateNonExistent);
}

}  // namespace
