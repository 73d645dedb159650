// The tag writer's DbHandler against the private server over TCP.

#include <gtest/gtest.h>

#include <algorithm>

#include "db_environment.h"
#include "db_handler.h"
#include "sensor_db.h"

namespace {

// Runs DbHandler's reads, updates and delete against a database that has the schema. The Insert
// helpers put rows in, the handler reads or changes them over its own connection, and the outcome
// is checked in the returned records or directly in the tables with QueryText. Rows have to be
// committed before the handler can see them, so each test inserts first and reads afterwards.
// findMac and findPlc look records up by key, which keeps the checks free of the order in which
// rows come back. Where a test ends with an empty standard output or log, it shows that no call
// reported a failure.
class DbHandlerTest : public DbTest {
protected:
    // The block placement of 30 to 37 is deliberately not zero: a record that comes back with
    // zeros there shows that the read left these columns out.
    SensorRow sensor(const std::string& aMac, const std::string& aType, const std::string& aSerial)
    {
        SensorRow r;
        r.mac = aMac;
        r.type = aType;
        r.serial = aSerial;
        r.cip_start = 30;
        r.cip_end = 37;
        return r;
    }
    DatabaseSettings settings() { return SettingsFor(SchemaDatabase()); }
};

// Returns a pointer into aSensors, good only while that vector lives unchanged. Null means that no
// record has the address, which is how a hidden sensor shows.
const Sensor* findMac(const std::vector<Sensor>& aSensors, const std::string& aMac)
{
    for (const Sensor& s : aSensors)
        if (s.mac_address == aMac)
            return &s;
    return nullptr;
}

// Compares both addresses because neither is unique alone: one sensor can have several PLCs, and
// one PLC can serve several sensors. The pointer leads into aPlcs, as with findMac.
const PLC* findPlc(const std::vector<PLC>& aPlcs, const std::string& aMac, const std::string& aIp)
{
    for (const PLC& p : aPlcs)
        if (p.mac_address == aMac && p.ip_address == aIp)
            return &p;
    return nullptr;
}

size_t count(const std::string& aText, const std::string& aPart)
{
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa", at 0 and at 1.
    for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST_F(DbHandlerTest, SensorsWithAndWithoutNormalisation)
{
    InsertSensor(sensor("00:00:00:00:00:01", "Breather", "AB-CDEFGH-IJ"));
    InsertSensor(sensor("00:00:00:00:00:02", "Lubricator", "AB-CDEF-GHIJKL-MN"));
    InsertSensor(sensor("00:00:00:00:00:03", "Performance", "AB-CDEFGH-IJ"));
    SensorRow hidden = sensor("00:00:00:00:00:04", "Vexora", "VX-1");
    // A plc_state of "-" keeps a sensor out of the reads, so four rows are stored and three are
    // expected below.
    hidden.plc_state = "-";
    InsertSensor(hidden);

    DbHandler h(settings());
    ASSERT_TRUE(h.connected());
    auto stored = h.getSensors();
    // Both reads return the same sensors; only this one rewrites serial numbers, so the pair shows
    // what is stored next to what is normalised.
    auto normalised = h.getAllSensorsFromDatabase();
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(normalised.has_value());
    ASSERT_EQ(stored->size(), 3u);
    ASSERT_EQ(normalised->size(), 3u);
    EXPECT_EQ(findMac(*stored, "00:00:00:00:00:04"), nullptr);

    EXPECT_EQ(findMac(*stored, "00:00:00:00:00:01")->serial_number, "AB-CDEFGH-IJ");
    // For a Breather the characters at positions 2 and 9, counted from 0, become underscores.
    EXPECT_EQ(findMac(*normalised, "00:00:00:00:00:01")->serial_number, "AB_CDEFGH_IJ");
    EXPECT_EQ(findMac(*stored, "00:00:00:00:00:02")->serial_number, "AB-CDEF-GHIJKL-MN");
    // A Lubricator has three such positions: 2, 7 and 14.
    EXPECT_EQ(findMac(*normalised, "00:00:00:00:00:02")->serial_number, "AB_CDEF_GHIJKL_MN");
    // Same text as the Breather's serial number, yet unchanged: the sensor type decides, not the
    // form of the number.
    EXPECT_EQ(findMac(*normalised, "00:00:00:00:00:03")->serial_number, "AB-CDEFGH-IJ");

    // The tag writer's form: its own defaults, no block placement.
    const Sensor* lub = findMac(*normalised, "00:00:00:00:00:02");
    EXPECT_EQ(lub->rms, 0.0f);
    EXPECT_EQ(lub->temperature_bottom, 0.0f);
    EXPECT_EQ(lub->misc, 194);
    // 72.5, like 2.5 and 1497.5 below, has an exact binary form, so comparing floats for equality
    // works here.
    EXPECT_EQ(lub->fill_level, 72.5f);
    // The row was inserted with 30 and 37; zero shows that the handler does not fill in the
    // placement.
    EXPECT_EQ(lub->cip_start, 0);
    EXPECT_EQ(lub->cip_end, 0);
    const Sensor* perf = findMac(*normalised, "00:00:00:00:00:03");
    EXPECT_EQ(perf->rms_velocity, 2.5f);
    EXPECT_EQ(perf->speed, 1497.5f);

    // One "Got sensor" record per row read, at information severity: a
    // routine record, not a failure.
    std::string log = LogSinceSetUp();
    // Two reads of three visible sensors give six records. The hidden sensor adds none, as the
    // count for its address below confirms.
    EXPECT_EQ(count(log, "Got sensor "), 6u) << log;
    EXPECT_EQ(count(log, "info    [") , 6u) << log;
    EXPECT_EQ(count(log, "error   [") , 0u) << log;
    EXPECT_EQ(count(log, "Got sensor 00:00:00:00:00:02"), 2u);
    EXPECT_EQ(count(log, "Got sensor 00:00:00:00:00:04"), 0u);
    EXPECT_EQ(TakeStdout(), "");
}

TEST_F(DbHandlerTest, PlcRowsByPositionByMacAndCounted)
{
    InsertPlc("00:00:00:00:00:01", "127.0.1.10", 1700000000, 41, "2024-03-05 07:08:09");
    InsertPlc("00:00:00:00:00:01", "127.0.1.11", 0, 0);
    InsertPlc("00:00:00:00:00:02", "127.0.1.10", 5, 6);
    {
        // InsertPlc would fill every column, so this row is written directly with its two
        // addresses only. Without the commit the transaction would roll back at the end of the
        // block and the handler would find three rows.
        soci::transaction tr(m_admin);
        m_admin << "insert into plc (mac_address, ip_address) values ('00:00:00:00:00:03', '127.0.2.1')";
        tr.commit();
    }
    DbHandler h(settings());
    auto all = h.getPLCs();
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 4u);
    const PLC* p = findPlc(*all, "00:00:00:00:00:01", "127.0.1.10");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->last_update, (DbTimestamp{2024, 3, 5, 7, 8, 9}));
    EXPECT_EQ(p->last_state, '1');
    EXPECT_EQ(p->last_date_t, 1700000000);
    EXPECT_EQ(p->last_idx, 41);
    const PLC* fresh = findPlc(*all, "00:00:00:00:00:03", "127.0.2.1");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->last_update, DbTimestamp());  // NULL keeps the default
    EXPECT_EQ(fresh->last_state, '-');
    EXPECT_EQ(fresh->last_idx, 0);

    auto mine = h.getPLCsByMac("00:00:00:00:00:01");
    ASSERT_TRUE(mine.has_value());
    EXPECT_EQ(mine->size(), 2u);
    // An address without rows is a success with an empty list; a missing value would mean that the
    // read failed.
    auto none = h.getPLCsByMac("00:00:00:00:00:99");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // The text has to be compared as one value. Pasted into the statement, its quotes would make
    // the condition true for each row and the list would not be empty.
    auto quoted = h.getPLCsByMac("x' or '1'='1");
    ASSERT_TRUE(quoted.has_value());
    EXPECT_TRUE(quoted->empty());

    auto counts = h.getPlcMacCount();
    ASSERT_TRUE(counts.has_value());
    // Four rows but three different MAC addresses: two rows for the first, one each for the
    // others.
    EXPECT_EQ(counts->size(), 3u);
    EXPECT_EQ(counts->at("00:00:00:00:00:01"), 2);
    EXPECT_EQ(counts->at("00:00:00:00:00:02"), 1);
    EXPECT_EQ(TakeStdout(), "");
    // Reading PLC rows writes no records, unlike reading sensors, so the log can be compared with
    // an empty text.
    EXPECT_EQ(LogSinceSetUp(), "");
}

