// Database work of one 5-second cycle of each program, with 20 or 500
// published sensors (the benchmark's argument) and 3 PLCs per sensor, over TCP to a private Firebird server on
// 127.0.0.1 (started by the benchmark, removed at its end):
//   AdapterCycleReads    connect, getAllSensorsFromDatabase, getCommon, close
//   TagWriterCycleReads  DbHandler (connect), getCommon,
//                        getAllSensorsFromDatabase, getPLCsByMac per sensor
//   TagWriterCycleWrites the same plus, per PLC, updatePLCTimestamp and
//                        updatePLCLastWritten, and per sensor
//                        updateSensorPLCState (every PLC behind)
//   Connect              connect and close only (login and wire encryption)
//   AdapterReadsOnly     the adapter's two reads on an open connection
// Time and CPU are per cycle (CPU of this whole process); the counter
// server_cpu_ms is the server process's CPU per cycle.

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>

#include "adapter_db.h"
#include "bench_database.h"
#include "db_handler.h"
#include "sensor_db.h"

namespace {

const int kPlcsPerSensor = 3;
int s_sensors = 0;  ///< sensors in the database now

PrivateFirebird* s_server = nullptr;
DatabaseSettings s_settings;

std::string mac(int i)
{
    char text[32];
    snprintf(text, sizeof(text), "C4:7F:51:00:%02X:%02X", i / 256, i % 256);
    return text;
}

void fill(soci::session& db, int aSensors)
{
    static const char* const types[] = {"Vexora", "Performance", "Lubricator", "Breather"};
    soci::transaction tr(db);
    db << "delete from status";
    db << "delete from sensor";
    db << "delete from plc";
    db << "delete from common";
    db << "insert into common (name, val) values ('server', 'eip')";
    db << "insert into common (name, val) values ('unit', 'metric')";
    for (int i = 0; i < aSensors; ++i) {
        std::string m = mac(i);
        std::string type = types[i % 4];
        std::string serial = "AB-CDEF-GHIJKL-" + std::to_string(10 + i);
        double v = 0.5 + i;
        db << "insert into sensor (mac_address, manuf_id, date_t, idx, rms, peak, rms_velocity, "
              "kurtosis, skewness, temperature_bottom, flags, rssi, battery_percentage, x_acc, "
              "y_acc, x_vel, y_vel, peak_freq, speed, breather_direction, breather_life, misc, "
              "serial_number, sensor_type) values (:m, 'KST', 1734500000, :i, :v1, :v2, :v3, "
              ":v4, :v5, :v6, 0, -60, 80, :v7, :v8, :v9, :v10, 1480, 1497.5, 1, 87.5, 194, :s, "
              ":t)",
            soci::use(m), soci::use(i), soci::use(v), soci::use(v), soci::use(v), soci::use(v),
            soci::use(v), soci::use(v), soci::use(v), soci::use(v), soci::use(v), soci::use(v),
            soci::use(serial), soci::use(type);
        int start = 1 + 6 * i;
        int end = start + 5;
        db << "insert into status (opc_state, ble_state, plc_state, opc_channel, mac_address, "
              "cip_index, cip_start, cip_end, fill_level) values ('1', 'C', '0/3', 'ch', :m, :i, "
              ":s, :e, 50)",
            soci::use(m), soci::use(i), soci::use(start), soci::use(end);
        for (int p = 0; p < kPlcsPerSensor; ++p) {
            std::string ip = "127.0.0." + std::to_string(10 + p);
            db << "insert into plc (mac_address, ip_address, last_update, last_state, "
                  "last_date_t, last_idx) values (:m, :ip, '2024-12-18 05:33:20', '1', 0, 0)",
                soci::use(m), soci::use(ip);
        }
    }
    tr.commit();
}

/// Makes the database hold aSensors sensors (outside the timing).
void ensureSensors(int aSensors)
{
    if (s_sensors == aSensors)
        return;
    soci::session db;
    sensordb::Connect(db, s_settings);
    fill(db, aSensors);
    s_sensors = aSensors;
}

/// CPU seconds the server process has used so far.
double serverCpu()
{
    std::ifstream in("/proc/" + std::to_string(s_server->pid()) + "/stat");
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; in >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void adapterCycle()
{
    soci::session db;
    try {
        connectDatabase(db, s_settings);
    }
    catch (const soci::soci_error& e) {
        std::cout << e.what() << std::endl;
    }
    auto sensors = getAllSensorsFromDatabase(db);
    auto common = getCommon(db);
    if (!sensors || sensors->size() != size_t(s_sensors) || !common)
        throw std::runtime_error("adapter cycle read failed");
    benchmark::DoNotOptimize(sensors->data());
}

void tagWriterCycle(bool aWrite)
{
    DbHandler h(s_settings);
    auto common = h.getCommon();
    auto sensors = h.getAllSensorsFromDatabase();
    if (!common || !sensors || sensors->size() != size_t(s_sensors))
        throw std::runtime_error("tag writer cycle read failed");
    DbTimestamp now = DbTimestamp::Now();
    for (const Sensor& s : *sensors) {
        auto plcs = h.getPLCsByMac(s.mac_address);
        if (!plcs || plcs->size() != size_t(kPlcsPerSensor))
            throw std::runtime_error("tag writer cycle plc read failed");
        if (!aWrite)
            continue;
        // A write that fails is not a cycle's work: stop rather than time it.
        for (const PLC& p : *plcs) {
            if (!h.updatePLCTimestamp(s.mac_address, p.ip_address, now) ||
                !h.updatePLCLastWritten(s.mac_address, p.ip_address, s.date_t, s.idx))
                throw std::runtime_error("tag writer cycle plc write failed");
        }
        if (!h.updateSensorPLCState(s.mac_address, "3/3"))
            throw std::runtime_error("tag writer cycle sensor write failed");
    }
}

template <typename Cycle>
void run(benchmark::State& state, Cycle aCycle)
{
    ensureSensors(int(state.range(0)));
    double cpu0 = serverCpu();
    for (auto _ : state)
        aCycle();
    state.counters["server_cpu_ms"] = benchmark::Counter(
        (serverCpu() - cpu0) * 1000.0 / double(state.iterations()));
}

void AdapterCycleReads(benchmark::State& state)
{
    run(state, adapterCycle);
}

void TagWriterCycleReads(benchmark::State& state)
{
    run(state, [] { tagWriterCycle(false); });
}

void TagWriterCycleWrites(benchmark::State& state)
{
    run(state, [] { tagWriterCycle(true); });
}

void Connect(benchmark::State& state)
{
    run(state, [] {
        soci::session db;
        connectDatabase(db, s_settings);
    });
}

void AdapterReadsOnly(benchmark::State& state)
{
    soci::session db;
    connectDatabase(db, s_settings);
    run(state, [&db] {
        auto sensors = getAllSensorsFromDatabase(db);
        auto common = getCommon(db);
        if (!sensors || !common)
            throw std::runtime_error("adapter read failed");
    });
}

BENCHMARK(Connect)->Arg(20)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(AdapterReadsOnly)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(AdapterCycleReads)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(TagWriterCycleReads)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
// Every mark of 500 sensors x 3 PLCs takes seconds: one cycle is enough.
BENCHMARK(TagWriterCycleWrites)->Arg(20)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(TagWriterCycleWrites)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchDatabase database;
    if (!StartBenchDatabase("bench.fdb", &database))
        return 1;
    s_server = database.server.get();
    s_settings = database.settings;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
