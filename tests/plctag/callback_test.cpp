// Tag callbacks: every event of a tag in its order, from the library's
// thread, with the library usable from inside the callback.
#include <time.h>

#include <mutex>
#include <vector>

#include "sim_fixture.h"

namespace {

// Records the events of a tag and compares them with the sequence its operations should cause. The
// library's thread runs record(), which appends to s_seen under s_mutex, while the test thread
// polls with WaitSeen(). A test creates its tag, registers the callback and then drives the tag,
// waiting between steps where one operation has to finish before the next begins. The fixture
// empties the record before each test.
struct Seen {
    int32_t tag;
    int event;
    int status;
    int status_inside;  ///< what plc_tag_status() said inside the callback
};

std::mutex s_mutex;
std::vector<Seen> s_seen;
// Set before the test registers its callback; record() reads it without taking the mutex.
bool s_read_on_create = false;

// Calls the library before taking s_mutex, so an event delivered during those calls could not
// block on a lock this thread already holds. The read starts before CREATED is stored, so the
// expected order relies on READ_STARTED being delivered after this call returns.
void record(int32_t aTag, int aEvent, int aStatus)
{
    int inside = plc_tag_status(aTag);
    if (aEvent == PLCTAG_EVENT_CREATED && s_read_on_create) {
        // The next operation started from the callback itself.
        plc_tag_read(aTag, 0);
    }
    std::lock_guard<std::mutex> lock(s_mutex);
    s_seen.push_back({aTag, aEvent, aStatus, inside});
}

// Returns a copy of the record once aCount events are in or aMs has passed. Running out of time is
// not reported, so callers check the size.
std::vector<Seen> WaitSeen(size_t aCount, int aMs = 5000)
{
    long until = NowMSecs() + aMs;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            if (s_seen.size() >= aCount || NowMSecs() > until) {
                return s_seen;
            }
        }
        // The lock's scope has ended by now, so record() can append during the 2 ms pause.
        struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

class Callbacks : public SimTest {
protected:
    void SetUp() override
    {
        // Replies that take a while, so that the callback is registered
        // before the create's read is answered.
        StartSim({"--delay-ms", "100"});
        std::lock_guard<std::mutex> lock(s_mutex);
        s_seen.clear();
        s_read_on_create = false;
    }
};

TEST_F(Callbacks, EveryEventArrivesInOrderWithItsStatus)
{
    // A zero timeout returns the handle while the create is still under way, which leaves CREATED
    // to be caught by the callback.
    int32_t tag = Create("Counter", 1, "", 0);
    ASSERT_GT(tag, 0);
    ASSERT_EQ(plc_tag_register_callback(tag, record), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_register_callback(tag, record), PLCTAG_ERR_DUPLICATE);
    WaitSeen(1);
    EXPECT_EQ(plc_tag_read(tag, 0), PLCTAG_STATUS_PENDING);
    // Three events are CREATED, READ_STARTED and READ_COMPLETED. Without this wait the write below
    // could meet a read still in progress.
    WaitSeen(3);
    plc_tag_set_int32(tag, 0, 17);
    EXPECT_EQ(plc_tag_write(tag, 2000), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_read(tag, 0), PLCTAG_STATUS_PENDING);
    // The simulator takes 100 ms to answer, so the read just started is still pending and ends in
    // ABORTED instead of READ_COMPLETED.
    EXPECT_EQ(plc_tag_abort(tag), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_destroy(tag), PLCTAG_STATUS_OK);
    struct Expected {
        int event;
        int status;
    };
    const Expected expected[] = {
        {PLCTAG_EVENT_CREATED, PLCTAG_STATUS_OK},
        {PLCTAG_EVENT_READ_STARTED, PLCTAG_STATUS_PENDING},
        {PLCTAG_EVENT_READ_COMPLETED, PLCTAG_STATUS_OK},
        {PLCTAG_EVENT_WRITE_STARTED, PLCTAG_STATUS_PENDING},
        {PLCTAG_EVENT_WRITE_COMPLETED, PLCTAG_STATUS_OK},
        {PLCTAG_EVENT_READ_STARTED, PLCTAG_STATUS_PENDING},
        {PLCTAG_EVENT_ABORTED, PLCTAG_ERR_ABORT},
        {PLCTAG_EVENT_DESTROYED, PLCTAG_STATUS_OK},
    };
    std::vector<Seen> seen = WaitSeen(8);
    // Has to stop the test on a mismatch, because the loop uses the same index for expected[],
    // which has eight entries.
    ASSERT_EQ(seen.size(), 8u);
    for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].tag, tag) << k;
        EXPECT_EQ(seen[k].event, expected[k].event) << k;
        EXPECT_EQ(seen[k].status, expected[k].status) << k;
    }
    // Inside the callback the library answers (no lock held), and a
    // completed operation is complete.
    EXPECT_EQ(seen[0].status_inside, PLCTAG_STATUS_OK);
    EXPECT_EQ(seen[2].status_inside, PLCTAG_STATUS_OK);
}

TEST_F(Callbacks, ACallbackMayStartTheNextOperation)
{
    s_read_on_create = true;
    int32_t tag = Create("Counter", 1, "", 0);
    ASSERT_GT(tag, 0);
    ASSERT_EQ(plc_tag_register_callback(tag, record), PLCTAG_STATUS_OK);
    // The test itself starts no read; the second and third events come from the one record()
    // starts on CREATED.
    std::vector<Seen> seen = WaitSeen(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].event, PLCTAG_EVENT_CREATED);
    EXPECT_EQ(seen[1].event, PLCTAG_EVENT_READ_STARTED);
    EXPECT_EQ(seen[2].event, PLCTAG_EVENT_READ_COMPLETED);
    EXPECT_EQ(seen[2].status, PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_get_int32(tag, 0), 5);
}

TEST_F(Callbacks, RegistrationNeedsATagAndUnregistersOnce)
{
    EXPECT_EQ(plc_tag_register_callback(987654, record), PLCTAG_ERR_NOT_FOUND);
    int32_t tag = Create("Counter");
    ASSERT_GT(tag, 0);
    EXPECT_EQ(plc_tag_register_callback(tag, nullptr), PLCTAG_ERR_NULL_PTR);
    EXPECT_EQ(plc_tag_register_callback(tag, record), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_unregister_callback(tag), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_unregister_callback(tag), PLCTAG_ERR_NOT_FOUND);
    EXPECT_EQ(plc_tag_read(tag, 2000), PLCTAG_STATUS_OK);
    plc_tag_destroy(tag);
    // With nothing arriving, this waits the full 300 ms, which gives a late event from the read or
    // the destroy time to show up.
    EXPECT_TRUE(WaitSeen(1, 300).empty()) << "no callback any more";
}

}  // namespace
