// Update cycles that write real PLC connections: the tag client of this
// build against Logix tag simulators on loopback addresses (in a network
// namespace of the test process's own when run as root).

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>

#include "cycle_fixture.h"
#include "libplctag.h"
#include "logix_sim_process.h"
#include "plc_handler.h"
#include "sensor_db.h"
#include "tagpusher_log.h"

namespace {


// Takes a by value and appends to that copy, so the lists passed in stay as they are and calls can
// be nested.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SimCycle : public CycleTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at this point, so the base fixture is not set up and the
        // test body does not run.
        if (LogixSimProcess::Program().empty())
            GTEST_SKIP() << "the tag simulator is not part of this build";
        CycleTest::SetUp();
    }
    void TearDown() override
    {
        // Google Test calls TearDown even after a skipped SetUp, so the same condition keeps the
        // base from tearing down what it never set up.
        if (!LogixSimProcess::Program().empty())
            CycleTest::TearDown();
    }
    TagBatchFn plcWriter() { return TagWriterOf(m_plc); }
    // Raises idx so that the stored reading counts as a new one; a PLC row already marked with the
    // current idx is taken as up to date and not written again. The transaction rolls back unless
    // it is committed.
    void BumpReading(const std::string& aMac)
    {
        soci::transaction tr(m_admin);
        std::string m = aMac;
        m_admin << "update sensor set idx = idx + 1 where mac_address = :m", soci::use(m);
        tr.commit();
    }
    PlcHandler m_plc{1000};
};

}  // namespace

TEST_F(SimCycle, ValuesAndNamesReachThePlc)
{
    SensorRow perf;
    perf.mac = "C4:7F:51:00:20:01";
    perf.type = "Performance";
    perf.serial = "10015901";
    perf.rms = 0.0123;
    perf.rms_velocity = 4.56;
    perf.temperature_bottom = 23.47;
    // The same input gives different results per axis: 0.0126 * 1000 = 12.6 is rounded to 13 for x
    // but cut to 12 for y.
    perf.x_acc = 0.0126;
    perf.y_acc = 0.0126;
    InsertSensor(perf);
    SensorRow cold = Vexora("C4:7F:51:00:10:09", "23010099");
    cold.temperature_bottom = -5.55;
    InsertSensor(cold);
    SensorRow lub;
    lub.mac = "C4:7F:51:00:30:01";
    lub.type = "Lubricator";
    // The dashes turn into underscores in the tag names, and no underscore goes in front, unlike
    // with the numeric serials above.
    lub.serial = "AB-CDEF-GHIJKL-MN";
    lub.fill_level = 0.875;
    // Two fields in one number: the low 4 bits, 3, select cartridge size 1000, and the 8 bits
    // above them, 0x12, are schedule 18.
    lub.misc = 0x123;
    InsertSensor(lub);
    for (const SensorRow* s : {&perf, &cold, &lub})
        InsertPlc(s->mac, "127.0.0.21", 0, 0);
    LogixSimProcess sim("127.0.0.21",
                        joined(joined(SimTagsOf("Performance", "_10015901"), SimTagsOf("Vexora", "_23010099")),
                               SimTagsOf("Lubricator", "AB_CDEF_GHIJKL_MN")));
    ASSERT_TRUE(sim.Started()) << sim.Output();

    struct Case {
        const char* unit;
        const char* tag;
        const char* value;
    };
    // Skin temperature goes out in tenths, cut toward zero: 23.47 gives 234, -5.55 gives -55, and
    // in imperial 23.47 * 1.8 + 32 = 74.246 gives 742. The fill level is a rounded percentage, so
    // 87.5 becomes 88.
    const Case cases[] = {
        {"metric", "_10015901_acc_rms", "12"},
        {"metric", "_10015901_x_acc", "13"},
        {"metric", "_10015901_y_acc", "12"},
        {"metric", "_10015901_vel_rms", "4560"},
        {"metric", "_10015901_skin_temp", "234"},
        {"metric", "_10015901_units", "0"},
        {"metric", "_23010099_skin_temp", "-55"},
        {"metric", "AB_CDEF_GHIJKL_MN_fill_level", "88"},
        {"metric", "AB_CDEF_GHIJKL_MN_schedule", "18"},
        {"metric", "AB_CDEF_GHIJKL_MN_cartridge_size", "1000"},
        {"imperial", "_10015901_vel_rms", "181"},
        {"imperial", "_10015901_skin_temp", "742"},
        {"imperial", "_10015901_units", "1"},
        {"imperial", "AB_CDEF_GHIJKL_MN_units", "1"},
    };
    for (const char* unit : {"metric", "imperial"}) {
        SCOPED_TRACE(unit);
        m_admin << "delete from common";
        InsertCommon("server", "eip");
        InsertCommon("unit", unit);
        // Without a newer idx the imperial pass would find the PLC rows already confirmed by the
        // metric pass and leave the old values in place.
        for (const SensorRow* s : {&perf, &cold, &lub})
            BumpReading(s->mac);
        RunCycle(plcWriter());
        for (const SensorRow* s : {&perf, &cold, &lub})
            EXPECT_EQ(PlcState(s->mac), "1/1") << s->mac;
        // Read back through the tag client, as a PLC program would see them.
        for (const Case& c : cases) {
            // The std::string makes this a comparison of text; two const char pointers would be
            // compared by address.
            if (std::string(c.unit) != unit)
                continue;
            std::string attrs = m_plc.prepareTagPath("127.0.0.21", c.tag);
            int32_t tag = plc_tag_create(attrs.c_str(), 1000);
            ASSERT_GT(tag, 0) << c.tag;
            ASSERT_EQ(plc_tag_read(tag, 1000), PLCTAG_STATUS_OK) << c.tag;
            EXPECT_EQ(std::to_string(plc_tag_get_int32(tag, 0)), c.value) << c.tag;
            plc_tag_destroy(tag);
        }
    }
    std::map<std::string, std::string> held = sim.Stop();
    EXPECT_EQ(held["_10015901_speed"], "1497");
    // 12 Performance, 6 Vexora and 6 Lubricator tags.
    EXPECT_EQ(held.size(), 24u);
}

