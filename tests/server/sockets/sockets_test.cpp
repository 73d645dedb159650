// The socket layer's hex dump of received bytes (byte_dump): sixteen bytes a
// line, continuation lines under the first byte.

#include <gtest/gtest.h>

#include <stdint.h>

#include "sockets.h"

namespace {

TEST(ByteDump, ContinuationLinesLineUpUnderTheFirstByte)
{
    uint8_t bytes[33];
    for (int i = 0; i < 33; ++i)
        bytes[i] = uint8_t(i * 0x11 + 0x0f);
    const struct {
        const char* prompt;
        int count;
        const char* dump;
    } cases[] = {
        {"rTCP", 18,
         "rTCP: 0f 20 31 42 53 64 75 86 97 a8 b9 ca db ec fd 0e\n"
         "      1f 30\n"},
        {"rHDR", 16, "rHDR: 0f 20 31 42 53 64 75 86 97 a8 b9 ca db ec fd 0e\n"},
        {"x", 33,
         "x: 0f 20 31 42 53 64 75 86 97 a8 b9 ca db ec fd 0e\n"
         "   1f 30 41 52 63 74 85 96 a7 b8 c9 da eb fc 0d 1e\n"
         "   2f\n"},
        {"rTCP", 0, "rTCP:\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        byte_dump(c.prompt, bytes, c.count);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.dump);
    }
}

}  // namespace
