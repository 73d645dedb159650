#include "db_handler.h"

#include <spdlog/spdlog.h>

#include "sensor_db.h"

namespace {

const char* const kSelectPlcs = "select * from plc";
const char* const kSelectPlcMacCount =
    "select count(mac_address), mac_address from plc group by mac_address";
const char* const kSelectPlcsByMac = "select * from plc where mac_address = :mac";
const std::string kSelectSensorByMac =
    std::string(sensordb::kSelectPublishedSensors) + " and sensor.mac_address = :mac";
const char* const kUpdatePlcState = "update plc set last_state = :state where ip_address = :ip";
const char* const kUpdatePlcLastWritten =
    "update plc set last_date_t = :last_date_t, last_idx = :last_idx "
    "where mac_address = :mac and ip_address = :ip";
const char* const kUpdatePlcTimestamp =
    "update plc set last_update = cast(cast(:last_update as varchar(32)) as timestamp) "
    "where mac_address = :mac and ip_address = :ip";
const char* const kDeleteSensor = "delete from sensor where mac_address = :mac";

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

}  // namespace

DbHandler::DbHandler() : DbHandler(LoadDatabaseSettings()) {}

DbHandler::DbHandler(const DatabaseSettings& aSettings)
{
    try {
        sensordb::Connect(db, aSettings);
    }
    catch (const std::exception& e) {
        sensordb::Report("Could not connect to database. ERROR: ", e);
    }
}

bool DbHandler::connected()
{
    return db.get_backend() != nullptr;
}

std::optional<std::vector<PLC>> DbHandler::getPLCs()
{
    std::vector<PLC> plcs;
    bool ok = sensordb::InTransaction(db, "Could not get plc table. ERROR: ", false, [&] {
        soci::row r;
        soci::statement st = (db.prepare << kSelectPlcs, soci::into(r));
        st.execute();
        while (st.fetch())
            plcs.push_back(plcFromRow(r));
    });
    if (!ok)
        return std::nullopt;
    return plcs;
}

std::optional<std::vector<Sensor>> DbHandler::readSensors(bool aNormalise)
{
    std::vector<Sensor> sensors;
    bool ok = sensordb::InTransaction(db, "Could not get sensors table. ERROR: ", false, [&] {
        soci::row r;
        soci::statement st = (db.prepare << sensordb::kSelectPublishedSensors, soci::into(r));
        st.execute();
        while (st.fetch()) {
            Sensor s = sensordb::SensorFromRow(r, sensordb::RowForm::kTagWriter);
            spdlog::error("Got sensor {}", s.mac_address);
            if (aNormalise)
                NormaliseSerialNumber(s);
            sensors.push_back(std::move(s));
        }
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
    return readSensors(true);
}

std::optional<std::map<std::string, std::string>> DbHandler::getCommon()
{
    return sensordb::ReadCommon(db, false);
}

std::optional<std::map<std::string, int>> DbHandler::getPlcMacCount()
{
    std::map<std::string, int> counts;
    bool ok = sensordb::InTransaction(
        db, "Could not get count by mac from plc. ERROR: ", false, [&] {
            soci::row r;
            soci::statement st = (db.prepare << kSelectPlcMacCount, soci::into(r));
            st.execute();
            while (st.fetch())
                counts[sensordb::TextAt(r, 2, "")] = sensordb::IntAt(r, 1, 0);
        });
    if (!ok)
        return std::nullopt;
    return counts;
}

std::optional<std::vector<PLC>> DbHandler::getPLCsByMac(const std::string& mac)
{
    std::vector<PLC> plcs;
    bool ok = sensordb::InTransaction(db, "Could not get plcs by mac. ERROR: ", false, [&] {
        std::string m = mac;
        soci::row r;
        soci::statement st =
            (db.prepare << kSelectPlcsByMac, soci::use(m, "mac"), soci::into(r));
        st.execute();
        while (st.fetch())
            plcs.push_back(plcFromRow(r));
    });
    if (!ok)
        return std::nullopt;
    return plcs;
}

Sensor DbHandler::getSensorByMac(const std::string& mac)
{
    Sensor found;
    sensordb::InTransaction(db, "Could not get sensor by mac. ERROR: ", false, [&] {
        std::string m = mac;
        soci::row r;
        soci::statement st =
            (db.prepare << kSelectSensorByMac, soci::use(m, "mac"), soci::into(r));
        st.execute();
        if (st.fetch()) {
            Sensor s = sensordb::SensorFromRow(r, sensordb::RowForm::kTagWriter);
            NormaliseSerialNumber(s);
            found = std::move(s);
        }
    });
    return found;
}

bool DbHandler::updateSensorPLCState(const std::string& mac, const std::string& state)
{
    return sensordb::UpdateSensorPlcState(db, mac, state);
}

bool DbHandler::updatePLCState(const std::string& ip, char state)
{
    return sensordb::InTransaction(db, "Could not update plc state. ERROR: ", false, [&] {
        std::string s(1, state);
        std::string i = ip;
        soci::statement st =
            (db.prepare << kUpdatePlcState, soci::use(s, "state"), soci::use(i, "ip"));
        st.execute(true);
    });
}

bool DbHandler::updatePLCLastWritten(const std::string& mac, const std::string& ip,
                                     int last_date_t, int last_idx)
{
    return sensordb::InTransaction(
        db, "Could not update plc last written. ERROR: ", false, [&] {
            int d = last_date_t;
            int x = last_idx;
            std::string m = mac;
            std::string i = ip;
            soci::statement st =
                (db.prepare << kUpdatePlcLastWritten, soci::use(d, "last_date_t"),
                 soci::use(x, "last_idx"), soci::use(m, "mac"), soci::use(i, "ip"));
            st.execute(true);
        });
}

bool DbHandler::updatePLCTimestamp(const std::string& mac, const std::string& ip,
                                   const DbTimestamp& time)
{
    return sensordb::InTransaction(db, "Could not update plc timestamp. ERROR: ", false, [&] {
        std::string t = TimestampToString(time);
        std::string m = mac;
        std::string i = ip;
        soci::statement st = (db.prepare << kUpdatePlcTimestamp, soci::use(t, "last_update"),
                              soci::use(m, "mac"), soci::use(i, "ip"));
        st.execute(true);
    });
}

bool DbHandler::deleteSensor(const std::string& mac)
{
    return sensordb::InTransaction(db, "Could not delete. ERROR: ", false, [&] {
        std::string m = mac;
        soci::statement st = (db.prepare << kDeleteSensor, soci::use(m, "mac"));
        st.execute(true);
    });
}

std::string DbHandler::TimestampToString(const DbTimestamp& time)
{
    return std::to_string(time.year) + "-" + std::to_string(time.month) + "-" +
           std::to_string(time.day) + " " + std::to_string(time.hours) + ":" +
           std::to_string(time.minutes) + ":" + std::to_string(time.seconds);
}
