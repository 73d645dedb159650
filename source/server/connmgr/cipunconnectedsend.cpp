#include "cipunconnectedsend.h"

#include <stdexcept>

#include "cipclass.h"
#include "cipconnmgrmsgs.h"
#include "cipepath.h"
#include "ciperror.h"
#include "cipmessagerouter.h"
#include "trace.h"

namespace {

/// The port a stand-alone device is reached through, and its one link address.
const int kRoutePort = 1;
const uint8_t kRouteSlot = 0;

/// Where aRoute leads: kConnMgrStatusSuccess when it ends at this device,
/// otherwise the routing error, with *aRemainingWords the words of the route
/// from the segment that cannot be followed.
ConnMgrStatus checkRoute(BufReader aRoute, int* aRemainingWords)
{
    bool here = false;  // the route has reached this device
    while (aRoute.size() > 0) {
        *aRemainingWords = int(aRoute.size() + 1) / 2;
        if ((*aRoute & 0xe0) != kSegmentPort) {
            return kConnMgrStatusInvalidSegmentTypeInPath;
        }
        if (here) {
            return kConnMgrStatusPortNotAvailable;  // no port leads on from here
        }
        CipPortSegment hop;
        int used;
        try {
            used = hop.DeserializePortSegment(aRoute);
        }
        catch (const std::range_error&) {
            return kConnMgrStatusInvalidSegmentTypeInPath;  // cut short
        }
        if (hop.port != kRoutePort) {
            return kConnMgrStatusPortNotAvailable;
        }
        if (hop.link_address.size() != 1 || hop.link_address[0] != kRouteSlot) {
            return kConnMgrStatusLinkAddressNotValid;
        }
        here = true;
        aRoute += size_t(used);
    }
    *aRemainingWords = 0;
    return kConnMgrStatusSuccess;
}

/// Answers with aStatus (its general status and its extended status word)
/// and no data.
CipStatus refuse(CipMessageRouterResponse* aResponse, const CipStatus& aStatus)
{
    TESSEL_TRACE_WARN("%s: refused, extended status 0x%04x (%s)\n", "unconnected_send_service",
                      unsigned(aStatus.Extended()), aStatus.Name());
    aResponse->SetWrittenSize(0);
    return aStatus;
}

}  // namespace

void InsertUnconnectedSendService(CipClass* aConnectionManager)
{
    aConnectionManager->ServiceInsert(CipInstance::kInstanceLevel, kUnconnectedSend, UnconnectedSendService,
                                      "UnconnectedSend");
}

CipStatus UnconnectedSendService(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                 CipMessageRouterResponse* aResponse)
{
    (void) aInstance;
    // This device answers at once: the time-out ticks are not needed.
    UnconnectedSend send;
    if (DeserializeUnconnectedSend(aRequest->Data(), &send) < 0) {
        return refuse(aResponse,
                      CipStatus::ConnectionFailure(kConnMgrStatusParameterErrorInUnconnectedSendService));
    }
    BufReader embedded = send.message;
    size_t route_size = 2 * size_t(send.route_words);

    int remaining = 0;
    ConnMgrStatus route = checkRoute(BufReader(send.route, route_size), &remaining);
    if (route != kConnMgrStatusSuccess) {
        CipStatus refusal = refuse(aResponse, CipStatus::ConnectionFailure(route));
        // A routing error tells how much of the route was left.
        aResponse->Writer().put8(uint8_t(remaining));
        aResponse->SetWrittenSize(1);
        return refusal;
    }

    // An embedded request that cannot be decoded is the Unconnected Send's
    // own failure: its reply carries 0xD2 and the router's status for it.
    CipMessageRouterRequest request;
    if (request.DeserializeMRReq(embedded) < 0) {
        TESSEL_TRACE_ERR("%s: embedded request cannot be decoded\n", "unconnected_send_service");
        return CipStatus(kCipErrorPathSegmentError);
    }
    TESSEL_TRACE_INFO("%s: embedded request for this device\n", "unconnected_send_service");
    return CipMessageRouterClass::Route(&request, aResponse);
}
