#ifndef TESTS_DB_DB_ENVIRONMENT_H_
#define TESTS_DB_DB_ENVIRONMENT_H_

/// The private Firebird server of this test process and its databases, and
/// a fixture that gives each test a clean set of tables, a log file and the
/// captured standard output.

#include <gtest/gtest.h>

#include <string>

#include <soci/soci.h>

#include "private_firebird.h"
#include "settings.h"

/// The server of the test process (started by the first DbTest).
PrivateFirebird& TestServer();

/// Paths of the databases: tables without rows, demo rows, no tables.
const std::string& SchemaDatabase();
const std::string& DemoDatabase();
const std::string& EmptyDatabase();

/// Connection settings for aFile on the private server.
DatabaseSettings SettingsFor(const std::string& aFile);

/// The application log file of the test process.
const std::string& LogFile();

/// One sensor row with its status row, every column set; the unread
/// positions (14, 20, 23, 27, 34, 35, 38) hold values of their own.
struct SensorRow {
    std::string mac;
    std::string type;
    std::string serial;
    std::string plc_state = "DOWN";
    int cip_index = 0;
    int cip_start = 0;
    int cip_end = 0;
    std::string manuf_id = "KST";
    int date_t = 1700000000;
    int idx = 41;
    double rms = 0.5, peak = 1.25, rms_velocity = 2.5, kurtosis = 3.75, skewness = -0.5;
    double temperature_bottom = 21.25;
    int flags = 7, rssi = -61;
    double mag_z = 901;
    int battery_percentage = 88;
    double x_acc = 0.125, y_acc = 0.25, x_vel = 1.5, y_vel = 1.75;
    double z_acc = 902;
    int peak_freq = 1480;
    double speed = 1497.5;
    double z_vel = 903;
    int breather_direction = 1;
    double breather_life = 87.5;
    int misc = 194;
    std::string opc_state = "1", ble_state = "C", opc_channel = "ns=2;s=ch";
    double fill_level = 72.5;
};

/// Clean tables in SchemaDatabase() for every test, a session on it, the
/// log file and standard output captured for the test's checks.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void InsertSensor(const SensorRow& aRow);
    void InsertCommon(const std::string& aKey, const std::string& aValue);
    void InsertPlc(const std::string& aMac, const std::string& aIp, int aLastDate, int aLastIdx,
                   const std::string& aLastUpdate = "2024-12-18 05:33:20");
    /// A fresh m_admin session, for after the server has restarted.
    void ReconnectAdmin();
    /// Value of one column of the first row of aQuery (a text), or "<none>".
    std::string QueryText(const std::string& aQuery);

    /// Standard output written since SetUp (or the previous call).
    std::string TakeStdout();
    /// Log records written since SetUp.
    std::string LogSinceSetUp();
    /// Log records written since SetUp or the previous call.
    std::string TakeLog();

    soci::session m_admin;
    /// False in a fixture that reads another process's output, so that the
    /// test's own failure messages stay on standard output.
    bool m_capture_stdout = true;

private:
    size_t m_log_start = 0;
    size_t m_log_taken = 0;
    bool m_capturing = false;
};

#endif  // TESTS_DB_DB_ENVIRONMENT_H_
