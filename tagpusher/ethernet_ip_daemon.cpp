// The tag writer tagpusher: every cycle it brings the PLCs configured in the
// sensor database up to date with the latest readings (see update_cycle.h),
// until SIGINT or SIGTERM ends it with the signal's number as exit status.

#include <stdio.h>
#include <stdlib.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include <spdlog/spdlog.h>

#include "applog.h"
#include "db_handler.h"
#include "libplctag.h"
#include "plc_handler.h"
#include "program_info.h"
#include "sensor_db.h"
#include "service_notify.h"
#include "settings.h"
#include "status_report.h"
#include "stop_signal.h"
#include "update_cycle.h"
#include "utils_posix.h"

namespace {

ModeState s_mode;
CycleConfig s_config;
CycleDatabase s_database;

bool stopRequested()
{
    return stopsignal::Caught() != 0;
}

/// After a stop signal, a cycle that has not ended in this time waits for a
/// database server that stopped answering: its connection is cut, so that
/// the cycle ends at once; if it still has not ended after the second time,
/// the program ends without it.
const std::chrono::milliseconds kCutAfter{1000};
const std::chrono::milliseconds kEndAfter{2000};

/// Set by whichever ends the program: the main loop or watchStop.
std::atomic<bool> s_ending{false};

bool claimEnd()
{
    return !s_ending.exchange(true);
}

void reportStop(int aSignal)
{
    std::cout << "Caught signal " << aSignal << std::endl;
    spdlog::error("Caught signal {}", aSignal);
    applog::Flush();
}

/// A thread of its own: makes sure a stop signal ends the program even while
/// the cycle waits for the database.
void watchStop()
{
    int signum = stopsignal::WaitForSignal();
    std::this_thread::sleep_for(kCutAfter);
    if (s_ending.load())
        return;
    sensordb::AbortConnections();
    std::this_thread::sleep_for(kEndAfter);
    if (!claimEnd())
        return;
    fprintf(stderr, "The update cycle did not end; stopping without it\n");
    reportStop(signum);
    _exit(signum);
}

/// Slice of the wait between two cycles, short enough for keep-alives at
/// the shortest watchdog interval a unit would set.
const int kWaitSliceMs = 250;

/// Waits aMs milliseconds between two cycles, sending keep-alives to the
/// service manager and snapshots to the status page meanwhile; true when a
/// stop signal arrived.
bool waitForNextCycle(int aMs, StatusReport& aStatus)
{
    for (int left = aMs; left > 0; left -= kWaitSliceMs) {
        servicenotify::Alive();
        aStatus.BetweenCycles(s_mode);
        if (stopsignal::WaitForStop(left < kWaitSliceMs ? left : kWaitSliceMs))
            return true;
    }
    servicenotify::Alive();
    return stopsignal::Caught() != 0;
}

}  // namespace

/// One update cycle with the process's settings and mode.
void updateTags()
{
    updateTags(s_mode, s_config, s_database);
}

namespace {

const programinfo::Usage kUsage = {
    "tagpusher",
    "The gateway's tag writer: while the sensor database's common.server is \"eip\"\n"
    "(or unset), it writes every new sensor reading into the DINT tags of the\n"
    "ControlLogix PLCs of the plc table, one update cycle every TAGPUSHER_CYCLE_MS,\n"
    "until SIGINT or SIGTERM (exit status 2 or 15, the signal's number). Exit status\n"
    "1: the PLC tag library is not compatible.\n",
    programinfo::Scope::kTagWriter,
    "TAGPUSHER_LOG_FILE=/tmp/ethernet_ip_log.txt KESTREL_DB_PASSWORD=... tagpusher",
};

}  // namespace

int main(int argc, char** argv)
{
    if (int code = programinfo::HandleArguments(argc, argv, kUsage); code >= 0)
        return code;
    if (!stopsignal::Install()) {
        fprintf(stderr, "Cannot install the signal handlers\n");
        return 1;
    }
    TagWriterSettings settings;
    std::string error;
    for (const std::string& warning : settings::FileWarnings())
        fprintf(stderr, "Warning: %s\n", warning.c_str());
    if (!LoadTagWriterSettings(&settings, &error)) {
        fprintf(stderr, "Bad setting: %s\n", error.c_str());
        return 2;
    }
    if (!applog::Init(settings.log_file, &error))
        fprintf(stderr, "%s; log records go to standard error\n", error.c_str());
    for (const std::string& warning : settings::DefaultSecretWarnings()) {
        fprintf(stderr, "Warning: %s\n", warning.c_str());
        spdlog::warn("{}", warning);
    }
    // A stop signal ends the program after the tag in progress; the cycle's
    // database connection stays usable until then.
    if (!sensordb::KeepConnectionsOnSignals())
        fprintf(stderr, "The database library may close its connections on SIGINT and SIGTERM\n");
    // The library cannot change while the process runs: checked once.
    if (!PlcHandler::CheckLibrary())
        return 1;
    // How long a PLC's session outlives its last tag (the gateway's own tag
    // library; an installed libplctag refuses the attribute, harmlessly).
    plc_tag_set_int_attribute(0, "idle_timeout_ms", settings.plc_idle_ms);
    spdlog::info("Ethernet/IP daemon started");

    // The status page's view of this program (never waits for it).
    StatusReport status(LoadRuntimeDir());
    PlcHandler plc(settings.tag_timeout_ms);
    s_config.database = settings.database;
    s_config.write = status.Counting(TagWriterOf(plc));
    s_config.check = TagCheckerOf(plc);
    s_config.stop = stopRequested;

    std::thread(watchStop).detach();
    while (!stopRequested()) {
        status.CycleStarted(s_mode);
        updateTags();
        status.CycleEnded(s_mode);
        if (waitForNextCycle(settings.cycle_ms, status))
            break;
    }
    int signum = stopsignal::Caught();
    if (!claimEnd())
        for (;;)
            pause();  // watchStop ends the program
    status.Stopped(s_mode);
    reportStop(signum);
    plc_tag_shutdown();
    s_database.handler.reset();
    return signum;
}
