// The electronic-key check of a connection path against this device's
// identity: each key read, checked and written back as it was read.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "cipepath.h"
#include "cippathresolve.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The reader gets a pointer and a length from the vector, so the bytes must stay alive until the
// read is done. A temporary passed within the same expression as the read does.
BufReader reader(const Bytes& aBytes)
{
    return BufReader(aBytes.data(), aBytes.size());
}

TEST(CipElectronicKey, CheckAgainstThisDevice)
{
    struct Case {
        const char* name;
        Bytes wire;
        ConnMgrStatus expected;
    };
    // After 0x34 0x04 come vendor, device type and product code, low byte first (0x60 0xEA is
    // 0xEA60, or 60000), then major and minor revision. Bit 0x80 of the major asks for
    // compatibility: 1.1 and 1.2 pass, while 1.3 and 1.0 do not. Without the bit, 1.1 fails too.
    // Fields left zero match any device.
    const Case cases[] = {
        {"exact, compatible", {0x34, 0x04, 0x60, 0xEA, 0x0C, 0x00, 0xE9, 0xFD, 0x81, 0x02}, kConnMgrStatusSuccess},
        {"compatible 1.1", {0x34, 0x04, 0x60, 0xEA, 0x0C, 0x00, 0xE9, 0xFD, 0x81, 0x01}, kConnMgrStatusSuccess},
        {"compatible 1.3", {0x34, 0x04, 0x60, 0xEA, 0x0C, 0x00, 0xE9, 0xFD, 0x81, 0x03}, kConnMgrStatusRevisionMismatch},
        {"compatible 2.1", {0x34, 0x04, 0x60, 0xEA, 0x0C, 0x00, 0xE9, 0xFD, 0x82, 0x01}, kConnMgrStatusRevisionMismatch},
        {"compatible minor 0", {0x34, 0x04, 0x60, 0xEA, 0x0C, 0x00, 0xE9, 0xFD, 0x81, 0x00},
         kConnMgrStatusRevisionMismatch},
        {"all zero", {0x34, 0x04, 0, 0, 0, 0, 0, 0, 0, 0}, kConnMgrStatusSuccess},
        {"exact 1.2 without bit", {0x34, 0x04, 0, 0, 0, 0, 0, 0, 0x01, 0x02}, kConnMgrStatusSuccess},
        {"minor differs without bit", {0x34, 0x04, 0, 0, 0, 0, 0, 0, 0x01, 0x01}, kConnMgrStatusRevisionMismatch},
        {"vendor", {0x34, 0x04, 0x61, 0xEA, 0, 0, 0, 0, 0, 0}, kConnMgrStatusVendorIdOrProductcodeError},
        {"product", {0x34, 0x04, 0, 0, 0, 0, 0xE8, 0xFD, 0, 0}, kConnMgrStatusVendorIdOrProductcodeError},
        {"device type", {0x34, 0x04, 0, 0, 0x0D, 0x00, 0, 0, 0, 0}, kConnMgrStatusDeviceTypeError},
    };
    for (const Case& c : cases) {
        CipElectronicKeySegment key;
        // Ten is two header bytes plus eight bytes of key. A key that was not fully read would
        // make the check below meaningless, hence the assertion.
        ASSERT_EQ(key.DeserializeElectronicKey(reader(c.wire)), 10) << c.name;
        EXPECT_EQ(CheckElectronicKey(key), c.expected) << c.name;
        uint8_t buf[10];
        EXPECT_EQ(key.Serialize(BufWriter(buf, sizeof buf)), 10);
        // The compatibility bit has to survive the round trip: 0x81 must come back as 0x81, not
        // 0x01.
        EXPECT_EQ(Bytes(buf, buf + 10), c.wire) << c.name;
    }

    CipElectronicKeySegment key;
    // A segment that is not a key yields 0, a key format other than 4 yields -1, and bytes that
    // end inside the key throw.
    EXPECT_EQ(key.DeserializeElectronicKey(reader({0x20, 0x01})), 0);
    EXPECT_EQ(key.DeserializeElectronicKey(reader({0x34, 0x05, 0, 0, 0, 0, 0, 0, 0, 0})), -1);
    EXPECT_THROW(key.DeserializeElectronicKey(reader({0x34, 0x04, 0x60})), std::range_error);
}

}  // namespace
