// The simulator's fault options against the client: refused tags, clamped
// values, slow, dropping, restarting and silent PLCs.
#include "sim_fixture.h"

namespace {

class Faults : public SimTest {};

TEST_F(Faults, RefusedTagFailsAtCreate)
{
    StartSim({"--refuse", "Locked"});
    int32_t tag = Create("Locked");
    EXPECT_EQ(tag, PLCTAG_ERR_NOT_ALLOWED);
    EXPECT_STREQ(plc_tag_decode_error(tag), "PLCTAG_ERR_NOT_ALLOWED");
    EXPECT_GT(Create("Counter"), 0) << "other tags are served";
}

TEST_F(Faults, ClampedValueReadsBackDifferently)
{
    StartSim({"--clamp", "Limited=0:100"});
    int32_t tag = Create("Limited");
    ASSERT_GT(tag, 0);
    EXPECT_EQ(plc_tag_set_int32(tag, 0, 500), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_write(tag, 1000), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_read(tag, 1000), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_get_int32(tag, 0), 100);
}

TEST_F(Faults, ReplyLaterThanTheTimeoutIsATimeout)
{
    StartSim({"--delay-ms", "800"});
    long start = NowMSecs();
    EXPECT_EQ(Create("Counter", 1, "", 300), PLCTAG_ERR_TIMEOUT);
    long took = NowMSecs() - start;
    printf("create with a 300 ms timeout against 800 ms replies returned after %ld ms\n", took);
    EXPECT_LT(took, 700) << "returned before the reply came";

    // A later create with time enough succeeds; a timed-out read makes the
    // next one start over on a new connection.
    int32_t tag = Create("Counter", 1, "", 5000);
    ASSERT_GT(tag, 0) << plc_tag_decode_error(tag);
    EXPECT_EQ(plc_tag_get_int32(tag, 0), 5);
    start = NowMSecs();
    EXPECT_EQ(plc_tag_read(tag, 200), PLCTAG_ERR_TIMEOUT);
    EXPECT_EQ(plc_tag_status(tag), PLCTAG_ERR_TIMEOUT);
    EXPECT_LT(NowMSecs() - start, 700);
    EXPECT_EQ(plc_tag_read(tag, 5000), PLCTAG_STATUS_OK);
}

TEST_F(Faults, DroppedConnectionFailsThePendingReadAndTheNextCreateReconnects)
{
    // RegisterSession, Forward Open and the create's read are served; the
    // connection is closed at the next request.
    StartSim({"--close-after", "3"});
    int32_t tag = Create("Counter");
    ASSERT_GT(tag, 0) << plc_tag_decode_error(tag);
    int status = plc_tag_read(tag, 2000);
    EXPECT_EQ(status, PLCTAG_ERR_BAD_CONNECTION) << plc_tag_decode_error(status);
    plc_tag_destroy(tag);

    tag = Create("Counter");
    ASSERT_GT(tag, 0) << plc_tag_decode_error(tag);
    EXPECT_EQ(plc_tag_get_int32(tag, 0), 5);
    SimCounts counts = sim.Stop();
    EXPECT_EQ(counts.tcp_connections, 2);
    EXPECT_EQ(counts.sessions, 2);
    EXPECT_EQ(counts.forward_opens, 2);
}

TEST_F(Faults, RestartedPlcIsReconnected)
{
    StartSim();
    int port = sim.Port();
    int32_t tag = Create("Counter");
    ASSERT_GT(tag, 0);
    sim.Stop();
    int status = plc_tag_read(tag, 1000);
    EXPECT_LT(status, 0) << "the PLC is gone";
    EXPECT_NE(status, PLCTAG_ERR_TIMEOUT) << "a refused connection is reported at once";

    LogixSim again;
    std::string why;
    ASSERT_TRUE(again.Start({"Counter:DINT=9"}, &why, "127.0.0.1", port)) << why;
    EXPECT_EQ(plc_tag_read(tag, 2000), PLCTAG_STATUS_OK) << "the held handle reconnects";
    EXPECT_EQ(plc_tag_get_int32(tag, 0), 9);
    int32_t fresh = plc_tag_create(again.Attributes("Counter").c_str(), 2000);
    EXPECT_GT(fresh, 0);
    plc_tag_shutdown();
    EXPECT_EQ(again.Stop().tcp_connections, 1);
}

TEST_F(Faults, SilentPlcTimesOutAndTheNextRequestStartsOver)
{
    // Each TCP connection is answered three times (RegisterSession,
    // Forward Open, the create's read), then never again.
    StartSim({"--mute-after", "3"});
    int32_t tag = Create("Counter");
    ASSERT_GT(tag, 0);
    long start = NowMSecs();
    EXPECT_EQ(plc_tag_write(tag, 300), PLCTAG_ERR_TIMEOUT);
    long took = NowMSecs() - start;
    printf("a write with a 300 ms timeout against a silent PLC took %ld ms\n", took);
    EXPECT_LT(took, 1000);
    // The silent connection is given up: the next request gets a new one.
    EXPECT_EQ(plc_tag_read(tag, 2000), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_write(tag, 300), PLCTAG_ERR_TIMEOUT) << "the new connection falls silent too";
    plc_tag_destroy(tag);
    SimCounts counts = sim.Stop();
    EXPECT_EQ(counts.tcp_connections, 2);
    EXPECT_EQ(counts.forward_opens, 2);
}

TEST_F(Faults, AbortedRequestsOnASilentPlcDoNotHoldUpTheNextOnes)
{
    // The asynchronous style gives up with plc_tag_abort() rather than a
    // call's time-out; the abandoned request must not stay in the way.
    StartSim({"--mute-after", "3"});
    int32_t tag = Create("Counter");
    ASSERT_GT(tag, 0);
    EXPECT_EQ(plc_tag_set_int32(tag, 0, 8), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_write(tag, 0), PLCTAG_STATUS_PENDING);
    long until = NowMSecs() + 300;
    while (plc_tag_status(tag) == PLCTAG_STATUS_PENDING && NowMSecs() < until) {
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    EXPECT_EQ(plc_tag_status(tag), PLCTAG_STATUS_PENDING) << "the PLC is silent";
    EXPECT_EQ(plc_tag_abort(tag), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc_tag_read(tag, 2000), PLCTAG_STATUS_OK) << "served on a new connection";
    plc_tag_destroy(tag);
    SimCounts counts = sim.Stop();
    EXPECT_EQ(counts.tcp_connections, 2);
}

}  // namespace