TEST_F(DbHandlerTest, UpdatesTouchOnlyTheirRows)
{
    // The first row is the target. The second shares its PLC address and the third its MAC
    // address, so an update that matched on only one of the two would change a neighbour.
    InsertPlc("00:00:00:00:00:01", "127.0.1.10", 10, 1);
    InsertPlc("00:00:00:00:00:02", "127.0.1.10", 20, 2);
    InsertPlc("00:00:00:00:00:01", "127.0.1.11", 30, 3);
    DbHandler h(settings());

    EXPECT_TRUE(h.updatePLCLastWritten("00:00:00:00:00:01", "127.0.1.10", 1700000123, 77));
    EXPECT_TRUE(h.updatePLCTimestamp("00:00:00:00:00:01", "127.0.1.10",
                                     DbTimestamp{2025, 12, 31, 23, 59, 5}));
    auto plcs = h.getPLCs();
    ASSERT_TRUE(plcs.has_value());
    const PLC* mine = findPlc(*plcs, "00:00:00:00:00:01", "127.0.1.10");
    const PLC* otherSensor = findPlc(*plcs, "00:00:00:00:00:02", "127.0.1.10");
    const PLC* otherPlc = findPlc(*plcs, "00:00:00:00:00:01", "127.0.1.11");
    ASSERT_TRUE(mine && otherSensor && otherPlc);
    EXPECT_EQ(mine->last_date_t, 1700000123);
    EXPECT_EQ(mine->last_idx, 77);
    EXPECT_EQ(mine->last_update, (DbTimestamp{2025, 12, 31, 23, 59, 5}));
    EXPECT_EQ(otherSensor->last_date_t, 20);
    EXPECT_EQ(otherSensor->last_idx, 2);
    // This is the time stamp InsertPlc stores when the call gives none, so it proves the row
    // untouched.
    EXPECT_EQ(otherSensor->last_update, (DbTimestamp{2024, 12, 18, 5, 33, 20}));
    EXPECT_EQ(otherPlc->last_date_t, 30);

    // last_state goes by PLC address, for every sensor it serves.
    EXPECT_TRUE(h.updatePLCState("127.0.1.10", 'X'));
    EXPECT_EQ(QueryText("select count(*) from plc where last_state = 'X'"), "2");

    // Updates and deletes that match nothing commit.
    EXPECT_TRUE(h.updatePLCLastWritten("00:00:00:00:00:09", "127.0.1.10", 1, 1));
    // Here the MAC address exists and the PLC address does not, the reverse of the call before, so
    // each half of the key is tried as the one that fails to match.
    EXPECT_TRUE(h.updatePLCTimestamp("00:00:00:00:00:01", "127.9.9.9", DbTimestamp::Now()));
    EXPECT_TRUE(h.updatePLCState("127.9.9.9", 'Y'));
    EXPECT_TRUE(h.updateSensorPLCState("00:00:00:00:00:09", "1/1"));
    EXPECT_TRUE(h.deleteSensor("00:00:00:00:00:09"));
    // The first row began with last_idx 1 but holds 77 by now, so a 1 found here could only come
    // from the update for the unknown sensor.
    EXPECT_EQ(QueryText("select count(*) from plc where last_idx = 1 or last_state = 'Y'"), "0");
    EXPECT_EQ(TakeStdout(), "");
    EXPECT_EQ(LogSinceSetUp(), "");
}

