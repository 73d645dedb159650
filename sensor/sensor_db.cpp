/*
 * Does the database work on SOCI's Firebird backend: opening, aborting and closing connections,
 * starting read-only transactions, and turning rows into Sensor records. Connect lists the handle
 * it opened in s_open, AbortConnections cuts the listed ones, and Close takes its handle off the
 * list. BeginReadOnly finds the backend's transaction handle on its first use, and Close needs
 * that knowledge to roll back what is still open. The column readers throw on a wrong position or
 * type; Report counts failures and keeps the first text for FirstError.
 */
#include "sensor_db.h"

#include <spdlog/spdlog.h>

#include <soci/firebird/soci-firebird.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <set>

namespace sensordb {

namespace {

const char* const kSelectCommon = "select * from common";
const char* const kUpdateSensorPlcState = "update status set plc_state = :state where mac_address = :mac";

std::string quoted(const std::string& aValue)
{
    return "\"" + aValue + "\"";
}

// Positions are counted from 1 here, from 0 in SOCI. Every column reader below passes through this
// check by way of isNull, so aPosition - 1 is a valid index by the time it is used, and position 0
// cannot wrap round to a huge one.
const soci::row& checkedPosition(const soci::row& aRow, int aPosition)
{
    if (aPosition < 1 || size_t(aPosition) > aRow.size())
        throw soci::soci_error("Column " + std::to_string(aPosition) + " is not in the result (" +
                               std::to_string(aRow.size()) + " columns).");
    return aRow;
}

[[noreturn]] void badType(int aPosition, const char* aWanted)
{
    throw soci::soci_error("Column " + std::to_string(aPosition) + " cannot be read as " +
                           aWanted + ".");
}

bool isNull(const soci::row& aRow, int aPosition)
{
    return checkedPosition(aRow, aPosition).get_indicator(size_t(aPosition - 1)) == soci::i_null;
}

}  // namespace

std::string WithoutSecret(std::string aText, const std::string& aSecret)
{
    if (aSecret.empty())
        return aText;
    // The search goes on behind the eight asterisks just written, so a secret that itself consists
    // of asterisks is not found again in its own mask. An empty secret, which would match
    // everywhere, has already returned above.
    for (size_t at = aText.find(aSecret); at != std::string::npos;
         at = aText.find(aSecret, at + 8))
        aText.replace(at, aSecret.size(), "********");
    return aText;
}

// Quotes each value so that blanks in a path or password survive; a double quote inside would end
// the value early and is refused. aOut is written only on success, and aError may be null. Server
// "host/3050" and file "/db.fdb" give service="host/3050:/db.fdb".
bool ConnectString(const DatabaseSettings& aSettings, std::string* aOut, std::string* aError)
{
    struct Part {
        const char* what;
        const std::string& value;
    };
    const Part parts[] = {{"server", aSettings.server},
                          {"file", aSettings.file},
                          {"user", aSettings.user},
                          {"password", aSettings.password}};
    for (const Part& p : parts) {
        if (p.value.find('"') != std::string::npos) {
            if (aError)
                *aError = std::string("The database ") + p.what +
                          " contains a double quote, which the connection string cannot carry.";
            return false;
        }
    }
    std::string service =
        aSettings.server.empty() ? aSettings.file : aSettings.server + ":" + aSettings.file;
    *aOut = "service=" + quoted(service) + " user=" + quoted(aSettings.user) +
            " password=" + quoted(aSettings.password);
    return true;
}

namespace {

/// The connections Connect() opened and Close() has not ended, by the
/// client library's handle (a handle that went stale is refused by the
/// library, so a session destroyed without Close() does no harm here).
std::mutex s_openMutex;
std::set<isc_db_handle> s_open;
// Guarded by s_openMutex. Nothing here sets it back, so after AbortConnections every later Connect
// is refused.
bool s_aborted = false;

soci::firebird_session_backend* firebirdBackend(soci::session& aSession)
{
    soci::details::session_backend* backend = aSession.get_backend();
    if (backend == nullptr || backend->get_backend_name() != "firebird")
        return nullptr;
    return static_cast<soci::firebird_session_backend*>(backend);
}

// Works on a copy of the handle, so neither s_open nor the session's own handle changes. The
// status is not looked at, since a stale handle may turn up here.
void abortHandle(isc_db_handle aHandle)
{
    ISC_STATUS_ARRAY status;
    fb_cancel_operation(status, &aHandle, fb_cancel_abort);
}

}  // namespace

void Connect(soci::session& aSession, const DatabaseSettings& aSettings)
{
    std::string connect;
    std::string error;
    if (!ConnectString(aSettings, &connect, &error))
        throw soci::soci_error(error);
    {
        // The lock is released before open(), which can wait for the server; AbortConnections
        // would otherwise wait with it. An abort in that gap is caught by the second test: either
        // the handle is listed before the abort walks the list, or s_aborted is already set when
        // the handle is listed.
        std::lock_guard<std::mutex> lock(s_openMutex);
        if (s_aborted)
            throw soci::soci_error("The program is stopping: no new database connection.");
    }
    try {
        aSession.open(soci::firebird, connect);
    }
    catch (const soci::soci_error& e) {
        // Thrown anew, so that a library text quoting the connection string does not carry the
        // password on.
        throw soci::soci_error(WithoutSecret(e.what(), aSettings.password));
    }
    if (soci::firebird_session_backend* backend = firebirdBackend(aSession)) {
        std::lock_guard<std::mutex> lock(s_openMutex);
        s_open.insert(backend->dbhp_);
        // Aborted while it connected: this one goes too.
        if (s_aborted)
            abortHandle(backend->dbhp_);
    }
}

void AbortConnections()
{
    std::lock_guard<std::mutex> lock(s_openMutex);
    s_aborted = true;
    for (isc_db_handle handle : s_open)
        abortHandle(handle);
}

void ReleaseStatement(soci::statement& aStatement) noexcept
{
    try {
        aStatement.clean_up();
        return;
    }
    catch (const std::exception&) {
    }
    // The free on the server failed; the statement keeps its backend. Only
    // the Firebird backend is ever used (Connect opens nothing else): its
    // server handle is forgotten, so that the rest is freed without a
    // second attempt.
    if (soci::details::statement_backend* backend = aStatement.get_backend())
        static_cast<soci::firebird_statement_backend*>(backend)->stmtp_ = 0;
    try {
        aStatement.clean_up();
    }
    catch (const std::exception&) {
    }
}

void RequireOpen(soci::session& aSession)
{
    // A session has a backend from open to close, so this finds one that was never opened or was
    // closed. A connection the server has dropped still passes and fails at the next call.
    if (aSession.get_backend() == nullptr)
        throw soci::soci_error("Session is not connected.");
}

namespace {

/// The library starts its transactions with default parameters only, so a
/// read-only one is started on the backend's own transaction handle. The
/// backend keeps that handle right after its (public) database handle; the
/// first use checks this against a transaction the library starts itself
/// and, should the layout differ, reads run in default transactions.
enum class Layout { kUnknown, kKnown, kDifferent };
std::atomic<Layout> s_layout{Layout::kUnknown};

struct HandlePair {
    isc_db_handle db;
    isc_tr_handle tr;
};

isc_tr_handle* transactionHandle(soci::firebird_session_backend* aBackend)
{
    char* db = reinterpret_cast<char*>(&aBackend->dbhp_);
    return reinterpret_cast<isc_tr_handle*>(db + offsetof(HandlePair, tr) -
                                            offsetof(HandlePair, db));
}

// Probes with a real transaction: the handle must be 0 before begin(), nonzero after it and 0
// again after rollback(). The session must come in without a transaction, or the first test fails.
// If begin() throws, the answer stays kUnknown and the next call probes again.
bool layoutKnown(soci::session& aSession, soci::firebird_session_backend* aBackend)
{
    Layout layout = s_layout.load();
    if (layout != Layout::kUnknown)
        return layout == Layout::kKnown;
    isc_tr_handle* handle = transactionHandle(aBackend);
    bool idle = *handle == 0;
    aSession.begin();
    bool started = *handle != 0;
    if (idle && started) {
        // Known as soon as the transaction shows there: should the rollback
        // fail (the server going away), Close() must still find and end it,
        // or the library would commit it when the session ends and end the
        // process when that fails.
        s_layout.store(Layout::kKnown);
    }
    aSession.rollback();
    bool ended = *handle == 0;
    layout = idle && started && ended ? Layout::kKnown : Layout::kDifferent;
    s_layout.store(layout);
    if (layout == Layout::kDifferent)
        spdlog::warn("Database reads run in read-write transactions: the database library's "
                     "transaction handle was not found");
    return layout == Layout::kKnown;
}

std::string statusText(const ISC_STATUS* aStatus)
{
    std::string text;
    char part[512];
    const ISC_STATUS* at = aStatus;
    // fb_interpret moves at on to the next message and returns 0 after the last one. Each message
    // gets its own line in the text.
    while (fb_interpret(part, sizeof(part), &at) > 0) {
        if (!text.empty())
            text += "\n";
        text += part;
    }
    return text;
}

}  // namespace

namespace {

// A nonzero answer at the confirmation stage vetoes the client library's shutdown. Only a shutdown
// caused by a signal is refused, so a normal exit still ends the library.
int refuseShutdownOnSignal(const int aReason, const int, void*)
{
    return aReason == fb_shutrsn_signal ? 1 : 0;
}

}  // namespace

bool KeepConnectionsOnSignals()
{
    ISC_STATUS_ARRAY status;
    return fb_shutdown_callback(status, refuseShutdownOnSignal, fb_shut_confirmation, nullptr) == 0;
}

void Close(soci::session& aSession) noexcept
{
    soci::firebird_session_backend* backend = firebirdBackend(aSession);
    // Listed until it has ended: AbortConnections() also cuts a close that
    // waits for the server.
    const isc_db_handle listed = backend != nullptr ? backend->dbhp_ : 0;
    if (backend != nullptr) {
        // The library commits a transaction that is still open when the
        // session ends, and a failure there ends the process: roll it back
        // here. Should that fail, the connection is cut first, so that the
        // server forgets the transaction and the end of the session only
        // releases what this side holds. (The handle is only known once a
        // read has found it, which every program does first.)
        if (s_layout.load() == Layout::kKnown) {
            // A successful rollback sets the handle to 0 itself. After a failed one it is cleared
            // by hand, so that close() sees no transaction left to commit.
            isc_tr_handle* handle = transactionHandle(backend);
            ISC_STATUS_ARRAY status;
            if (*handle != 0 && isc_rollback_transaction(status, handle) != 0) {
                abortHandle(backend->dbhp_);
                *handle = 0;
            }
        }
    }
    try {
        aSession.close();
    }
    catch (const std::exception&) {
    }
    if (listed != 0) {
        std::lock_guard<std::mutex> lock(s_openMutex);
        s_open.erase(listed);
    }
}

// Starts the transaction on the backend's own handle, so the library's statements run in it and
// its commit or rollback ends it.
void BeginReadOnly(soci::session& aSession)
{
    RequireOpen(aSession);
    if (aSession.get_backend()->get_backend_name() != "firebird")
        throw soci::soci_error("Read-only transactions need the Firebird backend.");
    auto* backend = static_cast<soci::firebird_session_backend*>(aSession.get_backend());
    if (!layoutKnown(aSession, backend)) {
        aSession.begin();
        return;
    }
    isc_tr_handle* handle = transactionHandle(backend);
    // A start that fails below clears the handle, which would lose a transaction that is already
    // open.
    if (*handle != 0)
        throw soci::soci_error("A transaction is already open on this session.");
    // Read committed with record versions: a reader gets the last committed version of a row
    // instead of being stopped by a writer's uncommitted one, and nowait makes a conflict an error
    // at once. The version byte must come first.
    static const char kReadCommittedReadOnly[] = {isc_tpb_version3, isc_tpb_read,
                                                  isc_tpb_read_committed, isc_tpb_rec_version,
                                                  isc_tpb_nowait};
    ISC_STATUS_ARRAY status;
    if (isc_start_transaction(status, handle, 1, &backend->dbhp_,
                              short(sizeof(kReadCommittedReadOnly)), kReadCommittedReadOnly)) {
        *handle = 0;
        throw soci::soci_error(statusText(status));
    }
}

namespace {
std::atomic<uint64_t> s_failures{0};
std::mutex s_first_error_mutex;
std::string s_first_error;
}  // namespace

uint64_t FailureCount()
{
    return s_failures.load(std::memory_order_relaxed);
}

std::string FirstError()
{
    std::lock_guard<std::mutex> lock(s_first_error_mutex);
    return s_first_error;
}

void ForgetFirstError()
{
    std::lock_guard<std::mutex> lock(s_first_error_mutex);
    s_first_error.clear();
}

// Only the first text since ForgetFirstError is kept: when a lost connection is followed by
// "Session is not connected.", FirstError still gives the earlier text. An empty text leaves the
// place free for the next error. aPrintFirst decides whether standard output or the log gets the
// message first.
void Report(const char* aMessage, const std::exception& aError, bool aPrintFirst)
{
    s_failures.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(s_first_error_mutex);
        if (s_first_error.empty())
            s_first_error = aError.what();
    }
    if (aPrintFirst)
        std::cout << aError.what() << std::endl;
    spdlog::error("{}{}", aMessage, aError.what());
    if (!aPrintFirst)
        std::cout << aError.what() << std::endl;
}

