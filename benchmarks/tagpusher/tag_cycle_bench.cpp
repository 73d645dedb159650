// Tag-writer cycles with the real tag client, against three Logix tag
// simulators on 127.0.0.21-23 (port 44818) and a private Firebird server on
// 127.0.0.1, all started by the benchmark. Each case is sensors/delay:
// 20, 100 or 500 sensors (all four types in turn) on each of the 3 PLCs,
// and a simulator reply delay of 0 or 2 ms (a real controller takes a few).
//   WriteCycle/S/D     every PLC behind: every tag written and confirmed,
//                      marks recorded
//   UpToDateCycle/S/D  every PLC up to date: no tag written; each sensor's
//                      time tag is read on each PLC (does it still hold
//                      the reading?)
//   UpToDateUnchecked/S/D  the same, the marks believed without a read
//   UnreachablePlc/A   one sensor, one PLC that used to work; /0: nobody
//                      serves its address (refused at once), /1: it accepts
//                      the connection and never answers (one tag time-out)
//   TagpusherMemory    the real tagpusher at 500 x 3, cycles back to back:
//                      its resident memory once every PLC is up to date
// Time and CPU are per cycle (CPU of this whole process, the tag client's
// thread included). Counters: marks_s and marks_cpu_s, wall and CPU time
// of the cycle's mark updates; round_trips_per_plc, the requests each
// simulator answered per cycle; tags_per_s, tags written per second of wall
// time; tcp_per_plc_cycle, the TCP connections each simulator accepted per
// cycle (target at most 1).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "bench_database.h"
#include "logix_sim_process.h"
#include "plc_handler.h"
#include "quiet_stdout.h"
#include "sensor_db.h"
#include "update_cycle.h"

