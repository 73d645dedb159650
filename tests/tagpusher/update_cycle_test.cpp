// The update cycle against a real Firebird server and Logix tag simulators:
// which PLCs are written, what is recorded per PLC and per sensor, the mode
// switches, and database failures that must not be taken as data.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include "cycle_fixture.h"
#include "logix_sim_process.h"
#include "plc_handler.h"
#include "sensor_db.h"
#include "tagpusher_log.h"

namespace {

// Both addresses are 17 characters long. They key the sensor, status and plc rows of a test, so
// the same constant has to be used for the inserts and for the later lookups.
const char* const kMac = "C4:7F:51:00:10:01";
const char* const kOtherMac = "C4:7F:51:00:10:02";

/// The PLCs of a test: a tag simulator per served address (an address that
/// is not served refuses connections), written through the real tag access;
/// the tags tried are counted.
struct Plcs {
    PlcHandler handler{1000};
    // Indexing with an address that was not passed to Serve() creates a null entry, so Held() and
    // direct lookups are for served addresses only.
    std::map<std::string, std::unique_ptr<LogixSimProcess>> sims;
    // Atomic, so the count stays right even if batches for different PLCs run at the same time.
    std::atomic<int> writes{0};

    void Serve(const std::string& aIp, const std::vector<std::string>& aTags)
    {
        // Serving the same address again replaces its simulator. A start that fails is reported
        // with the simulator's own output, but the test goes on, so the later checks then fail
        // too.
        sims[aIp] = std::make_unique<LogixSimProcess>(aIp, aTags);
        EXPECT_TRUE(sims[aIp]->Started()) << sims[aIp]->Output();
    }
    /// Stops the simulator of aIp; the values its tags held.
    std::map<std::string, std::string> Held(const std::string& aIp) { return sims[aIp]->Stop(); }
    // The returned function keeps a pointer to this object, so the Plcs must outlive every cycle
    // that was given it.
    TagBatchFn fn()
    {
        return [this](const std::string& aIp, std::vector<TagJob*>& aJobs, const StopFn& aStop) {
            handler.writeTags(aIp, aJobs, aStop);
            // Counted after the batch has returned. A job whose write failed counts as well as one
            // that succeeded; only jobs the handler never got to are left out. That is why a dead
            // PLC still adds 1.
            for (const TagJob* j : aJobs)
                if (j->outcome != TagOutcome::kNotTried)
                    ++writes;
        };
    }
};

// The suffix carries the serial number 23010042 that the tests give the sensor; with another
// serial the cycle would look for tags the simulator lacks. Writing one such sensor to one PLC
// adds 6 to Plcs::writes, the unit behind the totals below.
const std::vector<std::string> kVexoraTags = SimTagsOf("Vexora", "_23010042");

// The first list is taken by value and extended, so kVexoraTags itself is unchanged when it is
// passed here.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class UpdateCycle : public CycleTest {
protected:
    // The skip returns before the base class has set anything up, and the test body is then not
    // run.
    void SetUp() override
    {
        if (LogixSimProcess::Program().empty())
            GTEST_SKIP() << "the tag simulator is not part of this build";
        CycleTest::SetUp();
    }
    // googletest calls TearDown() even when SetUp() skipped, so the same condition is tested
    // again; otherwise the base class would tear down what it never set up.
    void TearDown() override
    {
        if (!LogixSimProcess::Program().empty())
            CycleTest::TearDown();
    }
};

}  // namespace

