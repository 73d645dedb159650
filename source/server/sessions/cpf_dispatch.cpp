/*
 * Carries the request in a packet to the message router and writes the router's response back in a
 * packet of the same kind. Both functions decode into the caller's Cpf, check its address and data
 * items, let NotifyMR fill a response, attach it to that same Cpf and serialize it at aReply. The
 * unconnected path refuses a packet it cannot use; the connected one looks up an explicit
 * connection, takes off a sequence number and closes on failure. Both build the response in the
 * static buffer mmr_temp, so one request must be finished before the next starts.
 */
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

}  // namespace

EncapResult NotifyCommonPacketFormat(Cpf* aPacket, BufReader aCommand, BufWriter aReply)
{
    std::vector<uint8_t>& area = CipMessageRouterClass::mmr_temp;
    CipMessageRouterResponse response(aPacket, BufWriter(area.data(), area.size()));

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

    CipMessageRouterRequest request;
    if (request.DeserializeMRReq(aPacket->DataItemPayload()) >= 0) {
        // Only kEipStatusError ends without a reply. With any other return value the response is
        // sent, whatever general status it carries.
        if (CipMessageRouterClass::NotifyMR(&request, &response) == kEipStatusError) {
            return kUnanswerable;
        }
    }
    else {
        // A request that cannot be decoded skips the router but is still answered, with this
        // general status in the response.
        TESSEL_TRACE_ERR("%s: error from DeserializeMRReq()\n", "NotifyCommonPacketFormat");
        response.SetGenStatus(kCipErrorPathSegmentError);
    }

    // The request has been read completely; the reply goes over it.
    aPacket->SetPayload(&response);
    try {
        int written = aPacket->Serialize(aReply, 0);
        // The response is a local of this function while the packet belongs to the caller, so the
        // pointer is cleared on both ways out; otherwise it would outlive what it points to.
        aPacket->SetPayload(nullptr);
        return EncapResult::Reply(written);
    }
    catch (const std::overflow_error&) {
        aPacket->SetPayload(nullptr);
        return kUnanswerable;
    }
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
    // The watchdog restarts as soon as the connection is known, before the data item is checked.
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
    // Reading the number also moves data on by two bytes, so the router request starts right
    // behind it: of a 10-byte item, 8 bytes go to DeserializeMRReq.
    aPacket->address_item.encap_sequence_number = data.get16();

    std::vector<uint8_t>& area = CipMessageRouterClass::mmr_temp;
    CipMessageRouterResponse response(aPacket, BufWriter(area.data(), area.size()));
    CipMessageRouterRequest request;
    if (request.DeserializeMRReq(data) >= 0) {
        if (CipMessageRouterClass::NotifyMR(&request, &response) == kEipStatusError) {
            return EncapResult::Close();
        }
    }
    else {
        TESSEL_TRACE_ERR("%s: error from DeserializeMRReq()\n", fn);
        response.SetGenStatus(kCipErrorPathSegmentError);
    }

    // The request named the id this side consumes; the reply has to carry the id it produces on.
    // The packet is reused, so the id is replaced before serializing.
    aPacket->SetAddrConnId(conn->ProducingConnectionId());
    aPacket->SetPayload(&response);
    try {
        int written = aPacket->Serialize(aReply, 0);
        aPacket->SetPayload(nullptr);
        return EncapResult::Reply(written);
    }
    catch (const std::overflow_error&) {
        aPacket->SetPayload(nullptr);
        return EncapResult::Close();
    }
}
