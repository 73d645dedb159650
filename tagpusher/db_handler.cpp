/*
 * Reads and updates the plc, sensor, status and common tables through SOCI statements that are
 * prepared on first use and then reused. Each query method hands a lambda to a sensordb
 * transaction helper; inside it, withStatement() supplies the slot's statement, and the body
 * copies the arguments into the slot's bound variables before it executes. Reads gather their rows
 * in a local container, and all but getSensorByMac() turn a failure into nullopt, while updates
 * pass on the helper's bool. The session and the slots are shared by these methods without a lock
 * here, so calls on one object must not overlap.
 */
#include "db_handler.h"

#include <spdlog/spdlog.h>

#include "sensor_db.h"

namespace {

// Columns are picked by position in plcFromRow(), so the order of the columns in the table
// matters: inserting one before the last of those read would shift the values into the wrong
// fields.
const char* const kSelectPlcs = "select * from plc";
// The count comes first and the address second, and getPlcMacCount() reads them in that order.
// Since count(mac_address) skips nulls, a group of rows without an address would count 0.
const char* const kSelectPlcMacCount =
    "select count(mac_address), mac_address from plc group by mac_address";
const char* const kSelectPlcsByMac = "select * from plc where mac_address = :mac";
// The extra condition starts with "and", so the shared select must end inside its where clause,
// with no order by or group by after it.
const std::string kSelectSensorByMac =
    std::string(sensordb::kSelectPublishedSensors) + " and sensor.mac_address = :mac";
const char* const kSelectCommon = "select * from common";
const char* const kUpdateSensorPlcState =
    "update status set plc_state = :state where mac_address = :mac";
// Matches on the address alone, so every plc row with this ip changes, whichever mac it belongs
// to.
const char* const kUpdatePlcState = "update plc set last_state = :state where ip_address = :ip";
const char* const kUpdatePlcLastWritten =
    "update plc set last_date_t = :last_date_t, last_idx = :last_idx "
    "where mac_address = :mac and ip_address = :ip";
// The time is bound as text. The inner cast gives the parameter a definite type and the outer one
// turns it into a timestamp; a text such as "2024-12-31 23:59:59" has 19 characters and fits the
// 32.
const char* const kUpdatePlcTimestamp =
    "update plc set last_update = cast(cast(:last_update as varchar(32)) as timestamp) "
    "where mac_address = :mac and ip_address = :ip";
// Sets the mark and the time in one statement, so that a row can't end up with one new and the
// other old.
const char* const kUpdatePlcWritten =
    "update plc set last_date_t = :last_date_t, last_idx = :last_idx, "
    "last_update = cast(cast(:last_update as varchar(32)) as timestamp) "
    "where mac_address = :mac and ip_address = :ip";
const char* const kDeleteSensor = "delete from sensor where mac_address = :mac";

// Positions count from 1. Each field passes its own initial value as the third argument, which
// keeps the defaults defined in PLC alone.
PLC plcFromRow(const soci::row& r)
{
    PLC p;
    p.mac_address = sensordb::TextAt(r, 1, p.mac_address);
    p.ip_address = sensordb::TextAt(r, 2, p.ip_address);
    p.last_update = sensordb::TimestampAt(r, 3, p.last_update);
    p.last_state = sensordb::CharAt(r, 4, p.last_state);
    p.last_date_t = sensordb::IntAt(r, 5, p.last_date_t);
    p.last_idx = sensordb::IntAt(r, 6, p.last_idx);
    return p;
}

/// One statement kept prepared, with the values it is bound to. It is
/// prepared inside the transaction of its first call.
struct Prepared {
    // The statement is bound to the addresses of the members below, so a slot must stay where it
    // is while its statement lives.
    std::unique_ptr<soci::statement> st;
    soci::row row;
    // General carriers whose meaning depends on the statement: text holds a state or a formatted
    // time, while first and second hold last_date_t and last_idx.
    std::string mac, ip, text;
    int first = 0, second = 0;
};

/// Runs aBody(statement) with the statement of aSlot, preparing it with
/// aMake first if needed; a failure forgets the statement so that the next
/// call prepares it again.
template <typename Make, typename Body>
void withStatement(Prepared& aSlot, Make aMake, Body aBody)
{
    try {
        // The slot is filled only after aMake has returned, so a failed prepare leaves it null;
        // that is why the handler below tests it again.
        if (!aSlot.st)
            aSlot.st = std::make_unique<soci::statement>(aMake(aSlot));
        aBody(*aSlot.st);
    }
    catch (...) {
        if (aSlot.st)
            sensordb::ReleaseStatement(*aSlot.st);
        aSlot.st.reset();
        // Passed on so that the surrounding transaction helper learns that the body did not
        // finish.
        throw;
    }
}

}  // namespace