// The three PLCs cover the ways the marks can relate to the reading: never written (0, 0), same
// date but one index behind, and equal in both. The first two must be written, the third must not,
// and all three count as working.
TEST_F(UpdateCycle, ThreePlcsAreWrittenThenFoundUpToDate)
{
    InsertCommon("server", "eip");
    InsertCommon("unit", "metric");
    SensorRow s = Vexora(kMac, "23010042");
    // Any state other than the expected "3/3" would do; it makes the first cycle's result a
    // change, which is what gets reported.
    s.plc_state = "DOWN";
    InsertSensor(s);
    InsertPlc(kMac, "127.0.0.11", 0, 0);
    InsertPlc(kMac, "127.0.0.12", s.date_t, s.idx - 1);
    InsertPlc(kMac, "127.0.0.13", s.date_t, s.idx);  // holds the reading already
    AgePlcRows();
    Plcs plcs;
    for (const char* ip : {"127.0.0.11", "127.0.0.12"})
        plcs.Serve(ip, kVexoraTags);
    // The PLC whose marks name the reading holds its time.
    std::vector<std::string> held = kVexoraTags;
    // Turns the entry into "_23010042_time:DINT=<date>", the simulator's form for a starting
    // value. The other tags of this PLC keep starting at 0, which the last check of the test
    // relies on.
    for (std::string& t : held)
        if (t == "_23010042_time:DINT")
            t += "=" + std::to_string(s.date_t);
    plcs.Serve("127.0.0.13", held);

    RunCycle(plcs.fn());
    // The state reads as working PLCs over configured PLCs. The PLC that needed no write is in
    // both numbers.
    EXPECT_EQ(PlcState(kMac), "3/3");
    for (const char* ip : {"127.0.0.11", "127.0.0.12"}) {
        PlcRow p = Plc(kMac, ip);
        EXPECT_EQ(p.last_date_t, s.date_t) << ip;
        EXPECT_EQ(p.last_idx, s.idx) << ip;
        // The fixed 2020 time is what an aged row holds, so a different value shows that the cycle
        // touched the row and an equal one that it left it alone.
        EXPECT_NE(p.last_update, "2020-01-02 03:04:05.0000") << ip;
    }
    // Two PLCs with 6 tags each; the third adds nothing.
    EXPECT_EQ(plcs.writes, 12);
    EXPECT_EQ(Plc(kMac, "127.0.0.13").last_update, "2020-01-02 03:04:05.0000");
    std::string log = TakeLog();
    EXPECT_EQ(CountOf(log, "Updated info found for plc: 127.0.0.1"), 2u) << log;
    EXPECT_EQ(CountOf(log, "Tags up to date for plc: 127.0.0.13 sensor: " + std::string(kMac)), 1u);
    EXPECT_EQ(CountOf(log, "1 sensors added to the plc configuration"), 1u);
    EXPECT_EQ(CountOf(log, "Sensor " + std::string(kMac) + " plc state updated to 3/3"), 1u);
    std::string out = TakeStdout();
    EXPECT_NE(out.find("AAA: metric\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Sensor " + std::string(kMac) + " plc state updated to 3/3"),
              std::string::npos)
        << out;

    // The next cycle writes nothing and changes nothing.
    AgePlcRows();
    // Copied to a plain int, because the counter itself goes on counting in the next cycle.
    int writes = plcs.writes;
    RunCycle(plcs.fn());
    EXPECT_EQ(plcs.writes, writes);
    log = TakeLog();
    EXPECT_EQ(CountOf(log, "Tags up to date for plc: "), 3u) << log;
    // "3/3" is already stored, and an unchanged state is not reported again.
    EXPECT_EQ(CountOf(log, "plc state updated"), 0u) << log;
    for (const char* ip : {"127.0.0.11", "127.0.0.12", "127.0.0.13"})
        EXPECT_EQ(Plc(kMac, ip).last_update, "2020-01-02 03:04:05.0000") << ip;
    // Held() stops the simulator, so it can only come after the last cycle that needs the PLC.
    for (const char* ip : {"127.0.0.11", "127.0.0.12"})
        EXPECT_EQ(plcs.Held(ip)["_23010042_time"], std::to_string(s.date_t)) << ip;
    EXPECT_EQ(plcs.Held("127.0.0.13")["_23010042_acc_rms"], "0");  // it held the reading already
}