TEST_F(DbHandlerTest, SensorStateLookupAndDelete)
{
    InsertSensor(sensor("00:00:00:00:00:01", "Lubricator", "AB-CDEF-GHIJKL-MN"));
    InsertSensor(sensor("O'Brien", "Vexora", "VX-9"));
    SensorRow hidden = sensor("00:00:00:00:00:03", "Vexora", "VX-3");
    hidden.plc_state = "-";
    InsertSensor(hidden);
    DbHandler h(settings());

    EXPECT_TRUE(h.updateSensorPLCState("00:00:00:00:00:01", "2/3"));
    // Quotes stand in both the new value and the key, and both have to arrive as plain text.
    EXPECT_TRUE(h.updateSensorPLCState("O'Brien", "it's 0/0"));
    EXPECT_EQ(QueryText("select plc_state from status where mac_address = '00:00:00:00:00:01'"),
              "2/3");
    // QueryText takes a finished statement, so the quote has to be doubled by hand, as SQL
    // requires inside a literal.
    EXPECT_EQ(QueryText("select plc_state from status where mac_address = 'O''Brien'"),
              "it's 0/0");

    Sensor found = h.getSensorByMac("00:00:00:00:00:01");
    EXPECT_EQ(found.mac_address, "00:00:00:00:00:01");
    EXPECT_EQ(found.plc_state, "2/3");
    // The lookup of a single sensor normalises the serial number just as getAllSensorsFromDatabase
    // does.
    EXPECT_EQ(found.serial_number, "AB_CDEF_GHIJKL_MN");
    EXPECT_EQ(found.misc, 194);
    EXPECT_EQ(h.getSensorByMac("O'Brien").serial_number, "VX-9");
    // Unknown and unpublished sensors give a default record.
    EXPECT_EQ(h.getSensorByMac("00:00:00:00:00:99").mac_address, "");
    // This sensor is stored, but its plc_state of "-" makes the lookup answer as if it were
    // unknown.
    EXPECT_EQ(h.getSensorByMac("00:00:00:00:00:03").mac_address, "");
    EXPECT_EQ(h.getSensorByMac("x' or '1'='1").mac_address, "");

    EXPECT_TRUE(h.deleteSensor("O'Brien"));
    // Counted in the table, because the reads leave out the hidden sensor: three were stored, one
    // is deleted, two remain, and getSensors returns just one of them.
    EXPECT_EQ(QueryText("select count(*) from sensor"), "2");
    auto left = h.getSensors();
    ASSERT_TRUE(left.has_value());
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].mac_address, "00:00:00:00:00:01");
    // Only standard output is checked, since successful sensor reads write records to the log.
    EXPECT_EQ(TakeStdout(), "");
}