struct DbHandler::Statements {
    Prepared plcs, plcMacCount, plcsByMac, sensors, sensorByMac, common;
    Prepared sensorPlcState, plcState, plcLastWritten, plcTimestamp, deleteSensor, plcWritten;

    /// Frees every statement, also when the server has gone away.
    void release()
    {
        // A new slot must be added to this list as well, or its statement would skip
        // ReleaseStatement() and be left to its plain destructor.
        for (Prepared* p : {&plcs, &plcMacCount, &plcsByMac, &sensors, &sensorByMac, &common,
                            &sensorPlcState, &plcState, &plcLastWritten, &plcTimestamp,
                            &deleteSensor, &plcWritten}) {
            if (p->st)
                sensordb::ReleaseStatement(*p->st);
            // Leaves the slot empty, so a second release does nothing and a later query would
            // prepare afresh.
            p->st.reset();
        }
    }
};

// The settings are loaded before the other constructor's try block is entered, so an exception
// from loading reaches the caller.
DbHandler::DbHandler() : DbHandler(LoadDatabaseSettings()) {}

DbHandler::DbHandler(const DatabaseSettings& aSettings) : m_prepared(new Statements)
{
    // A failed connect is reported and not thrown: the object still comes into being, and callers
    // find out through connected().
    try {
        sensordb::Connect(db, aSettings);
    }
    catch (const std::exception& e) {
        sensordb::Report("Could not connect to database. ERROR: ", e);
    }
}

DbHandler::~DbHandler()
{
    // Statements go before the connection they were prepared on; neither
    // may throw when the server died during the cycle.
    m_prepared->release();
    m_prepared.reset();
    sensordb::Close(db);
}

bool DbHandler::connected()
{
    // Looks only at whether the session holds a backend. No query is sent, so a server lost since
    // then goes unnoticed here.
    return db.get_backend() != nullptr;
}

// An empty vector means that the table has no rows, nullopt that the read failed; rows fetched
// before a failure are dropped with it.
std::optional<std::vector<PLC>> DbHandler::getPLCs()
{
    std::vector<PLC> plcs;
    bool ok = sensordb::InReadTransaction(db, "Could not get plc table. ERROR: ", false, [&] {
        withStatement(
            m_prepared->plcs,
            [&](Prepared& p) { return soci::statement((db.prepare << kSelectPlcs, soci::into(p.row))); },
            [&](soci::statement& st) {
                // Executed without data exchange, so the first row also arrives through fetch().
                // Each fetch overwrites the same bound row, which must therefore be copied out
                // before the next one.
                st.execute();
                while (st.fetch())
                    plcs.push_back(plcFromRow(m_prepared->plcs.row));
            });
    });
    if (!ok)
        return std::nullopt;
    return plcs;
}

// Serves both public sensor reads with one slot and one query; aNormalise acts on each sensor
// after it is fetched and never changes the SQL.
std::optional<std::vector<Sensor>> DbHandler::readSensors(bool aNormalise)
{
    std::vector<Sensor> sensors;
    Prepared& slot = m_prepared->sensors;
    bool ok = sensordb::InReadTransaction(db, "Could not get sensors table. ERROR: ", false, [&] {
        withStatement(
            slot,
            [&](Prepared& p) {
                return soci::statement(
                    (db.prepare << sensordb::kSelectPublishedSensors, soci::into(p.row)));
            },
            [&](soci::statement& st) {
                st.execute();
                while (st.fetch()) {
                    Sensor s = sensordb::SensorFromRow(slot.row, sensordb::RowForm::kTagWriter);
                    spdlog::info("Got sensor {}", s.mac_address);
                    if (aNormalise)
                        NormaliseSerialNumber(s);
                    sensors.push_back(std::move(s));
                }
            });
    });
    if (!ok)
        return std::nullopt;
    return sensors;
}

std::optional<std::vector<Sensor>> DbHandler::getSensors()
{
    return readSensors(false);
}

std::optional<std::vector<Sensor>> DbHandler::getAllSensorsFromDatabase()
{
    // Selects the same rows as getSensors(), those of kSelectPublishedSensors, and differs only in
    // normalising the serial numbers.
    return readSensors(true);
}

std::optional<std::map<std::string, std::string>> DbHandler::getCommon()
{
    std::map<std::string, std::string> common;
    Prepared& slot = m_prepared->common;
    bool ok = sensordb::InReadTransaction(db, "Could not get common table. ERROR: ", false, [&] {
        withStatement(
            slot,
            [&](Prepared& p) { return soci::statement((db.prepare << kSelectCommon, soci::into(p.row))); },
            [&](soci::statement& st) {
                st.execute();
                // emplace() keeps the first value of a repeated key: rows (a, 1) and (a, 2) leave
                // a = 1.
                while (st.fetch())
                    common.emplace(sensordb::TextAt(slot.row, 1, ""),
                                   sensordb::TextAt(slot.row, 2, ""));
            });
    });
    if (!ok)
        return std::nullopt;
    return common;
}

