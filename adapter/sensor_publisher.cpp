#include "sensor_publisher.h"

#include <spdlog/spdlog.h>
#include <stdio.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include "adapter_db.h"
#include "adapter_state.h"
#include "db_outage.h"
#include "sensor_db.h"

namespace {

/// Words cleared after the last sensor when the adapter hands over to the
/// tag writer, and in every publishing cycle with fewer than kMaxSensors.
const int kSwitchClearWords = 20;
const int kTailClearWords = 8;
/// Sensors published per cycle; further listed ones are ignored.
const int kMaxSensors = 20;

void announce(const std::string& aText)
{
    printf("%s\n", aText.c_str());
    spdlog::info("{}", aText);
}

}  // namespace

void SensorPublisher::RunCycle(const std::optional<std::vector<Sensor>>& aSensors,
                               const std::optional<std::map<std::string, std::string>>& aCommon,
                               const StateWriter& aWriteState)
{
    if (!aSensors || !aCommon)
        return;
    const std::vector<Sensor>& sensors = *aSensors;
    const std::map<std::string, std::string>& common = *aCommon;

    // The stack's thread reads the mode: this thread alone changes it.
    m_mode.runningIndicator = runningIndicator.load();
    const ModeChange change = FollowMode(m_mode, common);
    runningIndicator.store(m_mode.runningIndicator);
    const int running = m_mode.runningIndicator;

    if (const char* text = ModeChangeText(change))
        announce(text);
    if (change == ModeChange::kCipToEip && !sensors.empty()) {
        m_image.ClearWords(int64_t(sensors.back().cip_end) + 1, kSwitchClearWords);
        m_out.Offer(m_image);
    }

    if (running == 1)
        publish(sensors, common, aWriteState);
}

void SensorPublisher::publish(const std::vector<Sensor>& aSensors,
                              const std::map<std::string, std::string>& aCommon,
                              const StateWriter& aWriteState)
{
    m_image.SetWord(0, IsImperial(aCommon) ? 1 : 0);
    if (!aSensors.empty()) {
        const int32_t last_end = aSensors.back().cip_end;
        const int64_t zero_offset = 4 * (int64_t(last_end) + 1);
        for (size_t i = 0; i < size_t(kMaxSensors); ++i) {
            if (i < aSensors.size()) {
                WriteSensorBlock(m_image, aSensors[i], aCommon);
                updatePlcState(aSensors[i], aWriteState);
            }
            else {
                printf("zoffset %lld %d\n", static_cast<long long>(zero_offset), last_end);
                m_image.ClearWords(int64_t(last_end) + 1, kTailClearWords);
            }
        }
    }
    m_out.Offer(m_image);
}

void SensorPublisher::updatePlcState(const Sensor& aSensor, const StateWriter& aWriteState)
{
    const int connections = numberOfActiveConnections.load();
    const char* state = nullptr;
    if (connections == 0 && aSensor.plc_state != "DOWN")
        state = "DOWN";
    else if (connections > 0 && aSensor.plc_state != "UP")
        state = "UP";
    if (!state)
        return;
    announce("Sensor:" + aSensor.mac_address + " has been updated to " + state + "!");
    aWriteState(aSensor.mac_address, state);
}

