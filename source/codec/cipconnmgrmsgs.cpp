#include "cipconnmgrmsgs.h"

namespace {

/// The aWords 16-bit words at the front of aInput: their start in *aStart,
/// aInput moved past them. False, with both unchanged, when aInput holds
/// fewer bytes.
bool takeWords(BufReader& aInput, unsigned aWords, const uint8_t** aStart)
{
    if (aInput.size() < ptrdiff_t(aWords) * 2) {
        return false;
    }
    *aStart = aInput.data();
    aInput += size_t(aWords) * 2;
    return true;
}

}  // namespace

int SerializeForwardOpenRequest(const ForwardOpenRequest& aRequest, BufWriter aOutput)
{
    const uint8_t* begin = aOutput.data();
    aOutput.put8(aRequest.priority_timetick)
        .put8(aRequest.timeout_ticks)
        .put32(aRequest.ot_connection_id)
        .put32(aRequest.to_connection_id)
        .put16(aRequest.connection_serial)
        .put16(aRequest.vendor_id)
        .put32(aRequest.originator_serial)
        .put8(aRequest.timeout_multiplier)
        .fill(3)
        .put32(aRequest.ot_rpi_usecs);
    // Both parameter words are 32 bits wide in the large form and 16 bits otherwise, where the
    // cast keeps only the low half. Nothing in these bytes tells the width, so the reading side
    // has to be told through aLarge.
    if (aRequest.large) {
        aOutput.put32(aRequest.ot_params);
    }
    else {
        aOutput.put16(uint16_t(aRequest.ot_params));
    }
    aOutput.put32(aRequest.to_rpi_usecs);
    if (aRequest.large) {
        aOutput.put32(aRequest.to_params);
    }
    else {
        aOutput.put16(uint16_t(aRequest.to_params));
    }
    aOutput.put8(aRequest.transport).put8(aRequest.path_words);
    // The path length is counted in 16-bit words: path_words of 3 copies 6 bytes, and path must
    // point to at least that many.
    aOutput.append(aRequest.path, size_t(aRequest.path_words) * 2);
    return int(aOutput.data() - begin);
}

int DeserializeForwardOpenRequest(BufReader aInput, bool aLarge, ForwardOpenRequest* aRequest)
{
    const ptrdiff_t fixed = aLarge ? 40 : 36;
    if (aInput.size() < fixed) {
        return -1;
    }
    const uint8_t* begin = aInput.data();
    ForwardOpenRequest& r = *aRequest;
    r.large = aLarge;
    r.priority_timetick = aInput.get8();
    r.timeout_ticks = aInput.get8();
    r.ot_connection_id = aInput.get32();
    r.to_connection_id = aInput.get32();
    r.connection_serial = aInput.get16();
    r.vendor_id = aInput.get16();
    r.originator_serial = aInput.get32();
    r.timeout_multiplier = aInput.get8();
    aInput += 3;
    r.ot_rpi_usecs = aInput.get32();
    r.ot_params = aLarge ? aInput.get32() : aInput.get16();
    r.to_rpi_usecs = aInput.get32();
    r.to_params = aLarge ? aInput.get32() : aInput.get16();
    r.transport = aInput.get8();
    r.path_words = aInput.get8();
    if (!takeWords(aInput, r.path_words, &r.path)) {
        return -1;
    }
    return int(aInput.data() - begin);
}

int SerializeForwardOpenReply(const ForwardOpenReply& aReply, BufWriter aOutput)
{
    const uint8_t* begin = aOutput.data();
    aOutput.put32(aReply.ot_connection_id)
        .put32(aReply.to_connection_id)
        .put16(aReply.connection_serial)
        .put16(aReply.vendor_id)
        .put32(aReply.originator_serial)
        .put32(aReply.ot_api_usecs)
        .put32(aReply.to_api_usecs)
        .put8(0)   // application reply size in words
        .put8(0);  // reserved
    return int(aOutput.data() - begin);
}

