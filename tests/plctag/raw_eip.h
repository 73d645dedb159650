#ifndef TESTS_PLCTAG_RAW_EIP_H_
#define TESTS_PLCTAG_RAW_EIP_H_

// Encapsulation messages built byte by byte, for the tests that play the
// PLC or the client themselves.

#include <stdint.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes* aOut, unsigned aValue)
{
    aOut->push_back(uint8_t(aValue));
    aOut->push_back(uint8_t(aValue >> 8));
}

inline void Put32(Bytes* aOut, uint32_t aValue)
{
    Put16(aOut, aValue & 0xFFFF);
    Put16(aOut, aValue >> 16);
}

inline unsigned Get16(const Bytes& aIn, size_t aAt)
{
    return aIn[aAt] | (aIn[aAt + 1] << 8);
}

inline uint32_t Get32(const Bytes& aIn, size_t aAt)
{
    return Get16(aIn, aAt) | (uint32_t(Get16(aIn, aAt + 2)) << 16);
}

/// An encapsulation message: header (sender context from aContext, or
/// zero) and aBody.
inline Bytes EncapMessage(unsigned aCommand, uint32_t aSession, const Bytes& aBody, const uint8_t* aContext = nullptr)
{
    Bytes out;
    Put16(&out, aCommand);
    Put16(&out, unsigned(aBody.size()));
    Put32(&out, aSession);
    Put32(&out, 0);
    for (int i = 0; i < 8; ++i) {
        out.push_back(aContext ? aContext[i] : 0);
    }
    Put32(&out, 0);
    out.insert(out.end(), aBody.begin(), aBody.end());
    return out;
}

/// The body of SendRRData with a null address and an unconnected data item aMr.
inline Bytes UnconnectedBody(const Bytes& aMr)
{
    Bytes body = {0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0xB2, 0};
    Put16(&body, unsigned(aMr.size()));
    body.insert(body.end(), aMr.begin(), aMr.end());
    return body;
}

#endif  // TESTS_PLCTAG_RAW_EIP_H_
