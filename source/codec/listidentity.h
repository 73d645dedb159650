#ifndef TESSEL_CODEC_LISTIDENTITY_H_
#define TESSEL_CODEC_LISTIDENTITY_H_

/// The client side of discovery: the decoder of a ListIdentity reply body.

#include <stdint.h>

#include <string>

#include "byte_bufs.h"
#include "ciptypes.h"
#include "sockaddr.h"
#include "typedefs.h"

/// A decoded ListIdentity reply body.
class ListIdentity {
public:
    /// Decodes a reply body; returns the bytes consumed. Throws
    /// std::invalid_argument for an item count other than 1 or an item type
    /// other than 0x0C, and the reader's overrun for a body that ends early.
    int DeserializeListIdendityResponse(BufReader aInput);

    CipUint protocol_ver = 0;
    SockAddr sockaddr;
    CipUint vendor_id = 0;
    CipUint device_type = 0;
    CipUint product_code = 0;
    CipRevision revision = {0, 0};
    CipUint status = 0;
    CipUdint serial_num = 0;
    std::string product_name;
    uint8_t state = 0;
};

#endif  // TESSEL_CODEC_LISTIDENTITY_H_
