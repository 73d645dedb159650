// Every function of the interface against the simulator.
#include <float.h>
#include <limits.h>

#include <atomic>
#include <thread>

#include "cip_status.h"
#include "sim_fixture.h"

namespace {

// Runs the plc_tag_* calls against a simulator that is started afresh with the standard tags for
// each test, so nothing written by one test reaches the next. A test creates a handle, changes the
// handle's data with the setters and sends it with a write; the result is then checked through a
// new handle or through the values the simulator returns when stopped. A slowed simulator makes
// pending operations visible, and the table of CIP statuses is checked without a simulator.
class TagApi : public SimTest {
protected:
    // StartSim asserts, and a fatal failure in SetUp keeps gtest from running the test body, so no
    // test goes on without a simulator.
    void SetUp() override { StartSim(); }
};

TEST_F(TagApi, CreateReadsTheTagAndItsTypeSizesTheData)
{
    // With a timeout above zero, create waits for the first read, so the value 5 is there without
    // a call to plc_tag_read.
    int32_t tag = Create("Counter");
    ASSERT_GT(tag, 0) << plc_tag_decode_error(tag);
    EXPECT_EQ(plc_tag_status(tag), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_get_int32(tag, 0), 5);
    // elem_size=1 was asked for; the DINT the controller answered decides.
    EXPECT_EQ(plc_tag_get_size(tag), 4);
    EXPECT_EQ(plc_tag_get_int_attribute(tag, "elem_size", 0), 4);
    EXPECT_EQ(plc_tag_get_int_attribute(tag, "elem_count", 0), 1);
    // An unknown attribute gives back the caller's default; -77 is unlikely to come from anywhere
    // else.
    EXPECT_EQ(plc_tag_get_int_attribute(tag, "no_such_attribute", -77), -77);
    EXPECT_EQ(plc_tag_destroy(tag), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_status(tag), PLCTAG_ERR_NOT_FOUND);
}

TEST_F(TagApi, EachTypeIsWrittenAndReadBack)
{
    // Lambdas without captures convert to plain function pointers, so each row can carry the
    // setter and getter of its own type.
    struct Case {
        const char* name;
        int (*store)(int32_t);
        bool (*check)(int32_t);
        const char* held;  // the simulator's value at the end
    };
    // 2.75 has an exact binary form, so comparing the float with == is sound.
    const Case cases[] = {
        {"Counter", [](int32_t t) { return plc_tag_set_int32(t, 0, -123456); },
         [](int32_t t) { return plc_tag_get_int32(t, 0) == -123456; }, "-123456"},
        {"Speed", [](int32_t t) { return plc_tag_set_float32(t, 0, 2.75f); },
         [](int32_t t) { return plc_tag_get_float32(t, 0) == 2.75f; }, "2.75"},
        {"Flag", [](int32_t t) { return plc_tag_set_bit(t, 0, 1); },
         [](int32_t t) { return plc_tag_get_bit(t, 0) == 1; }, "1"},
    };
    for (const Case& c : cases) {
        int32_t tag = Create(c.name);
        ASSERT_GT(tag, 0) << c.name << ": " << plc_tag_decode_error(tag);
        // The setter changes only the handle's data; the write below sends it to the controller.
        EXPECT_EQ(c.store(tag), PLCTAG_STATUS_OK) << c.name;
        EXPECT_EQ(plc_tag_write(tag, 2000), PLCTAG_STATUS_OK) << c.name;
        plc_tag_destroy(tag);
        // A new handle reads what the controller holds now.
        tag = Create(c.name);
        ASSERT_GT(tag, 0) << c.name;
        EXPECT_TRUE(c.check(tag)) << c.name;
        plc_tag_destroy(tag);
    }
    std::map<std::string, std::string> values;
    // The simulator's own text values are a second witness: an encoding mistake that the getter
    // undoes again would pass the check above but not this one.
    sim.Stop(&values);
    for (const Case& c : cases) {
        EXPECT_EQ(values[c.name], c.held) << c.name;
    }
}

TEST_F(TagApi, ArraysAreLittleEndianAtByteOffsetsAndIndexable)
{
    int32_t tag = Create("Arr", 4);
    ASSERT_GT(tag, 0) << plc_tag_decode_error(tag);
    ASSERT_EQ(plc_tag_get_size(tag), 16);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(plc_tag_get_int32(tag, 4 * i), 7);
        // Element 2 becomes 0x01020302, stored from byte 8 on as 02 03 02 01, which the reads
        // below take apart.
        EXPECT_EQ(plc_tag_set_int32(tag, 4 * i, 0x01020300 + i), PLCTAG_STATUS_OK);
    }
    EXPECT_EQ(plc_tag_get_uint8(tag, 8), 0x02);
    EXPECT_EQ(plc_tag_get_uint8(tag, 11), 0x01);
    // Offset 9 is not a multiple of two; bytes 03 02 give 0x0203.
    EXPECT_EQ(plc_tag_get_uint16(tag, 9), 0x0203);
    // Bits count from the start of the data, lowest bit of each byte first: bit 65 is bit 1 of
    // byte 8, which holds 0x02, and bit 64 is its clear bit 0.
    EXPECT_EQ(plc_tag_get_bit(tag, 8 * 8 + 1), 1);
    EXPECT_EQ(plc_tag_get_bit(tag, 8 * 8), 0);
    ASSERT_EQ(plc_tag_write(tag, 2000), PLCTAG_STATUS_OK);
    plc_tag_destroy(tag);

