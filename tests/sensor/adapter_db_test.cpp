// The adapter's queries against the private server over TCP.

#include <gtest/gtest.h>

#include "adapter_db.h"
#include "db_environment.h"

namespace {

// Adds a second session for the queries under test. Rows are prepared through m_admin of the base
// class, so a test sees only what that session has committed.
class AdapterDb : public DbTest {
protected:
    void SetUp() override
    {
        // Must come first: it starts the server and makes the database, and SchemaDatabase() is an
        // empty path until then.
        DbTest::SetUp();
        connectDatabase(db, SettingsFor(SchemaDatabase()));
    }
    soci::session db;
};

// Builds a row whose block position follows from its index: index 3 gives words 30 to 36. All
// columns not set here keep the defaults of SensorRow, which the tests compare against.
SensorRow row(const std::string& aMac, const std::string& aType, int aCipIndex)
{
    SensorRow r;
    r.mac = aMac;
    r.type = aType;
    r.serial = "AB-CDEF-GHIJKL-MN";
    r.cip_index = aCipIndex;
    r.cip_start = 10 * aCipIndex;
    r.cip_end = 10 * aCipIndex + 6;
    return r;
}

}  // namespace

TEST_F(AdapterDb, ReadsEachTypeFromItsPositions)
{
    // Inserted in cip_index order, which is also the order of the result, so the elements 0 to 4
    // below can be taken by type. Gauge stands for a type without columns of its own.
    InsertSensor(row("00:00:00:00:00:01", "Vexora", 1));
    InsertSensor(row("00:00:00:00:00:02", "Performance", 2));
    InsertSensor(row("00:00:00:00:00:03", "Lubricator", 3));
    InsertSensor(row("00:00:00:00:00:04", "Breather", 4));
    InsertSensor(row("00:00:00:00:00:05", "Gauge", 5));

    auto sensors = getAllSensorsFromDatabase(db);
    ASSERT_TRUE(sensors.has_value());
    ASSERT_EQ(sensors->size(), 5u);
    // Made only to read the defaults; it is never inserted.
    const SensorRow r = row("", "", 0);  // the values every row holds

    for (const Sensor& s : *sensors) {
        SCOPED_TRACE(s.sensorType);
        // Common fields, cip_start/cip_end of the adapter.
        EXPECT_EQ(s.manuf_id, r.manuf_id);
        EXPECT_EQ(s.date_t, r.date_t);
        EXPECT_EQ(s.idx, r.idx);
        EXPECT_EQ(s.rssi, r.rssi);
        EXPECT_EQ(s.opc_state, '1');
        EXPECT_EQ(s.ble_state, 'C');
        EXPECT_EQ(s.plc_state, "DOWN");
        EXPECT_EQ(s.opc_channel, r.opc_channel);
        // Holds for each type, since row() starts every block at a multiple of ten.
        EXPECT_EQ(s.cip_start % 10, 0);
        EXPECT_EQ(s.cip_end, s.cip_start + 6);
    }
    const Sensor& vex = (*sensors)[0];
    EXPECT_EQ(vex.mac_address, "00:00:00:00:00:01");
    EXPECT_EQ(vex.cip_start, 10);
    // Exact comparison works because the stored values, such as 0.5 and 1.25, are sums of powers
    // of two and survive the way from double to float unchanged.
    EXPECT_EQ(vex.rms, 0.5f);
    EXPECT_EQ(vex.peak, 1.25f);
    EXPECT_EQ(vex.rms_velocity, 2.5f);
    EXPECT_EQ(vex.kurtosis, 3.75f);
    EXPECT_EQ(vex.skewness, -0.5f);
    EXPECT_EQ(vex.temperature_bottom, 21.25f);
    EXPECT_EQ(vex.flags, 7);
    EXPECT_EQ(vex.x_acc, 0.0f);  // the axis set is not a Vexora's
    EXPECT_EQ(vex.speed, 0.0f);
    EXPECT_EQ(vex.serial_number, "AB-CDEF-GHIJKL-MN");

    const Sensor& perf = (*sensors)[1];
    EXPECT_EQ(perf.rms, 0.5f);
    EXPECT_EQ(perf.flags, 7);
    EXPECT_EQ(perf.battery_percentage, 88);
    EXPECT_EQ(perf.x_acc, 0.125f);
    EXPECT_EQ(perf.y_acc, 0.25f);
    EXPECT_EQ(perf.x_vel, 1.5f);
    EXPECT_EQ(perf.y_vel, 1.75f);
    EXPECT_EQ(perf.peak_freq, 1480);
    EXPECT_EQ(perf.speed, 1497.5f);
    // The row holds 901 here, so 0 shows that the column is not taken over.
    EXPECT_EQ(perf.mag_z, 0.0f);
    EXPECT_EQ(perf.serial_number, "AB-CDEF-GHIJKL-MN");  // not normalised

    const Sensor& lub = (*sensors)[2];
    // Comes from the status row, unlike the other measured values, which are in the sensor table.
    EXPECT_EQ(lub.fill_level, 72.5f);
    EXPECT_EQ(lub.flags, 7);
    EXPECT_EQ(lub.misc, 194);
    EXPECT_EQ(lub.rms, 3.14f);  // the adapter's default stays
    EXPECT_EQ(lub.temperature_bottom, 3.14f);
    // The hyphens at positions 2, 7 and 14, counted from 0, have become underscores.
    EXPECT_EQ(lub.serial_number, "AB_CDEF_GHIJKL_MN");

    const Sensor& br = (*sensors)[3];
    EXPECT_EQ(br.breather_direction, 1);
    EXPECT_EQ(br.breather_life, 87.5f);
    EXPECT_EQ(br.temperature_bottom, 21.25f);
    EXPECT_EQ(br.rms, 3.14f);
    // The row holds 7; a Breather does not take it over.
    EXPECT_EQ(br.flags, 0);
    // Positions 2 and 9 are set to an underscore whatever stood there: the hyphen after AB and the
    // letter H. The hyphens at 7 and 14 stay.
    EXPECT_EQ(br.serial_number, "AB_CDEF-G_IJKL-MN");

    // An unlisted type gets the common fields and the serial number as stored; the measured values
    // keep their defaults although the row has 0.5, 7 and 72.5.
    const Sensor& other = (*sensors)[4];
    EXPECT_EQ(other.sensorType, "Gauge");
    EXPECT_EQ(other.rms, 3.14f);
    EXPECT_EQ(other.flags, 0);
    EXPECT_EQ(other.fill_level, 0.0f);
    EXPECT_EQ(other.serial_number, "AB-CDEF-GHIJKL-MN");

    EXPECT_EQ(TakeStdout(), "");
    EXPECT_EQ(LogSinceSetUp(), "");
}