TEST_F(DbHandlerTest, CommonFirstKeyWins)
{
    InsertCommon("unit", "metric");
    InsertCommon("server", "eip");
    // The repeated key comes last on purpose: if later rows replaced earlier ones, "unit" would
    // read "imperial". Three rows thus give two entries.
    InsertCommon("unit", "imperial");
    DbHandler h(settings());
    auto common = h.getCommon();
    ASSERT_TRUE(common.has_value());
    EXPECT_EQ(common->size(), 2u);
    EXPECT_EQ(common->at("unit"), "metric");
    EXPECT_EQ(common->at("server"), "eip");
}

TEST_F(DbHandlerTest, DemoDatabaseHoldsEveryType)
{
    // This handler works on the demo database, while QueryText and the Insert helpers stay with
    // the fixture's own.
    DbHandler h(SettingsFor(DemoDatabase()));
    auto sensors = h.getAllSensorsFromDatabase();
    ASSERT_TRUE(sensors.has_value());
    for (const char* type : {"Vexora", "Performance", "Lubricator", "Breather"})
        EXPECT_TRUE(std::any_of(sensors->begin(), sensors->end(),
                                [&](const Sensor& s) { return s.sensorType == type; }))
            << type;
    for (const Sensor& s : *sensors)
        EXPECT_NE(s.plc_state, "-");
    EXPECT_EQ(QueryText("select count(*) from sensor"), "0");  // the fixture's own database
    auto common = h.getCommon();
    ASSERT_TRUE(common.has_value());
    EXPECT_EQ(common->count("server"), 1u);
    EXPECT_EQ(common->count("unit"), 1u);
    auto plcs = h.getPLCs();
    ASSERT_TRUE(plcs.has_value());
    EXPECT_FALSE(plcs->empty());
    // Trying the demo never sends tags off the machine, nor to the
    // adapter's own address.
    for (const PLC& p : *plcs) {
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // address begins with "127.".
        EXPECT_EQ(p.ip_address.rfind("127.", 0), 0u) << p.ip_address;
        EXPECT_NE(p.ip_address, "127.0.0.1");
        // No PLC holds a reading yet: the tag writer's first cycle writes them all.
        EXPECT_EQ(p.last_idx, 0) << p.ip_address << " " << p.mac_address;
        EXPECT_EQ(p.last_date_t, 0) << p.ip_address << " " << p.mac_address;
    }
    // Each sensor's PLCs are exactly the rows of the plc table with its MAC address.
    for (const Sensor& s : *sensors) {
        SCOPED_TRACE(s.mac_address);
        auto mine = h.getPLCsByMac(s.mac_address);
        ASSERT_TRUE(mine.has_value());
        // The expected number is counted from the full list in memory, independently of the query
        // by MAC address.
        EXPECT_EQ(mine->size(), size_t(std::count_if(plcs->begin(), plcs->end(), [&](const PLC& p) {
                      return p.mac_address == s.mac_address;
                  })));
        for (const PLC& p : *mine)
            EXPECT_EQ(p.mac_address, s.mac_address);
    }
}

