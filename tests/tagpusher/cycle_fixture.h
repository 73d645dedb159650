#ifndef TESTS_TAGPUSHER_CYCLE_FIXTURE_H_
#define TESTS_TAGPUSHER_CYCLE_FIXTURE_H_

/// Update cycles against the private Firebird server of the test process:
/// clean tables per test (DbTest), a mode carried between cycles, and a
/// view of the plc rows.

#include <string>
#include <vector>

#include "db_environment.h"
#include "plc_handler.h"
#include "update_cycle.h"

/// The simulator's tag list (NAME:DINT) for a sensor of aType whose tag
/// names start with aStem: every tag of its type but those in aLeaveOut.
std::vector<std::string> SimTagsOf(const std::string& aType, const std::string& aStem,
                                   const std::vector<std::string>& aLeaveOut = {});

struct PlcRow {
    std::string last_update;
    int last_date_t = 0;
    int last_idx = 0;
};

class CycleTest : public DbTest {
protected:
    void SetUp() override;

    /// One cycle on aFile (the fixture's schema database by default) that
    /// writes through aWrite and checks what the PLCs hold through the real
    /// tag access.
    void RunCycle(const TagBatchFn& aWrite, const std::string& aFile = std::string());

    PlcRow Plc(const std::string& aMac, const std::string& aIp, const std::string& aFile = std::string());
    std::string PlcState(const std::string& aMac, const std::string& aFile = std::string());
    /// Sets last_update of every plc row to an old time.
    void AgePlcRows(const std::string& aFile = std::string());

    SensorRow Vexora(const std::string& aMac, const std::string& aSerial);

    /// A database made once per process from the schema, then changed by
    /// aStatements (each run in its own transaction).
    static std::string MadeDatabase(const std::string& aName,
                                    const std::vector<std::string>& aStatements);

    ModeState m_mode;
    StopFn m_stop;
    int m_sensors_in_flight = CycleConfig().sensors_in_flight;
    PlcHandler m_checker{1000};
};

#endif  // TESTS_TAGPUSHER_CYCLE_FIXTURE_H_
