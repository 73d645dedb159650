#ifndef TESSEL_SERVER_SESSIONS_DISCOVERY_H_
#define TESSEL_SERVER_SESSIONS_DISCOVERY_H_

/// Discovery (ListIdentity, ListServices, ListInterfaces): the delayed
/// ListIdentity replies to broadcast requests and their timer. The reply-body
/// writers are static members of Encapsulation (encapheader.h); the decoder
/// of a ListIdentity reply (the client side) is in listidentity.h.

#include <stdint.h>

#include <string>

#include "byte_bufs.h"
#include "cipidentity.h"
#include "encap.h"
#include "listidentity.h"
#include "sockaddr.h"
#include "typedefs.h"

/// Maximum delay of a broadcast ListIdentity reply when the request gives 0.
const unsigned kListIdentityDefaultDelayTime = 2000;
/// Smallest maximum delay used; a request's smaller value is raised to it.
const unsigned kListIdentityMinimumDelayTime = 500;

/// Number of broadcast ListIdentity replies that can wait at the same time.
#define ENCAP_NUMBER_OF_SUPPORTED_DELAYED_ENCAP_MESSAGES 2
/// One whole ListIdentity reply for the configured product name: header,
/// the fixed body fields, and the name with its terminator.
#define ENCAP_MAX_DELAYED_ENCAP_MESSAGE_SIZE \
    (ENCAPSULATION_HEADER_LENGTH + 39 + int(sizeof(TESSEL_DEVICE_NAME)))

/// Capability flags of the ListServices reply.
enum CapabilityFlags {
    kCapabilityFlagsCipTcp = 0x20,            ///< CIP encapsulation over TCP
    kCapabilityFlagsCipUdpClass0or1 = 0x100,  ///< class 0/1 I/O over UDP
};

/// One waiting broadcast ListIdentity reply.
struct DelayedMsg {
    int32_t time_out_usecs = 0;  ///< still to wait; counts down one tick at a time
    int socket = kSocketInvalid; ///< the listener to send from; -1: the slot is free
    SockAddr receiver;           ///< where the request came from
    uint8_t message[ENCAP_MAX_DELAYED_ENCAP_MESSAGE_SIZE] = {};
    unsigned message_size = 0;

    /// The whole reply: the first message_size bytes.
    BufReader Payload() const { return BufReader(message, message_size); }

    static DelayedMsg messages[ENCAP_NUMBER_OF_SUPPORTED_DELAYED_ENCAP_MESSAGES];
};

/// The random delay in milliseconds for one broadcast ListIdentity reply,
/// spread over 0 to the requester's maximum delay aMaxMSecs (0 means 2000;
/// values below 500 are raised to 500).
unsigned determineDelayTimeMSecs(unsigned aMaxMSecs);

/// Sends the delayed ListIdentity replies that are due; once per stack tick.
void ManageEncapsulationMessages();

#endif  // TESSEL_SERVER_SESSIONS_DISCOVERY_H_