TEST_F(DbHandlerTest, ReadsAreReadOnlyAndSeeEachCommittedChange)
{
    InsertPlc("00:00:00:00:00:01", "127.0.1.10", 10, 1);
    InsertPlc("00:00:00:00:00:02", "127.0.1.11", 20, 2);
    DbHandler h(settings());

    // The kept statement answers each call with its own MAC address.
    for (int round = 0; round < 2; ++round) {
        auto first = h.getPLCsByMac("00:00:00:00:00:01");
        // Alternating two addresses over two rounds would expose a statement that still holds the
        // parameter or the rows of the call before.
        auto second = h.getPLCsByMac("00:00:00:00:00:02");
        ASSERT_TRUE(first && second);
        ASSERT_EQ(first->size(), 1u);
        ASSERT_EQ(second->size(), 1u);
        EXPECT_EQ((*first)[0].ip_address, "127.0.1.10");
        EXPECT_EQ((*second)[0].ip_address, "127.0.1.11");
    }

    // Changes committed by others and by the handler's own updates are
    // seen by the next read on the same connection.
    InsertPlc("00:00:00:00:00:01", "127.0.1.12", 30, 3);
    ASSERT_TRUE(h.updatePLCLastWritten("00:00:00:00:00:01", "127.0.1.10", 1700000001, 99));
    auto after = h.getPLCsByMac("00:00:00:00:00:01");
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->size(), 2u);
    const PLC* written = findPlc(*after, "00:00:00:00:00:01", "127.0.1.10");
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->last_idx, 99);
    InsertCommon("server", "eip");
    auto common = h.getCommon();
    ASSERT_TRUE(common.has_value());
    EXPECT_EQ(common->at("server"), "eip");

    // A read transaction refuses to write; the report names the call, and
    // the connection goes on working.
    soci::session& own = m_admin;
    // The update has no condition, so if it went through, the rows would hold last_idx 5 and the
    // count below would not be 0.
    bool wrote = sensordb::InReadTransaction(own, "Read-only check. ERROR: ", false, [&] {
        own << "update plc set last_idx = 5";
    });
    EXPECT_FALSE(wrote);
    EXPECT_NE(TakeLog().find("Read-only check. ERROR: "), std::string::npos);
    EXPECT_NE(TakeStdout().find("read-only"), std::string::npos);
    EXPECT_EQ(QueryText("select count(*) from plc where last_idx = 5"), "0");
    EXPECT_TRUE(h.updateSensorPLCState("00:00:00:00:00:01", "1/2"));
    EXPECT_TRUE(h.getPLCs().has_value());
}
