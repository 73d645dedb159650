#ifndef EXAMPLES_POSIX_ADAPTER_DB_H_
#define EXAMPLES_POSIX_ADAPTER_DB_H_

/// The adapter's three queries of the sensor database, run by the sensor
/// publisher once per cycle on the connection it opened for that cycle.
/// Each runs one short transaction and reports its own failure (log record
/// at error severity, text on standard output); the readers then return no
/// value, so that the cycle can tell a failed read from an empty table.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "sensor.h"
#include "settings.h"

/// Opens the cycle's connection. Throws soci::soci_error on failure (the
/// text never contains the password).
void connectDatabase(soci::session& db, const DatabaseSettings& aSettings);

/// The table common, key to value; of two rows with the same key the first
/// wins. No value when the table could not be read.
std::optional<std::map<std::string, std::string>> getCommon(soci::session& db);

/// Every sensor whose plc_state is not "-", in ascending status.cip_index
/// order, with the adapter's defaults and normalised serial numbers. No
/// value when the sensors could not be read. Runs in a read-only transaction.
std::optional<std::vector<Sensor>> getAllSensorsFromDatabase(soci::session& db);

/// Sets plc_state of the status row(s) of mac to state. True when the
/// update committed (also when no row matched).
bool updatePLCState(soci::session& db, const std::string& mac, const std::string& state);

#endif  // EXAMPLES_POSIX_ADAPTER_DB_H_
