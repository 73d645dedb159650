/*
 * Runs the adapter's queries through the shared sensordb helpers and adds the sort by cip_index
 * and the conversion of each row into a Sensor. connectDatabase has to open the session before the
 * other three use it.
 */
#include "adapter_db.h"

#include "sensor_db.h"

namespace {

const std::string kSelectSensorsByCipIndex =
    std::string(sensordb::kSelectPublishedSensors) + " order by status.cip_index";

}  // namespace

void connectDatabase(soci::session& db, const DatabaseSettings& aSettings)
{
    sensordb::Connect(db, aSettings);
}

std::optional<std::map<std::string, std::string>> getCommon(soci::session& db)
{
    return sensordb::ReadCommon(db, true);
}

std::optional<std::vector<Sensor>> getAllSensorsFromDatabase(soci::session& db)
{
    std::vector<Sensor> sensors;
    bool ok = sensordb::InReadTransaction(db, "Could not get sensors table. ERROR: ", false, [&] {
        soci::row r;
        soci::statement st = (db.prepare << kSelectSensorsByCipIndex, soci::into(r));
        // Declared after st and so destroyed before it, also when execute or fetch throws.
        sensordb::ReleaseOnExit release(st);
        st.execute();
        while (st.fetch()) {
            Sensor s = sensordb::SensorFromRow(r, sensordb::RowForm::kAdapter);
            NormaliseSerialNumber(s);
            sensors.push_back(std::move(s));
        }
    });
    // Rows gathered before a failure are dropped here, so the caller gets the full list or none.
    if (!ok)
        return std::nullopt;
    return sensors;
}

bool updatePLCState(soci::session& db, const std::string& mac, const std::string& state)
{
    return sensordb::UpdateSensorPlcState(db, mac, state);
}
