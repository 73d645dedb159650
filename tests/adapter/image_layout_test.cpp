// The layout rules where database values would put a write outside the
// image or a number beyond 32 bits (the adapter program's tests read the
// ordinary blocks over the wire).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image_layout.h"

namespace {

// Passed to each WriteSensorBlock call here, so the expected velocity and temperature words are
// the metric ones: 2.5 gives 2500 and 21.26 gives 213.
const std::map<std::string, std::string> kMetric = {{"unit", "metric"}};

// Only the start word varies between callers. The readings are fixed so that the six words of the
// block all differ, and a block shifted by even one word fails the comparison.
Sensor vexoraAt(int aStart)
{
    Sensor s = MakeAdapterSensor();
    s.sensorType = "Vexora";
    s.serial_number = "4242";
    s.cip_start = aStart;
    s.rms = 0.5f;
    s.rms_velocity = 2.5f;
    s.temperature_bottom = 21.26f;
    s.date_t = 1700000000;
    s.peak = 1.2345f;
    return s;
}

TEST(ImageLayout, BlocksOutsideTheImageAreClipped)
{
    // Vexora block: serial, 1024, 2500, 213, date, 1235.
    const uint32_t block[] = {4242, 1024, 2500, 213, 1700000000, 1235};
    // A start of 117 leaves room for three words, so 117 to 119 hold 4242, 1024 and 2500. A start
    // of -2 loses the first two, so word 0 holds 2500 and word 3 holds 1235. With first_of_block 6
    // nothing of the block is expected.
    struct Case {
        int start;
        int first_word;     // first image word the block may touch
        int first_of_block; // block word that lands there
    } cases[] = {{117, 117, 0}, {119, 119, 0}, {120, 120, 0}, {-2, 0, 2}, {-6, 0, 6}, {-2147483647, 0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        SensorImage image;
        WriteSensorBlock(image, vexoraAt(c.start), kMetric);
        for (int w = 0; w < kImageWords; ++w) {
            // Maps an image word back to its block word: for start -2, word 1 gives k = 2 + (1 -
            // 0) = 3, the temperature 213.
            int k = c.first_of_block + (w - c.first_word);
            bool inBlock = w >= c.first_word && k >= 0 && k < 6;
            EXPECT_EQ(image.Word(w), inBlock ? block[k] : 0u) << "word " << w;
        }
    }
}

TEST(ImageLayout, ClearedAreasAreClippedToTheImage)
{
    // The first word is 64 bits wide so that 2147483648, one past the largest int, arrives
    // unchanged instead of wrapping. For {-4, 8} the range is words -4 to 3, of which 0 to 3
    // exist.
    struct Case {
        int64_t first, count;
        int cleared_from, cleared_to;  // inclusive, -1 when nothing
    } cases[] = {{100, 20, 100, 119}, {112, 8, 112, 119}, {115, 20, 115, 119}, {120, 8, -1, -1},
                 {-4, 8, 0, 3}, {-30, 20, -1, -1}, {2147483648LL, 20, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        SensorImage image;
        // A new image already reads zero, so without this fill a clear that did nothing would
        // pass.
        for (int w = 0; w < kImageWords; ++w)
            image.SetWord(w, 0xA5A5A5A5u);
        image.ClearWords(c.first, c.count);
        for (int w = 0; w < kImageWords; ++w) {
            bool cleared = w >= c.cleared_from && w <= c.cleared_to;
            EXPECT_EQ(image.Word(w), cleared ? 0u : 0xA5A5A5A5u) << "word " << w;
        }
    }
}

TEST(ImageLayout, SerialNumbersTakeOnlyTheCharactersThereAre)
{
    // A Breather's number joins the six characters from index 3 and the three from index 10. A
    // Lubricator's joins the two from index 12 and the four from index 15, so "12" and "0007" give
    // 120007. The other types take the leading number, stop at the first non-digit and saturate at
    // the 32-bit limits.
    struct Case {
        const char* type;
        const char* serial;
        int32_t number;
    } cases[] = {
        {"Breather", "AB_123456_789", 123456789},
        {"Breather", "AB_123456_78", 12345678},
        {"Breather", "AB_123456_", 123456},
        {"Breather", "AB_1234", 1234},
        {"Breather", "AB_", 0},
        {"Breather", "", 0},
        {"Lubricator", "LU_4410_250612_0007", 120007},
        {"Lubricator", "LU_4410_250612_00", 1200},
        {"Lubricator", "LU_4410_2506", 0},
        {"Lubricator", "LU_4410_25061", 1},
        {"Vexora", "23010042", 23010042},
        {"Performance", "77101200x", 77101200},
        {"Vexora", "  -42", -42},
        {"Vexora", "SN42", 0},
        {"Vexora", "99999999999", std::numeric_limits<int32_t>::max()},
        {"Vexora", "-99999999999", std::numeric_limits<int32_t>::min()},
        {"Gizmo", "2147483648", std::numeric_limits<int32_t>::max()},
    };
    for (const Case& c : cases) {
        Sensor s = MakeAdapterSensor();
        s.sensorType = c.type;
        s.serial_number = c.serial;
        EXPECT_EQ(SerialNumberWord(s), c.number) << c.type << " '" << c.serial << "'";
    }
}

TEST(ImageLayout, RoundingSaturatesAndNanGivesZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Halves round away from zero, so -1234.5 gives -1235 signed, while negative values become 0
    // unsigned. From 2^31 up to 2^32 the two results differ: 3e9 saturates the signed one but
    // still fits the unsigned one.
    struct Case {
        float value;
        int32_t as_signed;
        uint32_t as_unsigned;
    } cases[] = {
        {1234.5f, 1235, 1235},
        {-1234.5f, -1235, 0},
        {0.49f, 0, 0},
        {-0.4f, 0, 0},
        {2147483520.0f, 2147483520, 2147483520u},  // the largest single below 2^31
        {2147483648.0f, std::numeric_limits<int32_t>::max(), 2147483648u},
        {-2147483648.0f, std::numeric_limits<int32_t>::min(), 0},
        {3e9f, std::numeric_limits<int32_t>::max(), 3000000000u},
        {5e9f, std::numeric_limits<int32_t>::max(), std::numeric_limits<uint32_t>::max()},
        {-3e9f, std::numeric_limits<int32_t>::min(), 0},
        {inf, std::numeric_limits<int32_t>::max(), std::numeric_limits<uint32_t>::max()},
        {-inf, std::numeric_limits<int32_t>::min(), 0},
        {nan, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundSigned(c.value), c.as_signed) << c.value;
        EXPECT_EQ(RoundUnsigned(c.value), c.as_unsigned) << c.value;
    }
}

TEST(ImageLayout, NanReadingsPublishZero)
{
    Sensor s = vexoraAt(1);
    s.rms = std::nanf("");
    s.temperature_bottom = std::nanf("");
    SensorImage image;
    WriteSensorBlock(image, s, kMetric);
    EXPECT_EQ(image.Word(2), 0u);
    // The velocity lies between the two NaN readings and must keep its value: a NaN zeroes its own
    // word, not the whole block.
    EXPECT_EQ(image.Word(3), 2500u);
    EXPECT_EQ(image.Word(4), 0u);
}

}  // namespace
