// The CIP data types' encoders and decoders: every type, strings with their
// pads, byte arrays and the lengths that may only shrink their view.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ciptypes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each row hands EncodeData a type code and an untyped pointer. The code alone decides how the
// memory is read, how many bytes go out and whether a length stands in front.
TEST(CipTypes, EncodeEveryType)
{
    // Eight different bytes, so a narrow type shows which part it took: kCipUint must give 08 07,
    // the two low-order bytes with the lowest first.
    uint64_t big = 0x0102030405060708ull;
    float real = 1.0f;
    double lreal = 1.0;
    std::string text = "abc";
    uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    // The view covers three of the six bytes, so the kCipByteArray row must stop after 1, 2, 3 and
    // the length row must announce 3, not 6.
    ByteBuf window(six, 3);
    // data has to point to the C++ object its type code implies: an integer, a float or double, a
    // std::string, a ByteBuf or plain bytes. Nothing checks the match through the void pointer.
    struct Case {
        CipDataType type;
        const void* data;
        Bytes wire;
    };
    // The string rows end right after the text, so "abc" as kCipString is 2 + 3 = 5 bytes with no
    // pad. The last three types are expected to write nothing and return 0.
    const Case cases[] = {
        {kCipBool, &big, {0x08}},
        {kCipSint, &big, {0x08}},
        {kCipUsint, &big, {0x08}},
        {kCipByte, &big, {0x08}},
        {kCipInt, &big, {0x08, 0x07}},
        {kCipUint, &big, {0x08, 0x07}},
        {kCipWord, &big, {0x08, 0x07}},
        {kCipDint, &big, {0x08, 0x07, 0x06, 0x05}},
        {kCipUdint, &big, {0x08, 0x07, 0x06, 0x05}},
        {kCipDword, &big, {0x08, 0x07, 0x06, 0x05}},
        {kCipLint, &big, {8, 7, 6, 5, 4, 3, 2, 1}},
        {kCipUlint, &big, {8, 7, 6, 5, 4, 3, 2, 1}},
        {kCipLword, &big, {8, 7, 6, 5, 4, 3, 2, 1}},
        {kCipReal, &real, {0x00, 0x00, 0x80, 0x3F}},
        {kCipLreal, &lreal, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {kCipString, &text, {3, 0, 'a', 'b', 'c'}},
        {kCipShortString, &text, {3, 'a', 'b', 'c'}},
        {kCipString2, &text, {3, 0, 'a', 0, 'b', 0, 'c', 0}},
        {kCipUsintUsint, six, {1, 2}},
        {kCip6Usint, six, {1, 2, 3, 4, 5, 6}},
        {kCipByteArray, &window, {1, 2, 3}},
        {kCipByteArrayLength, &window, {3, 0}},
        {kCipAny, &big, {}},
        {kCipDate, &big, {}},
        {kCipMemberList, &big, {}},
    };
    for (const Case& c : cases) {
        uint8_t buf[16];
        BufWriter w(buf, sizeof buf);
        int n = EncodeData(c.type, c.data, w);
        EXPECT_EQ(Bytes(buf, buf + n), c.wire) << std::hex << c.type;
        // The writer itself is advanced by the returned count, which lets a caller encode one
        // value after another through the same writer.
        EXPECT_EQ(w.data(), buf + n);
    }
    uint8_t one[1];
    BufWriter tight(one, 1);
    // Two bytes do not fit into one. Lack of room is reported by an exception here, whereas a
    // failed decode returns -1.
    EXPECT_THROW(EncodeData(kCipUint, &big, tight), std::overflow_error);
}

TEST(CipTypes, DecodeEveryType)
{
    // consumed is -1 for a refused input, and value then stays at the 0 the loop put there.
    struct Case {
        CipDataType type;
        Bytes wire;
        int consumed;
        uint64_t value;
    };
    // Some rows carry surplus bytes that must stay in the reader: kCipInt takes 11 22 and leaves
    // 33. kCipBool delivers the raw byte 0x11, not 1.
    const Case cases[] = {
        {kCipBool, {0x11, 0x22}, 1, 0x11},
        {kCipSint, {0x11}, 1, 0x11},
        {kCipUsint, {0x11}, 1, 0x11},
        {kCipByte, {0x11}, 1, 0x11},
        {kCipInt, {0x11, 0x22, 0x33}, 2, 0x2211},
        {kCipUint, {0x11, 0x22}, 2, 0x2211},
        {kCipWord, {0x11, 0x22}, 2, 0x2211},
        {kCipDint, {1, 2, 3, 4}, 4, 0x04030201},
        {kCipUdint, {1, 2, 3, 4}, 4, 0x04030201},
        {kCipDword, {1, 2, 3, 4}, 4, 0x04030201},
        {kCipLint, {1, 2, 3, 4, 5, 6, 7, 8}, 8, 0x0807060504030201ull},
        {kCipUlint, {1, 2, 3, 4, 5, 6, 7, 8}, 8, 0x0807060504030201ull},
        {kCipLword, {1, 2, 3, 4, 5, 6, 7, 8}, 8, 0x0807060504030201ull},
        // Short data and the types without a decoder fail without consuming.
        {kCipUint, {0x11}, -1, 0},
        {kCipUdint, {1, 2, 3}, -1, 0},
        {kCipLword, {1, 2, 3, 4, 5, 6, 7}, -1, 0},
        {kCipReal, {0, 0, 0x80, 0x3F}, -1, 0},
        {kCipLreal, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, -1, 0},
        {kCipUsintUsint, {1, 2}, -1, 0},
        {kCip6Usint, {1, 2, 3, 4, 5, 6}, -1, 0},
        {kCipAny, {1}, -1, 0},
        {kCipTime, {1, 2, 3, 4}, -1, 0},
    };
    for (const Case& c : cases) {
        // All 64 bits are compared, so the upper bytes must start as zero for types narrower than
        // the variable.
        uint64_t value = 0;
        BufReader r(c.wire.data(), c.wire.size());
        EXPECT_EQ(DecodeData(c.type, &value, r), c.consumed) << std::hex << c.type;
        EXPECT_EQ(value, c.value) << std::hex << c.type;
        // On success the reader shrinks by what was consumed, 3 - 2 = 1 for the kCipInt row. On
        // failure nothing is subtracted, so the reader must not have moved.
        EXPECT_EQ(r.size(), ptrdiff_t(c.wire.size()) - (c.consumed > 0 ? c.consumed : 0));
    }
}

TEST(CipTypes, DecodeStringsAndByteArrays)
{
    // consumed covers the length field, the characters and the pad: 2 + 3 + 1 = 6 for "abc" as
    // kCipString.
    struct Case {
        CipDataType type;
        Bytes wire;
        int consumed;
        std::string value;
    };
    // The pad brings the whole field to an even size, which is why the two string kinds need it
    // for opposite lengths: their length fields take two bytes and one. kCipString2 counts
    // characters, so a length of 2 covers four bytes of text.
    const Case cases[] = {
        {kCipString, {3, 0, 'a', 'b', 'c', 0, 'x'}, 6, "abc"},  // pad after an odd length
        {kCipString, {2, 0, 'a', 'b', 'x'}, 4, "ab"},
        {kCipShortString, {2, 'a', 'b', 0, 'x'}, 4, "ab"},      // pad after an even length
        {kCipShortString, {3, 'a', 'b', 'c', 'x'}, 4, "abc"},
        {kCipString2, {2, 0, 'a', 0, 'b', 0}, 6, "ab"},
        {kCipString, {3, 0, 'a', 'b', 'c'}, -1, "old"},         // pad missing
        {kCipShortString, {5, 'a'}, -1, "old"},
        {kCipString2, {3, 0, 'a', 0, 'b', 0}, -1, "old"},
    };
    for (const Case& c : cases) {
        // A recognisable old value shows that a refused string leaves its destination as it was,
        // neither emptied nor partly filled.
        std::string value = "old";
        BufReader r(c.wire.data(), c.wire.size());
        EXPECT_EQ(DecodeData(c.type, &value, r), c.consumed) << std::hex << c.type;
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(r.size(), ptrdiff_t(c.wire.size()) - (c.consumed > 0 ? c.consumed : 0));
    }

    uint8_t mem[4] = {0, 0, 0, 0};
    // The view spans half of mem, so the two zeros behind it reveal a decode that writes past its
    // end.
    ByteBuf window(mem, 2);
    Bytes two = {7, 8};
    BufReader r(two.data(), two.size());
    EXPECT_EQ(DecodeData(kCipByteArray, &window, r), 2);
    EXPECT_EQ(Bytes(mem, mem + 4), (Bytes{7, 8, 0, 0}));
    Bytes three = {1, 2, 3};
    BufReader r3(three.data(), three.size());
    // Three bytes do not fit the view of two, and the decode is refused instead of cut short.
    EXPECT_EQ(DecodeData(kCipByteArray, &window, r3), -1);

    // A size from the wire only shrinks the view: a larger one would let a
    // later encode read past the memory the view was given.
    struct LengthCase {
        Bytes wire;
        int consumed;
        ptrdiff_t size;
    };
    // 0xFFFF must count as 65535 and be refused; taken as a signed -1 it would pass for smaller
    // than 2. Zero is a valid length and leaves an empty view.
    const LengthCase lengths[] = {
        {{1, 0}, 2, 1},
        {{2, 0}, 2, 2},
        {{3, 0}, -1, 2},
        {{0xff, 0xff}, -1, 2},
        {{0, 0}, 2, 0},
        {{1}, -1, 2},
    };
    for (const LengthCase& c : lengths) {
        // A fresh view for each row, because a successful decode shrinks it: after the row with
        // length 1, a length of 2 would no longer be accepted.
        ByteBuf view(mem, 2);
        BufReader rl(c.wire.data(), c.wire.size());
        EXPECT_EQ(DecodeData(kCipByteArrayLength, &view, rl), c.consumed) << int(c.wire[0]);
        EXPECT_EQ(view.data(), mem);
        EXPECT_EQ(view.size(), c.size) << int(c.wire[0]);
        EXPECT_EQ(rl.size(), ptrdiff_t(c.wire.size()) - (c.consumed > 0 ? c.consumed : 0));
    }
}

}  // namespace