// A failed PLC must not disturb the others or lose its own marks: the marks say what was last
// written, and the failed attempt wrote nothing.
TEST_F(UpdateCycle, UnreachablePlcIsRetriedEveryCycleWithItsMarksKept)
{
    InsertCommon("server", "eip");
    SensorRow s = Vexora(kMac, "23010042");
    InsertSensor(s);
    InsertPlc(kMac, "127.0.0.11", 0, 0);
    InsertPlc(kMac, "127.0.0.12", 0, 0);
    // Marks other than 0 make it visible whether a failure keeps them or resets them.
    InsertPlc(kMac, "127.0.0.13", 1700000000, 3);
    Plcs plcs;
    plcs.Serve("127.0.0.11", kVexoraTags);
    plcs.Serve("127.0.0.12", kVexoraTags);  // nobody serves 127.0.0.13

    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        AgePlcRows();
        int before = plcs.writes;
        RunCycle(plcs.fn());
        // In the second cycle the two good PLCs are up to date and get no write, yet they still
        // count as working.
        EXPECT_EQ(PlcState(kMac), "2/3");
        PlcRow down = Plc(kMac, "127.0.0.13");
        EXPECT_EQ(down.last_date_t, 1700000000);
        EXPECT_EQ(down.last_idx, 3);
        // The time of the attempt is recorded even though it failed; only the reading marks stay
        // as they were.
        EXPECT_NE(down.last_update, "2020-01-02 03:04:05.0000");
        // A PLC that used to work costs one failed tag per cycle.
        EXPECT_EQ(plcs.writes - before, cycle == 0 ? 13 : 1);
        std::string log = TakeLog();
        EXPECT_EQ(CountOf(log, "rms tag is no longer correct for plc: 127.0.0.13"), 1u) << log;
    }
    // Standard output is not taken inside the loop, so this counts over both cycles: the state
    // changes in the first and is the same in the second.
    EXPECT_EQ(CountOf(TakeStdout(), "plc state updated to 2/3"), 1u);
}

// A sensor with no plc rows gets the state "0/0". The second cycle shows that this, like any other
// state, is reported only when it changes.
TEST_F(UpdateCycle, SensorWithoutPlcsIsMarkedOnce)
{
    InsertCommon("server", "eip");
    InsertSensor(Vexora(kMac, "23010042"));
    Plcs plcs;
    RunCycle(plcs.fn());
    RunCycle(plcs.fn());
    EXPECT_EQ(PlcState(kMac), "0/0");
    EXPECT_EQ(CountOf(TakeStdout(), "Sensor " + std::string(kMac) + " plc state updated to 0/0\n"), 1u);
    EXPECT_EQ(CountOf(TakeLog(), "plc state updated to 0/0"), 1u);
    EXPECT_EQ(plcs.writes, 0);
}

// The index is equal and only the date is 60 seconds behind. A comparison of the index alone would
// take the PLC for up to date and leave an old reading in it.
TEST_F(UpdateCycle, ReadingThatDiffersOnlyInDateIsWritten)
{
    InsertCommon("server", "eip");
    SensorRow s = Vexora(kMac, "23010042");
    InsertSensor(s);
    InsertPlc(kMac, "127.0.0.11", s.date_t - 60, s.idx);
    Plcs plcs;
    plcs.Serve("127.0.0.11", kVexoraTags);
    RunCycle(plcs.fn());
    EXPECT_EQ(Plc(kMac, "127.0.0.11").last_date_t, s.date_t);
    EXPECT_EQ(PlcState(kMac), "1/1");
    EXPECT_EQ(plcs.Held("127.0.0.11")["_23010042_time"], std::to_string(s.date_t));
}

