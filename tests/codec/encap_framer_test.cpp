// The framer of the TCP stream on its own: bytes received so far of one
// message in, its verdict out.

#include <gtest/gtest.h>

#include <vector>

#include "encap_framer.h"

namespace {

/// A header with the length field aLength, and aBody bytes behind it.
std::vector<uint8_t> received(unsigned aLength, size_t aBody)
{
    // The length goes in low byte first: 1776 is 0x06F0, so bytes 2 and 3 become F0 06.
    std::vector<uint8_t> bytes = {0x6F, 0x00, uint8_t(aLength), uint8_t(aLength >> 8)};
    // The header takes 24 bytes. Its other 20 bytes and the body share one filler value or fixed
    // command bytes, so the length field is what tells the cases apart.
    bytes.resize(24 + aBody, 0x5A);
    return bytes;
}

TEST(EncapFramer, EachStartOfAMessageGetsItsVerdict)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t capacity;
        EncapFramer::Kind kind;
        size_t size;
    };
    // The size in a verdict depends on its kind: for kNeedMore it is the bytes still missing (24 -
    // 10 = 14), otherwise the whole message with its header (24 + 4 = 28). With a capacity of 1800
    // the largest length that fits is 1776. From a length of 65512 on, header and body together
    // pass 65535 and kDiscard turns into kClose. The partial headers are filled with 0xFF, so a
    // length judged before 24 bytes are there would give a wrong verdict.
    const Case cases[] = {
        {"nothing yet", {}, 1800, EncapFramer::kNeedMore, 24},
        {"part of a header", std::vector<uint8_t>(10, 0xFF), 1800, EncapFramer::kNeedMore, 14},
        {"one byte short of a header", std::vector<uint8_t>(23, 0xFF), 1800, EncapFramer::kNeedMore, 1},
        {"a header alone", received(0, 0), 1800, EncapFramer::kFrame, 24},
        {"a header without its body", received(4, 0), 1800, EncapFramer::kNeedMore, 4},
        {"part of the body", received(4, 3), 1800, EncapFramer::kNeedMore, 1},
        {"the whole message", received(4, 4), 1800, EncapFramer::kFrame, 28},
        {"bytes of the next message behind it", received(4, 10), 1800, EncapFramer::kFrame, 28},
        {"the largest message that fits", received(1776, 0), 1800, EncapFramer::kNeedMore, 1776},
        {"the largest message, complete", received(1776, 1776), 1800, EncapFramer::kFrame, 1800},
        {"one byte longer than the buffer", received(1777, 0), 1800, EncapFramer::kDiscard, 1801},
        {"the longest message there is", received(65511, 0), 1800, EncapFramer::kDiscard, 65535},
        {"a length no message has", received(65512, 0), 1800, EncapFramer::kClose, 65536},
        {"the largest length field", received(65535, 0), 1800, EncapFramer::kClose, 65559},
        {"a buffer of one header", received(1, 0), 24, EncapFramer::kDiscard, 25},
        {"a buffer of one header, empty message", received(0, 0), 24, EncapFramer::kFrame, 24},
    };
    for (const Case& c : cases) {
        EncapFramer framer(c.capacity);
        EncapFramer::Verdict v = framer.Frame(BufReader(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(v.kind, c.kind) << c.name;
        EXPECT_EQ(v.size, c.size) << c.name;
    }
}

TEST(EncapFramer, AStreamFedByteByByteFramesEachMessage)
{
    // Two messages and an over-long one, as a receiver that reads exactly
    // what the framer asks for, one byte at a time, would see them.
    std::vector<uint8_t> stream = received(2, 2);
    std::vector<uint8_t> big = received(40, 40);
    std::vector<uint8_t> last = received(0, 0);
    stream.insert(stream.end(), big.begin(), big.end());
    stream.insert(stream.end(), last.begin(), last.end());

    // A capacity of 50 lets the messages of 26 and 24 bytes through but not the one of 24 + 40 =
    // 64.
    EncapFramer framer(50);
    std::vector<uint8_t> current;
    std::vector<size_t> frames;
    std::vector<size_t> discarded;
    size_t at = 0;
    while (at < stream.size()) {
        EncapFramer::Verdict v = framer.Frame(BufReader(current.data(), current.size()));
        if (v.kind == EncapFramer::kNeedMore) {
            current.push_back(stream[at++]);
            continue;
        }
        ASSERT_NE(v.kind, EncapFramer::kClose);
        if (v.kind == EncapFramer::kFrame) {
            frames.push_back(v.size);
        }
        else {
            discarded.push_back(v.size);
            // The bytes in current have already left the stream. The verdict falls after the
            // header, so 64 - 24 = 40 more are skipped.
            at += v.size - current.size();  // read off unseen
        }
        current.clear();
    }
    // The loop stops once the last byte is taken, before the framer has seen it, so the last
    // message gets its verdict here.
    EncapFramer::Verdict v = framer.Frame(BufReader(current.data(), current.size()));
    ASSERT_EQ(v.kind, EncapFramer::kFrame);
    frames.push_back(v.size);
    EXPECT_EQ(frames, (std::vector<size_t>{26, 24}));
    EXPECT_EQ(discarded, (std::vector<size_t>{64}));
}

}  // namespace
