#ifndef TAGPUSHER_DB_HANDLER_H_
#define TAGPUSHER_DB_HANDLER_H_

/// The tag writer's access to the sensor database. An instance opens one
/// connection when it is constructed (one instance per update cycle); every
/// method runs its own short transaction, reports a failure (log record at
/// error severity, text on standard output) and never throws. The readers
/// return no value after a failure, so that the cycle can tell it from an
/// empty table; the updates return whether they committed.
///
/// The readers run read-only, read-committed transactions; the updates run
/// the library's default (read-write) ones. Each statement is prepared on
/// first use and kept for the handler's connection, so a repeated call
/// costs one round trip; a statement whose call failed is prepared afresh
/// on the next call.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <soci/soci.h>

#include "db_timestamp.h"
#include "plc.h"
#include "sensor.h"
#include "settings.h"

class DbHandler {
public:
    /// Connects with LoadDatabaseSettings().
    DbHandler();
    /// Connects with aSettings.
    explicit DbHandler(const DatabaseSettings& aSettings);

    ~DbHandler();

    DbHandler(const DbHandler&) = delete;
    DbHandler& operator=(const DbHandler&) = delete;

    /// False when the constructor could not connect.
    bool connected();

    std::optional<std::vector<PLC>> getPLCs();
    /// The published sensors, serial numbers as stored.
    std::optional<std::vector<Sensor>> getSensors();
    /// The published sensors, serial numbers normalised.
    std::optional<std::vector<Sensor>> getAllSensorsFromDatabase();
    std::optional<std::map<std::string, std::string>> getCommon();
    /// Number of plc rows per mac_address.
    std::optional<std::map<std::string, int>> getPlcMacCount();
    std::optional<std::vector<PLC>> getPLCsByMac(const std::string& mac);
    /// The published sensor of that MAC address (serial number normalised);
    /// a default Sensor when there is none or the query fails.
    Sensor getSensorByMac(const std::string& mac);
    bool updateSensorPLCState(const std::string& mac, const std::string& state);
    bool updatePLCState(const std::string& ip, char state);
    bool updatePLCLastWritten(const std::string& mac, const std::string& ip, int last_date_t,
                              int last_idx);
    bool updatePLCTimestamp(const std::string& mac, const std::string& ip,
                            const DbTimestamp& time);
    bool deleteSensor(const std::string& mac);

    /// The reading a PLC holds, for updatePLCsLastWritten.
    struct ReadingMark {
        std::string mac, ip;
        int last_date_t = 0;
        int last_idx = 0;
    };
    /// updatePLCLastWritten and updatePLCTimestamp (with time) for every row
    /// of aMarks, in one transaction: all of them are recorded, or (after a
    /// failure, reported as that of updatePLCLastWritten) none.
    bool updatePLCsLastWritten(const std::vector<ReadingMark>& aMarks, const DbTimestamp& time);
    /// updatePLCTimestamp for every (mac, ip) of aRows in one transaction.
    bool updatePLCsTimestamp(const std::vector<std::pair<std::string, std::string>>& aRows,
                             const DbTimestamp& time);
    /// updateSensorPLCState for every (mac, state) of aStates in one transaction.
    bool updateSensorsPLCState(const std::vector<std::pair<std::string, std::string>>& aStates);


    /// year-month-day hours:minutes:seconds, plain decimal without leading
    /// zeros: 5 March 2024, 07:08:09 is "2024-3-5 7:8:9".
    static std::string TimestampToString(const DbTimestamp& time);

private:
    std::optional<std::vector<Sensor>> readSensors(bool aNormalise);

    soci::session db;
    /// The prepared statements with their bound values; released before db.
    struct Statements;
    std::unique_ptr<Statements> m_prepared;
};

#endif  // TAGPUSHER_DB_HANDLER_H_
