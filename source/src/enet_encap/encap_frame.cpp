/*
 * Writes the fixed openings of encapsulation messages; the writer is a by-value copy, so the
 * returned length tells the caller how far to advance.
 */
#include "encap_frame.h"

int SerializeEncapHeader(BufWriter aOutput, EncapCmd aCommand, unsigned aLength,
                         uint32_t aSessionHandle, uint32_t aStatus, const uint8_t* aSenderContext)
{
    aOutput.put16(uint16_t(aCommand)).put16(uint16_t(aLength)).put32(aSessionHandle).put32(aStatus);
    if (aSenderContext) {
        aOutput.append(aSenderContext, 8);
    }
    else {
        aOutput.fill(8);
    }
    // Options: 12 + 8 + 4 bytes make 24.
    aOutput.put32(0);
    return ENCAPSULATION_HEADER_LENGTH;
}

int SerializeSendDataPrefix(BufWriter aOutput, uint16_t aTimeout)
{
    aOutput.put32(0).put16(aTimeout);
    return ENCAPSULATION_HEADER_LENGTHX - ENCAPSULATION_HEADER_LENGTH;
}
