#ifndef SENSOR_DB_OUTAGE_H_
#define SENSOR_DB_OUTAGE_H_

/// Tells once per outage why the sensor database cannot be used, naming the
/// server, its port and the database file (never the password), and once
/// when it can be used again; both on standard output and in the log. The
/// failure report of every database call (sensordb::Report) goes on as it
/// is; this line says what the first failing call met, which the later
/// ones ("Session is not connected.") no longer tell.

#include <string>

#include "settings.h"

namespace sensordb {

/// "server 127.0.0.1, port 3050, database /path/db.fdb" for aSettings (the
/// port of "host/port", else Firebird's 3050; a local file without a server
/// is "server none (local file)").
std::string Whereabouts(const DatabaseSettings& aSettings);

class OutageWatch {
public:
    explicit OutageWatch(const DatabaseSettings& aSettings);

    /// Before a cycle's first database call: forgets the errors before it.
    void BeginCycle();
    /// After the cycle's last call: aOk false when a call failed. aCause
    /// names the failure when no call reported it (a connection that could
    /// not be made, an error that ended the cycle); otherwise the first
    /// reported error of the cycle is the cause.
    void EndCycle(bool aOk, const std::string& aCause = "");

    bool down() const { return m_down; }

private:
    std::string m_where;
    std::string m_password;
    bool m_down = false;
};

}  // namespace sensordb

#endif  // SENSOR_DB_OUTAGE_H_
