// Logix tag names and the request paths they become.
#include <gtest/gtest.h>

#include <vector>

#include "ciplogixtag.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Tag names are turned into request paths and paths back into names, each direction driven by a
// table of literal bytes. Encoding must also report a buffer that is too small, and decoding must
// reject paths that are not a plain tag name with optional indices at the end.
TEST(LogixTagPath, NamesBecomeSymbolAndMemberSegments)
{
    struct Case {
        const char* name;
        Bytes path;
    };
    // An odd-length name gets a zero pad byte that its length does not count. An index takes the
    // smallest form that fits: 5 one byte after 0x28, 300 (0x012C) two bytes after 0x29 and a pad,
    // 70000 (0x00011170) four bytes after 0x2A and a pad, low byte first.
    const Case cases[] = {
        {"Ab", {0x91, 2, 'A', 'b'}},
        {"Abc", {0x91, 3, 'A', 'b', 'c', 0}},
        {"_A1.b", {0x91, 3, '_', 'A', '1', 0, 0x91, 1, 'b', 0}},
        {"a[5]", {0x91, 1, 'a', 0, 0x28, 5}},
        {"a[300]", {0x91, 1, 'a', 0, 0x29, 0, 0x2C, 0x01}},
        {"a[70000]", {0x91, 1, 'a', 0, 0x2A, 0, 0x70, 0x11, 0x01, 0x00}},
        {"a[1,2].b", {0x91, 1, 'a', 0, 0x28, 1, 0x28, 2, 0x91, 1, 'b', 0}},
        {"Program:Main.x", {0x91, 12, 'P', 'r', 'o', 'g', 'r', 'a', 'm', ':', 'M', 'a', 'i', 'n', 0x91, 1, 'x', 0}},
    };
    for (const Case& c : cases) {
        uint8_t out[64];
        int size = EncodeLogixTagPath(c.name, BufWriter(out, sizeof out));
        ASSERT_GT(size, 0) << c.name;
        EXPECT_EQ(Bytes(out, out + size), c.path) << c.name;
    }
    uint8_t tiny[3];
    // The path for Abc takes 6 bytes; with room for 3 the result is -1, not a partial size.
    EXPECT_EQ(EncodeLogixTagPath("Abc", BufWriter(tiny, sizeof tiny)), -1) << "no room";
}

TEST(LogixTagPath, DecodingGivesTheNameAndTheLastIndices)
{
    struct Case {
        Bytes path;
        bool ok;
        const char* name;
        // Only the indices after the last name are returned.
        std::vector<uint32_t> indices;
    };
    const Case cases[] = {
        {{0x91, 3, 'A', 'b', 'c', 0}, true, "Abc", {}},
        {{0x91, 1, 'a', 0, 0x91, 1, 'b', 0, 0x29, 0, 0x2C, 0x01}, true, "a.b", {300}},
        {{0x91, 1, 'a', 0, 0x28, 1, 0x28, 2}, true, "a", {1, 2}},
        {{0x91, 1, 'a', 0, 0x28, 1, 0x91, 1, 'b', 0}, false, "", {}},  // index inside the chain
        {{0x91, 5, 'a', 'b'}, false, "", {}},                           // cut short
        {{0x91, 2, 'a', ';'}, false, "", {}},                           // not a tag name
        {{0x28, 1}, false, "", {}},                                     // index without a name
        {{0x20, 0x02, 0x24, 0x01}, false, "", {}},                      // a logical path
        {{0x91, 1, 'a', 0, 0x29, 0}, false, "", {}},
        {{}, false, "", {}},
    };
    for (const Case& c : cases) {
        LogixTagRef ref;
        bool ok = DecodeLogixTagPath(BufReader(c.path.data(), c.path.size()), &ref);
        EXPECT_EQ(ok, c.ok) << c.name;
        // The reference is compared only after a successful decode; its content after a rejected
        // path is left unchecked.
        if (ok && c.ok) {
            EXPECT_STREQ(ref.name, c.name);
            EXPECT_EQ(std::vector<uint32_t>(ref.index, ref.index + ref.index_count), c.indices) << c.name;
        }
    }
}

}  // namespace
