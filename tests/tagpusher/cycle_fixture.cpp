/*
 * Drives update cycles against test databases and reads back the rows they leave. SetUp prepares
 * the tables through DbTest and opens the log; RunCycle then gathers the fixture's members into a
 * CycleConfig and passes it to updateTags with m_mode, which carries over to the next cycle of the
 * same test. The readers open a session of their own, so they see what the cycle has committed. An
 * empty aFile selects the schema database.
 */
#include "cycle_fixture.h"

#include <algorithm>
#include <map>

#include "applog.h"
#include "sensor_db.h"

namespace {

const char* const kVibSuffixes[] = {"_acc_rms", "_vel_rms", "_skin_temp", "_units", "_time", "_peak"};
const char* const kAxisSuffixes[] = {"_x_acc", "_y_acc", "_x_vel", "_y_vel", "_peak_freq", "_speed"};
const char* const kLubSuffixes[] = {"_fill_level", "_flags", "_time", "_schedule", "_cartridge_size",
                                    "_units"};
const char* const kBreatherSuffixes[] = {"_breather_direction", "_breather_life", "_skin_temp",
                                         "_time", "_units"};

}  // namespace

// "Performance" gets the six vibration suffixes and the six axis ones, 12 tags in all; an unknown
// type gives an empty list. aLeaveOut holds full names without the type: with the stem S1, the
// entry S1_time drops S1_time:DINT.
std::vector<std::string> SimTagsOf(const std::string& aType, const std::string& aStem,
                                   const std::vector<std::string>& aLeaveOut)
{
    std::vector<const char*> suffixes;
    if (aType == "Vexora" || aType == "Performance")
        suffixes.assign(std::begin(kVibSuffixes), std::end(kVibSuffixes));
    if (aType == "Performance")
        suffixes.insert(suffixes.end(), std::begin(kAxisSuffixes), std::end(kAxisSuffixes));
    if (aType == "Lubricator")
        suffixes.assign(std::begin(kLubSuffixes), std::end(kLubSuffixes));
    if (aType == "Breather")
        suffixes.assign(std::begin(kBreatherSuffixes), std::end(kBreatherSuffixes));
    std::vector<std::string> tags;
    for (const char* s : suffixes) {
        std::string name = aStem + s;
        if (std::find(aLeaveOut.begin(), aLeaveOut.end(), name) == aLeaveOut.end())
            tags.push_back(name + ":DINT");
    }
    return tags;
}


void CycleTest::SetUp()
{
    DbTest::SetUp();
    // A failed ASSERT returns only from the function it stands in, so a failure in the base SetUp
    // has to be caught here before going on.
    ASSERT_FALSE(HasFatalFailure());
    std::string error;
    ASSERT_TRUE(applog::Init(LogFile(), &error)) << error;
}

void CycleTest::RunCycle(const TagBatchFn& aWrite, const std::string& aFile)
{
    CycleConfig c;
    c.database = SettingsFor(aFile.empty() ? SchemaDatabase() : aFile);
    c.write = aWrite;
    c.check = TagCheckerOf(m_checker);
    c.stop = m_stop;
    c.sensors_in_flight = m_sensors_in_flight;
    updateTags(m_mode, c);
}

namespace {

std::string textOf(soci::session& aDb, const std::string& aQuery, const std::string& aMac,
                   const std::string& aIp)
{
    soci::transaction tr(aDb);
    soci::row r;
    std::string m = aMac, i = aIp;
    if (aIp.empty())
        aDb << aQuery, soci::use(m), soci::into(r);
    else
        aDb << aQuery, soci::use(m), soci::use(i), soci::into(r);
    std::string text = aDb.got_data() ? sensordb::TextAt(r, 1, "<null>") : "<none>";
    tr.commit();
    return text;
}

}  // namespace

PlcRow CycleTest::Plc(const std::string& aMac, const std::string& aIp, const std::string& aFile)
{
    soci::session db;
    sensordb::Connect(db, SettingsFor(aFile.empty() ? SchemaDatabase() : aFile));
    PlcRow p;
    const char* where = " from plc where mac_address = :m and ip_address = :i";
    // The cast has the server format the timestamp, so textOf can read it like any other string.
    p.last_update = textOf(db, std::string("select cast(last_update as varchar(32))") + where, aMac, aIp);
    p.last_date_t = std::stoi(textOf(db, std::string("select last_date_t") + where, aMac, aIp));
    p.last_idx = std::stoi(textOf(db, std::string("select last_idx") + where, aMac, aIp));
    return p;
}

std::string CycleTest::PlcState(const std::string& aMac, const std::string& aFile)
{
    soci::session db;
    sensordb::Connect(db, SettingsFor(aFile.empty() ? SchemaDatabase() : aFile));
    return textOf(db, "select plc_state from status where mac_address = :m", aMac, "");
}

void CycleTest::AgePlcRows(const std::string& aFile)
{
    soci::session db;
    sensordb::Connect(db, SettingsFor(aFile.empty() ? SchemaDatabase() : aFile));
    soci::transaction tr(db);
    db << "update plc set last_update = '2020-01-02 03:04:05'";
    tr.commit();
}

SensorRow CycleTest::Vexora(const std::string& aMac, const std::string& aSerial)
{
    SensorRow r;
    r.mac = aMac;
    r.type = "Vexora";
    r.serial = aSerial;
    return r;
}

std::string CycleTest::MadeDatabase(const std::string& aName,
                                    const std::vector<std::string>& aStatements)
{
    // Lives as long as the process and is keyed by name alone: a second call with the same name
    // returns the first file and ignores its aStatements. Different statements need a different
    // name.
    static std::map<std::string, std::string> made;
    auto it = made.find(aName);
    if (it != made.end())
        return it->second;
    std::string error;
    std::string file = TestServer().CreateDatabase(aName + ".fdb", "schema", &error);
    EXPECT_FALSE(file.empty()) << error;
    soci::session db;
    sensordb::Connect(db, SettingsFor(file));
    for (const std::string& s : aStatements) {
        // Firebird lets later statements use a new table or column only after the change that made
        // it is committed, so each one is committed before the next.
        soci::transaction tr(db);
        db << s;
        tr.commit();
    }
    // Entered last, so that a database whose statements threw is not handed out by a later call.
    made[aName] = file;
    return file;
}