// The same sensor goes to a PLC never written, one that is a reading behind and one that cannot be
// reached. The failure of the third must not keep the other two from being confirmed.
TEST_F(SimCycle, ThreePlcsOneOfThemUnreachable)
{
    InsertCommon("server", "eip");
    SensorRow s = Vexora("C4:7F:51:00:10:01", "23010042");
    InsertSensor(s);
    InsertPlc(s.mac, "127.0.0.21", 0, 0);
    InsertPlc(s.mac, "127.0.0.22", s.date_t, s.idx - 1);
    InsertPlc(s.mac, "127.0.0.23", 1700000000, 3);  // nobody serves this address
    LogixSimProcess a("127.0.0.21", SimTagsOf("Vexora", "_23010042"));
    LogixSimProcess b("127.0.0.22", SimTagsOf("Vexora", "_23010042"));
    ASSERT_TRUE(a.Started() && b.Started());

    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        AgePlcRows();
        RunCycle(plcWriter());
        EXPECT_EQ(PlcState(s.mac), "2/3");
        PlcRow down = Plc(s.mac, "127.0.0.23");
        EXPECT_EQ(down.last_idx, 3);
        EXPECT_EQ(down.last_date_t, 1700000000);
        // A failed attempt still changes last_update, while the two marks above stay at the last
        // reading that got through.
        EXPECT_NE(down.last_update, "2020-01-02 03:04:05.0000");
        std::string log = TakeLog();
        // The nonzero last_idx ends the attempt at its first tag, rms, so there is one warning per
        // cycle and not one per tag.
        EXPECT_EQ(CountOf(log, "rms tag is no longer correct for plc: 127.0.0.23"), 1u) << log;
        // The first cycle writes both reachable PLCs; the second finds them marked with s.idx and
        // has nothing to write, yet still counts them in 2/3.
        EXPECT_EQ(CountOf(log, "Tags up to date for plc: "), cycle == 0 ? 0u : 2u) << log;
    }
    for (const char* ip : {"127.0.0.21", "127.0.0.22"})
        EXPECT_EQ(Plc(s.mac, ip).last_idx, s.idx) << ip;
    EXPECT_EQ(a.Stop()["_23010042_time"], std::to_string(s.date_t));
}