    int32_t element = Create("Arr[2]");
    ASSERT_GT(element, 0) << plc_tag_decode_error(element);
    EXPECT_EQ(plc_tag_get_int32(element, 0), 0x01020302);
    plc_tag_destroy(element);
}

TEST_F(TagApi, LargeArraysTravelInFragments)
{
    // 6000 bytes: more than one reply holds, more than one request takes,
    // over a Large Forward Open connection and unconnected (500 bytes).
    for (const char* extra : {"", "&use_connected_msg=0"}) {
        int32_t tag = Create("Big", 1500, extra);
        ASSERT_GT(tag, 0) << extra << ": " << plc_tag_decode_error(tag);
        ASSERT_EQ(plc_tag_get_size(tag), 6000);
        for (int i = 0; i < 1500; ++i) {
            // The second pass adds 1 to every value, so data left over from the first pass cannot
            // satisfy it.
            plc_tag_set_int32(tag, 4 * i, i * 7 + (*extra ? 1 : 0));
        }
        EXPECT_EQ(plc_tag_write(tag, 3000), PLCTAG_STATUS_OK) << extra;
        plc_tag_destroy(tag);
        tag = Create("Big", 1500, extra);
        ASSERT_GT(tag, 0) << extra;
        int wrong = 0;
        for (int i = 0; i < 1500; ++i) {
            // Mismatches are counted so that a broken transfer gives one failure, not up to 1500.
            wrong += plc_tag_get_int32(tag, 4 * i) != i * 7 + (*extra ? 1 : 0);
        }
        EXPECT_EQ(wrong, 0) << extra;
        plc_tag_destroy(tag);
    }
    int32_t element = Create("Big[1499]");
    // The unconnected pass wrote last, hence the extra 1: 1499 * 7 + 1 = 10494.
    EXPECT_EQ(plc_tag_get_int32(element, 0), 1499 * 7 + 1);
}

