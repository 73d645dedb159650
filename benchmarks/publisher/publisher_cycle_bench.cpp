// One sensor publisher cycle without its wait, over TCP to a private
// Firebird server on 127.0.0.1 (started by the benchmark, removed at its end):
//   PublisherCycle/20  20 published sensors, five of each type (115 words)
//   PublisherCycle/29  the most blocks the image holds: 29 Breathers (116
//                      words), of which the first 20 are published
//   each one: connect, read the sensors and common, build the image, hand
//   it over, close (the sensors' PLC states are already "DOWN": no updates)
//   BuildImage/20, /29 the same cycles' image work alone (no database)
// Time and CPU are per cycle (CPU of this whole process); the counter
// server_cpu_ms is the server process's CPU per cycle.

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>

#include "adapter_db.h"
#include "adapter_state.h"
#include "bench_database.h"
#include "quiet_stdout.h"
#include "sensor_db.h"
#include "sensor_publisher.h"

namespace {

// Borrowed from the BenchDatabase in main, which outlives every benchmark run.
PrivateFirebird* s_server = nullptr;
DatabaseSettings s_settings;
// Number of sensors the tables hold now; -1 until the first fill, so the first benchmark always
// fills them.
int s_sensors = -1;

// A sensor type and the number of image words one such sensor takes.
struct Layout {
    const char* type;
    int words;
};

// Up to 20 sensors cycle through the four types: 6 + 8 + 5 + 4 = 23 words a round, so 20 sensors
// make five rounds, 115 words. Larger counts are all Breathers: 29 x 4 = 116 words.
std::vector<Layout> layoutFor(int aSensors)
{
    static const Layout mixed[] = {{"Vexora", 6}, {"Performance", 8}, {"Lubricator", 5}, {"Breather", 4}};
    std::vector<Layout> layout;
    for (int i = 0; i < aSensors; ++i)
        layout.push_back(aSensors <= 20 ? mixed[i % 4] : Layout{"Breather", 4});
    return layout;
}

// Replaces the tables' contents in one transaction, so a statement that throws leaves the previous
// rows in place.
void fill(int aSensors)
{
    soci::session db;
    sensordb::Connect(db, s_settings);
    soci::transaction tr(db);
    db << "delete from status";
    db << "delete from sensor";
    db << "delete from common";
    db << "insert into common (name, val) values ('server', 'cip')";
    db << "insert into common (name, val) values ('unit', 'imperial')";
    int start = 1;
    std::vector<Layout> layout = layoutFor(aSensors);
    for (int i = 0; i < aSensors; ++i) {
        char mac[32];
        // The index is split over the last two bytes to keep the addresses distinct: sensor 19
        // ends in 00:13.
        snprintf(mac, sizeof mac, "C4:7F:51:00:%02X:%02X", i / 256, i % 256);
        std::string m = mac, type = layout[i].type;
        std::string serial = "BR-" + std::to_string(100000 + i) + "-" + std::to_string(100 + i);
        double v = 0.5 + i;
        // The values are bound by position: m and i first, then v ten times for :v1 to :v10, then
        // serial and type. A new placeholder needs its soci::use at the same place in the list.
        db << "insert into sensor (mac_address, manuf_id, date_t, idx, rms, peak, rms_velocity, "
              "kurtosis, skewness, temperature_bottom, flags, rssi, battery_percentage, x_acc, "
              "y_acc, x_vel, y_vel, peak_freq, speed, breather_direction, breather_life, misc, "
              "serial_number, sensor_type) values (:m, 'KST', 1734500000, :i, :v1, :v2, :v3, "
              ":v4, :v5, :v6, 0, -60, 80, :v7, :v8, :v9, :v10, 1480, 1497.5, 1, 87.5, 194, :s, :t)",
            soci::use(m), soci::use(i), soci::use(v), soci::use(v), soci::use(v), soci::use(v),
            soci::use(v), soci::use(v), soci::use(v), soci::use(v), soci::use(v), soci::use(v),
            soci::use(serial), soci::use(type);
        // Word ranges start at 1, include their end and leave no gaps: the first Vexora gets 1 to
        // 6, the Performance after it 7 to 14.
        int end = start + layout[i].words - 1;
        db << "insert into status (opc_state, ble_state, plc_state, opc_channel, mac_address, "
              "cip_index, cip_start, cip_end, fill_level) values ('1', 'C', 'DOWN', 'ch', :m, :i, "
              ":s, :e, 50)",
            soci::use(m), soci::use(i), soci::use(start), soci::use(end);
        start = end + 1;
    }
    tr.commit();
}

// The library may call a benchmark function several times to settle its iteration count; only a
// changed sensor count refills the tables. The count is recorded after fill returns, so a fill
// that throws is not taken as done.
void ensureSensors(int aSensors)
{
    if (s_sensors != aSensors) {
        fill(aSensors);
        s_sensors = aSensors;
    }
}

// User plus system CPU seconds of the server process so far, from fields 14 and 15 of its stat
// file, which are in clock ticks. Counting fields by blanks relies on a process name without
// spaces.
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

// Throws if a cycle tries to write a PLC state, since that would add work the figures should not
// contain. The return after the throw only makes the lambda's result type bool.
const SensorPublisher::StateWriter kNoStateWrites = [](const std::string&, const std::string&) {
    throw std::runtime_error("a PLC state changed during the benchmark");
    return false;
};

void PublisherCycle(benchmark::State& state)
{
    ensureSensors(int(state.range(0)));
    runningIndicator = 1;
    numberOfActiveConnections = 0;
    ImageHandover handover;
    SensorPublisher publisher(handover);
    uint8_t live[kImageBytes] = {};
    QuietStdout quiet;
    quiet.Quiet(true);
    double cpu0 = serverCpu();
    for (auto _ : state) {
        // The session lives inside the loop, so each iteration pays for both connecting and
        // closing.
        soci::session db;
        connectDatabase(db, s_settings);
        auto sensors = getAllSensorsFromDatabase(db);
        auto common = getCommon(db);
        // Stops the run rather than timing a cycle that read too few sensors or nothing.
        if (!sensors || sensors->size() != size_t(s_sensors) || !common)
            throw std::runtime_error("publisher cycle read failed");
        publisher.RunCycle(sensors, common, kNoStateWrites);
        handover.TakeInto(live);
    }
    quiet.Quiet(false);
    // CPU seconds used since cpu0, in milliseconds per cycle: 0.5 s over 100 cycles gives 5. The
    // clock tick limits the resolution, so short runs give coarse values.
    state.counters["server_cpu_ms"] =
        benchmark::Counter((serverCpu() - cpu0) * 1000.0 / double(state.iterations()));
}

// Reads the sensors and common once before the loop, so that the timed part is only RunCycle and
// taking the image, on the same input each time.
void BuildImage(benchmark::State& state)
{
    ensureSensors(int(state.range(0)));
    soci::session db;
    connectDatabase(db, s_settings);
    auto sensors = getAllSensorsFromDatabase(db);
    auto common = getCommon(db);
    runningIndicator = 1;
    numberOfActiveConnections = 0;
    ImageHandover handover;
    SensorPublisher publisher(handover);
    uint8_t live[kImageBytes] = {};
    QuietStdout quiet;
    quiet.Quiet(true);
    for (auto _ : state) {
        publisher.RunCycle(sensors, common, kNoStateWrites);
        handover.TakeInto(live);
    }
    quiet.Quiet(false);
}

BENCHMARK(PublisherCycle)->Arg(20)->Arg(29)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BuildImage)->Arg(20)->Arg(29)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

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
