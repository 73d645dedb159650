// A message-router request as it arrives inside a SendRRData of a registered
// session: the input is the request (service, path size, path, data), the
// target wraps it in the packet the encapsulation layer hands on (null
// address item, unconnected data item) at the place it has in the receive
// buffer, and routes it through the unconnected explicit path to whatever
// class, instance and service it names. The reply is written over the
// request, as in the program, and must fit the buffer and carry the request's
// service with the reply bit (or, for an Unconnected Send answered here, the
// embedded request's).

#include <string.h>

#include "cipconnmgrmsgs.h"
#include "cipmessagerouter.h"
#include "cpf.h"
#include "cpf_dispatch.h"
#include "encap.h"
#include "fuzz_stack.h"

namespace {

const char* const kTarget = "fuzz_mr_request";
const size_t kBufferSize = TESSEL_ETHERNET_BUFFER_SIZE;
/// The encapsulation header of SendRRData and the packet's item headers.
const size_t kCpfOffset = ENCAPSULATION_DATA_HEADER_LENGTH;
const size_t kItemsSize = 2 + 4 + 4;

void put16(uint8_t* aAt, unsigned aValue)
{
    aAt[0] = uint8_t(aValue);
    aAt[1] = uint8_t(aValue >> 8);
}

/// Whether aService is a reply service aRequest may get: its own service
/// with the reply bit, or for an Unconnected Send to the Connection Manager
/// (answered with the embedded request's own reply when the route ends at
/// this device) one its embedded request may get.
bool repliesTo(uint8_t aService, const CipMessageRouterRequest& aRequest)
{
    if (aService == uint8_t(aRequest.Service() | 0x80))
        return true;
    const CipAppPath& path = aRequest.Path();
    if (aRequest.Service() != kUnconnectedSend || path.GetClass() != kCipConnectionManagerClass)
        return false;
    UnconnectedSend send;
    CipMessageRouterRequest embedded;
    return DeserializeUnconnectedSend(aRequest.Data(), &send) >= 0 &&
           embedded.DeserializeMRReq(send.message) >= 0 && repliesTo(aService, embedded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize > kBufferSize - kCpfOffset - kItemsSize)
        return -1;  // more than one message the stack can receive
    fuzz::Stack stack;
    // Whether the router sees the request: the reply echoes its service then.
    CipMessageRouterRequest decoded;
    bool routed = decoded.DeserializeMRReq(BufReader(aData, aSize)) >= 0;

    static uint8_t buffer[kBufferSize];
    uint8_t* cpf = buffer + kCpfOffset;
    put16(cpf, 2);                      // item count
    put16(cpf + 2, kCpfIdNullAddress);  // null address item
    put16(cpf + 4, 0);
    put16(cpf + 6, kCpfIdUnconnectedDataItem);
    put16(cpf + 8, unsigned(aSize));
    memcpy(cpf + kItemsSize, aData, aSize);

    Cpf packet(SockAddr(50000, 0x0A0A0A01), 2);
    EncapResult result = NotifyCommonPacketFormat(&packet, BufReader(cpf, kItemsSize + aSize),
                                                  BufWriter(cpf, kBufferSize - kCpfOffset));
    if (!result.IsReply())
        fuzz::Fail(kTarget, "SendRRData ends the connection");
    if (result.Status() != kEncapErrorSuccess)
        return 0;  // answered with an encapsulation status, no packet
    int reply = result.Payload();
    if (reply < int(kItemsSize) + 4)
        fuzz::Fail(kTarget, "a reply packet shorter than its items and the reply header");

    uint8_t service = cpf[kItemsSize];
    if (routed ? !repliesTo(service, decoded) : service != 0x80)
        fuzz::Fail(kTarget, "the reply's service byte is " + fuzz::Hex(&service, 1) + "for the request " +
                                fuzz::Hex(aData, aSize));
    return 0;
}