TEST_F(TagApi, FailuresGiveTheDocumentedValues)
{
    int32_t tag = Create("Counter");
    ASSERT_GT(tag, 0);
    // Outside the 4 data bytes.
    EXPECT_EQ(plc_tag_get_int32(tag, 2), INT32_MIN);
    EXPECT_EQ(plc_tag_get_int32(tag, -1), INT32_MIN);
    EXPECT_EQ(plc_tag_get_float32(tag, 4), FLT_MIN);
    // Four bytes hold bits 0 to 31, so 32 is the first one outside.
    EXPECT_LT(plc_tag_get_bit(tag, 32), 0);
    EXPECT_LT(plc_tag_set_int32(tag, 1, 1), 0);
    EXPECT_LT(plc_tag_set_float32(tag, 8, 1.0f), 0);
    EXPECT_LT(plc_tag_set_bit(tag, -1, 1), 0);
    EXPECT_EQ(plc_tag_get_int32(tag, 0), 5) << "failed setters change nothing";
    plc_tag_destroy(tag);

    // A handle that does not exist (any more).
    for (int32_t bad : {tag, int32_t(0), int32_t(-5), int32_t(123456)}) {
        EXPECT_EQ(plc_tag_read(bad, 100), PLCTAG_ERR_NOT_FOUND) << bad;
        EXPECT_EQ(plc_tag_write(bad, 100), PLCTAG_ERR_NOT_FOUND) << bad;
        EXPECT_EQ(plc_tag_status(bad), PLCTAG_ERR_NOT_FOUND) << bad;
        EXPECT_EQ(plc_tag_destroy(bad), PLCTAG_ERR_NOT_FOUND) << bad;
        EXPECT_EQ(plc_tag_get_size(bad), PLCTAG_ERR_NOT_FOUND) << bad;
        EXPECT_EQ(plc_tag_get_int32(bad, 0), INT32_MIN) << bad;
        EXPECT_EQ(plc_tag_get_float32(bad, 0), FLT_MIN) << bad;
        EXPECT_LT(plc_tag_get_bit(bad, 0), 0) << bad;
        EXPECT_LT(plc_tag_set_int32(bad, 0, 1), 0) << bad;
    }
    // The handle is valid here, so it is the negative timeout that is refused.
    EXPECT_EQ(plc_tag_read(Create("Counter"), -1), PLCTAG_ERR_BAD_PARAM);
}

