#ifndef TESSEL_SERVER_ROUTER_CIPMESSAGEROUTER_H_
#define TESSEL_SERVER_ROUTER_CIPMESSAGEROUTER_H_

/// The message router: the Message Router object (class 0x02) whose
/// NotifyMR() dispatches a request to the addressed class, instance and
/// service. The request and response codecs are in cipmessage.h.

#include <stdint.h>

#include <vector>

#include "byte_bufs.h"
#include "cipclass.h"
#include "cipepath.h"
#include "ciperror.h"
#include "cipmessage.h"
#include "ciptypes.h"
#include "config.h"
#include "typedefs.h"

/// The Message Router object, class 0x02, with instance 1.
class CipMessageRouterClass : public CipClass {
public:
    CipMessageRouterClass();

    /// Creates and registers the class with instance 1 unless it is
    /// registered already.
    static EipStatus Init();

    /// The one response data buffer of every explicit request
    /// (TESSEL_MESSAGE_DATA_REPLY_BUFFER bytes).
    static std::vector<uint8_t> mmr_temp;

    /// A plain instance inserted into the class; null when the id is taken.
    CipInstance* CreateInstance(int aInstanceId);

    /// Routes one request to its class, instance and service and writes
    /// the reply's status (Route's) into aResponse; kEipStatusOkSend when
    /// there is a reply, kEipStatusError when no CIP reply can be given.
    static EipStatus NotifyMR(CipMessageRouterRequest* aRequest, CipMessageRouterResponse* aResponse);
    /// Routes one request and returns the reply's status without writing it:
    /// the service's, or the router's own refusal (no such class, instance
    /// or service). Unconnected Send routes its embedded request with it, so
    /// that the reply's status is written once, by the outer NotifyMR.
    static CipStatus Route(CipMessageRouterRequest* aRequest, CipMessageRouterResponse* aResponse);
};

#endif  // TESSEL_SERVER_ROUTER_CIPMESSAGEROUTER_H_
