#ifndef TESSEL_CODEC_ENCAP_FRAMER_H_
#define TESSEL_CODEC_ENCAP_FRAMER_H_

/// The framing of an encapsulation TCP stream, without a socket: what the
/// bytes received so far of the current message make of it. The receiver
/// reads the stream and keeps the bytes; the framer only looks at them, so a
/// test or a fuzz target feeds it any bytes it likes.

#include <stddef.h>

#include "byte_bufs.h"

/// The longest message the length field can describe: 24 header bytes and
/// 65511 more; a larger length field cannot be a message of this protocol.
const size_t kEncapMaxMessageLength = 65535;

class EncapFramer {
public:
    enum Kind {
        kNeedMore,  ///< size more bytes are needed before the next verdict
        kFrame,     ///< the message is complete: the first size bytes
        kDiscard,   ///< the message is size bytes, longer than the capacity: read it off and drop it
        kClose,     ///< the length field cannot be a message's: the stream is out of step
    };
    struct Verdict {
        Kind kind;
        size_t size;
    };

    /// aCapacity: the longest message the receiver keeps (at least a header).
    explicit EncapFramer(size_t aCapacity) : m_capacity(aCapacity) {}

    /// aReceived: the bytes of the current message received so far, none of
    /// the next one. Needs the header first; then decides from the length
    /// field alone, so that an over-long message is known before its body.
    Verdict Frame(BufReader aReceived) const;

    size_t Capacity() const { return m_capacity; }

private:
    size_t m_capacity;
};

#endif  // TESSEL_CODEC_ENCAP_FRAMER_H_