std::string TextAt(const soci::row& aRow, int aPosition, const std::string& aIfNull)
{
    if (isNull(aRow, aPosition))
        return aIfNull;
    size_t at = size_t(aPosition - 1);
    // SOCI's get converts nothing here, so the type asked for must be the one the column has.
    // Whole numbers become decimal text, 7 giving "7"; floating-point and date columns are
    // refused.
    switch (aRow.get_properties(at).get_data_type()) {
    case soci::dt_string:
        return aRow.get<std::string>(at);
    case soci::dt_integer:
        return std::to_string(aRow.get<int>(at));
    case soci::dt_long_long:
        return std::to_string(aRow.get<long long>(at));
    case soci::dt_unsigned_long_long:
        return std::to_string(aRow.get<unsigned long long>(at));
    default:
        badType(aPosition, "text");
    }
}

char CharAt(const soci::row& aRow, int aPosition, char aIfNull)
{
    std::string text = TextAt(aRow, aPosition, std::string());
    // Null comes back as an empty text, so null and an empty string both give aIfNull; "OK" gives
    // 'O'.
    return text.empty() ? aIfNull : text[0];
}

int32_t IntAt(const soci::row& aRow, int aPosition, int32_t aIfNull)
{
    if (isNull(aRow, aPosition))
        return aIfNull;
    size_t at = size_t(aPosition - 1);
    switch (aRow.get_properties(at).get_data_type()) {
    case soci::dt_integer:
        return int32_t(aRow.get<int>(at));
    case soci::dt_long_long:
        return int32_t(aRow.get<long long>(at));
    case soci::dt_unsigned_long_long:
        return int32_t(aRow.get<unsigned long long>(at));
    case soci::dt_double: {
        double d = aRow.get<double>(at);
        if (!(d > -2147483649.0 && d < 2147483648.0))
            badType(aPosition, "a 32-bit integer");
        // Rounds to the nearest whole number, where a cast would cut: 2.6 gives 3, not 2, and -2.6
        // gives -3.
        return int32_t(std::lround(d));
    }
    default:
        badType(aPosition, "an integer");
    }
}

