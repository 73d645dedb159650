// The demo's database tools run as a user runs them, against the private
// server: tools/new_reading.sh stores a new reading as the sensor software
// does, and refuses what could change its statement.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include <string>

#include "db_environment.h"

namespace {

// Runs tools/new_reading.sh as a child process and checks its exit status, its output and what it
// leaves in the database. SetUp puts the connection settings into the environment, which the child
// inherits, so the tool works on the same database as the fixture's insert and query helpers.
// NewReading collects the outcome in a ToolRun, and Column reads single values back as text.
struct ToolRun {
    // Stays -1 when the command could not be started, and is -1 as well when it did not exit
    // normally, so it never equals an expected status.
    int status = -1;
    std::string output;  // standard output and standard error
};

class DemoTools : public DbTest {
protected:
    // Set in the constructor so that it is already in place when DbTest::SetUp runs.
    DemoTools() { m_capture_stdout = false; }

    void SetUp() override
    {
        DbTest::SetUp();
        // The tools take the programs' settings from the environment.
        setenv("KESTREL_DB_SERVER", TestServer().server().c_str(), 1);
        // The last argument, 1, replaces a value that is already set, so settings from the
        // surrounding shell cannot lead the tool to another database.
        setenv("KESTREL_DB_FILE", SchemaDatabase().c_str(), 1);
        setenv("KESTREL_DB_USER", "SYSDBA", 1);
        setenv("KESTREL_DB_PASSWORD", TestServer().password().c_str(), 1);
    }

    void TearDown() override
    {
        for (const char* name : {"KESTREL_DB_SERVER", "KESTREL_DB_FILE", "KESTREL_DB_USER",
                                 "KESTREL_DB_PASSWORD"})
            unsetenv(name);
        DbTest::TearDown();
    }

    /// Runs tools/new_reading.sh with aArgs (already quoted for the shell).
    static ToolRun NewReading(const std::string& aArgs)
    {
        ToolRun run;
        // popen hands over standard output only, so error messages are merged into it. The command
        // goes through a shell, which removes the quotes in aArgs.
        std::string command = "/bin/bash " + PrivateFirebird::ToolsDir() + "/new_reading.sh " + aArgs + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        if (!p)
            return run;
        char buf[512];
        // Lines longer than the buffer arrive in pieces and are joined again. Reading to the end
        // comes before pclose, which waits for a child that could itself be waiting on a full
        // pipe.
        while (fgets(buf, sizeof buf, p))
            run.output += buf;
        int status = pclose(p);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    std::string Column(const std::string& aColumn, const std::string& aMac = "V1")
    {
        // The cast gives text whatever the column's type. Both names go into the statement as they
        // are, so pass plain literals only.
        return QueryText("select cast(" + aColumn + " as varchar(32)) from sensor where mac_address = '" + aMac + "'");
    }
};

// What is not set here keeps SensorRow's defaults; the tests count on idx 41, date_t 1700000000
// and rms 0.5.
SensorRow vexora()
{
    SensorRow r;
    r.mac = "V1";
    r.type = "Vexora";
    r.serial = "23010042";
    r.cip_index = 1;
    r.cip_start = 1;
    r.cip_end = 6;
    return r;
}

TEST_F(DemoTools, NewReadingStoresTheValuesWithTheNextIndexAndTheTimeNow)
{
    InsertSensor(vexora());
    SensorRow lubricator = vexora();
    lubricator.mac = "L1";
    lubricator.type = "Lubricator";
    lubricator.serial = "LU-4410-250612-0007";
    InsertSensor(lubricator);

    // The tool takes the time itself, so the stored value can only be pinned between two clock
    // readings around the run.
    const long before = long(time(nullptr));
    ToolRun run = NewReading("V1 rms_velocity=7.5 peak_freq=1500 temperature_bottom=-3.25");
    const long after = long(time(nullptr));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Column("idx"), "42");  // the row's 41, one higher
    const long date_t = atol(Column("date_t").c_str());
    EXPECT_GE(date_t, before);
    EXPECT_LE(date_t, after);
    EXPECT_EQ(atof(Column("rms_velocity").c_str()), 7.5);
    EXPECT_EQ(Column("peak_freq"), "1500");
    EXPECT_EQ(atof(Column("temperature_bottom").c_str()), -3.25);
    EXPECT_EQ(atof(Column("rms").c_str()), 0.5);  // what is not named stays
    // Built from the stored date_t, so the message has to agree with the row.
    EXPECT_NE(run.output.find("V1: new reading idx 42, date_t " + std::to_string(date_t)), std::string::npos)
        << run.output;
    EXPECT_EQ(Column("idx", "L1"), "41");  // other sensors stay

    // The same values read again are a new reading too; the fill level lives in status.
    run = NewReading("L1 fill_level=50");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Column("idx", "L1"), "42");
    EXPECT_EQ(atof(QueryText("select cast(fill_level as varchar(32)) from status where mac_address = 'L1'").c_str()), 50.0);
    // A run without any values still counts as a reading and moves the index from 42 to 43.
    run = NewReading("V1");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Column("idx"), "43");
    EXPECT_EQ(run.output.find(TestServer().password()), std::string::npos);
}

TEST_F(DemoTools, NewReadingRefusesWhatIsNotAReadingAndChangesNothing)
{
    InsertSensor(vexora());
    // Status 2 stands for arguments the tool refuses, status 1 for a well-formed request whose
    // sensor does not exist.
    const struct {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"", 2, "new_reading.sh MAC"},
        {"NO-SUCH-SENSOR rms=1", 1, "no sensor NO-SUCH-SENSOR"},
        {"\"V1' or '1'='1\" rms=1", 2, "not a sensor MAC address"},
        {"V1 sensor_type=1", 2, "not a reading column: sensor_type"},
        {"V1 'idx=1'", 2, "not a reading column: idx"},
        {"V1 '*=1'", 2, "not a reading column: *"},
        {"V1 'rms=1, idx=0'", 2, "not COLUMN=NUMBER"},
        {"V1 'rms=1;'", 2, "not COLUMN=NUMBER"},
        {"V1 rms", 2, "not COLUMN=NUMBER: rms"},
        {"V1 rms=1e3", 2, "not COLUMN=NUMBER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun run = NewReading(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    // One check after all the cases is enough: a case that had written something would have left
    // idx, date_t or rms different from the inserted row.
    EXPECT_EQ(Column("idx"), "41");
    EXPECT_EQ(Column("date_t"), "1700000000");
    EXPECT_EQ(atof(Column("rms").c_str()), 0.5);
}

}  // namespace
