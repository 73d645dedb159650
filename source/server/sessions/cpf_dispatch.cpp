#include "cpf_dispatch.h"

#include <stdexcept>

#include "cipconnectionmanager.h"
#include "cipmessagerouter.h"
#include "trace.h"

namespace {

/// The explicit connection a connected request names: its consuming id
/// and the session it was opened on must both match. Any other id (an I/O
/// connection's, another session's) is unknown.
CipConn* findExplicitConnection(CipUdint aConnId, CipUdint aSessionHandle)
{
    CipConn* conn = GetConnectionByConsumingId(int(aConnId));
    if (!conn || conn->InstanceType() != kConnInstanceTypeExplicit || conn->SessionHandle() != aSessionHandle) {
        return nullptr;
    }
    return conn;
}

/// A SendRRData packet that cannot be answered: the reply's header says so.
const EncapResult kUnanswerable = EncapResult::Refuse(kEncapErrorIncorrectData);

/// A response in the message router's reply area.
CipMessageRouterResponse routerResponse(Cpf* aPacket)
{
    std::vector<uint8_t>& area = CipMessageRouterClass::mmr_temp;
    return CipMessageRouterResponse(aPacket, BufWriter(area.data(), area.size()));
}

/// What became of the message-router request a packet carries.
enum class Routed {
    kAnswered,     ///< the router's response is in the response
    kUndecodable,  ///< the request could not be decoded; the response says 0x04
    kNoReply,      ///< the router gives no response: the packet is not answered
};

/// Decodes the request in aData and passes it to the message router. The
/// caller traces an undecodable request (each caller its own trace line).
Routed routeRequest(BufReader aData, CipMessageRouterResponse* aResponse)
{
    CipMessageRouterRequest request;
    if (request.DeserializeMRReq(aData) < 0) {
        aResponse->SetGenStatus(kCipErrorPathSegmentError);
        return Routed::kUndecodable;
    }
    if (CipMessageRouterClass::NotifyMR(&request, aResponse) == kEipStatusError) {
        return Routed::kNoReply;
    }
    return Routed::kAnswered;
}

/// Writes aPacket with aResponse as its payload at aReply: a reply of the
/// packet's size, or aUnanswered when it does not fit. The packet holds no
/// payload afterwards.
EncapResult writeReply(Cpf* aPacket, CipMessageRouterResponse* aResponse, BufWriter aReply,
                       const EncapResult& aUnanswered)
{
    aPacket->SetPayload(aResponse);
    try {
        int written = aPacket->Serialize(aReply, 0);
        aPacket->SetPayload(nullptr);
        return EncapResult::Reply(written);
    }
    catch (const std::overflow_error&) {
        aPacket->SetPayload(nullptr);
        return aUnanswered;
    }
}

}  // namespace

EncapResult NotifyCommonPacketFormat(Cpf* aPacket, BufReader aCommand, BufWriter aReply)
{
    CipMessageRouterResponse response = routerResponse(aPacket);

    if (aPacket->DeserializeCpf(aCommand) <= 0) {
        return kUnanswerable;
    }
    if (aPacket->AddrType() != kCpfIdNullAddress) {
        TESSEL_TRACE_ERR("%s: got AddressItemType():%d and not the expected kCpfIdNullAddress\n",
                         "NotifyCommonPacketFormat", int(aPacket->AddrType()));
        return kUnanswerable;
    }
    if (aPacket->DataType() != kCpfIdUnconnectedDataItem) {
        TESSEL_TRACE_ERR("%s: got DataItemType():%d and not the expected kCpfIdUnconnectedDataItem\n",
                         "NotifyCommonPacketFormat", int(aPacket->DataType()));
        return kUnanswerable;
    }

    Routed routed = routeRequest(aPacket->DataItemPayload(), &response);
    if (routed == Routed::kNoReply) {
        return kUnanswerable;
    }
    if (routed == Routed::kUndecodable) {
        TESSEL_TRACE_ERR("%s: error from DeserializeMRReq()\n", "NotifyCommonPacketFormat");
    }

    // The request has been read completely; the reply goes over it.
    return writeReply(aPacket, &response, aReply, kUnanswerable);
}

EncapResult NotifyConnectedCommonPacketFormat(Cpf* aPacket, BufReader aCommand, BufWriter aReply)
{
    static const char* const fn = "NotifyConnectedCommonPacketFormat";
    if (aPacket->DeserializeCpf(aCommand) <= 0) {
        return EncapResult::Close();
    }
    if (aPacket->AddrType() != kCpfIdConnectedAddress) {
        TESSEL_TRACE_ERR("notifyConnectedCPF: got something besides the expected CIP_ITEM_ID_NULL\n");
        return EncapResult::Close();
    }
    CipConn* conn = findExplicitConnection(aPacket->AddrConnId(), aPacket->SessionHandle());
    if (!conn) {
        TESSEL_TRACE_ERR("%s: CID:0x%08x could not be found\n", fn, unsigned(aPacket->AddrConnId()));
        return EncapResult::Close();
    }
    conn->SetInactivityWatchDogTimerUSecs(conn->RxTimeoutUSecs());
    if (aPacket->DataType() != kCpfIdConnectedDataItem) {
        TESSEL_TRACE_ERR("%s: got DataItemType()=%d instead of expected kCpfIdConnectedDataItem\n", fn,
                         int(aPacket->DataType()));
        return EncapResult::Close();
    }
    BufReader data = aPacket->DataItemPayload();
    if (data.size() < 2) {
        return EncapResult::Close();
    }
    aPacket->address_item.encap_sequence_number = data.get16();

    CipMessageRouterResponse response = routerResponse(aPacket);
    Routed routed = routeRequest(data, &response);
    if (routed == Routed::kNoReply) {
        return EncapResult::Close();
    }
    if (routed == Routed::kUndecodable) {
        TESSEL_TRACE_ERR("%s: error from DeserializeMRReq()\n", fn);
    }

    aPacket->SetAddrConnId(conn->ProducingConnectionId());
    return writeReply(aPacket, &response, aReply, EncapResult::Close());
}
