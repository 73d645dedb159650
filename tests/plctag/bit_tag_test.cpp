// Bit tags "name.N": the whole integer is read, the bit accessors mean bit
// N, and a write changes that bit alone with Read-Modify-Write, so that
// the controller keeps what its program wrote to the other bits meanwhile.
#include <gtest/gtest.h>

#include "libplctag.h"
#include "scripted_plc.h"
#include "sim_fixture.h"

namespace {

/// The Read-Modify-Write requests a controller received: their masks.
struct MaskPair {
    unsigned size;
    uint64_t or_mask;
    uint64_t and_mask;
};

std::vector<MaskPair> MasksSent(ScriptedPlc& aPlc)
{
    std::vector<MaskPair> masks;
    for (const Bytes& request : aPlc.Requests()) {
        if (IsSetup(request) || Get16(request, 0) == 0x66) {
            continue;
        }
        Bytes mr = MrOf(request);
        if (mr[0] != 0x4E || mr[2] != 0x91) {
            continue;  // not to a tag (Forward Close has the same code)
        }
        size_t at = 2 + 2 * mr[1];
        MaskPair pair = {Get16(mr, at), 0, 0};
        for (unsigned b = 0; b < pair.size; ++b) {
            pair.or_mask |= uint64_t(mr[at + 2 + b]) << (8 * b);
            pair.and_mask |= uint64_t(mr[at + 2 + pair.size + b]) << (8 * b);
        }
        masks.push_back(pair);
    }
    return masks;
}

TEST(BitTags, ReadTheIntegerAndWriteOneBitWithReadModifyWrite)
{
    for (const char* mode : {"", "&use_connected_msg=0"}) {
        int32_t value = 0x00F0;
        ScriptedPlc plc(DintServer(&value, [](Bytes*, bool) {}));
        int32_t tag = plc_tag_create(plc.Attributes("Counter.4", mode).c_str(), 2000);
        ASSERT_GT(tag, 0) << mode << plc_tag_decode_error(tag);
        EXPECT_EQ(plc_tag_get_size(tag), 4) << "the whole DINT";
        EXPECT_EQ(plc_tag_get_int32(tag, 0), 0x00F0);
        // Bit 4 whatever offset is given, as for every bit tag.
        EXPECT_EQ(plc_tag_get_bit(tag, 0), 1) << mode;
        EXPECT_EQ(plc_tag_get_bit(tag, 9), 1) << mode;

        value |= 0x10000;  // the controller's program changes another bit
        EXPECT_EQ(plc_tag_set_bit(tag, 0, 0), PLCTAG_STATUS_OK);
        EXPECT_EQ(plc_tag_write(tag, 2000), PLCTAG_STATUS_OK) << mode;
        EXPECT_EQ(value, 0x100E0) << mode << ": bit 4 cleared, the rest kept";
        EXPECT_EQ(plc_tag_set_bit(tag, 0, 1), PLCTAG_STATUS_OK);
        EXPECT_EQ(plc_tag_write(tag, 2000), PLCTAG_STATUS_OK) << mode;
        EXPECT_EQ(value, 0x100F0) << mode;
        EXPECT_EQ(plc_tag_read(tag, 2000), PLCTAG_STATUS_OK);
        EXPECT_EQ(plc_tag_get_bit(tag, 0), 1);
        plc_tag_destroy(tag);

        std::vector<MaskPair> masks = MasksSent(plc);
        ASSERT_EQ(masks.size(), 2u) << mode;
        EXPECT_EQ(masks[0].size, 4u);
        EXPECT_EQ(masks[0].or_mask, 0u);
        EXPECT_EQ(masks[0].and_mask, 0xFFFFFFEFu);
        EXPECT_EQ(masks[1].size, 4u);
        EXPECT_EQ(masks[1].or_mask, 0x10u);
        EXPECT_EQ(masks[1].and_mask, 0xFFFFFFFFu);
        plc_tag_shutdown();
    }
}

TEST(BitTags, NamesAndBitsOutsideTheIntegerAreRefused)
{
    int32_t value = 1;
    ScriptedPlc plc(DintServer(&value, [](Bytes*, bool) {}));
    struct Case {
        const char* name;
        const char* extra;
        int expected;
    };
    const Case cases[] = {
        {"Counter.64", "", PLCTAG_ERR_BAD_PARAM},           // beyond any integer
        {"Counter.3", "&elem_count=2", PLCTAG_ERR_BAD_PARAM},  // one bit only
        {"Counter.", "", PLCTAG_ERR_BAD_PARAM},
        {"Counter.-1", "", PLCTAG_ERR_BAD_PARAM},
        {"Counter.1x", "", PLCTAG_ERR_BAD_PARAM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plc_tag_create(plc.Attributes(c.name, c.extra).c_str(), 1000), c.expected) << c.name << c.extra;
    }
    // Bit 40 of a DINT: created (the name cannot tell the type), but no
    // accessor reaches it and nothing is written.
    int32_t tag = plc_tag_create(plc.Attributes("Counter.40").c_str(), 1000);
    ASSERT_GT(tag, 0) << plc_tag_decode_error(tag);
    EXPECT_EQ(plc_tag_get_bit(tag, 0), PLCTAG_ERR_OUT_OF_BOUNDS);
    EXPECT_EQ(plc_tag_set_bit(tag, 0, 1), PLCTAG_ERR_OUT_OF_BOUNDS);
    EXPECT_EQ(plc_tag_write(tag, 1000), PLCTAG_ERR_OUT_OF_BOUNDS);
    EXPECT_TRUE(MasksSent(plc).empty());
    EXPECT_EQ(value, 1);
    plc_tag_shutdown();
}

}  // namespace

namespace {

class BitTagsOnTheSimulator : public SimTest {};

TEST_F(BitTagsOnTheSimulator, EachBitIsWrittenAloneAndTheIntegerKeepsTheRest)
{
    std::string why;
    ASSERT_TRUE(sim.Start({"Word:DINT=240"}, &why)) << why;
    struct Case {
        const char* name;
        int value;
        int32_t word_after;
    };
    const Case cases[] = {
        {"Word.4", 0, 224},
        {"Word.0", 1, 225},
        {"Word.31", 1, int32_t(0x800000E1u)},
        {"Word.7", 1, int32_t(0x800000E1u)},  // already set: nothing changes
    };
    for (const Case& c : cases) {
        int32_t tag = Create(c.name);
        ASSERT_GT(tag, 0) << c.name << ": " << plc_tag_decode_error(tag);
        EXPECT_EQ(plc_tag_set_bit(tag, 0, c.value), PLCTAG_STATUS_OK) << c.name;
        EXPECT_EQ(plc_tag_write(tag, 2000), PLCTAG_STATUS_OK) << c.name;
        EXPECT_EQ(plc_tag_read(tag, 2000), PLCTAG_STATUS_OK) << c.name;
        EXPECT_EQ(plc_tag_get_bit(tag, 0), c.value) << c.name;
        plc_tag_destroy(tag);
        int32_t word = Create("Word");
        EXPECT_EQ(plc_tag_get_int32(word, 0), c.word_after) << c.name;
        plc_tag_destroy(word);
    }
}

}  // namespace
