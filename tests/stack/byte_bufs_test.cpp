/*
 * Checks the limits of BufWriter and BufReader: an access that does not fit throws and leaves the
 * cursor where it was, and put16 stores the low byte first.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "byte_bufs.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(BufWriter, FullAfterExactFitThenThrowsWithoutMoving)
{
    uint8_t buf[2];
    BufWriter w(buf, sizeof buf);
    w.put16(0x1234);
    EXPECT_EQ(w.capacity(), 0);
    EXPECT_EQ(buf[0], 0x34);
    EXPECT_EQ(buf[1], 0x12);
    try {
        w.put8(1);
        FAIL() << "no exception";
    }
    catch (const std::overflow_error& e) {
        EXPECT_STREQ(e.what(), "write > limit");
    }
    EXPECT_EQ(w.data(), w.end());
}

TEST(BufReader, ShortReadThrowsAndKeepsCursor)
{
    const uint8_t buf[3] = {1, 2, 3};
    BufReader r(buf, sizeof buf);
    try {
        r.get32();
        FAIL() << "no exception";
    }
    catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "read > limit");
    }
    EXPECT_EQ(r.size(), 3);
    // Still the first byte, so the failed get32 consumed none of the three.
    EXPECT_EQ(r.get8(), 1);
}

}  // namespace