namespace {

const char* const kPlcs[] = {"127.0.0.21", "127.0.0.22", "127.0.0.23"};
const char* const kTypes[] = {"Vexora", "Performance", "Lubricator", "Breather"};

PrivateFirebird* s_server = nullptr;
DatabaseSettings s_settings;
std::vector<std::unique_ptr<LogixSimProcess>> s_sims;
std::vector<std::string> s_tags;  ///< every tag name of the sensors
int s_sensors = -1;               ///< the sensors the database and simulators hold
int s_delay = -1;                 ///< the simulators' reply delay

std::string serialOf(int i)
{
    char text[32];
    const std::string type = kTypes[i % 4];
    if (type == "Lubricator")
        snprintf(text, sizeof(text), "LU-4410-%06d-0007", i);
    else if (type == "Breather")
        snprintf(text, sizeof(text), "BR-%06d-009", i);
    else
        snprintf(text, sizeof(text), "%d", 77100000 + i);
    return text;
}

std::vector<std::string> suffixesOf(const std::string& aType)
{
    if (aType == "Vexora")
        return {"_acc_rms", "_vel_rms", "_skin_temp", "_units", "_time", "_peak"};
    if (aType == "Performance")
        return {"_acc_rms", "_vel_rms", "_skin_temp", "_units", "_time", "_peak",
                "_x_acc", "_y_acc", "_x_vel", "_y_vel", "_peak_freq", "_speed"};
    if (aType == "Lubricator")
        return {"_fill_level", "_flags", "_time", "_schedule", "_cartridge_size", "_units"};
    return {"_breather_direction", "_breather_life", "_skin_temp", "_time", "_units"};
}

void fill(soci::session& db, int aSensors)
{
    s_tags.clear();
    soci::transaction tr(db);
    db << "delete from status";
    db << "delete from sensor";
    db << "delete from plc";
    db << "delete from common";
    db << "insert into common (name, val) values ('server', 'eip')";
    db << "insert into common (name, val) values ('unit', 'metric')";
    for (int i = 0; i < aSensors; ++i) {
        char mac[32];
        snprintf(mac, sizeof(mac), "C4:7F:51:00:%02X:%02X", i / 256, i % 256);
        std::string m = mac, type = kTypes[i % 4], serial = serialOf(i);
        double v = 0.25 + i;
        db << "insert into sensor (mac_address, date_t, idx, rms, peak, rms_velocity, "
              "temperature_bottom, flags, x_acc, y_acc, x_vel, y_vel, peak_freq, speed, "
              "breather_direction, breather_life, misc, serial_number, sensor_type) values (:m, "
              "1734500000, :i, :v, :v, :v, :v, 1, :v, :v, :v, :v, 1480, 1497.5, 1, 0.875, 291, "
              ":s, :t)",
            soci::use(m), soci::use(i), soci::use(v), soci::use(v), soci::use(v), soci::use(v),
            soci::use(v), soci::use(v), soci::use(v), soci::use(v), soci::use(serial),
            soci::use(type);
        db << "insert into status (mac_address, plc_state, fill_level) values (:m, 'DOWN', 0.5)",
            soci::use(m);
        for (const char* ip : kPlcs) {
            std::string p = ip;
            db << "insert into plc (mac_address, ip_address, last_date_t, last_idx) values (:m, "
                  ":p, 0, 0)",
                soci::use(m), soci::use(p);
        }
        Sensor s;
        s.sensorType = type;
        s.serial_number = serial;
        NormaliseSerialNumber(s);
        std::string stem = (type == "Vexora" || type == "Performance") ? "_" + s.serial_number
                                                                        : s.serial_number;
        for (const std::string& suffix : suffixesOf(type))
            s_tags.push_back(stem + suffix);
    }
    tr.commit();
}

void execute(const std::string& aStatement)
{
    soci::session db;
    sensordb::Connect(db, s_settings);
    soci::transaction tr(db);
    db << aStatement;
    tr.commit();
}

/// The database and the simulators hold aSensors sensors, the simulators
/// answer after aDelayMs; false when a simulator did not start.
bool prepare(int aSensors, int aDelayMs)
{
    if (aSensors == s_sensors && aDelayMs == s_delay)
        return true;
    s_sims.clear();
    {
        soci::session db;
        sensordb::Connect(db, s_settings);
        fill(db, aSensors);
    }
    std::vector<std::string> simTags;
    for (const std::string& t : s_tags)
        simTags.push_back(t + ":DINT");
    for (const char* ip : kPlcs) {
        s_sims.push_back(std::make_unique<LogixSimProcess>(
            ip, simTags, std::vector<std::string>{"--delay-ms", std::to_string(aDelayMs)}));
        if (!s_sims.back()->Started()) {
            std::cerr << "the tag simulator did not start on " << ip << ": "
                      << s_sims.back()->Output() << std::endl;
            s_sims.clear();
            s_sensors = -1;
            return false;
        }
    }
    s_sensors = aSensors;
    s_delay = aDelayMs;
    return true;
}

int simCount(const char* aName)
{
    int n = 0;
    for (auto& sim : s_sims)
        n += sim->Counts()[aName];
    return n;
}

CycleConfig config(PlcHandler& aPlc, CycleStats* aStats)
{
    CycleConfig c;
    c.database = s_settings;
    c.write = TagWriterOf(aPlc);
    c.check = TagCheckerOf(aPlc);
    c.stats = aStats;
    return c;
}

/// One cycle; its console lines would drown the figures.
void cycle(ModeState& aMode, const CycleConfig& aConfig)
{
    QuietStdout quiet;
    quiet.Quiet(true);
    updateTags(aMode, aConfig);
}

void WriteCycle(benchmark::State& state)
{
    if (!prepare(int(state.range(0)), int(state.range(1)))) {
        state.SkipWithError("no simulators");
        return;
    }
    PlcHandler plc;
    CycleStats stats;
    CycleConfig c = config(plc, &stats);
    ModeState mode;
    int tcp0 = simCount("tcp_connections"), requests0 = 0, requests = 0;
    double wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        execute("update plc set last_idx = 0, last_date_t = 0");
        requests0 = simCount("requests");
        auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        cycle(mode, c);
        state.PauseTiming();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        requests += simCount("requests") - requests0;
        state.ResumeTiming();
    }
    double n = double(state.iterations());
    state.counters["tcp_per_plc_cycle"] = double(simCount("tcp_connections") - tcp0) / 3.0 / n;
    state.counters["round_trips_per_plc"] = double(requests) / 3.0 / n;
    state.counters["tags_per_cycle"] = double(s_tags.size() * 3);
    state.counters["tags_per_s"] = double(s_tags.size() * 3) * n / wall;
    state.counters["marks_s"] = stats.marks_wall_s / n;
    state.counters["marks_cpu_s"] = stats.marks_cpu_s / n;
    state.counters["marks"] = double(stats.marks) / n;
}

