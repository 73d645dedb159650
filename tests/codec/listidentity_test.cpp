// The client side of discovery: a ListIdentity reply body decoded, and the
// bodies the decoder refuses.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "listidentity.h"
#include "wire_bytes.h"

namespace {

// Checks the return value as well as the fields, so a decoder that fills them correctly but
// miscounts the bytes still fails.
TEST(ListIdentityDecoder, DecodesAReplyBody)
{
    Bytes body = ExpectedListIdentityBody();
    ListIdentity li;
    // 56 is the whole body: 6 bytes of item count, type and length, 32 of fixed fields, a length
    // byte, the 16 characters of the name and the state byte.
    EXPECT_EQ(li.DeserializeListIdendityResponse(BufReader(body.data(), body.size())), 56);
    EXPECT_EQ(li.protocol_ver, 1);
    EXPECT_EQ(li.sockaddr.Family(), unsigned(AF_INET));
    EXPECT_EQ(li.sockaddr.Port(), 44818u);
    EXPECT_EQ(li.sockaddr.AddrStr(), "127.0.0.4");
    EXPECT_EQ(li.vendor_id, 60000);
    EXPECT_EQ(li.device_type, 12);
    EXPECT_EQ(li.product_code, 65001);
    EXPECT_EQ(li.revision.major_revision, 1);
    EXPECT_EQ(li.revision.minor_revision, 2);
    EXPECT_EQ(li.status, 0);
    EXPECT_EQ(li.serial_num, 123456789u);
    EXPECT_EQ(li.product_name, "tidewater beacon");
    // The state follows the variable-length name, so it is right only if the name's length was
    // honoured.
    EXPECT_EQ(li.state, 0xFF);
}

TEST(ListIdentityDecoder, RefusesOtherBodies)
{
    Bytes two_items = ExpectedListIdentityBody();
    // Low byte of the little-endian item count; the item type follows at offset 2.
    two_items[0] = 2;
    Bytes other_type = ExpectedListIdentityBody();
    other_type[2] = 0x0D;
    Bytes short_body = ExpectedListIdentityBody();
    // The name's text starts at offset 39, so 40 bytes cut it after one character.
    short_body.resize(40);
    ListIdentity li;
    try {
        li.DeserializeListIdendityResponse(BufReader(two_items.data(), two_items.size()));
        // Reached only if the call returns; non-fatal, so the later cases still run.
        ADD_FAILURE() << "no exception";
    }
    catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "'Item Count' not 1");
    }
    try {
        li.DeserializeListIdendityResponse(BufReader(other_type.data(), other_type.size()));
        ADD_FAILURE() << "no exception";
    }
    catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "'Item ID' not 0x0C");
    }
    testing::internal::CaptureStdout();  // the overrun prints a back-trace
    EXPECT_THROW(li.DeserializeListIdendityResponse(BufReader(short_body.data(), short_body.size())),
                 std::range_error);
    // Ends the capture and drops the text; stdout would otherwise stay redirected.
    testing::internal::GetCapturedStdout();
}

}  // namespace
