#ifndef TESTS_SUPPORT_WIRE_BYTES_H_
#define TESTS_SUPPORT_WIRE_BYTES_H_

// Byte strings of wire messages that the codec's and the stack's suites build
// alike. Header only: the codec suite links nothing of the server.

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

/// The parts one after the other.
inline Bytes cat(std::initializer_list<Bytes> aParts)
{
    Bytes all;
    for (const Bytes& p : aParts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

/// A CPF null address item.
const Bytes kNullAddress = {0x00, 0x00, 0x00, 0x00};

/// aMessage as a CPF unconnected data item.
inline Bytes unconnected(const Bytes& aMessage)
{
    return cat({{0xB2, 0x00, uint8_t(aMessage.size()), uint8_t(aMessage.size() >> 8)}, aMessage});
}

/// The ListIdentity reply body of the test stack's device: 127.0.0.4, serial
/// number 123456789, product name "tidewater beacon".
inline Bytes ExpectedListIdentityBody()
{
    Bytes b = {0x01, 0x00, 0x0C, 0x00, 50,   0x00,  // one item, type 0x0C, length 50
               0x01, 0x00,                          // protocol version
               0x00, 0x02, 0xAF, 0x12,              // AF_INET, port 44818 (big-endian)
               0x7F, 0x00, 0x00, 0x04,              // 127.0.0.4, network order
               0,    0,    0,    0,    0,    0,    0,
               0,    0x60, 0xEA, 0x0C, 0x00, 0xE9, 0xFD,  // vendor, device type, product code
               0x01, 0x02, 0x00, 0x00,                    // revision, status
               0x15, 0xCD, 0x5B, 0x07,                    // serial number
               16};
    std::string name = "tidewater beacon";
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0xFF);
    return b;
}

#endif  // TESTS_SUPPORT_WIRE_BYTES_H_