// Two plc rows for address A and one for B give {A: 2, B: 1}. An address without plc rows is
// absent from the map, not present with 0.
std::optional<std::map<std::string, int>> DbHandler::getPlcMacCount()
{
    std::map<std::string, int> counts;
    Prepared& slot = m_prepared->plcMacCount;
    bool ok = sensordb::InReadTransaction(
        db, "Could not get count by mac from plc. ERROR: ", false, [&] {
            withStatement(
                slot,
                [&](Prepared& p) {
                    return soci::statement((db.prepare << kSelectPlcMacCount, soci::into(p.row)));
                },
                [&](soci::statement& st) {
                    st.execute();
                    while (st.fetch())
                        counts[sensordb::TextAt(slot.row, 2, "")] = sensordb::IntAt(slot.row, 1, 0);
                });
        });
    if (!ok)
        return std::nullopt;
    return counts;
}

std::optional<std::vector<PLC>> DbHandler::getPLCsByMac(const std::string& mac)
{
    std::vector<PLC> plcs;
    Prepared& slot = m_prepared->plcsByMac;
    bool ok = sensordb::InReadTransaction(db, "Could not get plcs by mac. ERROR: ", false, [&] {
        withStatement(
            slot,
            [&](Prepared& p) {
                return soci::statement(
                    (db.prepare << kSelectPlcsByMac, soci::use(p.mac, "mac"), soci::into(p.row)));
            },
            [&](soci::statement& st) {
                // The statement reads the bound variable when it executes, so the argument must be
                // copied in before execute(), also on the call that has just prepared it.
                slot.mac = mac;
                st.execute();
                while (st.fetch())
                    plcs.push_back(plcFromRow(slot.row));
            });
    });
    if (!ok)
        return std::nullopt;
    return plcs;
}

Sensor DbHandler::getSensorByMac(const std::string& mac)
{
    // Stays a default Sensor when no row matches and also when the read fails before a row
    // arrives, so the result alone doesn't tell these cases apart.
    Sensor found;
    Prepared& slot = m_prepared->sensorByMac;
    sensordb::InReadTransaction(db, "Could not get sensor by mac. ERROR: ", false, [&] {
        withStatement(
            slot,
            [&](Prepared& p) {
                return soci::statement((db.prepare << kSelectSensorByMac, soci::use(p.mac, "mac"),
                                        soci::into(p.row)));
            },
            [&](soci::statement& st) {
                slot.mac = mac;
                st.execute();
                bool first = true;
                // Every row is fetched so that the cursor ends with the call.
                while (st.fetch()) {
                    if (!first)
                        continue;
                    first = false;
                    Sensor s = sensordb::SensorFromRow(slot.row, sensordb::RowForm::kTagWriter);
                    NormaliseSerialNumber(s);
                    found = std::move(s);
                }
            });
    });
    return found;
}

bool DbHandler::updateSensorPLCState(const std::string& mac, const std::string& state)
{
    // A list of one, so single and batch updates share the same slot, SQL and transaction
    // handling.
    return updateSensorsPLCState({{mac, state}});
}

bool DbHandler::updatePLCState(const std::string& ip, char state)
{
    Prepared& slot = m_prepared->plcState;
    return sensordb::InTransaction(db, "Could not update plc state. ERROR: ", false, [&] {
        withStatement(
            slot,
            [&](Prepared& p) {
                return soci::statement((db.prepare << kUpdatePlcState, soci::use(p.text, "state"),
                                        soci::use(p.ip, "ip")));
            },
            [&](soci::statement& st) {
                // The state is bound as text, so the character becomes a string of length one. The
                // number of rows changed is not looked at, here or in the other updates, so an
                // unknown key is not reported.
                slot.text = std::string(1, state);
                slot.ip = ip;
                st.execute(true);
            });
    });
}

// Leaves last_update as it was; updatePLCsLastWritten() sets the mark and the time together. Both
// mac and ip must match.
bool DbHandler::updatePLCLastWritten(const std::string& mac, const std::string& ip,
                                     int last_date_t, int last_idx)
{
    Prepared& slot = m_prepared->plcLastWritten;
    return sensordb::InTransaction(db, "Could not update plc last written. ERROR: ", false, [&] {
        withStatement(
            slot,
            [&](Prepared& p) {
                return soci::statement((db.prepare << kUpdatePlcLastWritten,
                                        soci::use(p.first, "last_date_t"),
                                        soci::use(p.second, "last_idx"), soci::use(p.mac, "mac"),
                                        soci::use(p.ip, "ip")));
            },
            [&](soci::statement& st) {
                slot.first = last_date_t;
                slot.second = last_idx;
                slot.mac = mac;
                slot.ip = ip;
                st.execute(true);
            });
    });
}