TEST_F(AdapterDb, NullColumnsKeepTheDefaults)
{
    InsertSensor(row("00:00:00:00:00:01", "Vexora", 1));
    {
        // Committed before the query, because db is another session and would not see open
        // changes.
        soci::transaction tr(m_admin);
        m_admin << "update sensor set rms = null, flags = null, manuf_id = null";
        m_admin << "update status set opc_state = null";
        tr.commit();
    }
    auto sensors = getAllSensorsFromDatabase(db);
    ASSERT_TRUE(sensors.has_value());
    ASSERT_EQ(sensors->size(), 1u);
    EXPECT_EQ((*sensors)[0].rms, 3.14f);
    EXPECT_EQ((*sensors)[0].flags, 0);
    EXPECT_EQ((*sensors)[0].manuf_id, "");
    EXPECT_EQ((*sensors)[0].opc_state, '-');
    // A null in one column must not disturb its neighbours.
    EXPECT_EQ((*sensors)[0].peak, 1.25f);
}

TEST_F(AdapterDb, UnpublishedSensorsAreLeftOutAndTheOrderIsCipIndex)
{
    // Inserted against the cip_index order, so a result in insertion order would fail.
    InsertSensor(row("00:00:00:00:00:0A", "Vexora", 2));
    InsertSensor(row("00:00:00:00:00:0B", "Vexora", 1));
    // Index 0 would put this sensor first, which the second half of the test relies on once it is
    // published.
    SensorRow hidden = row("00:00:00:00:00:0C", "Breather", 0);
    hidden.plc_state = "-";
    InsertSensor(hidden);

    auto sensors = getAllSensorsFromDatabase(db);
    ASSERT_TRUE(sensors.has_value());
    ASSERT_EQ(sensors->size(), 2u);
    EXPECT_EQ((*sensors)[0].mac_address, "00:00:00:00:00:0B");
    EXPECT_EQ((*sensors)[1].mac_address, "00:00:00:00:00:0A");

    // Published once its state is anything but "-"; first in cip_index order.
    ASSERT_TRUE(updatePLCState(db, "00:00:00:00:00:0C", "UP"));
    sensors = getAllSensorsFromDatabase(db);
    ASSERT_TRUE(sensors.has_value());
    ASSERT_EQ(sensors->size(), 3u);
    EXPECT_EQ((*sensors)[0].mac_address, "00:00:00:00:00:0C");
    EXPECT_EQ((*sensors)[0].plc_state, "UP");
}

