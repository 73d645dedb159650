#ifndef TESSEL_ENET_ENCAP_ENCAP_FRAME_H_
#define TESSEL_ENET_ENCAP_ENCAP_FRAME_H_

/// Writing an encapsulation header from plain values, for the originator
/// side (requests) and for small servers built on the codecs (replies).
/// Reading is Encapsulation::DeserializeEncap().

#include <stdint.h>

#include "byte_bufs.h"
#include "encap.h"

/// Writes the 24-byte header: command, aLength (the bytes that follow the
/// header), session handle, status, sender context (8 bytes, all zero when
/// aSenderContext is null) and options 0. Returns 24.
int SerializeEncapHeader(BufWriter aOutput, EncapCmd aCommand, unsigned aLength,
                         uint32_t aSessionHandle, uint32_t aStatus,
                         const uint8_t* aSenderContext = nullptr);

/// The interface handle (0, CIP) and timeout that open the body of
/// SendRRData and SendUnitData. Returns 6.
int SerializeSendDataPrefix(BufWriter aOutput, uint16_t aTimeout = 0);

#endif  // TESSEL_ENET_ENCAP_ENCAP_FRAME_H_
