/*
 * Runs one Firebird server for the whole test process and gives each fixture test emptied tables.
 * The first SetUp starts the server, makes three databases and opens the log; later ones reuse
 * them through the pointer and paths kept here. Rows are written through the admin session and
 * committed, so that other sessions can read them. Log checks use offsets into one growing file,
 * while standard output is captured and the capture restarted at each take. TearDown searches both
 * for the password, and a global environment deletes the server after the last test.
 */
#include "db_environment.h"

#include <fstream>
#include <random>
#include <sstream>

#include "applog.h"
#include "sensor_db.h"

namespace {

/// A password with characters that need quoting in SQL and in the
/// connection string; random so that a leak cannot match by chance.
std::string makePassword()
{
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int> digit(0, 9);
    std::string pw = "t'st pw=";
    for (int i = 0; i < 8; ++i)
        pw += char('0' + digit(gen));
    return pw;
}

// Owned here: set by ensureServer() and deleted in the environment's TearDown. The accessors below
// dereference it without a check, so they may be used only after a DbTest has been set up.
PrivateFirebird* s_server = nullptr;
std::string s_schema_db, s_demo_db, s_empty_db, s_log_file;

/// Starts the server and makes the databases on first use, so that tests
/// without a database start no server.
bool s_ready = false;

void ensureServer()
{
    // A server without s_ready means an earlier setup broke off halfway. It is not tried again;
    // each further test fails at once.
    if (s_server) {
        ASSERT_TRUE(s_ready) << "the private Firebird server could not be set up";
        return;
    }
    // Assigned before the start, so that the server object is also deleted at the end when a later
    // step fails.
    s_server = new PrivateFirebird(makePassword());
    std::string error;
    ASSERT_TRUE(s_server->Start(&error)) << error;
    s_schema_db = s_server->CreateDatabase("schema.fdb", "schema", &error);
    ASSERT_FALSE(s_schema_db.empty()) << error;
    s_demo_db = s_server->CreateDatabase("demo.fdb", "demo", &error);
    ASSERT_FALSE(s_demo_db.empty()) << error;
    s_empty_db = s_server->CreateDatabase("empty.fdb", "empty", &error);
    ASSERT_FALSE(s_empty_db.empty()) << error;
    s_log_file = s_server->dir() + "/log/db_test_log.txt";
    ASSERT_TRUE(applog::Init(s_log_file, &error)) << error;
    // Set last, since each ASSERT above returns from this function early and must leave it false.
    s_ready = true;
}

/// Stops the server (if one was started) after the last test.
class FirebirdEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        // Null when no test needed the server, which delete accepts.
        delete s_server;
        s_server = nullptr;
        s_ready = false;
    }
};

// The variable exists to make the registration run during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment, so it must not be deleted here.
const ::testing::Environment* const s_environment =
    ::testing::AddGlobalTestEnvironment(new FirebirdEnvironment);

std::string readFrom(const std::string& aPath, size_t aOffset)
{
    std::ifstream in(aPath);
    std::stringstream s;
    s << in.rdbuf();
    std::string all = s.str();
    // substr throws when the offset lies beyond the end, so that case gives an empty text. A file
    // that cannot be opened reads as empty too.
    return aOffset < all.size() ? all.substr(aOffset) : std::string();
}

}  // namespace

PrivateFirebird& TestServer()
{
    return *s_server;
}

const std::string& SchemaDatabase() { return s_schema_db; }
const std::string& DemoDatabase() { return s_demo_db; }
const std::string& EmptyDatabase() { return s_empty_db; }
const std::string& LogFile() { return s_log_file; }

DatabaseSettings SettingsFor(const std::string& aFile)
{
    DatabaseSettings s;
    s.server = s_server->server();
    s.file = aFile;
    s.user = "SYSDBA";
    s.password = s_server->password();
    return s;
}

void DbTest::SetUp()
{
    ensureServer();
    // An ASSERT in ensureServer() leaves only that function, so its failure has to be checked here
    // before the server is used.
    ASSERT_FALSE(HasFatalFailure());
    // An earlier test may have stopped the server; it is started again with the databases already
    // made.
    if (!s_server->Running()) {
        std::string error;
        ASSERT_TRUE(s_server->Start(&error)) << error;
    }
    sensordb::Connect(m_admin, SettingsFor(SchemaDatabase()));
    {
        // Without the commit the deletions would be rolled back when tr goes out of scope, and
        // rows of the previous test would remain.
        soci::transaction tr(m_admin);
        m_admin << "delete from status";
        m_admin << "delete from sensor";
        m_admin << "delete from plc";
        m_admin << "delete from common";
        tr.commit();
    }
    // Flushed before measuring, or buffered records of earlier tests would land behind the mark
    // and count as this test's.
    applog::Flush();
    m_log_start = readFrom(s_log_file, 0).size();
    m_log_taken = m_log_start;
    if (m_capture_stdout) {
        ::testing::internal::CaptureStdout();
        m_capturing = true;
    }
}