namespace {

std::mutex s_mutex;
std::condition_variable s_changed;
bool s_stop = false;
bool s_running = false;
bool s_stack_ready = false;
DatabaseSettings s_database;
std::chrono::milliseconds s_period{5000};

/// Waits one period; false when the worker is to end. The first wait ends
/// early, once the stack is ready.
bool waitPeriod(bool aFirst)
{
    std::unique_lock<std::mutex> lock(s_mutex);
    s_changed.wait_for(lock, s_period, [aFirst] { return s_stop || (aFirst && s_stack_ready); });
    return !s_stop;
}

/// One cycle on the worker's connection aDb, which is made first when it
/// is not open. A cycle in which a database call failed ends the
/// connection, so that the next one starts with a new one (as does a cycle
/// that throws: see workFunc).
///
/// The connection is kept from cycle to cycle because the database client
/// library keeps about 50 bytes of every connection it ever made until the
/// process ends: a connection per cycle would grow the adapter by about
/// 1 MB a day at the default period.
void runOneCycle(SensorPublisher& aPublisher, soci::session& aDb, const DatabaseSettings& aDatabase,
                 sensordb::OutageWatch& aOutage)
{
    aOutage.BeginCycle();
    std::string connectError;
    if (aDb.get_backend() == nullptr) {
        try {
            connectDatabase(aDb, aDatabase);
        }
        catch (const std::exception& e) {
            // The reads below report the failure in their turn.
            std::cout << e.what() << std::endl;
            connectError = e.what();
        }
        KeepLeaveStackHandlers();
    }
    auto sensors = getAllSensorsFromDatabase(aDb);
    auto common = getCommon(aDb);
    bool failed = !sensors || !common;
    aPublisher.RunCycle(sensors, common, [&](const std::string& aMac, const std::string& aState) {
        bool ok = updatePLCState(aDb, aMac, aState);
        failed = failed || !ok;
        return ok;
    });
    // Without throwing, also after the server died.
    if (failed)
        sensordb::Close(aDb);
    aOutage.EndCycle(!failed, connectError);
}

}  // namespace

void ConfigureWorkFunc(const DatabaseSettings& aDatabase, std::chrono::milliseconds aPeriod)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_database = aDatabase;
    s_period = aPeriod;
    s_stop = false;
    s_stack_ready = false;
}

void WorkFuncStackReady()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_stack_ready = true;
    s_changed.notify_all();
}

namespace {

std::atomic<uint64_t> s_cycles{0};
std::atomic<int64_t> s_cycle_us{0};
std::atomic<int64_t> s_good_end_ms{0};

/// Records a cycle that began at aStarted for LastPublisherCycles().
void noteCycle(std::chrono::steady_clock::time_point aStarted, bool aGood)
{
    using namespace std::chrono;
    s_cycle_us.store(duration_cast<microseconds>(steady_clock::now() - aStarted).count());
    if (aGood)
        s_good_end_ms.store(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    s_cycles.fetch_add(1);
}

}  // namespace

void workFunc()
{
    DatabaseSettings database;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_running = true;
        database = s_database;
    }
    puts("thread star!!!t");
    SensorPublisher publisher(SensorImageHandover());
    soci::session db;
    sensordb::OutageWatch outage(database);
    for (bool first = true;; first = false) {
        puts("thread run!");
        if (!waitPeriod(first))
            break;
        const auto started = std::chrono::steady_clock::now();
        const uint64_t failures = sensordb::FailureCount();
        bool threw = true;
        try {
            runOneCycle(publisher, db, database, outage);
            threw = false;
        }
        catch (const std::exception& e) {
            printf("Sensor publisher cycle failed: %s\n", e.what());
            spdlog::error("Sensor publisher cycle failed: {}", e.what());
            sensordb::Close(db);
            outage.EndCycle(false, e.what());
        }
        catch (...) {
            puts("Sensor publisher cycle failed");
            spdlog::error("Sensor publisher cycle failed");
            sensordb::Close(db);
            outage.EndCycle(false, "the cycle failed");
        }
        noteCycle(started, !threw && sensordb::FailureCount() == failures);
    }
    // Before the end is announced: main may cut the connection while this waits.
    sensordb::Close(db);
    std::lock_guard<std::mutex> lock(s_mutex);
    s_running = false;
    s_changed.notify_all();
}

PublisherCycles LastPublisherCycles()
{
    PublisherCycles c;
    c.cycles = s_cycles.load();
    c.duration_s = double(s_cycle_us.load()) / 1e6;
    c.last_good_end_s = double(s_good_end_ms.load()) / 1e3;
    return c;
}

void StopWorkFunc()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_stop = true;
    s_changed.notify_all();
}

bool WaitWorkFuncEnd(std::chrono::milliseconds aTimeout)
{
    std::unique_lock<std::mutex> lock(s_mutex);
    return s_changed.wait_for(lock, aTimeout, [] { return !s_running; });
}