TEST_F(AdapterDb, CommonFirstKeyWinsAndAnEmptyTableIsAValue)
{
    auto empty = getCommon(db);
    // An empty table gives a value without entries, which a caller can tell apart from no value at
    // all.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    InsertCommon("server", "eip");
    InsertCommon("unit", "imperial");
    // The second "server" row is dropped, so three rows give two entries and "eip" stays.
    InsertCommon("server", "cip");
    auto common = getCommon(db);
    ASSERT_TRUE(common.has_value());
    EXPECT_EQ(common->size(), 2u);
    EXPECT_EQ(common->at("server"), "eip");
    EXPECT_EQ(common->at("unit"), "imperial");
}

TEST_F(AdapterDb, UpdatePlcStateBindsItsValues)
{
    InsertSensor(row("00:00:00:00:00:01", "Vexora", 1));
    // The quote in this address would end a text literal if the statement were put together from
    // strings. In the queries below it is doubled for the same reason.
    InsertSensor(row("O'Brien\" --", "Vexora", 2));

    // No status row: commits, changes nothing.
    EXPECT_TRUE(updatePLCState(db, "00:00:00:00:00:99", "UP"));
    EXPECT_EQ(QueryText("select count(*) from status where plc_state = 'UP'"), "0");

    // Quote characters are data.
    EXPECT_TRUE(updatePLCState(db, "00:00:00:00:00:01", "x' or '1'='1"));
    EXPECT_EQ(QueryText("select plc_state from status where mac_address = '00:00:00:00:00:01'"),
              "x' or '1'='1");
    // Still DOWN, so the condition hidden in the value above did not widen the update to other
    // rows.
    EXPECT_EQ(QueryText("select plc_state from status where mac_address = 'O''Brien\" --'"),
              "DOWN");
    EXPECT_TRUE(updatePLCState(db, "O'Brien\" --", "UP"));
    EXPECT_EQ(QueryText("select plc_state from status where mac_address = 'O''Brien\" --'"), "UP");
    EXPECT_EQ(TakeStdout(), "");
    EXPECT_EQ(LogSinceSetUp(), "");
}

TEST_F(AdapterDb, DemoDatabaseIsPublishable)
{
    soci::session demo;
    connectDatabase(demo, SettingsFor(DemoDatabase()));
    auto sensors = getAllSensorsFromDatabase(demo);
    ASSERT_TRUE(sensors.has_value());
    ASSERT_EQ(sensors->size(), 6u);  // two of the eight are not published
    // Block length in words for the type at the same index in types; the two arrays must be kept
    // in step.
    const size_t blockWords[] = {6, 8, 5, 4};
    const char* const types[] = {"Vexora", "Performance", "Lubricator", "Breather"};
    int previousEnd = 0;  // word 0 is the unit flag
    for (const Sensor& s : *sensors) {
        SCOPED_TRACE(s.mac_address);
        EXPECT_NE(s.plc_state, "-");
        // Strictly greater, so blocks cannot overlap and the first one cannot cover word 0. This
        // needs the sensors in cip_index order.
        EXPECT_GT(s.cip_start, previousEnd);
        for (size_t t = 0; t < 4; ++t) {
            if (s.sensorType == types[t]) {
                // Both ends belong to the block: a Vexora block from 1 to 6 has 6 words.
                EXPECT_EQ(size_t(s.cip_end - s.cip_start + 1), blockWords[t]);
            }
        }
        previousEnd = s.cip_end;
    }
    // The last block may therefore end at word 111 at the latest.
    EXPECT_LE(previousEnd + 8, 119);  // room for the cleared words after the last block
    auto common = getCommon(demo);
    ASSERT_TRUE(common.has_value());
    EXPECT_EQ(common->at("server"), "cip");
    EXPECT_EQ(common->at("unit"), "metric");
    EXPECT_EQ(sensors->back().serial_number, "BR_118822_010");
}