float FloatAt(const soci::row& aRow, int aPosition, float aIfNull)
{
    if (isNull(aRow, aPosition))
        return aIfNull;
    size_t at = size_t(aPosition - 1);
    switch (aRow.get_properties(at).get_data_type()) {
    case soci::dt_double:
        return float(aRow.get<double>(at));
    case soci::dt_integer:
        return float(aRow.get<int>(at));
    case soci::dt_long_long:
        return float(aRow.get<long long>(at));
    case soci::dt_unsigned_long_long:
        return float(aRow.get<unsigned long long>(at));
    default:
        badType(aPosition, "a number");
    }
}

DbTimestamp TimestampAt(const soci::row& aRow, int aPosition, const DbTimestamp& aIfNull)
{
    if (isNull(aRow, aPosition))
        return aIfNull;
    size_t at = size_t(aPosition - 1);
    if (aRow.get_properties(at).get_data_type() != soci::dt_date)
        badType(aPosition, "a time stamp");
    return DbTimestamp::FromTm(aRow.get<std::tm>(at));
}

// The positions are those of the select's columns, so a column added in its middle shifts all
// behind it. Each field hands in its present value for the null case, so a null column keeps the
// default. Fields of other types are not read at all: an adapter record of a Breather still has
// rms 3.14.
Sensor SensorFromRow(const soci::row& aRow, RowForm aForm)
{
    Sensor s = aForm == RowForm::kAdapter ? MakeAdapterSensor() : Sensor();
    // Columns 36 and 37 are read for the adapter only; a row without them would make the readers
    // throw.
    if (aForm == RowForm::kAdapter) {
        s.cip_start = IntAt(aRow, 36, s.cip_start);
        s.cip_end = IntAt(aRow, 37, s.cip_end);
    }
    s.mac_address = TextAt(aRow, 2, s.mac_address);
    s.opc_state = CharAt(aRow, 30, s.opc_state);
    s.ble_state = CharAt(aRow, 31, s.ble_state);
    s.plc_state = TextAt(aRow, 32, s.plc_state);
    s.serial_number = TextAt(aRow, 28, s.serial_number);
    s.manuf_id = TextAt(aRow, 3, s.manuf_id);
    s.date_t = IntAt(aRow, 4, s.date_t);
    s.rssi = IntAt(aRow, 13, s.rssi);
    s.opc_channel = TextAt(aRow, 33, s.opc_channel);
    // Must be read before the blocks below, which choose their columns by it.
    s.sensorType = TextAt(aRow, 29, s.sensorType);
    s.idx = IntAt(aRow, 5, s.idx);

    if (s.sensorType == kSensorTypeVexora || s.sensorType == kSensorTypePerformance) {
        s.rms = FloatAt(aRow, 6, s.rms);
        s.peak = FloatAt(aRow, 7, s.peak);
        s.rms_velocity = FloatAt(aRow, 8, s.rms_velocity);
        s.kurtosis = FloatAt(aRow, 9, s.kurtosis);
        s.skewness = FloatAt(aRow, 10, s.skewness);
        s.temperature_bottom = FloatAt(aRow, 11, s.temperature_bottom);
        s.flags = IntAt(aRow, 12, s.flags);
    }
    // Not joined to the test above by else: a Performance sensor takes both sets of columns, a
    // Vexora only the first.
    if (s.sensorType == kSensorTypePerformance) {
        s.battery_percentage = IntAt(aRow, 15, s.battery_percentage);
        s.x_acc = FloatAt(aRow, 16, s.x_acc);
        s.y_acc = FloatAt(aRow, 17, s.y_acc);
        s.x_vel = FloatAt(aRow, 18, s.x_vel);
        s.y_vel = FloatAt(aRow, 19, s.y_vel);
        s.peak_freq = IntAt(aRow, 21, s.peak_freq);
        s.speed = FloatAt(aRow, 22, s.speed);
    }
    else if (s.sensorType == kSensorTypeLubricator) {
        s.fill_level = FloatAt(aRow, 39, s.fill_level);
        s.flags = IntAt(aRow, 12, s.flags);
        s.misc = IntAt(aRow, 26, s.misc);
    }
    else if (s.sensorType == kSensorTypeBreather) {
        s.breather_direction = IntAt(aRow, 24, s.breather_direction);
        s.breather_life = FloatAt(aRow, 25, s.breather_life);
        s.temperature_bottom = FloatAt(aRow, 11, s.temperature_bottom);
    }
    return s;
}

