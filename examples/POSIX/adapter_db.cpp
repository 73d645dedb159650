/*
 * Runs the adapter's SQL on a soci session that the caller owns and must connect first through
 * connectDatabase. Each query or update runs as a lambda inside sensordb::InTransaction, whose
 * result decides the outcome. The readers return nullopt on failure, dropping rows already
 * gathered, so an empty container means that no rows matched.
 */
#include "adapter_db.h"

#include "sensor_db.h"

namespace {

const char* const kSelectCommon = "select * from common";
// The inner join drops sensors without a status row, and a NULL plc_state fails the test just as
// '-' does.
const char* const kSelectSensorsByCipIndex =
    "select sensor.*, status.* from sensor inner join status on sensor.mac_address = "
    "status.mac_address where not plc_state='-' order by status.cip_index";
const char* const kUpdatePlcState = "update status set plc_state = :state where mac_address = :mac";

}  // namespace

void connectDatabase(soci::session& db, const DatabaseSettings& aSettings)
{
    sensordb::Connect(db, aSettings);
}

std::optional<std::map<std::string, std::string>> getCommon(soci::session& db)
{
    std::map<std::string, std::string> common;
    bool ok = sensordb::InTransaction(db, "Could not get common table. ERROR: ", true, [&] {
        soci::row r;
        soci::statement st = (db.prepare << kSelectCommon, soci::into(r));
        st.execute();
        // Columns count from 0, so the first is skipped; emplace keeps the earlier value when a
        // key repeats.
        while (st.fetch())
            common.emplace(sensordb::TextAt(r, 1, ""), sensordb::TextAt(r, 2, ""));
    });
    if (!ok)
        return std::nullopt;
    return common;
}

std::optional<std::vector<Sensor>> getAllSensorsFromDatabase(soci::session& db)
{
    std::vector<Sensor> sensors;
    bool ok = sensordb::InTransaction(db, "Could not get sensors table. ERROR: ", false, [&] {
        soci::row r;
        soci::statement st = (db.prepare << kSelectSensorsByCipIndex, soci::into(r));
        st.execute();
        while (st.fetch()) {
            Sensor s = sensordb::SensorFromRow(r, sensordb::RowForm::kAdapter);
            NormaliseSerialNumber(s);
            sensors.push_back(std::move(s));
        }
    });
    if (!ok)
        return std::nullopt;
    return sensors;
}

bool updatePLCState(soci::session& db, const std::string& mac, const std::string& state)
{
    return sensordb::InTransaction(
        db, "Could not get update sensor plc state. ERROR: ", false, [&] {
            // soci::use binds by reference, so both strings must outlive the execute call.
            std::string s = state;
            std::string m = mac;
            soci::statement st =
                (db.prepare << kUpdatePlcState, soci::use(s, "state"), soci::use(m, "mac"));
            // Passing true makes execute exchange the bound values.
            st.execute(true);
        });
}