void DbTest::TearDown()
{
    s_server->Resume();  // a test that paused the server and failed
    std::string out = TakeStdout();
    // TakeStdout() has just started a new capture, which has to be ended here so that the next
    // test can start its own.
    if (m_capturing)
        ::testing::internal::GetCapturedStdout();
    m_capturing = false;
    // Whatever happened, the password never reaches the log or the console.
    EXPECT_EQ(readFrom(s_log_file, 0).find(s_server->password()), std::string::npos);
    EXPECT_EQ(out.find(s_server->password()), std::string::npos);
}

std::string DbTest::TakeStdout()
{
    // Nothing to take in a fixture that turned capturing off, or before SetUp has started it.
    if (!m_capturing)
        return "";
    std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    return out;
}

std::string DbTest::LogSinceSetUp()
{
    applog::Flush();
    // Leaves m_log_taken alone, so this can be called repeatedly and mixed with TakeLog().
    return readFrom(s_log_file, m_log_start);
}

std::string DbTest::TakeLog()
{
    applog::Flush();
    std::string log = readFrom(s_log_file, m_log_taken);
    // Advances by what was returned: from offset 500 with 120 new bytes, the next call reads from
    // 620.
    m_log_taken += log.size();
    return log;
}

void DbTest::InsertSensor(const SensorRow& r)
{
    // Both rows are committed together, so no other session sees a sensor without its status row.
    soci::transaction tr(m_admin);
    // The values are bound by position, so the soci::use list must follow the order of the
    // placeholders. A new column needs its name, placeholder and use at the same place in all
    // three lists.
    m_admin << "insert into sensor (mac_address, manuf_id, date_t, idx, rms, peak, rms_velocity, "
               "kurtosis, skewness, temperature_bottom, flags, rssi, mag_z, battery_percentage, "
               "x_acc, y_acc, x_vel, y_vel, z_acc, peak_freq, speed, z_vel, breather_direction, "
               "breather_life, misc, last_update, serial_number, sensor_type) values (:mac, "
               ":manuf, :date_t, :idx, :rms, :peak, :rmsv, :kurt, :skew, :temp, :flags, :rssi, "
               ":magz, :batt, :xacc, :yacc, :xvel, :yvel, :zacc, :pf, :speed, :zvel, :bdir, "
               ":blife, :misc, '2024-01-02 03:04:05', :serial, :type)",
        soci::use(r.mac), soci::use(r.manuf_id), soci::use(r.date_t), soci::use(r.idx),
        soci::use(r.rms), soci::use(r.peak), soci::use(r.rms_velocity), soci::use(r.kurtosis),
        soci::use(r.skewness), soci::use(r.temperature_bottom), soci::use(r.flags),
        soci::use(r.rssi), soci::use(r.mag_z), soci::use(r.battery_percentage),
        soci::use(r.x_acc), soci::use(r.y_acc), soci::use(r.x_vel), soci::use(r.y_vel),
        soci::use(r.z_acc), soci::use(r.peak_freq), soci::use(r.speed), soci::use(r.z_vel),
        soci::use(r.breather_direction), soci::use(r.breather_life), soci::use(r.misc),
        soci::use(r.serial), soci::use(r.type);
    m_admin << "insert into status (opc_state, ble_state, plc_state, opc_channel, mac_address, "
               "cip_index, cip_start, cip_end, status_update, fill_level) values (:opc, :ble, "
               ":plc, :chan, :mac, :cipi, :cips, :cipe, '2024-01-02 03:04:05', :fill)",
        soci::use(r.opc_state), soci::use(r.ble_state), soci::use(r.plc_state),
        soci::use(r.opc_channel), soci::use(r.mac), soci::use(r.cip_index),
        soci::use(r.cip_start), soci::use(r.cip_end), soci::use(r.fill_level);
    tr.commit();
}

void DbTest::InsertCommon(const std::string& aKey, const std::string& aValue)
{
    soci::transaction tr(m_admin);
    m_admin << "insert into common (name, val) values (:k, :v)", soci::use(aKey), soci::use(aValue);
    tr.commit();
}

void DbTest::InsertPlc(const std::string& aMac, const std::string& aIp, int aLastDate,
                       int aLastIdx, const std::string& aLastUpdate)
{
    soci::transaction tr(m_admin);
    // The inner cast makes the parameter a text of at most 32 characters, which the server then
    // converts to a timestamp.
    m_admin << "insert into plc (mac_address, ip_address, last_update, last_state, last_date_t, "
               "last_idx) values (:m, :i, cast(cast(:u as varchar(32)) as timestamp), '1', :d, :x)",
        soci::use(aMac), soci::use(aIp), soci::use(aLastUpdate), soci::use(aLastDate),
        soci::use(aLastIdx);
    tr.commit();
}

void DbTest::ReconnectAdmin()
{
    sensordb::Close(m_admin);
    sensordb::Connect(m_admin, SettingsFor(SchemaDatabase()));
}

std::string DbTest::QueryText(const std::string& aQuery)
{
    soci::transaction tr(m_admin);
    soci::row r;
    m_admin << aQuery, soci::into(r);
    std::string text = m_admin.got_data() ? sensordb::TextAt(r, 1, "<null>") : "<none>";
    tr.commit();
    return text;
}