// A failed read gives nullopt and an empty table an empty map, so callers can tell them apart.
std::optional<std::map<std::string, std::string>> ReadCommon(soci::session& aSession, bool aPrintFirst)
{
    std::map<std::string, std::string> common;
    bool ok = InReadTransaction(aSession, "Could not get common table. ERROR: ", aPrintFirst, [&] {
        soci::row r;
        // Each fetch overwrites r, so its texts are copied out at once. The select relies on the
        // key being the first column and the value the second; emplace keeps the first of two
        // equal keys.
        soci::statement st = (aSession.prepare << kSelectCommon, soci::into(r));
        ReleaseOnExit release(st);
        st.execute();
        while (st.fetch())
            common.emplace(TextAt(r, 1, ""), TextAt(r, 2, ""));
    });
    if (!ok)
        return std::nullopt;
    return common;
}

bool UpdateSensorPlcState(soci::session& aSession, const std::string& aMac, const std::string& aState)
{
    return InTransaction(aSession, "Could not get update sensor plc state. ERROR: ", false, [&] {
        // use() binds to these variables by reference, so they must live until execute() has run.
        std::string s = aState;
        std::string m = aMac;
        soci::statement st =
            (aSession.prepare << kUpdateSensorPlcState, soci::use(s, "state"), soci::use(m, "mac"));
        ReleaseOnExit release(st);
        st.execute(true);
    });
}

}  // namespace sensordb