// One absent tag is enough to leave the reading unconfirmed, but last_idx decides how far the
// attempt goes: a nonzero one stops at the failed tag, 0 tries the rest as well.
TEST_F(SimCycle, MissingTagsDecideTheResult)
{
    InsertCommon("server", "eip");
    InsertCommon("unit", "imperial");  // no tag of this sensor holds 0 then
    SensorRow s = Vexora("C4:7F:51:00:10:01", "23010042");
    s.rms = 0.5;
    InsertSensor(s);
    struct Case {
        const char* what;
        int last_idx;
        const char* missing;
        std::vector<std::string> written, untouched;
        const char* warning;
    };
    // Time is fifth and peak sixth in the Vexora order, so in the first case peak is not tried and
    // keeps its initial 0. In the second case units, the fourth, fails and time and peak are still
    // written.
    const Case cases[] = {
        {"time missing on a PLC that used to work", 7, "_23010042_time",
         {"_23010042_acc_rms", "_23010042_vel_rms", "_23010042_skin_temp", "_23010042_units"},
         {"_23010042_peak"},
         "Time tag is no longer correct for plc: 127.0.0.21 sensor's mac: C4:7F:51:00:10:01"},
        {"units missing on a PLC never written", 0, "_23010042_units",
         {"_23010042_acc_rms", "_23010042_vel_rms", "_23010042_skin_temp", "_23010042_time",
          "_23010042_peak"},
         {},
         "Units tag not correctly created or plc unreachable for plc: 127.0.0.21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_admin << "delete from plc";
        InsertPlc(s.mac, "127.0.0.21", 1700000000, c.last_idx);
        LogixSimProcess sim("127.0.0.21", SimTagsOf("Vexora", "_23010042", {c.missing}));
        ASSERT_TRUE(sim.Started()) << sim.Output();
        // Drops what was logged so far, so the warning count below covers this cycle only.
        TakeLog();
        ::testing::internal::CaptureStderr();
        RunCycle(plcWriter());
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(Plc(s.mac, "127.0.0.21").last_idx, c.last_idx);
        EXPECT_EQ(PlcState(s.mac), "0/1");
        std::string log = TakeLog();
        EXPECT_EQ(CountOf(log, "warning"), 1u) << log;
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        std::map<std::string, std::string> held = sim.Stop();
        for (const std::string& t : c.written)
            EXPECT_NE(held[t], "0") << t;
        for (const std::string& t : c.untouched)
            EXPECT_EQ(held[t], "0") << t;
        EXPECT_EQ(held["_23010042_acc_rms"], "500");
    }
}

// The simulator limits the stored time to 0 through 1000, so the value read back differs from
// date_t. That counts as a failed tag, and the reading must stay unconfirmed.
TEST_F(SimCycle, ClampedValueIsNotConfirmed)
{
    InsertCommon("server", "eip");
    SensorRow s = Vexora("C4:7F:51:00:10:01", "23010042");
    InsertSensor(s);
    InsertPlc(s.mac, "127.0.0.21", 0, 0);
    LogixSimProcess sim("127.0.0.21", SimTagsOf("Vexora", "_23010042"),
                        {"--clamp", "_23010042_time=0:1000"});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    ::testing::internal::CaptureStderr();
    RunCycle(plcWriter());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // a read-back that differs is silent
    EXPECT_EQ(PlcState(s.mac), "0/1");
    EXPECT_EQ(Plc(s.mac, "127.0.0.21").last_idx, 0);
    EXPECT_NE(TakeLog().find("Time tag not correctly created or plc unreachable"), std::string::npos);
}

// Checks what a mark promises: a PLC row may carry a reading's idx only if the PLC really held the
// values of that reading, even when it goes away in mid-cycle. Rows without a mark promise nothing
// about their tags.
TEST_F(SimCycle, PlcThatDiesDuringACycleHoldsWhatItsMarksName)
{
    InsertCommon("server", "eip");
    const int kSensors = 10;
    std::vector<SensorRow> rows;
    std::vector<std::string> simTags;
    for (int i = 0; i < kSensors; ++i) {
        SensorRow r = Vexora("C4:7F:51:00:10:" + std::to_string(10 + i), std::to_string(23010000 + i));
        // The values differ from sensor to sensor, so one written under another sensor's tag would
        // show up in the comparison below.
        r.rms = 0.1 * (i + 1);
        r.rms_velocity = 1.0 + i;
        r.temperature_bottom = 20.0 + i;
        r.peak = 2.0 + i;
        r.date_t = 1734500000 + i;
        // Must not be 0, because the check below takes last_idx 0 as not marked.
        r.idx = 100 + i;
        InsertSensor(r);
        InsertPlc(r.mac, "127.0.0.21", 0, 0);
        rows.push_back(r);
        simTags = joined(simTags, SimTagsOf("Vexora", "_" + r.serial));
    }
    LogixSimProcess sim("127.0.0.21", simTags, {"--delay-ms", "15"});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    m_sensors_in_flight = 2;  // the stop below comes after the first windows

    // Set by the cycle thread and read by the polling loop, hence atomic.
    std::atomic<bool> done{false};
    std::thread cycle([&] {
        RunCycle(plcWriter());
        done = true;
    });
    // Stop the PLC while the cycle is in the middle of the sensors.
    for (int i = 0; i < 3000 && !done; ++i) {
        if (CountOf(LogSinceSetUp(), "Updated info found for plc: ") >= 4)
            break;
        usleep(5000);
    }
    // The stop has to come before the join; joining first would let the cycle finish against a
    // living PLC.
    std::map<std::string, std::string> held = sim.Stop();
    // Joined before the next ASSERT, because leaving the test with a joinable thread would end the
    // process through std::terminate.
    cycle.join();
    ASSERT_FALSE(held.empty()) << sim.Output();

    int marked = 0;
    for (const SensorRow& r : rows) {
        PlcRow p = Plc(r.mac, "127.0.0.21");
        if (p.last_idx == 0)
            continue;
        ++marked;
        SCOPED_TRACE(r.mac);
        EXPECT_EQ(p.last_idx, r.idx);
        EXPECT_EQ(p.last_date_t, r.date_t);
        std::string stem = "_" + r.serial;
        // Computes in single precision like the sensor fields of the mapping; double arithmetic
        // could round a borderline value differently.
        EXPECT_EQ(held[stem + "_acc_rms"], std::to_string(RoundToInt32(float(r.rms) * 1000.0f)));
        EXPECT_EQ(held[stem + "_vel_rms"], std::to_string(RoundToInt32(float(r.rms_velocity) * 1000.0f)));
        EXPECT_EQ(held[stem + "_skin_temp"],
                  std::to_string(TruncateToInt32(float(r.temperature_bottom) * 10.0f)));
        EXPECT_EQ(held[stem + "_units"], "0");
        EXPECT_EQ(held[stem + "_time"], std::to_string(r.date_t));
        EXPECT_EQ(held[stem + "_peak"], std::to_string(RoundToInt32(float(r.peak) * 1000.0f)));
    }
    // The stop came in the middle: some readings were confirmed, not all.
    EXPECT_GT(marked, 0);
    // With all ten marked, the stop came too late to show anything about an interrupted cycle.
    EXPECT_LT(marked, kSensors);
}
