#ifndef STATUSPAGE_STATUS_DB_H_
#define STATUSPAGE_STATUS_DB_H_

/// What the status page reads from the sensor database, read-only: the
/// published sensors in image order, the PLC rows and the settings table.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "db_timestamp.h"
#include "sensor.h"
#include "settings.h"

/// One row of table plc.
struct PlcRow {
    std::string mac_address;
    std::string ip_address;
    bool has_last_update = false;
    DbTimestamp last_update;  ///< the tag writer's last attempt to write a newer reading
    int32_t last_date_t = 0;  ///< marks of the reading the PLC holds
    int32_t last_idx = 0;
};

struct DatabaseView {
    std::vector<Sensor> sensors;  ///< published sensors, cip_index order, serials as published
    std::vector<PlcRow> plcs;
    std::map<std::string, std::string> common;
};

/// Keeps one connection and reads the whole view in one read-only
/// transaction. A failure drops the connection (the next Read connects
/// again) and leaves its reason, without the password, in *aError.
class StatusDatabase {
public:
    explicit StatusDatabase(const DatabaseSettings& aSettings) : m_settings(aSettings) {}
    ~StatusDatabase();
    StatusDatabase(const StatusDatabase&) = delete;
    StatusDatabase& operator=(const StatusDatabase&) = delete;

    bool Read(DatabaseView* aOut, std::string* aError);

private:
    DatabaseSettings m_settings;
    soci::session m_session;
    bool m_open = false;
};

#endif  // STATUSPAGE_STATUS_DB_H_
