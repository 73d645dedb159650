#ifndef TESSEL_CODEC_CIPCONNMGRMSGS_H_
#define TESSEL_CODEC_CIPCONNMGRMSGS_H_

/// The service data of the Connection Manager requests an originator sends
/// and a target answers, as plain records: Forward Open and Large Forward
/// Open, Forward Close, and the Unconnected Send envelope. Each function
/// reads or writes the bytes after the message-router header. Writers
/// return the bytes written (they throw the writer's overflow_error when
/// there is no room); readers return the bytes consumed or -1 when the input
/// is too short.

#include <stdint.h>

#include "byte_bufs.h"

/// Forward Open / Large Forward Open request, originator's view: "ot" is
/// originator to target.
struct ForwardOpenRequest {
    uint8_t priority_timetick = 0x0A;
    uint8_t timeout_ticks = 0x0E;
    uint32_t ot_connection_id = 0;
    uint32_t to_connection_id = 0;
    uint16_t connection_serial = 0;
    uint16_t vendor_id = 0;
    uint32_t originator_serial = 0;
    uint8_t timeout_multiplier = 0;  ///< wire code: x4 << code
    uint32_t ot_rpi_usecs = 0;
    uint32_t ot_params = 0;          ///< 16 bits wide unless large
    uint32_t to_rpi_usecs = 0;
    uint32_t to_params = 0;
    uint8_t transport = 0;
    bool large = false;
    const uint8_t* path = nullptr;   ///< connection path, not owned
    uint8_t path_words = 0;
};

int SerializeForwardOpenRequest(const ForwardOpenRequest& aRequest, BufWriter aOutput);
int DeserializeForwardOpenRequest(BufReader aInput, bool aLarge, ForwardOpenRequest* aRequest);

/// The connection size field of a network connection parameter word.
inline unsigned ConnectionSizeOf(uint32_t aParams, bool aLarge)
{
    return aLarge ? (aParams & 0xFFFF) : (aParams & 0x1FF);
}

/// Successful Forward Open reply.
struct ForwardOpenReply {
    uint32_t ot_connection_id = 0;
    uint32_t to_connection_id = 0;
    uint16_t connection_serial = 0;
    uint16_t vendor_id = 0;
    uint32_t originator_serial = 0;
    uint32_t ot_api_usecs = 0;
    uint32_t to_api_usecs = 0;
};

int SerializeForwardOpenReply(const ForwardOpenReply& aReply, BufWriter aOutput);
int DeserializeForwardOpenReply(BufReader aInput, ForwardOpenReply* aReply);

/// Forward Close request; its successful reply carries the triad back.
struct ForwardCloseRequest {
    uint8_t priority_timetick = 0x0A;
    uint8_t timeout_ticks = 0x0E;
    uint16_t connection_serial = 0;
    uint16_t vendor_id = 0;
    uint32_t originator_serial = 0;
    const uint8_t* path = nullptr;
    uint8_t path_words = 0;
};

int SerializeForwardCloseRequest(const ForwardCloseRequest& aRequest, BufWriter aOutput);
int DeserializeForwardCloseRequest(BufReader aInput, ForwardCloseRequest* aRequest);
int SerializeForwardCloseReply(const ForwardCloseRequest& aRequest, BufWriter aOutput);

/// Unconnected Send envelope around an embedded message-router request.
struct UnconnectedSend {
    uint8_t priority_timetick = 0x0A;
    uint8_t timeout_ticks = 0x0E;
    BufReader message;              ///< the embedded request
    const uint8_t* route = nullptr; ///< route path (port segments), not owned
    uint8_t route_words = 0;
};

int SerializeUnconnectedSend(const UnconnectedSend& aSend, BufWriter aOutput);
int DeserializeUnconnectedSend(BufReader aInput, UnconnectedSend* aSend);

#endif  // TESSEL_CODEC_CIPCONNMGRMSGS_H_
