#include "update_cycle.h"

#include <stdio.h>
#include <time.h>

#include <spdlog/spdlog.h>

#include "db_handler.h"
#include "service_notify.h"

namespace {

std::string valueOf(const std::map<std::string, std::string>& aCommon, const char* aKey)
{
    auto it = aCommon.find(aKey);
    return it == aCommon.end() ? std::string() : it->second;
}

void announce(const char* aText)
{
    printf("%s\n", aText);
    fflush(stdout);
    spdlog::info("{}", aText);
}

/// Steps 2-6 of a cycle: the unit line, the mode and its switch messages.
void followMode(ModeState& m, const std::map<std::string, std::string>& aCommon)
{
    std::string server = valueOf(aCommon, "server");
    printf("AAA: %s\n", valueOf(aCommon, "unit").c_str());
    if (m.initialIndicator == 0)
        m.previousIndicator = server == "cip" ? 1 : 0;
    if (server == "cip")
        m.runningIndicator = 1;
    else if (server == "eip")
        m.runningIndicator = 0;
    if (m.previousIndicator == 1 && m.runningIndicator == 0)
        announce("Switching from CIP to EtherNet/IP...");
    else if (m.previousIndicator == 0 && m.runningIndicator == 1)
        announce("Switching from EtherNet/IP to CIP...");
    if (m.initialIndicator == 1)
        m.previousIndicator = server == "cip" ? 1 : 0;
    else
        m.initialIndicator = 1;
}

double clockSeconds(clockid_t aClock)
{
    timespec t;
    clock_gettime(aClock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/// Adds the time from its making to its end to the marks' figures.
class MarkTimer {
public:
    explicit MarkTimer(CycleStats* aStats)
        : m_stats(aStats),
          m_wall(aStats ? clockSeconds(CLOCK_MONOTONIC) : 0),
          m_cpu(aStats ? clockSeconds(CLOCK_THREAD_CPUTIME_ID) : 0)
    {
    }
    ~MarkTimer()
    {
        if (!m_stats)
            return;
        m_stats->marks_wall_s += clockSeconds(CLOCK_MONOTONIC) - m_wall;
        m_stats->marks_cpu_s += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - m_cpu;
    }
    MarkTimer(const MarkTimer&) = delete;
    MarkTimer& operator=(const MarkTimer&) = delete;

private:
    CycleStats* m_stats;
    double m_wall, m_cpu;
};

bool stopping(const CycleConfig& aConfig)
{
    return aConfig.stop && aConfig.stop();
}

/// One sensor's PLCs; false when a database call failed.
bool updateSensor(DbHandler& db, const Sensor& sensor,
                  const std::map<std::string, std::string>& common, const CycleConfig& aConfig)
{
    bool dbOk = true;
    auto plcs = db.getPLCsByMac(sensor.mac_address);
    if (!plcs)
        return false;  // not read: the sensor's state stays as it is until a cycle can read it
    if (plcs->empty()) {
        if (sensor.plc_state != "0/0") {
            dbOk = db.updateSensorPLCState(sensor.mac_address, "0/0");
            std::string text = "Sensor " + sensor.mac_address + " plc state updated to 0/0";
            printf("%s\n", text.c_str());
            spdlog::info("{}", text);
        }
        return dbOk;
    }
    int plcState = 0;
    for (const PLC& plc : *plcs) {
        if (stopping(aConfig))
            return dbOk;
        servicenotify::Alive();
        if (sensor.idx != plc.last_idx || sensor.date_t != plc.last_date_t) {
            spdlog::info("Updated info found for plc: {} sensor: {}", plc.ip_address,
                         sensor.mac_address);
            bool written = writeTagsToPlc(plc, sensor, common, aConfig.write, aConfig.stop);
            MarkTimer timer(aConfig.stats);
            if (written) {
                ++plcState;
                dbOk = db.updatePLCLastWritten(plc.mac_address, plc.ip_address, sensor.date_t,
                                               sensor.idx) && dbOk;
                if (aConfig.stats)
                    ++aConfig.stats->marks;
            }
            dbOk = db.updatePLCTimestamp(plc.mac_address, plc.ip_address, DbTimestamp::Now()) &&
                   dbOk;
        }
        else {
            ++plcState;
            spdlog::info("Tags up to date for plc: {} sensor: {}", plc.ip_address,
                         sensor.mac_address);
        }
    }
    if (stopping(aConfig))
        return dbOk;
    std::string sensorPlcstate = std::to_string(plcState) + "/" + std::to_string(plcs->size());
    if (sensor.plc_state != sensorPlcstate) {
        dbOk = db.updateSensorPLCState(sensor.mac_address, sensorPlcstate) && dbOk;
        std::string text = "Sensor " + sensor.mac_address + " plc state updated to " + sensorPlcstate;
        spdlog::info("{}", text);
        printf("%s", text.c_str());
    }
    return dbOk;
}

/// The cycle on db; false when a database call failed.
bool runCycle(DbHandler& db, ModeState& aMode, const CycleConfig& aConfig)
{
    auto common = db.getCommon();
    // The first read of the database has been tried: a unit of Type=notify
    // counts as started.
    servicenotify::Ready();
    if (!common)
        return false;  // without the settings nothing is known about mode or unit
    followMode(aMode, *common);
    if (aMode.runningIndicator == 1)
        return true;
    auto sensorsList = db.getAllSensorsFromDatabase();
    if (!sensorsList)
        return false;
    spdlog::info("{} sensors added to the plc configuration", sensorsList->size());
    bool dbOk = true;
    for (const Sensor& sensor : *sensorsList) {
        if (stopping(aConfig))
            break;
        servicenotify::Alive();
        dbOk = updateSensor(db, sensor, *common, aConfig) && dbOk;
    }
    return dbOk;
}

}  // namespace

CycleDatabase::CycleDatabase() = default;
CycleDatabase::~CycleDatabase() = default;

void updateTags(ModeState& aMode, const CycleConfig& aConfig, CycleDatabase& aDb)
{
    if (!aDb.handler)
        aDb.handler = std::make_unique<DbHandler>(aConfig.database);
    bool dbOk = runCycle(*aDb.handler, aMode, aConfig);
    fflush(stdout);
    // A failed call may have left the connection unusable (a server that
    // died or restarted): the next cycle starts on a new one.
    if (!dbOk)
        aDb.handler.reset();
}

void updateTags(ModeState& aMode, const CycleConfig& aConfig)
{
    CycleDatabase db;
    updateTags(aMode, aConfig, db);
}
