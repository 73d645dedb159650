// Failures of the database: every function reports its own message with the
// library's text (log record at error severity, the text on standard
// output), tells its caller, and leaves the next attempt free to succeed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "adapter_db.h"
#include "db_environment.h"
#include "db_handler.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

struct Call {
    const char* message;
    std::function<bool()> failed;  ///< runs the call; true when it reported failure
};

std::vector<Call> adapterCalls(soci::session& db)
{
    return {
        {"Could not get common table. ERROR: ", [&db] { return !getCommon(db); }},
        {"Could not get sensors table. ERROR: ", [&db] { return !getAllSensorsFromDatabase(db); }},
        {"Could not get update sensor plc state. ERROR: ",
         [&db] { return !updatePLCState(db, "00:00:00:00:00:01", "UP"); }},
    };
}

std::vector<Call> handlerCalls(DbHandler& h)
{
    const std::string mac = "00:00:00:00:00:01";
    const std::string ip = "127.0.1.10";
    return {
        {"Could not get plc table. ERROR: ", [&h] { return !h.getPLCs(); }},
        {"Could not get sensors table. ERROR: ", [&h] { return !h.getSensors(); }},
        {"Could not get sensors table. ERROR: ", [&h] { return !h.getAllSensorsFromDatabase(); }},
        {"Could not get common table. ERROR: ", [&h] { return !h.getCommon(); }},
        {"Could not get count by mac from plc. ERROR: ", [&h] { return !h.getPlcMacCount(); }},
        {"Could not get plcs by mac. ERROR: ", [&h, mac] { return !h.getPLCsByMac(mac); }},
        {"Could not get sensor by mac. ERROR: ",
         [&h, mac] { return h.getSensorByMac(mac).mac_address.empty(); }},
        {"Could not get update sensor plc state. ERROR: ",
         [&h, mac] { return !h.updateSensorPLCState(mac, "1/1"); }},
        {"Could not update plc state. ERROR: ", [&h, ip] { return !h.updatePLCState(ip, '1'); }},
        {"Could not update plc last written. ERROR: ",
         [&h, mac, ip] { return !h.updatePLCLastWritten(mac, ip, 1700000000, 4); }},
        {"Could not update plc timestamp. ERROR: ",
         [&h, mac, ip] { return !h.updatePLCTimestamp(mac, ip, DbTimestamp::Now()); }},
        {"Could not delete. ERROR: ", [&h, mac] { return !h.deleteSensor(mac); }},
    };
}

class DbFailure : public DbTest {
protected:
    /// Runs every call and checks its report: the log record "message" +
    /// library text at error severity, and the text (matching aText) as
    /// the only line on standard output.
    void expectEachReports(const std::vector<Call>& aCalls,
                           const ::testing::Matcher<const std::string&>& aText)
    {
        TakeStdout();
        TakeLog();
        for (const Call& c : aCalls) {
            SCOPED_TRACE(c.message);
            EXPECT_TRUE(c.failed());
            std::string out = TakeStdout();
            std::string log = TakeLog();
            ASSERT_FALSE(out.empty());
            EXPECT_THAT(out, aText);
            EXPECT_EQ(out.back(), '\n');
            ASSERT_NE(log.find(std::string("error   [")), std::string::npos) << log;
            size_t at = log.find(c.message);
            ASSERT_NE(at, std::string::npos) << log;
            // The library's text follows the message in the same record.
            std::string firstLine = out.substr(0, out.find('\n'));
            EXPECT_EQ(log.compare(at + strlen(c.message), firstLine.size(), firstLine), 0)
                << log << "\n---\n" << out;
        }
    }

    /// Runs every call and checks that none reports. aSensorStored: whether
    /// the database holds sensor 00:00:00:00:00:01, so that getSensorByMac
    /// finds it (without it, its empty result is its success).
    void expectEachWorks(const std::vector<Call>& aCalls, bool aSensorStored)
    {
        for (const Call& c : aCalls) {
            SCOPED_TRACE(c.message);
            if (std::string(c.message) != "Could not get sensor by mac. ERROR: ")
                EXPECT_FALSE(c.failed());
            else
                EXPECT_EQ(c.failed(), !aSensorStored) << "sensor found";
        }
        EXPECT_EQ(TakeStdout(), "");
        EXPECT_EQ(TakeLog().find("ERROR: "), std::string::npos);
    }
};

}  // namespace

