/*
 * Answers explicit CIP requests, both unconnected and over an open connection. The packet is
 * parsed into the Cpf object, its items are checked, and the message router fills a response. The
 * same object then takes that response as its payload and is serialized as the reply. Both paths
 * build the response in the shared buffer mmr_temp, so one request must be finished before the
 * next one starts.
 */
#include "cpf.h"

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

}  // namespace

int Cpf::NotifyCommonPacketFormat(BufReader aCommand, BufWriter aReply)
{
    std::vector<uint8_t>& area = CipMessageRouterResponse::mmr_temp;
    CipMessageRouterResponse response(this, BufWriter(area.data(), area.size()));

    if (DeserializeCpf(aCommand) <= 0) {
        return -3;
    }
    if (AddrType() != kCpfIdNullAddress) {
        TESSEL_TRACE_ERR("%s: got AddressItemType():%d and not the expected kCpfIdNullAddress\n",
                         "NotifyCommonPacketFormat", int(AddrType()));
        return -3;
    }
    if (DataType() != kCpfIdUnconnectedDataItem) {
        TESSEL_TRACE_ERR("%s: got DataItemType():%d and not the expected kCpfIdUnconnectedDataItem\n",
                         "NotifyCommonPacketFormat", int(DataType()));
        return -3;
    }

    CipMessageRouterRequest request;
    if (request.DeserializeMRReq(DataItemPayload()) >= 0) {
        if (CipMessageRouterClass::NotifyMR(&request, &response) == kEipStatusError) {
            return -3;
        }
    }
    else {
        TESSEL_TRACE_ERR("%s: error from DeserializeMRReq()\n", "NotifyCommonPacketFormat");
        // A request that cannot be parsed is still answered, with this status in the response,
        // while the -3 exits return without serializing a reply.
        response.SetGenStatus(kCipErrorPathSegmentError);
    }

    // The request has been read completely; the reply goes over it.
    SetPayload(&response);
    try {
        int written = Serialize(aReply, 0);
        // The response is a local variable, so the payload is detached on the normal and the
        // overflow exit alike; otherwise this object would keep a pointer to it after the return.
        SetPayload(nullptr);
        return written;
    }
    catch (const std::overflow_error&) {
        SetPayload(nullptr);
        return -3;
    }
}

int Cpf::NotifyConnectedCommonPacketFormat(BufReader aCommand, BufWriter aReply)
{
    static const char* const fn = "NotifyConnectedCommonPacketFormat";
    if (DeserializeCpf(aCommand) <= 0) {
        return -3;
    }
    if (AddrType() != kCpfIdConnectedAddress) {
        TESSEL_TRACE_ERR("notifyConnectedCPF: got something besides the expected CIP_ITEM_ID_NULL\n");
        return -3;
    }
    CipConn* conn = findExplicitConnection(AddrConnId(), SessionHandle());
    if (!conn) {
        TESSEL_TRACE_ERR("%s: CID:0x%08x could not be found\n", fn, unsigned(AddrConnId()));
        return -3;
    }
    // The watchdog is rearmed as soon as the connection is known, so even a request rejected below
    // for its data item counts as activity.
    conn->SetInactivityWatchDogTimerUSecs(conn->RxTimeoutUSecs());
    if (DataType() != kCpfIdConnectedDataItem) {
        TESSEL_TRACE_ERR("%s: got DataItemType()=%d instead of expected kCpfIdConnectedDataItem\n", fn,
                         int(DataType()));
        return -3;
    }
    BufReader data = DataItemPayload();
    // The data item opens with a 2-byte sequence number, and the router request is what follows
    // it. A 10-byte item leaves 8 bytes to parse; an item of exactly 2 passes this check with an
    // empty request.
    if (data.size() < 2) {
        return -3;
    }
    address_item.encap_sequence_number = data.get16();

    std::vector<uint8_t>& area = CipMessageRouterResponse::mmr_temp;
    CipMessageRouterResponse response(this, BufWriter(area.data(), area.size()));
    CipMessageRouterRequest request;
    if (request.DeserializeMRReq(data) >= 0) {
        if (CipMessageRouterClass::NotifyMR(&request, &response) == kEipStatusError) {
            return -3;
        }
    }
    else {
        TESSEL_TRACE_ERR("%s: error from DeserializeMRReq()\n", fn);
        response.SetGenStatus(kCipErrorPathSegmentError);
    }

    // The request named the id this side consumes. The reply goes the other way, so the address
    // item is switched to the producing id before it is serialized.
    SetAddrConnId(conn->ProducingConnectionId());
    SetPayload(&response);
    try {
        int written = Serialize(aReply, 0);
        SetPayload(nullptr);
        return written;
    }
    catch (const std::overflow_error&) {
        SetPayload(nullptr);
        return -3;
    }
}