int DeserializeForwardOpenReply(BufReader aInput, ForwardOpenReply* aReply)
{
    if (aInput.size() < 26) {
        return -1;
    }
    const uint8_t* begin = aInput.data();
    aReply->ot_connection_id = aInput.get32();
    aReply->to_connection_id = aInput.get32();
    aReply->connection_serial = aInput.get16();
    aReply->vendor_id = aInput.get16();
    aReply->originator_serial = aInput.get32();
    aReply->ot_api_usecs = aInput.get32();
    aReply->to_api_usecs = aInput.get32();
    unsigned reply_words = aInput.get8();
    aInput += 1;
    const uint8_t* application_reply = nullptr;
    if (!takeWords(aInput, reply_words, &application_reply)) {
        return -1;
    }
    return int(aInput.data() - begin);
}

int SerializeForwardCloseRequest(const ForwardCloseRequest& aRequest, BufWriter aOutput)
{
    const uint8_t* begin = aOutput.data();
    aOutput.put8(aRequest.priority_timetick)
        .put8(aRequest.timeout_ticks)
        .put16(aRequest.connection_serial)
        .put16(aRequest.vendor_id)
        .put32(aRequest.originator_serial)
        .put8(aRequest.path_words)
        .put8(0)
        .append(aRequest.path, size_t(aRequest.path_words) * 2);
    return int(aOutput.data() - begin);
}

int DeserializeForwardCloseRequest(BufReader aInput, ForwardCloseRequest* aRequest)
{
    if (aInput.size() < 12) {
        return -1;
    }
    const uint8_t* begin = aInput.data();
    aRequest->priority_timetick = aInput.get8();
    aRequest->timeout_ticks = aInput.get8();
    aRequest->connection_serial = aInput.get16();
    aRequest->vendor_id = aInput.get16();
    aRequest->originator_serial = aInput.get32();
    aRequest->path_words = aInput.get8();
    aInput += 1;
    if (!takeWords(aInput, aRequest->path_words, &aRequest->path)) {
        return -1;
    }
    return int(aInput.data() - begin);
}

int SerializeForwardCloseReply(const ForwardCloseRequest& aRequest, BufWriter aOutput)
{
    const uint8_t* begin = aOutput.data();
    // The reply is built from the request because it echoes the three values that identify the
    // connection; it comes to 10 bytes.
    aOutput.put16(aRequest.connection_serial)
        .put16(aRequest.vendor_id)
        .put32(aRequest.originator_serial)
        .put8(0)   // application reply size in words
        .put8(0);  // reserved
    return int(aOutput.data() - begin);
}

int SerializeUnconnectedSend(const UnconnectedSend& aSend, BufWriter aOutput)
{
    const uint8_t* begin = aOutput.data();
    size_t size = size_t(aSend.message.size());
    aOutput.put8(aSend.priority_timetick).put8(aSend.timeout_ticks).put16(uint16_t(size));
    aOutput.append(aSend.message);
    // The pad byte is not included in the length field: a 7-byte message is announced as 7 but
    // occupies 8, so route_words lands on an even offset.
    if (size & 1) {
        aOutput.put8(0);
    }
    aOutput.put8(aSend.route_words).put8(0).append(aSend.route, size_t(aSend.route_words) * 2);
    return int(aOutput.data() - begin);
}

int DeserializeUnconnectedSend(BufReader aInput, UnconnectedSend* aSend)
{
    if (aInput.size() < 4) {
        return -1;
    }
    const uint8_t* begin = aInput.data();
    aSend->priority_timetick = aInput.get8();
    aSend->timeout_ticks = aInput.get8();
    size_t size = aInput.get16();
    size_t padded = size + (size & 1);
    if (aInput.size() < ptrdiff_t(padded + 2)) {
        return -1;
    }
    aSend->message = BufReader(aInput.data(), size);
    aInput += padded;
    aSend->route_words = aInput.get8();
    aInput += 1;
    if (!takeWords(aInput, aSend->route_words, &aSend->route)) {
        return -1;
    }
    return int(aInput.data() - begin);
}