TEST_F(TagApi, ControllerStatusesBecomeLibraryStatuses)
{
    struct Case {
        const char* name;
        int count;
        int expected;
    };
    const Case cases[] = {
        {"Nope", 1, PLCTAG_ERR_NOT_FOUND},        // unknown tag
        {"Arr[9]", 1, PLCTAG_ERR_OUT_OF_BOUNDS},  // index beyond the array
        {"Arr", 5, PLCTAG_ERR_OUT_OF_BOUNDS},     // more elements than it has
        {"Counter.Member", 1, PLCTAG_ERR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Create waits for its first read, so the controller's refusal comes back as the return
        // value in place of a handle.
        EXPECT_EQ(Create(c.name, c.count), c.expected) << c.name;
    }
}

TEST(CipStatus, MappedAsLibplctagMapsThem)
{
    // The extended status decides the result for general statuses 0x01 and 0xFF: 0x01 with 0x0204
    // is a timeout, while 0x01 with 0x0999 falls to the general remote error.
    struct Case {
        uint8_t general;
        uint16_t extended;
        int expected;
    };
    const Case cases[] = {
        {0x00, 0, PLCTAG_STATUS_OK},
        {0x04, 0, PLCTAG_ERR_NOT_FOUND},          // a tag the controller does not have
        {0x05, 0, PLCTAG_ERR_NOT_FOUND},          // so answered by other servers
        {0x04, 0x0000, PLCTAG_ERR_NOT_FOUND},
        {0x05, 0x1234, PLCTAG_ERR_NOT_FOUND},     // whatever extended status follows
        {0x08, 0, PLCTAG_ERR_UNSUPPORTED},
        {0x0F, 0, PLCTAG_ERR_NOT_ALLOWED},
        {0x13, 0, PLCTAG_ERR_TOO_SMALL},
        {0x15, 0, PLCTAG_ERR_TOO_LARGE},
        {0x06, 0, PLCTAG_ERR_PARTIAL},
        {0x07, 0, PLCTAG_ERR_BAD_CONNECTION},
        {0x16, 0, PLCTAG_ERR_NOT_FOUND},
        {0x01, 0x0100, PLCTAG_ERR_DUPLICATE},
        {0x01, 0x0113, PLCTAG_ERR_NO_RESOURCES},
        {0x01, 0x0107, PLCTAG_ERR_NOT_FOUND},
        {0x01, 0x0204, PLCTAG_ERR_TIMEOUT},      // unconnected request timed out on the route
        {0x01, 0x0999, PLCTAG_ERR_REMOTE_ERR},
        {0xFF, 0x2104, PLCTAG_ERR_OUT_OF_BOUNDS},
        {0xFF, 0x2105, PLCTAG_ERR_OUT_OF_BOUNDS}, // more elements than the tag has
        {0xFF, 0x2107, PLCTAG_ERR_BAD_PARAM},     // another type than the tag's
        {0xFF, 0x0000, PLCTAG_ERR_REMOTE_ERR},
        {0x1E, 0, PLCTAG_ERR_REMOTE_ERR},
        {0x42, 0, PLCTAG_ERR_REMOTE_ERR},
    };
    for (const Case& c : cases) {
        // Without the cast the uint8_t would be printed as a character.
        EXPECT_EQ(StatusFromCip(c.general, c.extended), c.expected)
            << std::hex << int(c.general) << "/" << c.extended;
    }
}

// Each thread has its own handle and tag, though two of the tags are elements of the same array.
TEST_F(TagApi, HandlesAreSafeToUseFromSeveralThreads)
{
    const char* names[] = {"Counter", "Limited", "Arr[1]", "Arr[3]"};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it; the rest may be references since the
        // threads are joined before the test ends.
        threads.emplace_back([&, t] {
            int32_t tag = Create(names[t]);
            if (tag < 0) {
                ++failures;
                return;
            }
            for (int i = 0; i < 50; ++i) {
                // The value ranges do not overlap (thread 2 writes 2000 to 2049), so a reply given
                // to the wrong handle shows up as a mismatch.
                if (plc_tag_set_int32(tag, 0, t * 1000 + i) != 0 || plc_tag_write(tag, 2000) != 0 ||
                    plc_tag_read(tag, 2000) != 0 || plc_tag_get_int32(tag, 0) != t * 1000 + i) {
                    ++failures;
                }
            }
            plc_tag_destroy(tag);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Four handles in four threads still share one connection to the PLC.
    SimCounts counts = sim.Stop();
    EXPECT_EQ(counts.tcp_connections, 1);
    EXPECT_EQ(counts.forward_opens, 1);
}

class TagApiSlowPlc : public SimTest {
protected:
    // The delay keeps an operation pending long enough for the test to observe it.
    void SetUp() override { StartSim({"--delay-ms", "200"}); }
};

TEST_F(TagApiSlowPlc, TimeoutZeroStartsAndStatusPolls)
{
    // Polls every 5 ms for at most 5 s; if time runs out it returns PENDING, which fails the
    // caller's check.
    auto pollDone = [](int32_t aTag) {
        long until = NowMSecs() + 5000;
        int status;
        while ((status = plc_tag_status(aTag)) == PLCTAG_STATUS_PENDING && NowMSecs() < until) {
            struct timespec pause = {0, 5 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        return status;
    };
    // Timeout 0 returns a handle at once while the first read is still under way.
    int32_t tag = Create("Counter", 1, "", 0);
    ASSERT_GT(tag, 0) << plc_tag_decode_error(tag);
    EXPECT_EQ(plc_tag_status(tag), PLCTAG_STATUS_PENDING);
    EXPECT_EQ(plc_tag_read(tag, 1000), PLCTAG_ERR_BUSY) << "one operation at a time";
    EXPECT_EQ(pollDone(tag), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_get_int32(tag, 0), 5);

    EXPECT_EQ(plc_tag_set_int32(tag, 0, 99), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_write(tag, 0), PLCTAG_STATUS_PENDING);
    // The write must finish first, or the read below would be refused as busy.
    EXPECT_EQ(pollDone(tag), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_read(tag, 0), PLCTAG_STATUS_PENDING);
    // Abort ends the pending read at once, although its reply may still arrive later.
    EXPECT_EQ(plc_tag_abort(tag), PLCTAG_STATUS_OK);
    EXPECT_NE(plc_tag_status(tag), PLCTAG_STATUS_PENDING);
    EXPECT_EQ(plc_tag_read(tag, 3000), PLCTAG_STATUS_OK) << "the aborted reply is not taken for this one";
    EXPECT_EQ(plc_tag_get_int32(tag, 0), 99);
    plc_tag_destroy(tag);
}

}  // namespace