TEST_F(UpdateCycle, ModeFollowsTheServerSetting)
{
    // One row is a sequence of cycles sharing one mode state. The servers and worked lists run in
    // parallel and must have the same length.
    struct Case {
        const char* what;
        std::vector<const char*> servers;  ///< "server" per cycle; nullptr: no row
        std::vector<bool> worked;          ///< whether each cycle read the sensors
        size_t toCip, toEip;               ///< switch messages over all cycles
    };
    const Case cases[] = {
        {"starts in cip", {"cip", "cip"}, {false, false}, 0, 0},
        {"eip then cip", {"eip", "cip", "cip"}, {true, false, false}, 1, 0},
        {"cip then eip", {"cip", "eip", "eip"}, {false, true, true}, 0, 1},
        {"no server row", {nullptr, nullptr}, {true, true}, 0, 0},
        {"other value keeps the mode", {"eip", "other"}, {true, true}, 0, 0},
        // An unknown value after "cip" keeps the adapter's mode but records
        // "not cip", so every such cycle repeats the message.
        {"other value after cip", {"cip", "other", "other", "other"}, {false, false, false, false}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new mode state and with both outputs emptied, so neither the
        // mode nor the messages of the case before can leak into its counts.
        m_mode = ModeState();
        TakeStdout();
        TakeLog();
        for (size_t i = 0; i < c.servers.size(); ++i) {
            // Emptying the table first leaves just this cycle's rows, so a nullptr entry really
            // means that no server row exists.
            m_admin << "delete from common";
            if (c.servers[i])
                InsertCommon("server", c.servers[i]);
            InsertCommon("unit", "imperial");
            Plcs plcs;
            RunCycle(plcs.fn());
            std::string log = TakeLog();
            // This line is logged when a cycle gets as far as the sensors. The number in front of
            // it is left out of the search, so it is found whatever the number of sensors.
            EXPECT_EQ(CountOf(log, "sensors added to the plc configuration"), c.worked[i] ? 1u : 0u)
                << i << log;
        }
        std::string out = TakeStdout();
        // The unit is printed in each cycle, including those in cip mode that go no further.
        EXPECT_EQ(CountOf(out, "AAA: imperial\n"), c.servers.size()) << out;
        EXPECT_EQ(CountOf(out, "Switching from EtherNet/IP to CIP...\n"), c.toCip) << out;
        EXPECT_EQ(CountOf(out, "Switching from CIP to EtherNet/IP...\n"), c.toEip) << out;
    }
}

// The sensor is due to be written, with reading 1734500000/5 against marks 0/0. If nothing
// happens, that is because the settings could not be read and not because there was nothing to do.
TEST_F(UpdateCycle, FailedSettingsReadEndsTheCycleBeforeAnyWrite)
{
    // A database whose common table cannot be read.
    std::string file = MadeDatabase("nocommon", {"drop table common"});
    soci::session db;
    sensordb::Connect(db, SettingsFor(file));
    {
        soci::transaction tr(db);
        db << "delete from plc";
        db << "delete from status";
        db << "delete from sensor";
        db << "insert into sensor (mac_address, date_t, idx, rms, sensor_type, serial_number) "
              "values ('" << kMac << "', 1734500000, 5, 0.5, 'Vexora', '23010042')";
        db << "insert into status (mac_address, plc_state) values ('" << kMac << "', 'DOWN')";
        db << "insert into plc (mac_address, ip_address, last_date_t, last_idx) values ('" << kMac
           << "', '127.0.0.11', 0, 0)";
        // The cycle is given the database by its file and sees only committed rows. Leaving the
        // block without the commit would roll the rows back, and the test would pass on an empty
        // database.
        tr.commit();
    }
    Plcs plcs;
    plcs.Serve("127.0.0.11", kVexoraTags);
    RunCycle(plcs.fn(), file);
    EXPECT_EQ(plcs.writes, 0);
    // Stricter than the write count: the PLC was not even connected to.
    EXPECT_EQ(plcs.sims["127.0.0.11"]->Counts()["tcp_connections"], 0);
    EXPECT_EQ(Plc(kMac, "127.0.0.11", file).last_idx, 0);
    // A cycle that went on would have replaced this with a count such as "1/1".
    EXPECT_EQ(PlcState(kMac, file), "DOWN");
    EXPECT_NE(TakeLog().find("Could not get common table. ERROR: "), std::string::npos);
    EXPECT_EQ(TakeStdout().find("AAA: "), std::string::npos);
}

TEST_F(UpdateCycle, FailedPlcReadSkipsOnlyThatSensor)
{
    // MAC addresses longer than the plc table's column cannot be looked up there.
    std::string file = MadeDatabase(
        "narrowplc", {"drop table plc",
                      "create table plc (mac_address varchar(20) not null, ip_address varchar(15) "
                      "not null, last_update timestamp, last_state char(1) default '-', "
                      "last_date_t integer default 0, last_idx integer default 0, "
                      "primary key (mac_address, ip_address))"});
    // 32 characters, too long for the 20 of the remade column, while kOtherMac with its 17 fits.
    // The lookup therefore fails for one sensor and works for the other.
    const std::string longMac = "C4:7F:51:00:10:01:00:00:00:00:00";
    soci::session db;
    sensordb::Connect(db, SettingsFor(file));
    {
        soci::transaction tr(db);
        db << "delete from plc";
        db << "delete from status";
        db << "delete from sensor";
        db << "delete from common";
        db << "insert into common (name, val) values ('server', 'eip')";
        for (const std::string& m : {longMac, std::string(kOtherMac)}) {
            db << "insert into sensor (mac_address, date_t, idx, rms, sensor_type, serial_number) "
                  "values (:m, 1734500000, 5, 0.5, 'Vexora', '23010042')",
                soci::use(m);
            db << "insert into status (mac_address, plc_state) values (:m, 'DOWN')", soci::use(m);
        }
        // Only the second sensor gets a plc row; the long address could not be stored here.
        db << "insert into plc (mac_address, ip_address, last_date_t, last_idx) values ('"
           << kOtherMac << "', '127.0.0.11', 0, 0)";
        tr.commit();
    }
    Plcs plcs;
    plcs.Serve("127.0.0.11", kVexoraTags);
    RunCycle(plcs.fn(), file);
    EXPECT_EQ(PlcState(longMac, file), "DOWN");  // not "0/0"
    // The failure ends the work on one sensor only; the other is still written and counted.
    EXPECT_EQ(PlcState(kOtherMac, file), "1/1");
    EXPECT_NE(TakeLog().find("Could not get plcs by mac. ERROR: "), std::string::npos);
}

// The trigger fires only when last_idx changes, so an update that only records the time of the
// attempt still gets through. The tags reach the PLC but the database does not remember it, and
// the next cycle has to write them again.
TEST_F(UpdateCycle, FailedMarkLeavesThePlcToBeWrittenAgain)
{
    // A database that refuses to change the reading marks.
    std::string file = MadeDatabase(
        "nomarks", {"create exception marks_refused 'marks refused'",
                    "create trigger plc_no_marks for plc before update as begin "
                    "if (new.last_idx is distinct from old.last_idx) then exception marks_refused; "
                    "end"});
    soci::session db;
    sensordb::Connect(db, SettingsFor(file));
    {
        soci::transaction tr(db);
        db << "delete from plc";
        db << "delete from status";
        db << "delete from sensor";
        // No server row is put back. The cycle works the sensors without one, as the "no server
        // row" case above shows.
        db << "delete from common";
        db << "insert into sensor (mac_address, date_t, idx, rms, sensor_type, serial_number) "
              "values ('" << kMac << "', 1734500000, 5, 0.5, 'Vexora', '23010042')";
        db << "insert into status (mac_address, plc_state) values ('" << kMac << "', 'DOWN')";
        db << "insert into plc (mac_address, ip_address, last_update, last_date_t, last_idx) "
              "values ('" << kMac << "', '127.0.0.11', '2020-01-02 03:04:05', 0, 0)";
        tr.commit();
    }
    Plcs plcs;
    plcs.Serve("127.0.0.11", kVexoraTags);
    RunCycle(plcs.fn(), file);
    // All 6 tags are written before the mark is refused.
    EXPECT_EQ(plcs.writes, 6);
    PlcRow p = Plc(kMac, "127.0.0.11", file);
    EXPECT_EQ(p.last_idx, 0);
    EXPECT_NE(p.last_update, "2020-01-02 03:04:05.0000");  // the attempt is still recorded
    EXPECT_NE(TakeLog().find("Could not update plc last written. ERROR: "), std::string::npos);
    RunCycle(plcs.fn(), file);
    // With the marks still at 0/0 the reading looks new again, so the second cycle repeats the
    // same 6 writes: 6 + 6 = 12.
    EXPECT_EQ(plcs.writes, 12);
}

// A sensor may be marked only when its tags have been written, so a cycle cut short must leave
// marks and states as they were. Both sensors sit on one PLC, so the stop falls within the work
// for a single address.
TEST_F(UpdateCycle, StopBetweenTagsMarksNothing)
{
    InsertCommon("server", "eip");
    InsertSensor(Vexora(kMac, "23010042"));
    InsertSensor(Vexora(kOtherMac, "23010043"));
    InsertPlc(kMac, "127.0.0.11", 0, 0);
    InsertPlc(kOtherMac, "127.0.0.11", 0, 0);
    Plcs plcs;
    plcs.Serve("127.0.0.11", joined(kVexoraTags, SimTagsOf("Vexora", "_23010043")));
    // The stop comes while the first tags are being made ready.
    m_stop = [this] { return CountOf(LogSinceSetUp(), "Updated info found for plc: ") >= 1; };
    RunCycle(plcs.fn());
    // Running to the end would try 2 sensors with 6 tags each, 12 in all; fewer shows that the
    // stop cut the work short.
    EXPECT_LT(plcs.writes, 12);
    EXPECT_EQ(Plc(kMac, "127.0.0.11").last_idx, 0);
    EXPECT_EQ(Plc(kOtherMac, "127.0.0.11").last_idx, 0);
    EXPECT_EQ(PlcState(kMac), "DOWN");
    EXPECT_EQ(PlcState(kOtherMac), "DOWN");
    // Every tag started without a value, so "0" throughout means that no write reached the
    // controller.
    for (const auto& tag : plcs.Held("127.0.0.11"))
        EXPECT_EQ(tag.second, "0") << tag.first;
}

// The marks of one PLC stand or fall together, while those of another PLC are independent of them.
// Two sensors on two PLCs with exactly one refused mark tell these apart.
TEST_F(UpdateCycle, RefusedMarkRollsBackThatPlcsMarksOnly)
{
    // A database that refuses one mark: the second sensor's on 127.0.0.12.
    std::string file = MadeDatabase(
        "onemarkrefused",
        {"create exception mark_refused 'mark refused'",
         "create trigger plc_one_mark for plc before update as begin "
         "if (new.ip_address = '127.0.0.12' and new.mac_address = '" + std::string(kOtherMac) +
             "' and new.last_idx is distinct from old.last_idx) then exception mark_refused; end"});
    soci::session db;
    sensordb::Connect(db, SettingsFor(file));
    {
        soci::transaction tr(db);
        db << "delete from plc";
        db << "delete from status";
        db << "delete from sensor";
        db << "delete from common";
        db << "insert into common (name, val) values ('server', 'eip')";
        // Gives the serials 23010042 and 23010043 in the order of the loop; they must match the
        // suffixes of the tags served below.
        int serial = 23010042;
        for (const char* mac : {kMac, kOtherMac}) {
            // Bound parameters need variables that live until the statement has run, hence the
            // named strings in place of the char pointers.
            std::string m = mac, s = std::to_string(serial++);
            db << "insert into sensor (mac_address, date_t, idx, rms, sensor_type, serial_number) "
                  "values (:m, 1734500000, 5, 0.5, 'Vexora', :s)",
                soci::use(m), soci::use(s);
            db << "insert into status (mac_address, plc_state) values (:m, 'DOWN')", soci::use(m);
            for (const char* ip : {"127.0.0.11", "127.0.0.12"}) {
                std::string i = ip;
                db << "insert into plc (mac_address, ip_address, last_update, last_date_t, "
                      "last_idx) values (:m, :i, '2020-01-02 03:04:05', 0, 0)",
                    soci::use(m), soci::use(i);
            }
        }
        tr.commit();
    }
    Plcs plcs;
    const std::vector<std::string> tags = joined(kVexoraTags, SimTagsOf("Vexora", "_23010043"));
    plcs.Serve("127.0.0.11", tags);
    plcs.Serve("127.0.0.12", tags);
    RunCycle(plcs.fn(), file);
    // 2 PLCs, 2 sensors and 6 tags each make 24; the refused mark comes too late to prevent any
    // write.
    EXPECT_EQ(plcs.writes, 24);
    for (const char* mac : {kMac, kOtherMac}) {
        SCOPED_TRACE(mac);
        EXPECT_EQ(Plc(mac, "127.0.0.11", file).last_idx, 5);
        // Both marks of the other PLC went with the refused one; its attempts are recorded.
        PlcRow refused = Plc(mac, "127.0.0.12", file);
        EXPECT_EQ(refused.last_idx, 0);
        EXPECT_NE(refused.last_update, "2020-01-02 03:04:05.0000");
    }
    // One refusal is logged once, although it costs the marks of two sensors.
    EXPECT_EQ(CountOf(TakeLog(), "Could not update plc last written. ERROR: "), 1u);
}
