#ifndef TESSEL_SERVER_CONNMGR_CIPUNCONNECTEDSEND_H_
#define TESSEL_SERVER_CONNMGR_CIPUNCONNECTEDSEND_H_

/// Unconnected Send (service 0x52 of the Connection Manager) for a device
/// that routes nowhere. Tools wrap their requests in it even for a
/// stand-alone device, with an empty route or the route port 1, slot 0.
/// Such a request is unwrapped and answered as the message router answers
/// it: the reply is the embedded request's own reply. Any other route is
/// refused with general status 0x01 and the routing error as extended status
/// (0x0311 port not available, 0x0312 link address not valid, 0x0315 a
/// segment that is not a port segment), followed by the size in words of the
/// route left at the hop that failed. Request data that does not hold the
/// parameters it announces gets 0x01 with 0x0205, an embedded request that
/// cannot be decoded 0x04; these replies carry the service 0xD2.

#include "ciperror.h"

class CipClass;
class CipInstance;
class CipMessageRouterRequest;
class CipMessageRouterResponse;

/// Adds Unconnected Send to the instance level of the Connection Manager
/// class; called once by the class's set-up.
void InsertUnconnectedSendService(CipClass* aConnectionManager);

/// The service itself: the embedded request's status, or its own refusal.
CipStatus UnconnectedSendService(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                 CipMessageRouterResponse* aResponse);

#endif  // TESSEL_SERVER_CONNMGR_CIPUNCONNECTEDSEND_H_
