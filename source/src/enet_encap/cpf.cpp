#include "cpf.h"

#include <stdexcept>

#include "cipmessagerouter.h"
#include "trace.h"

namespace {

/// The connection whose consuming connection id is aConnId. Class-3
/// connection objects are not part of this build, so no id is known yet;
/// the connection manager's GetConnectionByConsumingId() takes this place
/// once they exist.
void* findConsumingConnection(CipUdint aConnId)
{
    (void) aConnId;
    return nullptr;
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
        response.SetGenStatus(kCipErrorPathSegmentError);
    }

    // The request has been read completely; the reply goes over it.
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

int Cpf::NotifyConnectedCommonPacketFormat(BufReader aCommand, BufWriter aReply)
{
    (void) aReply;
    if (DeserializeCpf(aCommand) <= 0) {
        return -3;
    }
    if (AddrType() != kCpfIdConnectedAddress) {
        TESSEL_TRACE_ERR("notifyConnectedCPF: got something besides the expected CIP_ITEM_ID_NULL\n");
        return -3;
    }
    if (!findConsumingConnection(AddrConnId())) {
        TESSEL_TRACE_ERR("%s: CID:0x%08x could not be found\n", "NotifyConnectedCommonPacketFormat",
                         unsigned(AddrConnId()));
        return -3;
    }
    // With a connection found: restart its inactivity watchdog, require a
    // connected data item, take the sequence count, route the request and
    // answer with the connection's producing id and the echoed count.
    return -3;
}
