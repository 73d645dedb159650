/*
 * Checks that formatted text is appended up to 511 characters and that longer output is dropped
 * whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "strprint.h"

namespace {

TEST(StrPrintf, AppendsUpTo511Characters)
{
    std::string s = "x=";
    EXPECT_EQ(StrPrintf(&s, "%d-%s", 42, "ok"), 5);
    EXPECT_EQ(s, "x=42-ok");

    std::string fits;
    EXPECT_EQ(StrPrintf(&fits, "%s", std::string(511, 'a').c_str()), 511);
    EXPECT_EQ(fits.size(), 511u);

    std::string too_long = "keep";
    // One character too many returns 0 and leaves the target as it was, with no shortened text
    // added.
    EXPECT_EQ(StrPrintf(&too_long, "%s", std::string(512, 'a').c_str()), 0);
    EXPECT_EQ(too_long, "keep");

    EXPECT_EQ(StrPrintf("%s", std::string(512, 'a').c_str()), "");
    EXPECT_EQ(StrPrintf("%u.%u", 1u, 2u), "1.2");
}

}  // namespace
