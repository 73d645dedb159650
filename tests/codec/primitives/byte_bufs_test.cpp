/*
 * Pins down the bounds checks and the wire format of the byte cursors, then of the string
 * encodings built on them. The write tests mostly pass a lambda to written(), which hands back the
 * bytes up to the cursor for comparison with a literal. The refusal tests give an operation a
 * window that is too small and expect std::overflow_error from a writer or std::range_error from a
 * reader. Tests of bad text also raise the global trace level and capture stdout, and put the
 * level back afterwards.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "byte_bufs.h"
#include "trace.h"

namespace {

using Bytes = std::vector<uint8_t>;

/// Runs aWrite on a writer over a roomy buffer and returns what it wrote.
Bytes written(const std::function<void(BufWriter&)>& aWrite)
{
    // A write past these 64 bytes throws out of aWrite, so longer output needs a buffer of its
    // own.
    uint8_t buf[64];
    memset(buf, 0xEE, sizeof buf);
    BufWriter w(buf, sizeof buf);
    aWrite(w);
    // The cursor marks the end of the output, so the 0xEE filler behind it is not returned.
    return Bytes(buf, w.data());
}

TEST(BufWriter, FullAfterExactFitThenThrowsWithoutMoving)
{
    uint8_t buf[2];
    BufWriter w(buf, sizeof buf);
    w.put16(0x1234);
    // An exact fit is allowed: capacity 0 means full, and the next write is the one that fails.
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
    // The refused byte left the cursor at the end, not one past it.
    EXPECT_EQ(w.data(), w.end());
}

TEST(BufWriter, EveryPrimitiveRefusesOneByteTooFew)
{
    // Each operation gets a window one byte smaller than it needs.
    struct Case {
        const char* name;
        // The smallest window in bytes in which op succeeds.
        size_t needs;
        std::function<void(BufWriter&)> op;
    };
    const uint8_t src[8] = {};
    // The operators are checked like the named calls. Dereferencing needs one byte of room
    // although it does not advance, and += needs room for the whole step.
    const std::vector<Case> cases = {
        {"put8", 1, [](BufWriter& w) { w.put8(1); }},
        {"put16", 2, [](BufWriter& w) { w.put16(1); }},
        {"put32", 4, [](BufWriter& w) { w.put32(1); }},
        {"put64", 8, [](BufWriter& w) { w.put64(1); }},
        {"put_float", 4, [](BufWriter& w) { w.put_float(1); }},
        {"put_double", 8, [](BufWriter& w) { w.put_double(1); }},
        {"put16BE", 2, [](BufWriter& w) { w.put16BE(1); }},
        {"put32BE", 4, [](BufWriter& w) { w.put32BE(1); }},
        {"append", 8, [&](BufWriter& w) { w.append(src, 8); }},
        {"fill", 5, [](BufWriter& w) { w.fill(5, 0xAA); }},
        {"+=", 3, [](BufWriter& w) { w += 3; }},
        {"++", 1, [](BufWriter& w) { ++w; }},
        {"*", 1, [](BufWriter& w) { *w = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buf[8];
        memset(buf, 0x55, sizeof buf);
        // The exact fit runs first. It proves that needs is not too large, without which the
        // refusal below would say little.
        BufWriter exact(buf, c.needs);
        EXPECT_NO_THROW(c.op(exact));
        // For an operation that needs one byte this window is empty.
        BufWriter shortw(buf, c.needs - 1);
        // The exact run has written into the same buffer, so the pattern is laid down again before
        // the refusal is tried.
        memset(buf, 0x55, sizeof buf);
        EXPECT_THROW(c.op(shortw), std::overflow_error);
        // A refusal must leave the cursor and the remaining room as they were, so a caller that
        // catches the exception still has a usable writer.
        EXPECT_EQ(shortw.data(), buf);
        EXPECT_EQ(shortw.capacity(), ptrdiff_t(c.needs - 1));
        // The whole buffer is compared, not just the window: put32 in a window of 3 must neither
        // store three bytes and then fail nor touch the fourth.
        for (uint8_t b : buf)
            EXPECT_EQ(b, 0x55) << "a refused write changed the buffer";
    }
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
    // The four-byte read fails as a whole. None of the three bytes is used up, and the next read
    // starts at the first one.
    EXPECT_EQ(r.size(), 3);
    EXPECT_EQ(r.get8(), 1);
}

TEST(BufReader, EveryPrimitiveRefusesOneByteTooFew)
{
    struct Case {
        const char* name;
        size_t needs;
        std::function<void(BufReader&)> op;
    };
    // Here too the operators count as reads: stepping by 5 needs 5 bytes left, and dereferencing
    // needs one.
    const std::vector<Case> cases = {
        {"get8", 1, [](BufReader& r) { r.get8(); }},
        {"get16", 2, [](BufReader& r) { r.get16(); }},
        {"get32", 4, [](BufReader& r) { r.get32(); }},
        {"get64", 8, [](BufReader& r) { r.get64(); }},
        {"get_float", 4, [](BufReader& r) { r.get_float(); }},
        {"get_double", 8, [](BufReader& r) { r.get_double(); }},
        {"get16BE", 2, [](BufReader& r) { r.get16BE(); }},
        {"get32BE", 4, [](BufReader& r) { r.get32BE(); }},
        {"+=", 5, [](BufReader& r) { r += 5; }},
        {"++", 1, [](BufReader& r) { r++; }},
        {"*", 1, [](BufReader& r) { (void)*r; }},
    };
    const uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufReader exact(buf, c.needs);
        EXPECT_NO_THROW(c.op(exact));
        BufReader shortr(buf, c.needs - 1);
        // The check comes before the cursor moves, which the unchanged data() and size() below
        // confirm.
        EXPECT_THROW(c.op(shortr), std::range_error);
        EXPECT_EQ(shortr.data(), buf);
        EXPECT_EQ(shortr.size(), ptrdiff_t(c.needs - 1));
    }
}

TEST(ByteCursors, IntegersRoundTripInWireOrder)
{
    // The plain puts store the low byte first and return the writer, so calls can be chained.
    EXPECT_EQ(written([](BufWriter& w) { w.put16(0x0102).put32(0x03040506); }),
              (Bytes{0x02, 0x01, 0x06, 0x05, 0x04, 0x03}));
    EXPECT_EQ(written([](BufWriter& w) { w.put64(0x0102030405060708ull); }),
              (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    // The BE variants store the high byte first, so 0x0102 comes out as 1, 2.
    EXPECT_EQ(written([](BufWriter& w) { w.put16BE(0x0102); }), (Bytes{1, 2}));
    // 192.168.0.1 in host order.
    EXPECT_EQ(written([](BufWriter& w) { w.put32BE(0xC0A80001); }), (Bytes{0xC0, 0xA8, 0x00, 0x01}));
    EXPECT_EQ(written([](BufWriter& w) { w.put32(0xC0A80001); }), (Bytes{0x01, 0x00, 0xA8, 0xC0}));

    // The values are unequal in their bytes, so a swapped order would not go unnoticed. Together
    // they take 1 + 2 + 4 + 8 + 4 + 8 + 2 + 4 = 33 of the 40 bytes.
    uint8_t buf[40];
    BufWriter w(buf, sizeof buf);
    w.put8(0xFE).put16(0xBEEF).put32(0xDEADBEEF).put64(0x1122334455667788ull)
        .put_float(-1.5f).put_double(3.25).put16BE(0xA1B2).put32BE(0xC1D2E3F4);
    // The reader is limited to what was written, so size() reaches 0 at the end only if both sides
    // agree on each width.
    BufReader r(buf, size_t(w.data() - buf));
    EXPECT_EQ(r.get8(), 0xFE);
    EXPECT_EQ(r.get16(), 0xBEEF);
    EXPECT_EQ(r.get32(), 0xDEADBEEFu);
    EXPECT_EQ(r.get64(), 0x1122334455667788ull);
    // Both floating-point values are exact in binary, so comparing with == is sound.
    EXPECT_EQ(r.get_float(), -1.5f);
    EXPECT_EQ(r.get_double(), 3.25);
    EXPECT_EQ(r.get16BE(), 0xA1B2);
    EXPECT_EQ(r.get32BE(), 0xC1D2E3F4u);
    EXPECT_EQ(r.size(), 0);
}

TEST(ByteCursors, PostfixIncrementReturnsUnadvancedCopy)
{
    uint8_t buf[2] = {7, 9};
    BufReader r(buf, 2);
    // The copy keeps the old position while r moves on to the second byte.
    BufReader before = r++;
    EXPECT_EQ(*before, 7);
    EXPECT_EQ(*r, 9);
    BufWriter w(buf, 2);
    BufWriter wbefore = w++;
    EXPECT_EQ(wbefore.capacity(), 2);
    EXPECT_EQ(w.capacity(), 1);
    // Adding yields a new writer and leaves w alone: w has one byte left, so w + 1 is full and w +
    // 2 is refused.
    EXPECT_EQ((w + 1).capacity(), 0);
    EXPECT_THROW(w + 2, std::overflow_error);
}

TEST(ByteCursors, AppendReaderCopiesWithoutAdvancingIt)
{
    const uint8_t src[3] = {1, 2, 3};
    BufReader r(src, 3);
    // The reader's three unread bytes are copied, and fill() continues right behind them.
    EXPECT_EQ(written([&](BufWriter& w) { w.append(r).fill(2, 0xAB); }),
              (Bytes{1, 2, 3, 0xAB, 0xAB}));
    EXPECT_EQ(r.size(), 3);
    // A ByteBuf made from a reader spans its unread bytes, here still all three.
    ByteBuf unread(r);
    EXPECT_EQ(unread.size(), 3);
}

struct StringCase {
    const char* text;
    // Whether a pad byte is asked for; the parity of the encoded size decides if one is added.
    bool pad;
    // The expected encoding, which is also the input of the read back.
    Bytes wire;
};

TEST(CipStrings, ShortStringPadsOnlyEvenLengthsWhenAsked)
{
    // The count takes one byte, so an even number of characters gives an odd total: "AB" is 1 + 2
    // = 3 bytes and gets a zero, "ABC" is 4 and does not. The empty string is one byte and becomes
    // two.
    const std::vector<StringCase> cases = {
        {"AB", true, {0x02, 'A', 'B', 0x00}},
        {"ABC", true, {0x03, 'A', 'B', 'C'}},
        {"AB", false, {0x02, 'A', 'B'}},
        {"ABC", false, {0x03, 'A', 'B', 'C'}},
        {"", true, {0x00, 0x00}},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.pad ? " padded" : " unpadded"));
        EXPECT_EQ(written([&](BufWriter& w) { w.put_SHORT_STRING(c.text, c.pad); }), c.wire);
        BufReader r(c.wire.data(), c.wire.size());
        EXPECT_EQ(r.get_SHORT_STRING(c.pad), c.text);
        // Reading must consume the pad as well, or the next field would start one byte early.
        EXPECT_EQ(r.size(), 0);
    }
}

TEST(CipStrings, StringPadsOnlyOddLengthsWhenAsked)
{
    // With a two-byte count the rule turns round: "ABC" is 2 + 3 = 5 bytes and is padded to 6,
    // while "AB" is 4 and the empty string 2, both already even.
    const std::vector<StringCase> cases = {
        {"ABC", true, {0x03, 0x00, 'A', 'B', 'C', 0x00}},
        {"AB", true, {0x02, 0x00, 'A', 'B'}},
        {"ABC", false, {0x03, 0x00, 'A', 'B', 'C'}},
        {"", true, {0x00, 0x00}},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.pad ? " padded" : " unpadded"));
        EXPECT_EQ(written([&](BufWriter& w) { w.put_STRING(c.text, c.pad); }), c.wire);
        BufReader r(c.wire.data(), c.wire.size());
        EXPECT_EQ(r.get_STRING(c.pad), c.text);
        EXPECT_EQ(r.size(), 0);
    }
}

TEST(CipStrings, MissingPadOrCharactersIsAnOverrun)
{
    // The characters are complete but the pad is not there. With padding asked for, the field
    // needs 6 bytes and has 5.
    const Bytes string_no_pad = {0x03, 0x00, 'A', 'B', 'C'};
    BufReader r1(string_no_pad.data(), string_no_pad.size());
    EXPECT_THROW(r1.get_STRING(true), std::range_error);

    const Bytes short_no_pad = {0x02, 'A', 'B'};
    BufReader r2(short_no_pad.data(), short_no_pad.size());
    EXPECT_THROW(r2.get_SHORT_STRING(true), std::range_error);

    // The count promises five characters and two follow.
    const Bytes short_truncated = {0x05, 'A', 'B'};
    BufReader r3(short_truncated.data(), short_truncated.size());
    EXPECT_THROW(r3.get_SHORT_STRING(false), std::range_error);

    // Two count bytes and two characters need 4 bytes, one more than the buffer has.
    uint8_t buf[3];
    BufWriter w(buf, sizeof buf);
    EXPECT_THROW(w.put_STRING("AB", false), std::overflow_error);
}

TEST(CipStrings, String2RoundTripsThroughUtf16)
{
    // The count is in 16-bit units, not bytes, and each unit goes out low byte first.
    EXPECT_EQ(written([](BufWriter& w) { w.put_STRING2("AB"); }),
              (Bytes{0x02, 0x00, 'A', 0x00, 'B', 0x00}));

    // The 0x77 belongs to whatever follows and must be left unread.
    const Bytes wire = {0x02, 0x00, 'A', 0x00, 'B', 0x00, 0x77};
    BufReader r(wire.data(), wire.size());
    EXPECT_EQ(r.get_STRING2(), "AB");
    EXPECT_EQ(r.size(), 1);

    // Non-ASCII text: "é€" is 2 UTF-16 units, 5 UTF-8 bytes.
    const std::string text = "\xC3\xA9\xE2\x82\xAC";
    // U+00E9 becomes E9 00 and U+20AC becomes AC 20, so the count is 2 although the input has 5
    // bytes.
    Bytes enc = written([&](BufWriter& w) { w.put_STRING2(text); });
    EXPECT_EQ(enc, (Bytes{0x02, 0x00, 0xE9, 0x00, 0xAC, 0x20}));
    BufReader r2(enc.data(), enc.size());
    EXPECT_EQ(r2.get_STRING2(), text);

    // Longer than one 256-byte work area.
    std::string long_text(300, 'x');
    // 300 units take 600 bytes plus the count, more than written() has room for.
    uint8_t big[700];
    BufWriter w(big, sizeof big);
    w.put_STRING2(long_text);
    EXPECT_EQ(w.data() - big, 2 + 600);
    // 300 is 0x012C, stored as 2C 01, so the high byte of the count is put to use here.
    EXPECT_EQ(big[0] | (big[1] << 8), 300);
    BufReader r3(big, size_t(w.data() - big));
    EXPECT_EQ(r3.get_STRING2(), long_text);
}

TEST(CipStrings, String2CountBeyondDataThrowsBeforeConverting)
{
    // Three units need 6 bytes and 4 are there.
    const Bytes wire = {0x03, 0x00, 'A', 0x00, 'B', 0x00};
    BufReader r(wire.data(), wire.size());
    EXPECT_THROW(r.get_STRING2(), std::range_error);
}

TEST(CipStrings, String2InvalidUtf8WritesEmptyCountAndTraces)
{
    // The level is global, so it is saved and put back for the tests that follow.
    int saved = g_TESSEL_TRACE_LEVEL;
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
    testing::internal::CaptureStdout();
    // The literal is split because a hex escape takes in as many hex digits as follow, and B is
    // one.
    Bytes enc = written([](BufWriter& w) { w.put_STRING2("A\xFF" "B"); });
    std::string out = testing::internal::GetCapturedStdout();
    g_TESSEL_TRACE_LEVEL = saved;
    // The valid "A" in front is dropped too: the field stays well formed, with a count of 0.
    EXPECT_EQ(enc, (Bytes{0x00, 0x00}));
    EXPECT_NE(out.find("put_STRING2: ERROR 'invalid UTF8'"), std::string::npos) << out;
}

TEST(CipStrings, String2InvalidUtf16ReturnsEarlierChunksAndSkipsField)
{
    // A lone low surrogate (0xDC00) is not valid UTF-16. The text is
    // converted in chunks: what the chunks before the bad unit gave is kept.
    struct Case {
        const char* name;
        size_t valid;  // 'A's before the bad unit
        // True if text converted before the bad unit is expected back.
        bool earlier_chunks;
    };
    for (Case c : {Case{"bad unit in the first chunk", 1, false},
                   Case{"bad unit after a whole chunk", 300, true}}) {
        SCOPED_TRACE(c.name);
        // The count covers the bad unit and the 'B' after it: 300 + 2 = 302 is 0x012E, stored as
        // 2E 01.
        Bytes wire = {uint8_t(c.valid + 2), uint8_t((c.valid + 2) >> 8)};
        for (size_t i = 0; i < c.valid; ++i)
            wire.insert(wire.end(), {'A', 0x00});
        // The surrogate, low byte first, then 'B', then 0x42 as one byte beyond the field.
        wire.insert(wire.end(), {0x00, 0xDC, 'B', 0x00, 0x42});
        int saved = g_TESSEL_TRACE_LEVEL;
        g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL_ERROR;
        testing::internal::CaptureStdout();
        BufReader r(wire.data(), wire.size());
        std::string text = r.get_STRING2();
        std::string out = testing::internal::GetCapturedStdout();
        g_TESSEL_TRACE_LEVEL = saved;
        if (c.earlier_chunks) {
            // The chunk size is left open: some text must come back, no more than the valid part,
            // and nothing but 'A's.
            EXPECT_FALSE(text.empty());
            EXPECT_LE(text.size(), c.valid);
            EXPECT_EQ(text, std::string(text.size(), 'A'));
        }
        else {
            EXPECT_EQ(text, "");
        }
        // The one byte left is the 0x42, so a caller can go on with the next field after bad text.
        EXPECT_EQ(r.size(), 1) << "the reader is past the whole field";
        EXPECT_NE(out.find("get_STRING2: ERROR 'invalid UNICODE'"), std::string::npos) << out;
    }
}

TEST(ByteSerializer, AppendsItsRange)
{
    uint8_t raw[3] = {9, 8, 7};
    ByteSerializer s(ByteBuf(raw, sizeof raw));
    EXPECT_EQ(s.SerializedCount(0), 3);
    uint8_t out[4] = {};
    // The return value is the number of bytes written, the same 3 that SerializedCount()
    // announced.
    EXPECT_EQ(s.Serialize(BufWriter(out, sizeof out), 0), 3);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{9, 8, 7}));
    // A window shorter than the range is refused with the writer's own exception.
    EXPECT_THROW(s.Serialize(BufWriter(out, 2), 0), std::overflow_error);
}

}  // namespace