void upToDate(benchmark::State& state, bool aCheck)
{
    if (!prepare(int(state.range(0)), int(state.range(1)))) {
        state.SkipWithError("no simulators");
        return;
    }
    PlcHandler plc;
    CycleStats stats;
    CycleConfig c = config(plc, &stats);
    if (!aCheck)
        c.check = TagBatchFn();
    ModeState mode;
    cycle(mode, c);  // brings every PLC up to date
    stats = CycleStats();
    int tcp0 = simCount("tcp_connections"), requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int requests0 = simCount("requests");
        state.ResumeTiming();
        cycle(mode, c);
        state.PauseTiming();
        requests += simCount("requests") - requests0;
        state.ResumeTiming();
    }
    double n = double(state.iterations());
    state.counters["tcp_per_plc_cycle"] = double(simCount("tcp_connections") - tcp0) / 3.0 / n;
    state.counters["round_trips_per_plc"] = double(requests) / 3.0 / n;
    state.counters["marks"] = double(stats.marks) / n;
}

void UpToDateCycle(benchmark::State& state)
{
    upToDate(state, true);
}

void UpToDateUnchecked(benchmark::State& state)
{
    upToDate(state, false);
}

/// A listener on aAddress:44818 that accepts and never answers.
int silentListener(const char* aAddress)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(44818);
    inet_pton(AF_INET, aAddress, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void UnreachablePlc(benchmark::State& state)
{
    if (!prepare(20, 0)) {
        state.SkipWithError("no simulators");
        return;
    }
    s_sensors = -1;  // the tables are changed here: the next case fills them again
    const char* address = "127.0.0.29";
    int silent = state.range(0) == 1 ? silentListener(address) : -1;
    execute("delete from plc");
    execute("update status set plc_state = 'DOWN'");
    execute("delete from status where mac_address <> 'C4:7F:51:00:00:00'");
    execute(std::string("insert into plc (mac_address, ip_address, last_date_t, last_idx) values "
                        "('C4:7F:51:00:00:00', '") + address + "', 1, 1)");
    PlcHandler plc;
    CycleConfig c = config(plc, nullptr);
    ModeState mode;
    for (auto _ : state)
        cycle(mode, c);
    if (silent >= 0)
        close(silent);
}

long statusKb(pid_t aPid, const char* aField)
{
    std::ifstream in("/proc/" + std::to_string(aPid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(aField, 0) == 0)
            return atol(line.c_str() + strlen(aField));
    return -1;
}

/// Marks of every plc row name the reading.
int marksDone()
{
    soci::session db;
    sensordb::Connect(db, s_settings);
    int n = 0;
    db << "select count(*) from plc where last_idx > 0 or last_date_t > 0", soci::into(n);
    return n;
}

void TagpusherMemory(benchmark::State& state)
{
    if (!prepare(500, 0)) {
        state.SkipWithError("no simulators");
        return;
    }
    execute("update plc set last_idx = 0, last_date_t = 0");
    std::string dir = s_server->dir() + "/tagpusher";
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/gateway.conf").flush();
    std::string log = dir + "/log.txt";
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("KESTREL_SETTINGS_FILE", (dir + "/gateway.conf").c_str(), 1);
            setenv("KESTREL_DB_SERVER", s_settings.server.c_str(), 1);
            setenv("KESTREL_DB_FILE", s_settings.file.c_str(), 1);
            setenv("KESTREL_DB_USER", s_settings.user.c_str(), 1);
            setenv("KESTREL_DB_PASSWORD", s_settings.password.c_str(), 1);
            setenv("TAGPUSHER_LOG_FILE", log.c_str(), 1);
            setenv("TAGPUSHER_CYCLE_MS", "0", 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(TAGPUSHER_PROGRAM, TAGPUSHER_PROGRAM, (char*)nullptr);
            _exit(127);
        }
        int rows = int(s_tags.empty() ? 0 : 3 * s_sensors);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        while (marksDone() < rows && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // A few up-to-date cycles after the writing one.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        state.counters["rss_kb"] = double(statusKb(pid, "VmRSS:"));
        state.counters["peak_rss_kb"] = double(statusKb(pid, "VmHWM:"));
        state.counters["marked_rows"] = double(marksDone());
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

void Cases(benchmark::internal::Benchmark* b)
{
    for (int delay : {0, 2})
        for (int sensors : {20, 100, 500})
            b->Args({sensors, delay});
}

BENCHMARK(WriteCycle)->Apply(Cases)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);
BENCHMARK(UpToDateCycle)->Apply(Cases)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(UpToDateUnchecked)->Args({500, 0})->Args({500, 2})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(UnreachablePlc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(TagpusherMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchDatabase database;
    if (!StartBenchDatabase("tags.fdb", &database))
        return 1;
    s_server = database.server.get();
    s_settings = database.settings;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s_sims.clear();
    return 0;
}
