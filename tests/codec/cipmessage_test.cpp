// Message-router requests and responses as the codec reads and writes them:
// paths with and without a key, every service byte, padding of packed paths,
// additional status words.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "cipmessage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes message-router requests and responses through the codec in both directions and compares
// exact bytes. Requests are read from tables of accepted and refused input, then built and
// written. One test carries the service of a request that was read into a response, and the last
// one reads a written response back with a second object. Path() builds the paths for the written
// requests; a negative attribute, the default, leaves the attribute absent.
CipAppPath Path(int aClass, int aInstance, int aAttribute = -1)
{
    CipAppPath p;
    p.SetClass(aClass).SetInstance(aInstance);
    if (aAttribute >= 0) {
        p.SetAttribute(aAttribute);
    }
    return p;
}

TEST(MessageRouterRequest, Deserialize)
{
    struct Case {
        const char* name;
        Bytes wire;
        // Where the data begins: the service byte, the size byte and the path bytes that were
        // understood.
        int consumed;
        const char* path;
        Bytes data;
    };
    // The size byte counts words: 3 means 6 path bytes, so data starts at 8. With a key it is 8
    // words, 10 bytes of key and 6 of path, and data starts at 18. When only 4 of the 6 path bytes
    // are understood, 6 are consumed and the other two lead the data.
    const Case cases[] = {
        {"get single", {0x0E, 0x03, 0x20, 0x01, 0x24, 0x01, 0x30, 0x07}, 8, "Class:1 Instance:1", {}},
        {"with data", {0x10, 0x03, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x08, 0x05}, 8, "Class:245 Instance:1", {0x05}},
        {"electronic key first",
         {0x0E, 0x08, 0x34, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01, 0xAB}, 18,
         "Class:1 Instance:1", {0xAB}},
        {"unrecognised path bytes stay in front of the data", {0x0E, 0x03, 0x20, 0x01, 0x24, 0x01, 0x80, 0x00, 0x01},
         6, "Class:1 Instance:1", {0x80, 0x00, 0x01}},
        {"empty path", {0x01, 0x00}, 2, "", {}},
    };
    for (const Case& c : cases) {
        CipMessageRouterRequest r;
        EXPECT_EQ(r.DeserializeMRReq(BufReader(c.wire.data(), c.wire.size())), c.consumed) << c.name;
        EXPECT_EQ(r.Path().Format(), c.path) << c.name;
        EXPECT_EQ(Bytes(r.Data().data(), r.Data().end()), c.data) << c.name;
        EXPECT_EQ(r.Service(), CIPServiceCode(c.wire[0])) << c.name;
    }

    const Bytes bad[] = {
        {0x0E},                                         // no path size
        {0x0E, 0x03, 0x20, 0x01, 0x24, 0x01},           // path size beyond the request
        {0x0E, 0x02, 0x20, 0x01, 0x25, 0x00},           // 16-bit value cut off by the path size
        {0x0E, 0x02, 0x20, 0x01, 0x27, 0x00},           // reserved logical format
        {0x0E, 0x05, 0x34, 0x05, 0, 0, 0, 0, 0, 0, 0, 0},  // key format 5
        {0x0E, 0x02, 0x91, 0x05, 'a', 'b'},             // symbol beyond the path
    };
    for (const Bytes& wire : bad) {
        CipMessageRouterRequest r;
        // Refusals come back as a negative result, even for the reserved format, for which the
        // path reader itself throws.
        EXPECT_LT(r.DeserializeMRReq(BufReader(wire.data(), wire.size())), 0);
    }
}

