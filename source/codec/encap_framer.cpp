/*
 * Judges the received part of a message by asking for the missing header bytes, then deriving the
 * total size from the length field and comparing it with capacity and bytes received.
 */
#include "encap_framer.h"

#include "encapheader.h"

EncapFramer::Verdict EncapFramer::Frame(BufReader aReceived) const
{
    const size_t header = ENCAPSULATION_HEADER_LENGTH;
    const size_t received = size_t(aReceived.size());
    if (received < header)
        return {kNeedMore, header - received};
    const uint8_t* bytes = aReceived.data();
    // The length field is little-endian at offset 2: bytes 04 00 give 24 + 4 = 28.
    size_t total = header + (bytes[2] | (size_t(bytes[3]) << 8));
    if (total > m_capacity)
        return {total <= kEncapMaxMessageLength ? kDiscard : kClose, total};
    if (received < total)
        return {kNeedMore, total - received};
    return {kFrame, total};
}