bool DbHandler::updatePLCTimestamp(const std::string& mac, const std::string& ip,
                                   const DbTimestamp& time)
{
    return updatePLCsTimestamp({{mac, ip}}, time);
}

bool DbHandler::updatePLCsLastWritten(const std::vector<ReadingMark>& aMarks,
                                      const DbTimestamp& time)
{
    Prepared& slot = m_prepared->plcWritten;
    // One transaction spans the whole list, and an exception at one mark ends the loop, so later
    // marks are not tried. An empty list executes no update.
    return sensordb::InTransaction(db, "Could not update plc last written. ERROR: ", false, [&] {
        withStatement(
            slot,
            [&](Prepared& p) {
                return soci::statement((db.prepare << kUpdatePlcWritten,
                                        soci::use(p.first, "last_date_t"),
                                        soci::use(p.second, "last_idx"),
                                        soci::use(p.text, "last_update"), soci::use(p.mac, "mac"),
                                        soci::use(p.ip, "ip")));
            },
            [&](soci::statement& st) {
                // Set once before the loop, because a bound variable keeps its value between
                // executions and all marks share the same time.
                slot.text = TimestampToString(time);
                for (const ReadingMark& m : aMarks) {
                    slot.first = m.last_date_t;
                    slot.second = m.last_idx;
                    slot.mac = m.mac;
                    slot.ip = m.ip;
                    st.execute(true);
                }
            });
    });
}

bool DbHandler::updateSensorsPLCState(
    const std::vector<std::pair<std::string, std::string>>& aStates)
{
    Prepared& slot = m_prepared->sensorPlcState;
    return sensordb::InTransaction(db, "Could not get update sensor plc state. ERROR: ", false, [&] {
        withStatement(
            slot,
            [&](Prepared& p) {
                return soci::statement((db.prepare << kUpdateSensorPlcState,
                                        soci::use(p.text, "state"), soci::use(p.mac, "mac")));
            },
            [&](soci::statement& st) {
                for (const auto& row : aStates) {
                    // The pair holds mac then state, the reverse of their order in the SQL;
                    // binding by name to separate variables keeps them apart.
                    slot.text = row.second;
                    slot.mac = row.first;
                    st.execute(true);
                }
            });
    });
}

bool DbHandler::updatePLCsTimestamp(const std::vector<std::pair<std::string, std::string>>& aRows,
                                    const DbTimestamp& time)
{
    Prepared& slot = m_prepared->plcTimestamp;
    return sensordb::InTransaction(db, "Could not update plc timestamp. ERROR: ", false, [&] {
        withStatement(
            slot,
            [&](Prepared& p) {
                return soci::statement((db.prepare << kUpdatePlcTimestamp,
                                        soci::use(p.text, "last_update"), soci::use(p.mac, "mac"),
                                        soci::use(p.ip, "ip")));
            },
            [&](soci::statement& st) {
                slot.text = TimestampToString(time);
                // Here the pair holds mac then ip, unlike the mac and state pairs of
                // updateSensorsPLCState(). Both types are the same, so the compiler won't catch a
                // mix-up.
                for (const auto& row : aRows) {
                    slot.mac = row.first;
                    slot.ip = row.second;
                    st.execute(true);
                }
            });
    });
}

// The statement names only the sensor table; it does not itself touch the plc or status rows of
// the same mac.
bool DbHandler::deleteSensor(const std::string& mac)
{
    Prepared& slot = m_prepared->deleteSensor;
    return sensordb::InTransaction(db, "Could not delete. ERROR: ", false, [&] {
        withStatement(
            slot,
            [&](Prepared& p) {
                return soci::statement((db.prepare << kDeleteSensor, soci::use(p.mac, "mac")));
            },
            [&](soci::statement& st) {
                slot.mac = mac;
                st.execute(true);
            });
    });
}

std::string DbHandler::TimestampToString(const DbTimestamp& time)
{
    // Numbers are written without leading zeros, so 7 March 2024, 09:05:00 becomes "2024-3-7
    // 9:5:0", and the cast in the update statements has to accept that form. The month is written
    // as it stands, with no offset added.
    return std::to_string(time.year) + "-" + std::to_string(time.month) + "-" +
           std::to_string(time.day) + " " + std::to_string(time.hours) + ":" +
           std::to_string(time.minutes) + ":" + std::to_string(time.seconds);
}
