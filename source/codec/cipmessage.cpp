/*
 * Packs and unpacks message-router requests and responses. A request is a service byte, a path
 * size in 16-bit words, the path and the data; a response is a service byte with the top bit set,
 * a zero byte, the general status, counted additional status words and the data. Request parsing
 * reports bad input as a negative result, while response parsing lets exceptions reach the caller.
 */
#include "cipmessage.h"

#include <stdexcept>

//----- request ---------------------------------------------------------------

int CipMessageRouterRequest::DeserializeMRReq(BufReader aRequest)
{
    // For a 4-byte path that the decoder takes whole, the result is 2 + 4 = 6, the offset where
    // data starts. After a negative result service may already be overwritten.
    const uint8_t* begin = aRequest.data();
    try {
        if (aRequest.size() < 2) {
            return -1;
        }
        service = CIPServiceCode(aRequest.get8());
        size_t path_size = 2 * size_t(aRequest.get8());
        if (aRequest.size() < ptrdiff_t(path_size)) {
            return -1;
        }

        BufReader path_bytes(aRequest.data(), path_size);
        if (path_bytes.size() && *path_bytes == kLogicalSegmentSpecial) {
            // The key's values are not used by the router.
            CipElectronicKeySegment key;
            int result = key.DeserializeElectronicKey(path_bytes, 0);
            if (result < 0) {
                return result;
            }
            path_bytes += size_t(result);
        }
        int result = path.DeserializeAppPath(path_bytes, nullptr, 0);
        if (result < 0) {
            return result;
        }
        path_bytes += size_t(result);

        // Path bytes the path decoder did not take stay in front of the data.
        data = BufReader(path_bytes.data(), size_t(aRequest.end() - path_bytes.data()));
        return int(path_bytes.data() - begin);
    }
    catch (const std::exception&) {
        return -1;
    }
}

int CipMessageRouterRequest::Serialize(BufWriter aOutput, int aCtl) const
{
    uint8_t* begin = aOutput.data();
    int path_count = path.SerializedCount(aCtl);
    // Rounds up to whole words: a 5-byte path is announced as 3 words and gets one pad byte below.
    int path_words = (path_count + 1) / 2;

    aOutput.put8(uint8_t(service)).put8(uint8_t(path_words));
    aOutput += size_t(path.Serialize(aOutput, aCtl));
    if (path_count & 1) {
        aOutput.put8(0);
    }
    aOutput.append(data);
    return int(aOutput.data() - begin);
}

int CipMessageRouterRequest::SerializedCount(int aCtl) const
{
    int path_count = path.SerializedCount(aCtl);
    // Must match Serialize(): a 5-byte path counts as 2 + 6 bytes plus the data.
    return 2 + (path_count + 1) / 2 * 2 + int(data.size());
}

//----- response --------------------------------------------------------------

int CipMessageRouterResponse::Serialize(BufWriter aOutput, int aCtl) const
{
    (void) aCtl;
    uint8_t* begin = aOutput.data();
    aOutput.put8(uint8_t(reply_service | 0x80))
        .put8(0)
        .put8(uint8_t(general_status))
        .put8(uint8_t(size_of_additional_status));
    for (int i = 0; i < size_of_additional_status; ++i) {
        aOutput.put16(additional_status[i]);
    }
    // written_size, not the size of data, decides how much is sent.
    aOutput.append(data.data(), size_t(written_size));
    return int(aOutput.data() - begin);
}

int CipMessageRouterResponse::DeserializeMRRes(BufReader aInput)
{
    const uint8_t* begin = aInput.data();
    reply_service = CIPServiceCode(aInput.get8() & 0x7f);
    ++aInput;
    general_status = CipError(aInput.get8());
    int count = aInput.get8();
    if (count > 2) {
        throw std::invalid_argument(
            "CipMessageRouterRespoinse::DeserializeMRRes(): too many additional status words");
    }
    // Reset before the loop so that words from an earlier reply do not remain counted.
    size_of_additional_status = 0;
    for (int i = 0; i < count; ++i) {
        AddAdditionalSts(aInput.get16());
    }
    SetReader(aInput);
    // The rest of the input becomes the reply data, so the result is the full input size, not just
    // the header.
    return int(aInput.end() - begin);
}
