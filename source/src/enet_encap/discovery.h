#ifndef TESSEL_ENET_ENCAP_DISCOVERY_H_
#define TESSEL_ENET_ENCAP_DISCOVERY_H_

/// Discovery (ListIdentity, ListServices, ListInterfaces): the free functions.
/// The reply-body writers are static members of Encapsulation (encap.h).

/// The random delay in milliseconds for one broadcast ListIdentity reply,
/// bounded by the requester's maximum delay aMaxMSecs.
unsigned determineDelayTimeMSecs(unsigned aMaxMSecs);

/// Sends the delayed ListIdentity replies that are due; once per stack tick.
void ManageEncapsulationMessages();

#endif  // TESSEL_ENET_ENCAP_DISCOVERY_H_