TEST_F(DbFailure, MissingTablesAreReportedByEveryFunction)
{
    soci::session db;
    connectDatabase(db, SettingsFor(EmptyDatabase()));
    expectEachReports(adapterCalls(db), HasSubstr("Table unknown"));

    DbHandler h(SettingsFor(EmptyDatabase()));
    ASSERT_TRUE(h.connected());
    expectEachReports(handlerCalls(h), HasSubstr("Table unknown"));

    // The same functions work on the next connection to a complete database.
    soci::session good;
    connectDatabase(good, SettingsFor(SchemaDatabase()));
    expectEachWorks(adapterCalls(good), false);
    DbHandler goodHandler(SettingsFor(SchemaDatabase()));
    expectEachWorks(handlerCalls(goodHandler), false);
}

TEST_F(DbFailure, WrongPasswordIsReportedAndNeverShown)
{
    DatabaseSettings wrong = SettingsFor(SchemaDatabase());
    wrong.password = "not the pw 4711";

    soci::session db;
    try {
        connectDatabase(db, wrong);
        ADD_FAILURE() << "connected with a wrong password";
    }
    catch (const soci::soci_error& e) {
        EXPECT_NE(std::string(e.what()).find("password are not defined"), std::string::npos)
            << e.what();
        EXPECT_EQ(std::string(e.what()).find(wrong.password), std::string::npos);
    }
    // The publisher goes on with the unconnected session: each read reports.
    expectEachReports(adapterCalls(db), HasSubstr("Session is not connected."));

    TakeStdout();
    TakeLog();
    DbHandler h(wrong);
    EXPECT_FALSE(h.connected());
    std::string out = TakeStdout();
    std::string log = TakeLog();
    EXPECT_NE(log.find("Could not connect to database. ERROR: Your user name and password are "
                       "not defined"),
              std::string::npos)
        << log;
    EXPECT_NE(out.find("Your user name and password are not defined"), std::string::npos) << out;
    EXPECT_EQ(out.find(wrong.password), std::string::npos);
    EXPECT_EQ(log.find(wrong.password), std::string::npos);
    expectEachReports(handlerCalls(h), HasSubstr("Session is not connected."));

    DbHandler good(SettingsFor(SchemaDatabase()));
    EXPECT_TRUE(good.connected());
    expectEachWorks(handlerCalls(good), false);
}

TEST_F(DbFailure, PasswordWithADoubleQuoteIsRefusedWithoutShowingIt)
{
    DatabaseSettings bad = SettingsFor(SchemaDatabase());
    bad.password = "sec\"ret 0815";
    DbHandler h(bad);
    EXPECT_FALSE(h.connected());
    std::string out = TakeStdout();
    std::string log = TakeLog();
    EXPECT_NE(log.find("Could not connect to database. ERROR: The database password contains a "
                       "double quote"),
              std::string::npos)
        << log;
    EXPECT_EQ(out.find("0815"), std::string::npos) << out;
    EXPECT_EQ(log.find("0815"), std::string::npos) << log;
}

TEST_F(DbFailure, StoppedServerIsReportedAndTheNextCycleWorks)
{
    InsertSensor([] {
        SensorRow r;
        r.mac = "00:00:00:00:00:01";
        r.type = "Vexora";
        r.serial = "VX-1";
        return r;
    }());
    m_admin.close();
    soci::session db;
    connectDatabase(db, SettingsFor(SchemaDatabase()));
    DbHandler h(SettingsFor(SchemaDatabase()));
    ASSERT_TRUE(h.connected());

    TestServer().Stop();
    // Each call finds the connection gone, when it writes or when it reads.
    const auto lost = ContainsRegex("^Error (reading data from|writing data to) the connection\\.\n$");
    expectEachReports(adapterCalls(db), lost);
    expectEachReports(handlerCalls(h), lost);

    // While the server is down, a new connection fails and is reported.
    DbHandler down(SettingsFor(SchemaDatabase()));
    EXPECT_FALSE(down.connected());
    EXPECT_NE(TakeLog().find("Could not connect to database. ERROR: "), std::string::npos);
    EXPECT_NE(TakeStdout().find("Unable to complete network request"), std::string::npos);

    // The next cycle, with the server back, connects afresh and works.
    std::string error;
    ASSERT_TRUE(TestServer().Start(&error)) << error;
    soci::session again;
    connectDatabase(again, SettingsFor(SchemaDatabase()));
    auto sensors = getAllSensorsFromDatabase(again);
    ASSERT_TRUE(sensors.has_value());
    EXPECT_EQ(sensors->size(), 1u);
    DbHandler next(SettingsFor(SchemaDatabase()));
    ASSERT_TRUE(next.connected());
    auto tagSensors = next.getAllSensorsFromDatabase();
    ASSERT_TRUE(tagSensors.has_value());
    EXPECT_EQ(tagSensors->size(), 1u);
    TakeLog();
    TakeStdout();
    expectEachWorks(handlerCalls(next), true);
}
