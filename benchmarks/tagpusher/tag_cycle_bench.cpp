// One update cycle of the tag writer with its real tag client, against Logix
// tag simulators on 127.0.0.21-23 (port 44818) and a private Firebird server
// on 127.0.0.1, both started by the benchmark:
//   WriteCycle      20 sensors (all four types) x 3 PLCs, every PLC behind:
//                   all tags written and confirmed, marks recorded
//   UpToDateCycle   the same database with every PLC up to date: reads only
//   UnreachablePlc  one sensor, one PLC that used to work; /0: nobody serves
//                   its address (refused at once), /1: it accepts the
//                   connection and never answers (one tag time-out)
// Time and CPU are per cycle (CPU of this whole process, the tag client's
// thread included). Counters: tcp_per_plc_cycle, the TCP connections each
// simulator accepted per cycle (target 1); tags_per_cycle.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "bench_database.h"
#include "logix_sim_process.h"
#include "plc_handler.h"
#include "quiet_stdout.h"
#include "sensor_db.h"
#include "update_cycle.h"

namespace {

const int kSensors = 20;
const char* const kPlcs[] = {"127.0.0.21", "127.0.0.22", "127.0.0.23"};
const char* const kTypes[] = {"Vexora", "Performance", "Lubricator", "Breather"};

PrivateFirebird* s_server = nullptr;
DatabaseSettings s_settings;
std::vector<std::unique_ptr<LogixSimProcess>> s_sims;
std::vector<std::string> s_tags;  ///< every tag name of the 20 sensors

std::string serialOf(int i)
{
    const std::string type = kTypes[i % 4];
    if (type == "Lubricator")
        return "LU-4410-2506" + std::to_string(10 + i) + "-0007";
    if (type == "Breather")
        return "BR-1188" + std::to_string(10 + i) + "-009";
    return std::to_string(77100000 + i);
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

void fill(soci::session& db)
{
    soci::transaction tr(db);
    db << "delete from status";
    db << "delete from sensor";
    db << "delete from plc";
    db << "delete from common";
    db << "insert into common (name, val) values ('server', 'eip')";
    db << "insert into common (name, val) values ('unit', 'metric')";
    for (int i = 0; i < kSensors; ++i) {
        char mac[32];
        snprintf(mac, sizeof(mac), "C4:7F:51:00:50:%02X", i);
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

int tcpConnections()
{
    int n = 0;
    for (auto& sim : s_sims)
        n += sim->Counts()["tcp_connections"];
    return n;
}

CycleConfig config(PlcHandler& aPlc)
{
    CycleConfig c;
    c.database = s_settings;
    c.write = [&aPlc](const std::string& aIp, const std::string& aTag, int aValue) {
        return aPlc.writeTag(aIp, aTag, aValue);
    };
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
    PlcHandler plc;
    CycleConfig c = config(plc);
    ModeState mode;
    int tcp0 = tcpConnections();
    for (auto _ : state) {
        state.PauseTiming();
        execute("update plc set last_idx = 0, last_date_t = 0");
        state.ResumeTiming();
        cycle(mode, c);
    }
    int tcp = tcpConnections() - tcp0;
    state.counters["tcp_per_plc_cycle"] = double(tcp) / 3.0 / double(state.iterations());
    state.counters["tags_per_cycle"] = double(s_tags.size() * 3);
}

void UpToDateCycle(benchmark::State& state)
{
    PlcHandler plc;
    CycleConfig c = config(plc);
    ModeState mode;
    cycle(mode, c);  // brings every PLC up to date
    int tcp0 = tcpConnections();
    for (auto _ : state)
        cycle(mode, c);
    state.counters["tcp_per_plc_cycle"] =
        double(tcpConnections() - tcp0) / 3.0 / double(state.iterations());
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
    const char* address = "127.0.0.29";
    int silent = state.range(0) == 1 ? silentListener(address) : -1;
    execute("delete from plc");
    execute("update status set plc_state = 'DOWN'");
    execute("delete from status where mac_address <> 'C4:7F:51:00:50:00'");
    execute(std::string("insert into plc (mac_address, ip_address, last_date_t, last_idx) values "
                        "('C4:7F:51:00:50:00', '") + address + "', 1, 1)");
    PlcHandler plc;
    CycleConfig c = config(plc);
    ModeState mode;
    for (auto _ : state)
        cycle(mode, c);
    if (silent >= 0)
        close(silent);
}

BENCHMARK(WriteCycle)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);
BENCHMARK(UpToDateCycle)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(UnreachablePlc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchDatabase database;
    if (!StartBenchDatabase("tags.fdb", &database))
        return 1;
    s_server = database.server.get();
    s_settings = database.settings;
    {
        soci::session db;
        sensordb::Connect(db, s_settings);
        fill(db);
    }
    std::vector<std::string> simTags;
    for (const std::string& t : s_tags)
        simTags.push_back(t + ":DINT");
    for (const char* ip : kPlcs) {
        s_sims.push_back(std::make_unique<LogixSimProcess>(ip, simTags));
        if (!s_sims.back()->Started()) {
            std::cerr << "the tag simulator did not start on " << ip << ": "
                      << s_sims.back()->Output() << std::endl;
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s_sims.clear();
    return 0;
}