TEST(MessageRouterRequest, EveryServiceByteIsKeptAndEchoed)
{
    // A peer may send any byte as the service, the reply bit included: the
    // service code must hold each of them (it does not compile otherwise).
    constexpr CIPServiceCode kHighest{0xFF};
    static_assert(unsigned(kHighest) == 0xFF, "the service code holds every byte");

    for (unsigned byte = 0; byte <= 0xFF; ++byte) {
        Bytes wire = {uint8_t(byte), 0x00};
        CipMessageRouterRequest r;
        ASSERT_EQ(r.DeserializeMRReq(BufReader(wire.data(), wire.size())), 2) << byte;
        EXPECT_EQ(unsigned(r.Service()), byte);

        // With neither a request nor an area for data, the response is just its four-byte header.
        CipMessageRouterResponse response(nullptr, BufWriter(nullptr, 0));
        response.SetService(r.Service());
        uint8_t out[4];
        ASSERT_EQ(response.Serialize(BufWriter(out, sizeof out)), 4);
        // The reply bit is set, not toggled: 0x0E becomes 0x8E, and 0x8E stays 0x8E.
        EXPECT_EQ(out[0], uint8_t(byte | 0x80)) << byte;
    }
}

TEST(MessageRouterRequest, SerializeRoundTrip)
{
    Bytes data = {1, 2, 3};
    CipMessageRouterRequest r(kSetAttributeSingle, Path(0xF5, 1, 13), BufReader(data.data(), data.size()));
    uint8_t buf[64];
    int n = r.Serialize(BufWriter(buf, sizeof buf));
    EXPECT_EQ(n, r.SerializedCount());
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0x10, 0x03, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x0D, 1, 2, 3}));

    // A packed path of odd length is padded to whole words.
    CipMessageRouterRequest p(kGetAttributeSingle, Path(4, 300, 3));
    n = p.Serialize(BufWriter(buf, sizeof buf), CTL_PACKED_EPATH);
    EXPECT_EQ(n, p.SerializedCount(CTL_PACKED_EPATH));
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0x0E, 0x04, 0x20, 0x04, 0x25, 0x2C, 0x01, 0x30, 0x03, 0x00}));
}

TEST(MessageRouterResponse, SerializeAndDeserialize)
{
    uint8_t area[16] = {0xDE, 0xAD};
    // The area holds the reply data, already in place; SetWrittenSize() below says how many of its
    // bytes count, here 2 of 16.
    CipMessageRouterResponse r(nullptr, BufWriter(area, sizeof area));
    r.SetService(kGetAttributeSingle);
    r.SetGenStatus(kCipErrorConnectionFailure);
    r.AddAdditionalSts(0x0113);
    r.AddAdditionalSts(0x0002);
    r.AddAdditionalSts(0x0003);  // a third is ignored
    r.SetWrittenSize(2);
    uint8_t buf[32];
    int n = r.Serialize(BufWriter(buf, sizeof buf));
    // Four header bytes and two status words make 8, then come the 2 data bytes.
    EXPECT_EQ(n, 8 + 2);
    EXPECT_EQ(r.SerializedCount(), 10);
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0x8E, 0x00, 0x01, 0x02, 0x13, 0x01, 0x02, 0x00, 0xDE, 0xAD}));

    CipMessageRouterResponse back(nullptr, BufWriter());
    EXPECT_EQ(back.DeserializeMRRes(BufReader(buf, size_t(n))), n);
    // The wire has 0x8E; reading takes the reply bit off again.
    EXPECT_EQ(back.Service(), kGetAttributeSingle);
    EXPECT_EQ(back.GenStatus(), kCipErrorConnectionFailure);
    EXPECT_EQ(back.AdditionalStsCount(), 2);
    EXPECT_EQ(back.AdditionalSts(0), 0x0113);
    EXPECT_EQ(Bytes(back.Reader().data(), back.Reader().end()), (Bytes{0xDE, 0xAD}));

    // All three status words are present, so the count is what gets refused. The writer ignores a
    // third word, while the reader throws.
    const uint8_t three[] = {0x8E, 0x00, 0x01, 0x03, 0, 0, 0, 0, 0, 0};
    try {
        back.DeserializeMRRes(BufReader(three, sizeof three));
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "CipMessageRouterRespoinse::DeserializeMRRes(): too many additional status words");
    }
}

}  // namespace
