/*
 * Decodes a ListIdentity reply by consuming its fields strictly in wire order. The reader is taken
 * by value, so the caller's own position does not move and the returned byte count tells how far
 * to advance.
 */
#include "listidentity.h"

#include <stdexcept>

#include "cpf.h"

int ListIdentity::DeserializeListIdendityResponse(BufReader aInput)
{
    const uint8_t* begin = aInput.data();
    if (aInput.get16() != 1) {
        throw std::invalid_argument("'Item Count' not 1");
    }
    if (aInput.get16() != kCpfIdListIdentityResponse) {
        throw std::invalid_argument("'Item ID' not 0x0C");
    }
    aInput.get16();  // item length
    protocol_ver = aInput.get16();
    sockaddr.SetFamily(aInput.get16BE());
    sockaddr.SetPort(aInput.get16BE());
    sockaddr.SetAddr(aInput.get32BE());
    // Skips the padding that rounds the address up to 16 bytes: 2 + 2 + 4 + 8.
    aInput += 8;
    vendor_id = aInput.get16();
    device_type = aInput.get16();
    product_code = aInput.get16();
    revision.major_revision = aInput.get8();
    revision.minor_revision = aInput.get8();
    status = aInput.get16();
    serial_num = aInput.get32();
    product_name = aInput.get_SHORT_STRING(false);
    state = aInput.get8();
    return int(aInput.data() - begin);
}
