#ifndef SENSOR_SENSOR_DB_H_
#define SENSOR_SENSOR_DB_H_

/// What both programs share about talking to the sensor database through
/// SOCI's Firebird backend: opening a connection from the deployment
/// settings, the failure report of every database function, one short
/// transaction per function, and reading values and whole sensor rows of the
/// join "sensor.*, status.*" by their 1-based column positions.

#include <stdint.h>

#include <exception>
#include <map>
#include <optional>
#include <string>

#include <soci/soci.h>

#include "db_timestamp.h"
#include "sensor.h"
#include "settings.h"

namespace sensordb {

/// The SOCI Firebird connection string for aSettings: service "server:file"
/// (just the file when the server is empty), user and password, each value
/// in double quotes. False with the reason in *aError when a value cannot be
/// carried (it contains a double quote); the reason never holds the password.
bool ConnectString(const DatabaseSettings& aSettings, std::string* aOut, std::string* aError);

/// aText with every occurrence of aSecret replaced by "********" (aText as it
/// is when aSecret is empty). Every text of a failed connection passes
/// through it before anyone sees it.
std::string WithoutSecret(std::string aText, const std::string& aSecret);

/// Opens aSession with aSettings. Throws soci::soci_error on failure; its
/// text never contains the password. An open session is listed for
/// AbortConnections() until Close(). After AbortConnections() it refuses
/// to connect.
void Connect(soci::session& aSession, const DatabaseSettings& aSettings);

/// Ends aSession's connection (if it has one) and never throws, also when
/// the server has gone away: a transaction left open is rolled back and
/// forgotten, since the library would commit it on close and end the
/// process when that fails. Every statement prepared on aSession must have
/// been released first (ReleaseStatement). A session Connect() opened must
/// end here rather than in its destructor.
void Close(soci::session& aSession) noexcept;

/// Closes a session when the scope ends.
class CloseOnExit {
public:
    explicit CloseOnExit(soci::session& aSession) : m_session(aSession) {}
    ~CloseOnExit() { Close(m_session); }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

private:
    soci::session& m_session;
};

/// Frees aStatement and never throws. The library frees a statement on the
/// server when it is destroyed and ends the process when that fails (the
/// server died under it); here a free that fails releases the statement's
/// local resources only, which the end of the connection frees on the
/// server. aStatement is empty afterwards.
void ReleaseStatement(soci::statement& aStatement) noexcept;

/// Releases a statement when the scope ends (also when an error leaves it).
class ReleaseOnExit {
public:
    explicit ReleaseOnExit(soci::statement& aStatement) : m_statement(aStatement) {}
    ~ReleaseOnExit() { ReleaseStatement(m_statement); }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    soci::statement& m_statement;
};

/// Cuts every connection that Connect() opened and Close() has not ended
/// yet, from any thread: a call that waits for a server that stopped
/// answering fails at once, and so does every later call on those sessions
/// and every later Connect(). For a program that is stopping.
void AbortConnections();

/// Throws soci::soci_error("Session is not connected.") when aSession was
/// never opened successfully.
void RequireOpen(soci::session& aSession);

/// The failure report of a database function: a log record at error
/// severity with aMessage followed by the error's text, and the error's text
/// on a line of standard output (before the log record when aPrintFirst).
void Report(const char* aMessage, const std::exception& aError, bool aPrintFirst = false);

/// How many failures Report() has reported in this process (for the status
/// snapshot's database failure counter); any thread may ask.
uint64_t FailureCount();

/// The error text of the first Report() (on any thread) since the last
/// ForgetFirstError() (empty when there was none): what an outage's first
/// failing call met, before the calls after it report the consequences.
std::string FirstError();
void ForgetFirstError();

/// Runs aBody inside one transaction on aSession with the library's
/// defaults (read-write, concurrency, wait) and commits it. Any error ends
/// the transaction uncommitted and is reported with aMessage. True when the
/// transaction committed.
template <typename Body>
bool InTransaction(soci::session& aSession, const char* aMessage, bool aPrintFirst, Body aBody)
{
    try {
        RequireOpen(aSession);
        soci::transaction tr(aSession);
        aBody();
        tr.commit();
        return true;
    }
    catch (const std::exception& e) {
        Report(aMessage, e, aPrintFirst);
        return false;
    }
}

/// Keeps the database library from closing every connection of the process
/// when the process receives SIGINT or SIGTERM (its default), for programs
/// that handle those signals themselves and finish their work first.
/// False when the library refuses.
bool KeepConnectionsOnSignals();

/// Starts a read-only, read-committed transaction (record versions, no
/// waiting) on the open aSession; the library's commit() and rollback() end
/// it. Such a transaction writes nothing when it ends, so a read costs a
/// round trip rather than a page write. Throws soci::soci_error when
/// aSession is not connected, already has a transaction open, or the server
/// refuses to start one.
void BeginReadOnly(soci::session& aSession);

/// Like InTransaction, in a read-only, read-committed transaction.
template <typename Body>
bool InReadTransaction(soci::session& aSession, const char* aMessage, bool aPrintFirst, Body aBody)
{
    try {
        RequireOpen(aSession);
        BeginReadOnly(aSession);
        // The guard finds the transaction open and only ends it.
        soci::transaction tr(aSession);
        aBody();
        tr.commit();
        return true;
    }
    catch (const std::exception& e) {
        Report(aMessage, e, aPrintFirst);
        return false;
    }
}

/// Column values by 1-based position; a NULL yields aIfNull. A value of a
/// type that does not convert throws soci::soci_error.
std::string TextAt(const soci::row& aRow, int aPosition, const std::string& aIfNull);
/// The first character of a text column (aIfNull also for an empty text).
char CharAt(const soci::row& aRow, int aPosition, char aIfNull);
int32_t IntAt(const soci::row& aRow, int aPosition, int32_t aIfNull);
float FloatAt(const soci::row& aRow, int aPosition, float aIfNull);
DbTimestamp TimestampAt(const soci::row& aRow, int aPosition, const DbTimestamp& aIfNull);

/// The sensor join that SensorFromRow reads: every sensor whose plc_state is
/// not "-". A statement may go on with " and ..." or " order by ...".
inline constexpr const char* kSelectPublishedSensors =
    "select sensor.*, status.* from sensor inner join status on sensor.mac_address = "
    "status.mac_address where not plc_state='-'";

/// Which program reads the row: the adapter starts from its own defaults
/// and reads cip_start and cip_end, the tag writer does neither.
enum class RowForm { kAdapter, kTagWriter };

/// One row of the sensor join as a Sensor, serial number as stored.
Sensor SensorFromRow(const soci::row& aRow, RowForm aForm);

/// The table common, key to value; of two rows with the same key the first
/// wins. A failure is reported as "Could not get common table. ERROR: "
/// (see Report for aPrintFirst); no value then. Runs in a read-only
/// transaction.
std::optional<std::map<std::string, std::string>> ReadCommon(soci::session& aSession, bool aPrintFirst);

/// Sets plc_state of the status row(s) of aMac to aState; a failure is
/// reported as "Could not get update sensor plc state. ERROR: ". True when
/// the update committed (also when no row matched).
bool UpdateSensorPlcState(soci::session& aSession, const std::string& aMac, const std::string& aState);

}  // namespace sensordb

#endif  // SENSOR_SENSOR_DB_H_
